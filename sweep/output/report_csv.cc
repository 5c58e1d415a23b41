// The sweep's cells as CSV, one row a cell.
#include "sweep/output/report_csv.h"

#include <iomanip>

namespace filterbench {
namespace sweep {
namespace {

std::string quoted(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string escaped = "\"";
  for (char c : text) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
  return escaped + "\"";
}

}  // namespace

// An absent value is an empty field, which CSV readers take as missing.
void writeCsv(std::ostream& out, const SweepResult& result) {
  out << "picture,size,megapixels,unit,device,operation,calls_per_block,rounds,n,first_ns,median_ns,"
         "median_ci_low_ns,median_ci_high_ns,median_ci_within_2pct,min_ns,max_ns,q1_ns,q3_ns,round_spread,unstable,"
         "stopped_by,per_call_ns,megapixels_per_second,minor_faults_per_call,cpu_ns_per_call,cores_busy,speedup,"
         "speedup_ci_low,speedup_ci_high,speedup_with_transfers,cross_check_agrees,sweep_complete,"
         "median_rerun_low_ns,median_rerun_high_ns,speedup_rerun_low,speedup_rerun_high\n";
  out << std::setprecision(10);
  auto flag = [](bool value) { return value ? "true" : "false"; };
  for (const Cell& cell : result.cells) {
    const Summary& s = cell.summary;
    out << quoted(cell.picture) << "," << quoted(cell.size) << "," << cell.megapixels << "," << cell.unit << ","
        << quoted(cell.device) << "," << cell.operation << "," << cell.calls_per_block << "," << cell.rounds.size()
        << "," << s.n << "," << cell.first_ns << "," << s.median << ",";
    if (s.median_ci_exact) out << s.median_ci.low << "," << s.median_ci.high;
    else out << ",";
    out << "," << flag(cell.median_ci_within_2pct) << "," << s.min << "," << s.max << "," << s.q1 << "," << s.q3 << ",";
    if (cell.rounds.size() >= 2) out << cell.round_spread;
    out << "," << flag(cell.unstable) << "," << stopReasonName(cell.stopped_by) << "," << cell.perCallNs() << ","
        << cell.megapixelsPerSecond() << "," << cell.faultsPerCall() << "," << cell.cpuNsPerCall() << ",";
    if (cell.coresBusy() > 0) out << cell.coresBusy();
    out << ",";
    if (const Speedup* speedup = result.findSpeedup(cell.picture, cell.device, cell.operation)) {
      out << speedup->speedup << ",";
      if (speedup->has_ci) out << speedup->ci.low << "," << speedup->ci.high;
      else out << ",";
      out << ",";
      if (speedup->has_transfers) out << speedup->with_transfers;
    } else {
      out << ",,,";
    }
    out << ",";
    if (const CrossCheck* check = result.findCrossCheck(cell.picture, cell.device, cell.operation)) out << flag(check->agrees);
    out << "," << flag(result.complete) << ",";
    if (s.has_rerun) out << s.rerun.low << "," << s.rerun.high;
    else out << ",";
    out << ",";
    const Speedup* speedup = result.findSpeedup(cell.picture, cell.device, cell.operation);
    if (speedup != nullptr && speedup->has_rerun) out << speedup->rerun.low << "," << speedup->rerun.high;
    else out << ",";
    out << "\n";
  }
}

}  // namespace sweep
}  // namespace filterbench
