// The one-line progress display of a long sweep on standard error.
#include "sweep/measure/progress.h"

#include <cstdio>
#include <iostream>

#include "console/clock.h"
#include "process/signals.h"

namespace filterbench {
namespace sweep {
namespace {

std::string minutesAndSeconds(double seconds) {
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

Progress::Progress(bool enabled, int total_cells, double total_weight)
    : enabled_(enabled), total_cells_(total_cells), total_weight_(total_weight), started_ns_(clockNs()) {}

Progress::~Progress() { clear(); }

void Progress::startCell(const std::string& label, double weight) {
  label_ = label;
  cell_weight_ = weight;
  draw(0);
}

void Progress::update(int samples_taken) {
  // Short blocks come thousands a second; a terminal needs a few lines a second at most.
  if (clockNs() - drawn_ns_ >= 200'000'000) draw(samples_taken);
}

void Progress::finishCell() {
  ++done_cells_;
  done_weight_ += cell_weight_;
}

void Progress::message(const std::string& text) {
  clear();
  std::cerr << text << std::endl;
}

void Progress::draw(int samples_taken) {
  if (!enabled_) return;
  drawn_ns_ = clockNs();
  const double elapsed = static_cast<double>(clockNs() - started_ns_) / 1e9;
  std::string left = "?";
  // Cells take roughly in proportion to their pictures' pixels.
  if (done_weight_ > 0) left = "~" + minutesAndSeconds(elapsed / done_weight_ * (total_weight_ - done_weight_));
  std::string line = "[" + std::to_string(done_cells_) + "/" + std::to_string(total_cells_) + " done] " + label_ +
                     ", " + std::to_string(samples_taken) + " samples | " + minutesAndSeconds(elapsed) +
                     " elapsed, " + left + " left";
  if (signals::stopRequested() != 0) line += " | stopping after this block (again: quit at once)";
  std::cerr << "\r" << line << "\x1b[K" << std::flush;
}

void Progress::clear() {
  if (enabled_) std::cerr << "\r\x1b[K" << std::flush;
}

}  // namespace sweep
}  // namespace filterbench
