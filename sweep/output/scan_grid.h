// A scan's speed-ups laid out for its charts: for an operation and device, a row a picture
// (smallest first) and a column a parameter set, with where the device starts to win in each
// column. The terminal's summary, the gnuplot chart and the HTML map read the same figures.
#pragma once

#include <string>
#include <vector>

#include "sweep/results/axes.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// OpenCV's processor filter2D takes the DFT instead of the direct sum once the kernel's area
// reaches 130 (on processors with SSE3, for 8-bit pictures; 50 otherwise): from 13 x 13 on.
constexpr int processor_dft_kernel_area = 130;

struct ScanGrid {
  std::string operation;
  std::string device;
  std::vector<OperationParameters> columns;   // in the sweep's order of its parameters
  std::vector<std::string> column_names;      // "3", "15"; "a3 L1", "a7 L2"; "8UC1", "8UC3 noise"
  std::vector<const ParameterAxis*> varying;  // the axes whose values differ between the columns
  std::vector<std::string> rows;              // the pictures' sizes, smallest first
  std::vector<double> row_megapixels;
  std::vector<std::vector<const Speedup*>> at;  // [row][column]; null where the sweep has none
  std::vector<int> break_even_row;              // a column's first row from which the device wins; -1 none
  // filter2d: the first column whose kernel the processor filters by the DFT, when the scan has
  // kernels on both sides of the change; -1 otherwise.
  int processor_dft_from = -1;
};

// One grid an operation and device that the sweep measured with more than one parameter set.
std::vector<ScanGrid> scanGrids(const SweepResult& result);

}  // namespace sweep
}  // namespace filterbench
