// The sweep's results as a readable report on standard output, or as Markdown: by default a
// compact report within the terminal's width, every column with --wide, and a summary last.
#pragma once

#include <ostream>
#include <string>

#include "sweep/output/report_summary.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct ReportStyle {
  bool markdown = false;
  bool wide = false;      // every column, as wide as they take
  int width = 80;         // of the terminal, for the compact report and the header lines
  std::string json_file;  // where the sweep's JSON was written, for the command that shows the rest
};

void writeReport(std::ostream& out, const SweepResult& result, const ReportStyle& style);

// A cell's throughput: megapixels a second for an operation, gigabytes for a transfer (its
// pixels' bytes: one a grey 8-bit pixel, 16 a four-channel float one).
std::string throughput(const Cell& cell);

// An interval of a median as its relative distances from the median, "+-1.2%" or
// "-1.1% +1.3%", or "n/a" where there is none.
std::string intervalText(double median, const Interval& interval, bool present);

}  // namespace sweep
}  // namespace filterbench
