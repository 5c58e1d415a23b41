// The one-line progress display of a long sweep on standard error.
#pragma once

#include <cstdint>
#include <string>

namespace filterbench {
namespace sweep {

class Progress {
 public:
  // Nothing is shown unless `enabled` (standard error is a terminal and --quiet is off).
  Progress(bool enabled, int total_cells, double total_weight);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void startCell(const std::string& label, double weight);
  void update(int samples_taken);
  void finishCell();
  // Prints a line of its own above the display.
  void message(const std::string& text);

 private:
  void draw(int samples_taken);
  void clear();
  bool enabled_;
  int total_cells_;
  int done_cells_ = 0;
  double total_weight_;
  double done_weight_ = 0;
  double cell_weight_ = 0;
  std::string label_;
  std::int64_t started_ns_;
  std::int64_t drawn_ns_ = 0;
};

}  // namespace sweep
}  // namespace filterbench
