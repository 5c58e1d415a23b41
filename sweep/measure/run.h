// One round of a sweep: every picture, unit, device and operation once, in a shuffled order,
// in the process that runs it.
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

// The cells of one round, in the order this round measures them.
struct CellTask {
  size_t picture = 0;
  int device = -2;  // index into RoundRequest::devices, or -2 for the processor
  std::string operation;
};
std::vector<CellTask> roundOrder(const RoundRequest& request, size_t pictures);

// Hears each cell, and its name for people, before the cell starts.
using CellStarts = std::function<void(const CellKey& cell, const std::string& label)>;

// Measures every cell of the request once into `result`, each cell with one round of blocks
// and no statistics. A failing cell is reported on standard error and recorded, and the round
// goes on; a stop signal ends it after the current block, keeping the complete cells.
void runRound(const RoundRequest& request, const std::vector<LoadedPicture>& pictures, SweepResult& result,
              const CellStarts& on_cell);

}  // namespace sweep
}  // namespace filterbench
