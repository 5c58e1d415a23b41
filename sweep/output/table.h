// A table of text cells written aligned for a terminal, or as Markdown.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

class Table {
 public:
  explicit Table(std::vector<std::string> headers, std::vector<bool> right_aligned = {});
  void add(std::vector<std::string> row);
  // A line of its own before the rows that follow, such as the picture they belong to; its
  // rows are indented under it. Text tables only.
  void addHeading(std::string text);
  // Written as text, the table keeps within `width` columns by cutting the texts of the
  // `shrinkable` columns ("..."), the widest first, never below their header or 8 columns.
  // Markdown keeps every text whole.
  void fitTo(size_t width, std::vector<size_t> shrinkable);
  void write(std::ostream& out, bool markdown) const;

 private:
  void writeAligned(std::ostream& out, bool markdown) const;
  std::vector<size_t> fittedWidths(std::vector<size_t> widths, size_t indent) const;
  std::vector<std::string> headers_;
  size_t width_ = 0;  // 0: as wide as the texts
  std::vector<size_t> shrinkable_;
  std::vector<bool> right_aligned_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::pair<size_t, std::string>> headings_;  // before which row, and what
};

// Writes texts as lines within `width` (at least 40), broken at spaces, continued lines indented;
// in Markdown each an item, its text escaped.
class WrappedLines {
 public:
  WrappedLines(std::ostream& out, bool markdown, int width, std::string indent = "")
      : out_(out), markdown_(markdown), width_(width), indent_(std::move(indent)) {}
  void operator()(const std::string& text) const;

 private:
  std::ostream& out_;
  bool markdown_;
  int width_;
  std::string indent_;
};

// A duration in nanoseconds as milliseconds, with digits enough for its size.
std::string milliseconds(double ns);
// A size in bytes as gibibytes with two decimals.
std::string gibibytes(std::uint64_t bytes);
// A number with `decimals` decimals.
std::string fixed(double value, int decimals);
// A duration as people say it: "45 s", "2 min 10 s", "1 h 5 min".
std::string duration(double seconds);
// Seconds as people write them: "0.5 s", "30 s", "1.25 s".
std::string seconds(double value);
// A speed-up or ratio: "2.31x", and below 1 also how many times slower ("0.015x (66x slower)").
std::string times(double ratio);

}  // namespace sweep
}  // namespace filterbench
