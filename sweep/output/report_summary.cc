// The answer of a sweep in words, for the terminal's summary and the HTML page alike.
#include "sweep/output/report_summary.h"

#include <algorithm>
#include <cstdio>

#include "sweep/output/table.h"
#include "sweep/results/axes.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

std::string breakEvenText(const BreakEven& point) {
  if (point.found) return "the device wins from " + point.size + " (" + fixed(point.megapixels, 2) + " MP) up";
  if (point.undecided) return "undecided: the largest picture's interval holds 1, or it has none";
  return "none in this sweep (the processor is faster at the largest picture)";
}

// An interval of speed-ups as people say it: "13.0x to 15.1x slower", "1.20x slower to 1.31x faster".
std::string relativeRange(const Interval& ci) {
  auto factor = [](double ratio) {
    const double times = ratio >= 1 ? ratio : 1 / ratio;
    return fixed(times, times < 10 ? 2 : 1) + "x";
  };
  if (ci.low >= 1) return factor(ci.low) + " to " + factor(ci.high) + " faster";
  if (ci.high < 1) return factor(ci.high) + " to " + factor(ci.low) + " slower";
  return relativeSpeed(ci.low) + " to " + relativeSpeed(ci.high);
}

// "14x slower at 512x512 (95%: 13x to 15x slower)"; a figure without an interval is no claim,
// and is said to be none.
std::string speedupAt(const Speedup& speedup) {
  if (!speedup.has_ci || speedup.from_two_rounds) {
    return "no claim at " + speedup.size + " (" + relativeSpeed(speedup.value) + " measured, " +
           (speedup.has_ci ? "2 rounds" : "too few blocks") + " for an interval)";
  }
  return relativeSpeed(speedup.value) + " at " + speedup.size + " (95%: " + relativeRange(speedup.ci) + ")";
}

// How many cells reached the sweep's goal, in one line; --wide names each that did not and how
// far it got.
std::string precisionText(const SweepResult& result, bool wide, const std::string& json_file) {
  const std::string goal = "+-" + shortNumber(result.settings.precision_percent) + "%";
  int reached = 0;
  std::vector<std::string> short_of_goal;
  for (const Cell& cell : result.cells) {
    if (cell.reached_target) {
      ++reached;
      continue;
    }
    const Summary& s = cell.summary;
    std::string how_far = "no interval";
    if (s.median_ci_exact && s.median > 0 && !s.from_two_rounds) {
      how_far =
          "+-" + fixed(100 * std::max(s.median - s.median_ci.low, s.median_ci.high - s.median) / s.median, 1) + "%";
    }
    short_of_goal.push_back(pictureLabel(cell.picture, cell.size) + " " + visible(cell.unitLabel(), 20) + " " +
                            cell.operationLabel() + " " + how_far + " in " +
                            plural(static_cast<long>(cell.rounds.size()), "round") +
                            (cell.unstable ? " (unstable)" : ""));
  }
  std::string text =
      "Precision: " + std::to_string(reached) + " of " + std::to_string(result.cells.size()) + " cells within " + goal;
  const int unstable = result.unstableCells();
  if (unstable > 0) text += "; " + std::to_string(unstable) + " unstable: the machine's speed moved during the sweep";
  const std::string command =
      json_file.empty() || json_file == "-" ? "--wide" : "show " + shellWord(json_file) + " --wide";
  if (!wide) return text + (short_of_goal.empty() ? "." : " (" + command + " names the others).");
  text += ".";
  if (!short_of_goal.empty()) {
    text += " Short of it:";
    for (size_t i = 0; i < short_of_goal.size(); ++i) text += (i > 0 ? "; " : " ") + short_of_goal[i];
    text += ".";
  }
  return text;
}

std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

// "filter2d on gpu0 across kernel sizes: wins with kernel 15 from 3840x2160 up, kernel 31 from
// 512x512 up; never with kernels 3 and 5 (slower at the largest picture); undecided with kernel
// 9": each parameter set's break-even, said only as far as its intervals allow.
std::string scanText(const ScanSummary& scan) {
  // Where one axis of numbers or names varies and every other stays at its default, the sets name
  // its values alone ("kernels 3 and 5", "8UC1 and 32FC1"); otherwise each set is named whole
  // ("aperture 3 with L2 on noise").
  std::vector<const ParameterAxis*> varying;
  bool others_at_default = true;
  for (const ParameterAxis* axis : axesOf(scan.operation)) {
    bool varies = false, at_default = true;
    for (const BreakEven& point : scan.by_parameters) {
      const int value = axis->valueOf(point.parameters);
      varies = varies || value != axis->valueOf(scan.by_parameters.front().parameters);
      at_default = at_default && value == axis->default_value;
    }
    if (varies)
      varying.push_back(axis);
    else
      others_at_default = others_at_default && at_default;
  }
  const std::vector<const ParameterAxis*>& axes = varying;
  const bool one_axis = axes.size() == 1 && others_at_default && !axes.front()->is_switch &&
                        (*axes.front()->noun != '\0' || !axes.front()->value_names.empty());
  const bool by_name = one_axis && *axes.front()->noun == '\0';
  // A set in words by the axes that vary alone ("on a flat picture in 8UC4"), a default that has
  // no words as the option writes it ("natural", "8UC1").
  auto setWords = [&](const OperationParameters& parameters) {
    std::string words;
    for (const ParameterAxis* axis : axes) {
      const int value = axis->valueOf(parameters);
      const std::string said = axis->words(value).empty() ? axis->text(value) : axis->words(value);
      words += (words.empty() ? "" : " ") + said;
    }
    return words.empty() ? parameterWords(scan.operation, parameters) : words;
  };
  auto oneSet = [&](const OperationParameters& parameters) {
    return by_name ? axes.front()->text(axes.front()->valueOf(parameters)) : setWords(parameters);
  };
  std::vector<std::string> wins;
  std::vector<OperationParameters> never, undecided;
  for (const BreakEven& point : scan.by_parameters) {
    if (point.found)
      wins.push_back(oneSet(point.parameters) + " from " + point.size + " up");
    else if (point.undecided)
      undecided.push_back(point.parameters);
    else
      never.push_back(point.parameters);
  }
  auto named = [&](const std::vector<OperationParameters>& sets) {
    std::vector<std::string> words;
    for (const OperationParameters& parameters : sets) {
      words.push_back(one_axis ? axes.front()->text(axes.front()->valueOf(parameters)) : setWords(parameters));
    }
    if (!one_axis || by_name) return listed(words);
    return std::string(axes.front()->noun) + (sets.size() == 1 ? " " : "s ") + listed(words);
  };
  std::string text = scan.operation + " on " + visible(scan.device, 20) + " across " +
                     (one_axis ? std::string(axes.front()->title) : scan.operation + " settings") + ": ";
  std::vector<std::string> parts;
  if (!wins.empty()) parts.push_back("wins with " + listed(wins));
  if (!never.empty()) parts.push_back("never with " + named(never) + " (slower at the largest picture)");
  if (!undecided.empty()) {
    parts.push_back("undecided with " + named(undecided) +
                    " (at the largest picture the interval holds 1, or there is none)");
  }
  for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "; " : "") + parts[i];
  return text + ".";
}

}  // namespace

std::string contentionText(const SweepResult& result) {
  std::vector<double> ratios;
  const Cell* most = nullptr;
  std::int64_t steal = 0, sampled = 0;
  for (const Cell& cell : result.cells) {
    const double ratio = cell.waitPerRun();
    if (ratio < 0) continue;
    ratios.push_back(ratio);
    if (most == nullptr || ratio > most->waitPerRun()) most = &cell;
    for (const CellRound& round : cell.rounds) {
      steal += round.steal_ns;
      sampled += round.sampled_ns;
    }
  }
  if (ratios.empty()) return "";
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::string text =
      "the threads waited for a processor " + fixed(median, 2) + " times as long as they ran (the median cell";
  if (most != nullptr && most->waitPerRun() > median) {
    text += "; at most " + fixed(most->waitPerRun(), 2) + ", " + pictureLabel(most->picture, most->size) + " " +
            visible(most->unitLabel(), 20) + " " + most->operationLabel();
  }
  text += ")";
  const int cores = std::max(1, result.context.cores);
  if (sampled > 0)
    text += "; steal " + fixed(100.0 * static_cast<double>(steal) / (static_cast<double>(sampled) * cores), 1) +
            "% of the machine";
  return text;
}

std::string schedulingText(const Context& context) {
  if (context.scheduling == "realtime")
    return "realtime, the rounds' threads at the lowest real-time priority, ahead of other programs' time-sharing "
           "threads";
  if (context.scheduling != "normal") return "";
  if (!context.scheduling_refusal.empty())
    return "normal: real-time was refused, " + visible(context.scheduling_refusal, 200) +
           "; other programs' threads could delay the calls (see Contention)";
  return "normal (--scheduling normal): other programs' threads could delay the calls (see Contention)";
}

// "5", "2.5": a setting as it was given.
std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string relativeSpeed(double ratio) {
  if (!(ratio > 0)) return "n/a";
  if (ratio >= 1) return fixed(ratio, ratio < 10 ? 2 : 1) + "x faster";
  const double slower = 1 / ratio;
  return fixed(slower, slower < 10 ? 2 : 1) + "x slower";
}

std::string claimText(const Speedup& speedup) {
  return claimOf(speedup) == Claim::undecided ? "undecided" : relativeSpeed(speedup.value);
}

// "Building the kernels in a fresh process (--build-costs): 851.37 to 946.27 ms from empty kernel
// caches, 2.090 to 2.828 ms from warm ones (...)"; "" where they were not measured.
std::string buildCostText(const SweepResult& result) {
  double cold_low = 0, cold_high = 0, warm_low = 0, warm_high = 0;
  bool any = false;
  for (const Cell& cell : result.cells) {
    if (cell.build_cold_ns < 0) continue;
    const double cold = static_cast<double>(cell.build_cold_ns), warm = static_cast<double>(cell.build_warm_ns);
    cold_low = any ? std::min(cold_low, cold) : cold;
    cold_high = any ? std::max(cold_high, cold) : cold;
    warm_low = any ? std::min(warm_low, warm) : warm;
    warm_high = any ? std::max(warm_high, warm) : warm;
    any = true;
  }
  if (!any) return "";
  auto range = [](double low, double high) {
    return (low == high ? milliseconds(low) : milliseconds(low) + " to " + milliseconds(high)) + " ms";
  };
  return "Building the kernels in a fresh process (--build-costs): " + range(cold_low, cold_high) +
         " from empty kernel caches, " + range(warm_low, warm_high) +
         " from warm ones (a device cell's first call, what a stream of frames pays once).";
}

std::vector<std::string> summaryLines(const SweepResult& result, bool wide, const std::string& json_file) {
  std::vector<std::string> lines = {precisionText(result, wide, json_file) +
                                    (result.complete ? "" : " The sweep was stopped before it was complete.")};
  for (const OperationSummary& entry : result.summary()) {
    const int sizes = entry.faster + entry.slower + entry.undecided;
    std::vector<std::string> counts;
    if (entry.faster > 0) counts.push_back("faster at " + std::to_string(entry.faster));
    if (entry.slower > 0) counts.push_back("slower at " + std::to_string(entry.slower));
    if (entry.undecided > 0) counts.push_back("undecided at " + std::to_string(entry.undecided));
    // "slower at 5 of 5 sizes than the processor"; "faster at 2, slower at 1 and undecided at 2 of
    // 5 sizes against the processor", where "than" would not fit every count.
    std::string text = operationLabel(entry.operation, entry.parameters) + " on " + visible(entry.device, 20) + ": ";
    for (size_t i = 0; i < counts.size(); ++i)
      text += (i > 0 ? (i + 1 == counts.size() ? " and " : ", ") : "") + counts[i];
    const bool one_way = counts.size() == 1 && entry.undecided == 0;
    text += " of " + std::to_string(sizes) + (sizes == 1 ? " size" : " sizes") +
            (one_way ? " than the processor" : " against the processor");
    text += sizes == 1 ? ", " + speedupAt(entry.smallest)
                       : ", from " + speedupAt(entry.smallest) + " to " + speedupAt(entry.largest);
    text += "; break-even: " + breakEvenText(entry.break_even);
    // Where the device wins, after how many frames it has paid for its first call.
    const Speedup& largest = entry.largest;
    if (largest.pays_off_after > 0) {
      text += "; at " + largest.size + " it pays off after " + plural(largest.pays_off_after, "frame") +
              " (its first call, the kernels cached, against the processor's)";
      if (largest.pays_off_cold > 0) {
        text += ", in a fresh process after " + plural(largest.pays_off_cold, "frame") +
                " with empty kernel caches and " + plural(largest.pays_off_warm, "frame") + " with warm ones";
      }
    }
    lines.push_back(text + ".");
  }
  const std::string built = buildCostText(result);
  if (!built.empty()) lines.push_back(built);
  // A scan's answer last: where the device wins across the parameters.
  for (const ScanSummary& scan : result.scanSummary()) lines.push_back(scanText(scan));
  return lines;
}

}  // namespace sweep
}  // namespace filterbench
