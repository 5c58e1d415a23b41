// Where a series of sweeps' figures of one cell stepped to a new level beyond the noise between
// the sweeps, and the figure that series is judged on.
#pragma once

#include <cstddef>
#include <vector>

namespace filterbench {
namespace sweep {

// A cell's level in one sweep: the lower quartile of its round medians. Round medians are a
// floor plus minute-long disturbances from whatever else the machine runs; the lower quartile
// follows the floor, which is what a build or driver changes, and moves less between sweeps
// than their mean (the cell's headline figure), which takes in how much load a sweep met.
double levelOfRounds(const std::vector<double>& round_medians);

// The fewest sweeps on each side of a step.
constexpr size_t sweeps_per_side = 2;
// The chance, over the whole series, that sweeps alike in all but noise show a step.
constexpr double false_step_chance = 0.001;

// The places (0-based) where a new level begins in `levels`, a series of sweeps in the order
// they ran. Binary segmentation: the split of the series whose two sides differ most by
// Student's t on the logarithms (the noise pooled from both sides) is a step when its p-value,
// multiplied by the number of splits tried, is below `false_step_chance`; both sides are then
// searched again. The noise is what the sweeps showed between them, not what one sweep says of
// itself; a new level shows once `sweeps_per_side` sweeps after it agree. A level that came and
// went is looked for too, as a run against the sweeps on both its sides.
// Only splits whose sides differ by at least `least_change` (a fraction) are candidates: on a
// quiet cell the noise between sweeps is a fraction of a percent, and a step far below what
// `compare` would call a change is beyond the noise but of no consequence.
std::vector<size_t> findSteps(const std::vector<double>& levels, double least_change);

}  // namespace sweep
}  // namespace filterbench
