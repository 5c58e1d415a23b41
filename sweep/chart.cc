// Charts of a sweep, drawn by gnuplot: the speed-up and the throughput against picture size.
#include "sweep/chart.h"

namespace filterbench {
namespace sweep {

std::string drawChart(const SweepResult&, const std::string& path) { return "cannot draw " + path + " yet"; }

}  // namespace sweep
}  // namespace filterbench
