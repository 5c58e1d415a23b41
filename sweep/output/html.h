// What every HTML page of the sweep is made of: escaped text, the page's frame with its style
// and sorting script, sortable tables, lists, and the pieces of an inline SVG chart.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace filterbench {
namespace sweep {
namespace html {

// Colours told apart by colour-blind readers too (Okabe and Ito), each series with its own
// marker as well.
std::string seriesColour(size_t series);

std::string escaped(const std::string& text);
std::string number(double value, int digits = 6);  // as SVG and data-value attributes take it

// A whole page: `body` inside the frame, with the style and the sorting script.
std::string page(const std::string& title, const std::string& body);

// A table cell: the text shown, the number it sorts by (none: sorted by its text), a class.
struct Cell {
  Cell(std::string shown, double sorted_by = NAN, std::string css = "", bool markup = false)
      : text(std::move(shown)), value(sorted_by), css_class(std::move(css)), raw(markup) {}
  std::string text;
  double value;
  std::string css_class;
  bool raw;  // `text` is markup of ours (a strip), not text
};

// A table sortable by any column (press its name), in a box of its own that scrolls sideways.
// On a narrow screen only its first `key_columns` show, and a switch above it shows the rest,
// so that a phone reads the figures without scrolling sideways.
std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<Cell>>& rows,
                  const std::string& caption, size_t key_columns = static_cast<size_t>(-1));
std::string list(const std::vector<std::string>& items, const std::string& css_class = "");
std::string definitions(const std::vector<std::pair<std::string, std::string>>& entries);

// A logarithmic axis: where `value` falls between `low` and `high` on `length` pixels.
struct LogAxis {
  double low = 1, high = 10;
  double from = 0, length = 100;
  bool upwards = false;  // the y axis grows up the page
  double at(double value) const;
  // 1, 2, 5 times the powers of ten within the axis, thinned to the decades past `most`.
  std::vector<double> ticks(size_t most) const;
};
// An axis over these values; one value, or values within a factor of ten, still get a decade.
LogAxis spanning(double least, double most, double from, double length, bool upwards);
std::string tickText(double value);

// The marker of a series (circle, square, triangle, diamond), filled or hollow, with a title.
std::string marker(size_t series, double x, double y, bool filled, const std::string& title);
// An SVG element's start, its title and description the chart's text alternative.
std::string svgOpen(const std::string& id, double width, double height, const std::string& title,
                    const std::string& description);

}  // namespace html
}  // namespace sweep
}  // namespace filterbench
