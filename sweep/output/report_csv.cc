// The sweep's cells as CSV, one row a cell.
#include "sweep/output/report_csv.h"

#include <iomanip>

namespace filterbench {
namespace sweep {
namespace {

std::string quoted(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string escaped = "\"";
  for (char c : text) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
  return escaped + "\"";
}

}  // namespace

void writeCsv(std::ostream& out, const SweepResult& result) {
  out << "picture,size,megapixels,unit,device,operation,calls_per_block,n,first_ns,median_ns,min_ns,max_ns,"
         "q1_ns,q3_ns,median_ci_low_ns,median_ci_high_ns,median_ci_within_2pct,per_call_ns,megapixels_per_second,"
         "speedup,speedup_ci_low,speedup_ci_high,speedup_with_transfers,cross_check_agrees\n";
  out << std::setprecision(10);
  for (const Cell& cell : result.cells) {
    const Summary& s = cell.summary;
    out << quoted(cell.picture) << "," << cell.size << "," << cell.megapixels << "," << cell.unit << ","
        << cell.device << "," << cell.operation << "," << cell.calls_per_block << "," << s.n << "," << cell.first_ns
        << "," << s.median << "," << s.min << "," << s.max << "," << s.q1 << "," << s.q3 << ","
        << s.median_ci.low << "," << s.median_ci.high << "," << (cell.median_ci_within_2pct ? "true" : "false")
        << "," << cell.perCallNs() << "," << cell.megapixelsPerSecond() << ",";
    if (const Speedup* speedup = result.findSpeedup(cell.picture, cell.device, cell.operation)) {
      out << speedup->speedup << "," << speedup->ci.low << "," << speedup->ci.high << ",";
      if (speedup->has_transfers) out << speedup->with_transfers;
    } else {
      out << ",,,";
    }
    out << ",";
    if (const CrossCheck* check = result.findCrossCheck(cell.picture, cell.device, cell.operation)) out << (check->agrees ? "true" : "false");
    out << "\n";
  }
}

}  // namespace sweep
}  // namespace filterbench
