// Variants measured in the same rounds (ab): each round ran every variant, one after another in
// a shuffled order, so a cell's ratio is taken round by round, each round's median of one
// variant over the same round's of the first; whatever the machine did to both within a round
// cancels, which no two sweeps run apart can have.
#pragma once

#include <string>
#include <vector>

#include "sweep/results/comparison.h"

namespace filterbench {
namespace sweep {

// The round-paired ratio of a cell of `other` over the same cell of `first`, with Student's t
// over the logarithms of the rounds' ratios (neighbouring rounds that drift together counting as
// fewer). No interval from fewer than two paired rounds.
CellRatio pairedRatio(const Cell& first, const Cell& other);

// Whether every variant's cell of `key` has a paired ratio to the first's within +-`fraction`.
bool pairedWithin(const std::vector<SweepResult>& variants, const CellKey& key, double fraction);

// The variants compared as compare compares files, each ratio round-paired; the first variant
// is the reference. `names` name the variants.
Comparison compareVariants(const std::vector<std::string>& names, const std::vector<SweepResult>& variants,
                           double threshold);

}  // namespace sweep
}  // namespace filterbench
