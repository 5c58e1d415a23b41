// The one-line progress display of a long sweep on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace filterbench {
namespace sweep {

class Progress {
 public:
  // Nothing is shown unless `enabled` (standard error is a terminal and --quiet is off). This
  // process runs round `round` of at least `rounds`, `total_cells` cells weighing `total_weight`; the
  // sweep started at `sweep_started_ns` on the system's monotonic clock, and expects this round to
  // take `expected_round_ns` and the rounds after it `expected_after_ns` (0: not known yet).
  Progress(bool enabled, int round, int rounds, int total_cells, double total_weight, std::int64_t sweep_started_ns,
           std::int64_t expected_round_ns, std::int64_t expected_after_ns);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void startCell(const std::string& label);
  void update();
  void finishCell(double weight);
  // A line of the program's own (see say()), above the display.
  void message(const std::string& text);

 private:
  void draw();
  void clear();
  std::string timeLeft();
  bool enabled_;
  bool plain_;  // no escape sequences: the terminal cannot take them
  int round_;
  int rounds_;
  int total_cells_;
  int done_cells_ = 0;
  double total_weight_;
  double done_weight_ = 0;
  std::string label_;
  std::int64_t started_ns_;
  std::int64_t drawn_ns_ = 0;
  std::int64_t round_started_ns_;
  double expected_round_s_;
  double expected_after_s_;
  double shown_left_s_ = -1;
  bool line_open_ = false;
};

}  // namespace sweep
}  // namespace filterbench
