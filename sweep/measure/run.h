// One round of a sweep: the cells its request names, each once, in a shuffled order, in the
// process that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sweep/measure/pictures.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The request's cells in the order this round measures them.
std::vector<CellTask> roundOrder(const RoundRequest& request);

// Hears each cell, and its name for people, before the cell starts; false stops the round there.
using CellStarts = std::function<bool(const CellKey& cell, const std::string& label)>;

// Measures every cell of the request once into `result`, each cell with one round of samples
// and no statistics. A failing cell is reported on standard error and recorded, and the round
// goes on; a stop signal ends it after the current block, keeping the complete cells. With
// `give_turn` the cells give their turn away between samples (see GiveTurn).
void measureCells(const RoundRequest& request, const std::vector<LoadedPicture>& pictures, SweepResult& result,
                  const CellStarts& on_cell, const GiveTurn& give_turn);

}  // namespace sweep
}  // namespace filterbench
