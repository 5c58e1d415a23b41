// The one-line progress display of a long sweep on standard error.
#include "sweep/measure/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "blocks/clock.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "sweep/exit_status.h"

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
                   std::int64_t sweep_started_ns, std::int64_t expected_round_ns, std::int64_t expected_after_ns)
    : enabled_(enabled),
      plain_(!terminalTakesEscapes()),
      round_(round),
      rounds_(rounds),
      total_cells_(total_cells),
      total_weight_(total_weight),
      started_ns_(sweep_started_ns > 0 ? sweep_started_ns : systemMonotonicNs()),
      round_started_ns_(wallNs()),
      expected_round_s_(static_cast<double>(expected_round_ns) / 1e9),
      expected_after_s_(static_cast<double>(expected_after_ns) / 1e9) {}

Progress::~Progress() { clear(); }

void Progress::startCell(const std::string& label) {
  label_ = label;
  draw();
}

void Progress::update() {
  // Short blocks come thousands a second; a terminal needs a few lines a second at most.
  if (wallNs() - drawn_ns_ >= (plain_ ? 10'000'000'000 : 200'000'000)) draw();
}

void Progress::finishCell(double weight) {
  ++done_cells_;
  done_weight_ += weight;
}

void Progress::message(const std::string& text) {
  clear();
  say(text);
}

// The sweep's own estimate: what this round should still take (by its cells' cost so far,
// and by the share of its pixels done where that says more), and the rounds after it. It is
// smoothed so that it reads as a countdown, and before the first round ends there is none: the
// first round is what the estimate is made of.
std::string Progress::timeLeft() {
  if (expected_round_s_ <= 0 && expected_after_s_ <= 0) return "time left: after round 1";
  const double in_round_s = static_cast<double>(wallNs() - round_started_ns_) / 1e9;
  const double done = total_weight_ > 0 ? done_weight_ / total_weight_ : 0;
  double round_left = std::max(0.0, expected_round_s_ - in_round_s);
  if (done > 0.2) round_left = std::max(round_left, in_round_s * (1 - done) / done);
  const double estimate = round_left + expected_after_s_;
  const double since_drawn = static_cast<double>(wallNs() - drawn_ns_) / 1e9;
  shown_left_s_ = shown_left_s_ < 0 ? estimate : 0.7 * std::max(0.0, shown_left_s_ - since_drawn) + 0.3 * estimate;
  return "about " + minutesAndSeconds(shown_left_s_) + " left";
}

void Progress::draw() {
  if (!enabled_) return;
  const double elapsed = static_cast<double>(systemMonotonicNs() - started_ns_) / 1e9;
  const std::string left = timeLeft();
  drawn_ns_ = wallNs();
  const std::string round = round_ > rounds_ ? "round " + std::to_string(round_) + " (for cells short of the goal) "
                            : rounds_ > 1    ? "round " + std::to_string(round_) + "/" + std::to_string(rounds_) + " "
                                             : "";
  const std::string before = round + "[" + std::to_string(done_cells_) + "/" + std::to_string(total_cells_) + " done] ";
  std::string after = " | " + minutesAndSeconds(elapsed) + " elapsed, " + left;
  if (signals::stopRequested() != 0) after += " | stopping after this sample (again: quit at once)";
  std::string label = label_;
  if (plain_) {
    // Without escape sequences a line can only be rewritten by starting a new one.
    std::cerr << before << label << after << std::endl;
    return;
  }
  // A line that wraps cannot be rewritten in place: it is kept short of the terminal's width by
  // shortening the cell's name from its start (its folders), so that the times stay in view.
  const int columns = terminalColumns(STDERR_FILENO);
  const size_t room = columns > 1 ? static_cast<size_t>(columns) - 1 : std::string::npos;
  if (room != std::string::npos && before.size() + label.size() + after.size() > room) {
    const size_t keep = room > before.size() + after.size() + 3 ? room - before.size() - after.size() - 3 : 0;
    size_t from = label.size() - std::min(keep, label.size());
    while (from < label.size() && (static_cast<unsigned char>(label[from]) & 0xc0) == 0x80) ++from;
    label = keep > 0 ? "..." + label.substr(from) : "";
  }
  std::string line = before + label + after;
  if (room != std::string::npos && line.size() > room) {
    size_t cut = room;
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
