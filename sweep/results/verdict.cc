// Verdicts on ratios: the whole 95% interval beyond or within 1 +- the threshold, else undecided.
#include "sweep/results/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace filterbench {
namespace sweep {

double detectableChange(double ratio, const Interval& ci, double threshold) {
  if (!(ratio > 0) || !(ci.low > 0) || !(ci.high > 0)) return 0;
  // A true change r is called when the interval about it, as wide as this one, clears 1 + threshold.
  const double wider_side = std::max(std::log(ci.high / ratio), std::log(ratio / ci.low));
  return (1 + threshold) * std::exp(wider_side) - 1;
}

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::faster:
      return "faster";
    case Verdict::slower:
      return "slower";
    case Verdict::same:
      return "same";
    case Verdict::undecided:
      return "undecided";
  }
  return "undecided";
}

bool verdictFromName(const std::string& name, Verdict& verdict) {
  for (Verdict candidate : {Verdict::faster, Verdict::slower, Verdict::same, Verdict::undecided}) {
    if (name == verdictName(candidate)) {
      verdict = candidate;
      return true;
    }
  }
  return false;
}

Versus judged(const CellRatio& ratio, double threshold) {
  Versus result;
  static_cast<CellRatio&>(result) = ratio;
  if (!result.has_ci)
    result.undecided_why = undecided_too_few;
  else if (result.from_two_rounds)
    result.undecided_why = undecided_two_rounds;
  else
    result.verdict = verdictFor(result.ci, threshold);
  if (result.has_ci && !result.from_two_rounds)
    result.detectable = detectableChange(result.value, result.ci, threshold);
  return result;
}

std::string verdictText(const Versus& versus, double threshold) {
  char text[96];
  switch (versus.verdict) {
    case Verdict::faster:
    case Verdict::slower:
      return verdictName(versus.verdict);
    case Verdict::same:
      std::snprintf(text, sizeof text, "same (within +-%g%%)", 100 * threshold);
      return text;
    case Verdict::undecided:
      break;
  }
  if (!versus.undecided_why.empty()) {
    return "undecided: " + versus.undecided_why + (versus.machine_move.empty() ? "" : " (" + versus.machine_move + ")");
  }
  if (versus.detectable <= 0) return "undecided";
  std::snprintf(text, sizeof text, "undecided (could detect >= %.0f%%)", 100 * versus.detectable);
  return text;
}

Verdict verdictFor(const Interval& ci, double threshold) {
  // The whole interval beyond the threshold: a change larger than it, not merely a change. A
  // sweep's interval cannot hold the load that differs between sweeps; this margin does.
  if (ci.low > 1 + threshold) return Verdict::slower;
  if (ci.high < 1 - threshold) return Verdict::faster;
  if (ci.low >= 1 - threshold && ci.high <= 1 + threshold) return Verdict::same;
  return Verdict::undecided;
}

}  // namespace sweep
}  // namespace filterbench
