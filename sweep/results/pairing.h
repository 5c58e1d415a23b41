// Variants measured in the same rounds (ab): each round ran every variant, one after another in
// a shuffled order, so a cell's ratio is taken round by round, each round's median of one
// variant over the same round's of the first; whatever the machine did to both within a round
// cancels, which no two sweeps run apart can have.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sweep/results/comparison.h"

namespace filterbench {
namespace sweep {

// The variants' order in a round. The place in a round matters (two identical variants in
// shuffled orders measured up to 13% apart here, as the orders fell), so every variant takes
// every place equally often: each block of as many rounds as variants rotates one order by a
// place a round, that order shuffled anew for each block (from the sweep's seed).
std::vector<size_t> programOrder(size_t programs, std::uint64_t seed, int round);

// Whether `other` ran after the first variant in a round.
using RanLater = std::function<bool(int round)>;

// The round-paired ratio of a cell of `other` over the same cell of `first`, with Student's t
// over the logarithms of the rounds' ratios (neighbouring rounds that drift together counting as
// fewer). No interval from fewer than two paired rounds. Given the variants' places, and two
// rounds or more in each, the place's own effect is taken out of each round's ratio (half the
// difference between the rounds `other` ran later and earlier) and its degree of freedom off the
// interval's: balanced places leave the ratio as it was and narrow its interval by the place's
// share of the spread between rounds.
// `confidence` is the interval's two-sided level.
CellRatio pairedRatio(const Cell& first, const Cell& other, const RanLater& ran_later = {}, double confidence = 0.95);

// The level at which a cell's verdict is taken before its last round. Looked at after every
// round, a 95% interval leaves 1 +- the threshold by chance far more often than one time in
// twenty; with every look before the last at 99.5% and the last at 95% (Haybittle and Peto's
// rule), a verdict on a change right at the threshold is wrong a little less often than a single
// 95% interval's one time in forty a side (2.2%, simulated as the rounds look). A stricter level
// gains little (2.0% at 99.9%) and costs the cells that end "same" many rounds: a fifth of an
// A/B run's cells' time, replayed.
constexpr double early_verdict_confidence = 0.995;

// Whether every variant's cell of `key` has a verdict against the first's at the early level:
// its paired interval wholly beyond 1 +- `threshold` (faster or slower) or wholly within it
// (same). An A/B run asks for verdicts, so its cells measure until they have one, not until an
// interval of a width.
bool pairedDecided(const std::vector<SweepResult>& variants, const CellKey& key, double threshold);

// Below this chance that its last round decides, a cell leaves an A/B run undecided (a verdict
// out of reach): rounds that would most likely end undecided anyway are time the run spends on
// nothing, and at a busy hour most of its time.
constexpr double verdict_within_reach = 0.05;

// Whether the cell of `key` should leave undecided, with `rounds_left` rounds still allowed:
// every variant either has its verdict at the early level or, from six paired rounds on, less
// than verdict_within_reach chance to have one by the last round, and one at least the latter.
bool pairedOutOfReach(const std::vector<SweepResult>& variants, const CellKey& key, double threshold, int rounds_left);

// The variance between rounds of a variant's share of the cell's paired log ratios, the largest
// over the variants; negative where no variant has three paired rounds yet. What the samples a
// round takes are weighed against in an A/B run.
double pairedRoundsVariance(const std::vector<SweepResult>& variants, const CellKey& key);

// The variants compared as compare compares files, each ratio round-paired; the first variant
// is the reference. `names` name the variants.
Comparison compareVariants(const std::vector<std::string>& names, const std::vector<SweepResult>& variants,
                           double threshold);

}  // namespace sweep
}  // namespace filterbench
