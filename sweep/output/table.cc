// A table of text cells written aligned for a terminal, or as Markdown.
#include "sweep/output/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace filterbench {
namespace sweep {
namespace {

// Width on a terminal: UTF-8 continuation bytes take no column.
size_t columns(const std::string& text) {
  // A byte whose top two bits are 10 continues a character, so "é" (two bytes) counts as one
  // column. Each character is taken as one column wide.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The text within `width` columns, cut with "..." where longer.
std::string cutTo(const std::string& text, size_t width) {
  if (columns(text) <= width) return text;
  std::string cut;
  size_t taken = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (text[i] & 0xC0) != 0x80;
    // Three columns are kept for the dots, so width 8 keeps five characters. Stopping only at a
    // byte that starts a character keeps a multi-byte one whole. The subtraction needs a width of
    // at least 3; fittedWidths leaves 8 or more in a column it shrinks.
    if (starts_character && taken == width - 3) break;
    if (starts_character) ++taken;
    cut += text[i];
  }
  return cut + "...";
}

}  // namespace

void Table::fitTo(size_t width, std::vector<size_t> shrinkable) {
  width_ = width;
  shrinkable_ = std::move(shrinkable);
}

std::vector<size_t> Table::fittedWidths(std::vector<size_t> widths, size_t indent) const {
  if (width_ == 0) return widths;
  // Two blanks stand between neighbouring columns, and the indent under headings counts too.
  size_t total = indent + 2 * (widths.size() - 1);
  for (size_t width : widths) total += width;
  while (total > width_) {
    size_t widest = widths.size();
    for (size_t c : shrinkable_) {
      const size_t least = std::max<size_t>(8, columns(headers_[c]));
      // The widest column still above its floor gives way first; of equals, the one listed earlier
      // in shrinkable_.
      if (c < widths.size() && widths[c] > least && (widest == widths.size() || widths[c] > widths[widest])) widest = c;
    }
    // Every shrinkable column is at its floor: the table stays wider than asked.
    if (widest == widths.size()) break;
    const size_t least = std::max<size_t>(8, columns(headers_[widest]));
    // One column gives as much as it can before another is touched. With 15 columns too many, a 30
    // wide one with floor 8 goes to 15 at once.
    const size_t cut = std::min(total - width_, widths[widest] - least);
    widths[widest] -= cut;
    total -= cut;
  }
  return widths;
}

Table::Table(std::vector<std::string> headers, std::vector<bool> right_aligned)
    : headers_(std::move(headers)), right_aligned_(std::move(right_aligned)) {
  right_aligned_.resize(headers_.size(), false);
}

void Table::add(std::vector<std::string> row) {
  // Short rows gain empty cells and long ones lose the surplus, because the writing code indexes
  // every row by the header's columns.
  row.resize(headers_.size());
  rows_.push_back(std::move(row));
}

// Remembers how many rows exist now, which is the index of the row the heading will precede.
void Table::addHeading(std::string text) { headings_.emplace_back(rows_.size(), std::move(text)); }

void Table::write(std::ostream& out, bool markdown) const {
  if (markdown) {
    // A '|' inside a cell would end the cell, a '<' start a tag.
    auto escape = [](std::vector<std::string> row) {
      for (std::string& cell : row) cell = markdownText(cell);
      return row;
    };
    // Escaped before the widths are measured, so the added characters count in the alignment. The
    // copy takes over neither the headings nor the fitted width.
    Table escaped(escape(headers_), right_aligned_);
    for (const auto& row : rows_) escaped.rows_.push_back(escape(row));
    escaped.writeAligned(out, true);
    return;
  }
  writeAligned(out, false);
}

void Table::writeAligned(std::ostream& out, bool markdown) const {
  std::vector<size_t> widths(headers_.size());
  for (size_t c = 0; c < headers_.size(); ++c) {
    widths[c] = columns(headers_[c]);
    for (const auto& row : rows_) widths[c] = std::max(widths[c], columns(row[c]));
  }
  const std::string indent = headings_.empty() ? "" : "  ";
  if (!markdown) widths = fittedWidths(widths, indent.size());
  auto writeRow = [&](const std::vector<std::string>& row) {
    std::string line = markdown ? "" : indent;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string text = markdown ? row[c] : cutTo(row[c], widths[c]);
      // The text is by now no wider than its column, so this unsigned subtraction does not wrap.
      const std::string padding(widths[c] - columns(text), ' ');
      if (markdown)
        line += "| ";
      else if (c > 0)
        line += "  ";
      line += right_aligned_[c] ? padding + text : text + padding;
      if (markdown) line += " ";
    }
    // For a line of blanks alone the search gives npos, and npos + 1 is 0, so the whole line goes.
    if (!markdown) line.erase(line.find_last_not_of(' ') + 1);
    out << line << (markdown ? "|\n" : "\n");
  };
  writeRow(headers_);
  if (markdown) {
    for (size_t c = 0; c < widths.size(); ++c) {
      // A cell of width 5 fills seven characters with its blanks: six dashes and the closing ':'
      // or '-' match it.
      out << "|" << std::string(std::max<size_t>(widths[c], 3) + 1, '-') << (right_aligned_[c] ? ":" : "-");
    }
    out << "|\n";
  }
  size_t next_heading = 0;
  for (size_t r = 0; r < rows_.size(); ++r) {
    // A loop, as several headings may precede the same row.
    for (; next_heading < headings_.size() && headings_[next_heading].first == r; ++next_heading) {
      out << headings_[next_heading].second << "\n";
    }
    writeRow(rows_[r]);
  }
}

void WrappedLines::operator()(const std::string& text) const {
  if (markdown_) {
    out_ << "- " << markdownText(text) << "\n";
    return;
  }
  const size_t width = static_cast<size_t>(std::max(width_, 40));
  std::string rest = text;
  std::string indent = indent_;
  while (rest.size() + indent.size() > width) {
    // The search starts one past the last column, so a word that ends exactly at the width still
    // fits.
    size_t cut = rest.rfind(' ', width - indent.size());
    if (cut == std::string::npos || cut == 0) cut = width - indent.size();
    out_ << indent << rest.substr(0, cut) << "\n";
    // The blank at the break is dropped; a cut inside a long word drops nothing.
    rest = rest.substr(rest[cut] == ' ' ? cut + 1 : cut);
    indent = indent_ + "  ";
  }
  out_ << indent << rest << "\n";
}

std::string duration(double seconds) {
  // Rounded before the unit is chosen, so 59.6 becomes "1 min" and not "60 s". Negative durations
  // count as 0.
  const long whole = static_cast<long>(std::max(0.0, seconds) + 0.5);
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600)
    return std::to_string(whole / 60) + " min" + (whole % 60 ? " " + std::to_string(whole % 60) + " s" : "");
  // Seconds are dropped from an hour on: 3725 gives "1 h 2 min".
  return std::to_string(whole / 3600) + " h" +
         (whole % 3600 / 60 ? " " + std::to_string(whole % 3600 / 60) + " min" : "");
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string times(double ratio) {
  if (!(ratio > 0) || ratio >= 1) return fixed(ratio, 3) + "x";
  const double slower = 1 / ratio;
  // The factor has one decimal below 10 and none from there: 0.25 gives "0.250x (4.0x slower)",
  // 0.05 gives "0.050x (20x slower)".
  return fixed(ratio, 3) + "x (" + fixed(slower, slower < 10 ? 1 : 0) + "x slower)";
}

std::string gibibytes(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / (1ull << 30), 2) + " GiB"; }

std::string milliseconds(double ns) {
  const double ms = ns / 1e6;
  // Fewer decimals as the value grows: 500000 ns gives "0.5000", 2500000 ns gives "2.500".
  return fixed(ms, ms < 1 ? 4 : ms < 10 ? 3 : ms < 1000 ? 2 : 1);
}

}  // namespace sweep
}  // namespace filterbench
