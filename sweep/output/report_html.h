// A sweep, a comparison (or an A/B run) and a history as one self-contained HTML page: styles,
// script and charts inline, nothing fetched, readable offline from file:// and printable.
#pragma once

#include <string>
#include <vector>

#include "sweep/output/history_chart.h"
#include "sweep/results/comparison.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The answer first (the summary's lines), then the speed-up chart, the cells (sortable, each
// with its rounds as a strip), the speed-ups and the context.
std::string sweepHtml(const SweepResult& result);

// The files and their differences first, then the controls, the verdicts coloured by verdict,
// the totals and the speed-ups. `title`: "comparison" or "A/B run".
std::string comparisonHtml(const Comparison& comparison, const std::string& title);

// A history as the terminal's table shows it, with its lines drawn relative to their first sweep.
struct HistoryPage {
  std::string cell;  // "3840x2160 gpu0 canny"
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> numeric;  // a column a flag: sorted as numbers
  std::vector<HistoryLine> lines;
};
std::string historyHtml(const HistoryPage& page);

}  // namespace sweep
}  // namespace filterbench
