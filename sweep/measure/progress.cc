// The one-line progress display of a long sweep on standard error.
#include "sweep/measure/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "console/clock.h"
#include "process/signals.h"
#include "process/standard_streams.h"

namespace filterbench {
namespace sweep {
namespace {

std::string minutesAndSeconds(double seconds) {
  const long whole = static_cast<long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

bool terminalTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

Progress::Progress(bool enabled, int round, int rounds, int total_cells, double total_weight,
                   std::int64_t sweep_started_ns)
    : enabled_(enabled),
      plain_(!terminalTakesEscapes()),
      round_(round),
      rounds_(rounds),
      total_cells_(total_cells),
      total_weight_(total_weight),
      started_ns_(sweep_started_ns > 0 ? sweep_started_ns : systemMonotonicNs()),
      round_started_ns_(clockNs()) {}

Progress::~Progress() { clear(); }

void Progress::startCell(const std::string& label) {
  label_ = label;
  draw(0);
}

void Progress::update(int samples_taken) {
  // Short blocks come thousands a second; a terminal needs a few lines a second at most.
  if (clockNs() - drawn_ns_ >= (plain_ ? 10'000'000'000 : 200'000'000)) draw(samples_taken);
}

void Progress::finishCell(double weight) {
  ++done_cells_;
  done_weight_ += weight;
}

void Progress::message(const std::string& text) {
  clear();
  std::cerr << text << std::endl;
}

// Cells take roughly in proportion to their pictures' pixels, and rounds alike; the estimate
// counts every round still to come of the least the sweep runs; past those, this round alone,
// as no one knows how many more the cells short of their goal will take. It is smoothed so that
// it reads as a countdown, but rises when the sweep turns out slower than it looked: an early
// estimate from small cells is low.
std::string Progress::timeLeft(double elapsed_s) {
  const double in_round = total_weight_ > 0 ? done_weight_ / total_weight_ : 0;
  const bool extra = round_ > rounds_;
  const double fraction = extra ? in_round : (round_ - 1 + in_round) / rounds_;
  if (fraction <= 0) return "?";
  if (extra) elapsed_s = static_cast<double>(clockNs() - round_started_ns_) / 1e9;
  const double estimate = elapsed_s * (1 - fraction) / fraction;
  const double since_drawn = static_cast<double>(clockNs() - drawn_ns_) / 1e9;
  if (shown_left_s_ < 0) {
    shown_left_s_ = estimate;
  } else {
    const double counted_down = std::max(0.0, shown_left_s_ - since_drawn);
    shown_left_s_ = 0.7 * counted_down + 0.3 * estimate;
  }
  return "~" + minutesAndSeconds(shown_left_s_);
}

void Progress::draw(int samples_taken) {
  if (!enabled_) return;
  const double elapsed = static_cast<double>(systemMonotonicNs() - started_ns_) / 1e9;
  const std::string left = timeLeft(elapsed);
  drawn_ns_ = clockNs();
  const std::string round = round_ > rounds_ ? "round " + std::to_string(round_) + " (for cells short of the goal) "
                            : rounds_ > 1   ? "round " + std::to_string(round_) + "/" + std::to_string(rounds_) + " "
                                            : "";
  std::string line = round +
                     "[" + std::to_string(done_cells_) + "/" + std::to_string(total_cells_) + " done] " + label_ +
                     ", " + std::to_string(samples_taken) + (samples_taken == 1 ? " sample" : " samples") + " | " +
                     minutesAndSeconds(elapsed) + " elapsed, " + left + (round_ > rounds_ ? " left in this round" : " left");
  if (signals::stopRequested() != 0) line += " | stopping after this sample (again: quit at once)";
  if (plain_) {
    // Without escape sequences a line can only be rewritten by starting a new one.
    std::cerr << line << std::endl;
    return;
  }
  // A line that wraps cannot be rewritten in place: it is cut short of the terminal's width.
  const int columns = terminalColumns(STDERR_FILENO);
  if (columns > 1 && line.size() >= static_cast<size_t>(columns)) {
    size_t cut = static_cast<size_t>(columns) - 1;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
    line.resize(cut);
  }
  std::cerr << "\r" << line << "\x1b[K" << std::flush;
  line_open_ = true;
}

void Progress::clear() {
  if (!enabled_ || plain_ || !line_open_) return;
  std::cerr << "\r\x1b[K" << std::flush;
  line_open_ = false;
}

}  // namespace sweep
}  // namespace filterbench
