// The HTML toolkit: one style, one sorting script, tables, lists and SVG pieces for every page.
#include "sweep/output/html.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace filterbench {
namespace sweep {
namespace html {
namespace {

// Turns values into HTML and SVG text, which page() wraps into one document with the style and the
// sorting script inline. table() writes the class names and data-value attributes that page_style
// and page_script act on, so the three must change together. Ordinary text goes through escaped(),
// while a page's body and a cell marked raw are inserted as markup the caller has prepared. For
// drawings, spanning() makes a LogAxis, at() turns values into coordinates, ticks() picks the
// values to label, and marker() and svgOpen() supply the elements.
const char* const series_colours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9"};

// Columns of class "more" are hidden on narrow screens. The rule that shows them again when the
// checkbox is checked uses ~, which matches later siblings only, so table() must put the checkbox
// before the scroll block. The print rules come last so that their display of "more" beats the
// narrow rule of equal weight.
const char* const page_style = R"(
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#1a1a1a;background:#fff}
main{max-width:72rem;margin:0 auto;padding:1rem}
h1{font-size:1.4rem;margin:.2rem 0 1rem}h2{font-size:1.15rem;margin-top:2rem;border-bottom:1px solid #ccc}
p,li,dd,dt{overflow-wrap:anywhere}
.answer{background:#f2f6fa;border-left:4px solid #0072B2;padding:.4rem 1rem;margin:0}
.answer li{margin:.3rem 0}.problem{color:#a33a00;font-weight:bold}
.scroll{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;font-variant-numeric:tabular-nums}
th,td{padding:.2rem .55rem;border-bottom:1px solid #e2e2e2;text-align:left;white-space:nowrap;vertical-align:middle}
td.n,th.n{text-align:right}
th button{font:inherit;font-weight:bold;border:0;background:none;cursor:pointer;padding:0;color:inherit}
th[aria-sort=ascending] button::after{content:" \25B2"}th[aria-sort=descending] button::after{content:" \25BC"}
.faster{background:#d4e8f7}.slower{background:#fadcc8}.same{background:#ececec}.undecided{background:#fff4bf}
svg{max-width:100%;height:auto}svg text{font:12px system-ui,sans-serif}
caption{text-align:left;font-size:.9rem;color:#444;padding:.2rem 0}figure{margin:1rem 0}figcaption{font-size:.9rem;color:#444}
dl{display:grid;grid-template-columns:max-content 1fr;gap:.15rem 1rem}dd{margin:0}dt{font-weight:bold}
.all-columns{display:none}
@media (max-width:600px){dl{grid-template-columns:1fr}dd{margin-bottom:.4rem}th,td{white-space:normal;overflow-wrap:anywhere;padding:.15rem .25rem}table{font-size:.85rem}
.more{display:none}.all-columns,.all-columns+label{display:inline;font-size:.9rem}
.all-columns:checked~.scroll .more{display:table-cell}}
.all-columns+label{display:none}
@media print{.scroll{overflow:visible}th button::after{content:""}.more{display:table-cell}.all-columns+label{display:none}}
)";

// Sorts a table by the column whose header was pressed: by its cells' data-value where they
// have one (numbers), else by their text.
const char* const page_script = R"(
document.querySelectorAll('table.sortable').forEach(function (table) {
  var headers = table.tHead.rows[0].cells;
  Array.prototype.forEach.call(headers, function (th, column) {
    var button = th.querySelector('button');
    if (!button) return;
    button.addEventListener('click', function () {
      var ascending = th.getAttribute('aria-sort') !== 'ascending';
      Array.prototype.forEach.call(headers, function (other) { other.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = a.cells[column], y = b.cells[column];
        var u = x.getAttribute('data-value'), v = y.getAttribute('data-value');
        var order = (u !== null && v !== null) ? parseFloat(u) - parseFloat(v) : x.textContent.localeCompare(y.textContent);
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
});
)";

}  // namespace

// Colours repeat after six series, so series 6 looks like series 0 here; marker() varies the shape
// as well.
std::string seriesColour(size_t series) { return series_colours[series % 6]; }

// Both kinds of quote are replaced too, so the result fits in a quoted attribute as well as
// between tags. A single pass over the input keeps the ampersand of a new entity from being
// escaped again, and bytes of multi-byte characters pass unchanged.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The digits are significant digits, not decimals: 0.012345 with 2 gives 0.012. Large values turn
// to exponent form, as 123456 with 4 gives 1.235e+05.
std::string number(double value, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// The title is escaped but the body is inserted as it stands. The script follows the body because
// it looks for the tables as soon as it runs, when they must already exist.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"generator\" content=\"filterbench-sweep\"><title>" +
         escaped(title) + "</title><style>" + page_style + "</style></head>\n<body><main>\n" + body +
         "</main><script>" + page_script + "</script></body></html>\n";
}

// The first key_columns columns stay visible at every width; later ones get the class "more", and
// the checkbox is written only if there are such columns. A cell whose value is NaN counts as
// text, any other as a number.
std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<Cell>>& rows,
                  const std::string& caption, size_t key_columns) {
  std::ostringstream out;
  const bool some_more = key_columns < headers.size();
  out << "<div>";
  if (some_more) {
    // Named by its caption, which differs between a page's tables, so that a page made again
    // from the same file is the same page.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Unsigned char keeps bytes above 127 from being sign-extended, so the id does not depend on
    // the platform's char. The product wraps at 64 bits, as unsigned arithmetic does.
    for (unsigned char c : caption) hash = (hash ^ c) * 0x100000001b3ULL;
    char id[40];
    std::snprintf(id, sizeof id, "all-columns-%016llx", static_cast<unsigned long long>(hash));
    out << "<input type=\"checkbox\" class=\"all-columns\" id=\"" << id << "\"><label for=\"" << id
        << "\">every column</label>";
  }
  out << "<div class=\"scroll\"><table class=\"sortable\"><caption>" << escaped(caption) << "</caption><thead><tr>";
  // Joins the cell's own class with the derived ones: "faster" on a numeric cell beyond the key
  // columns becomes class="faster n more". With no class at all the attribute is left out.
  auto classesOf = [&](size_t column, bool numeric, std::string classes) {
    if (numeric) classes += classes.empty() ? "n" : " n";
    if (column >= key_columns) classes += classes.empty() ? "more" : " more";
    return classes.empty() ? std::string() : " class=\"" + classes + "\"";
  };
  for (size_t c = 0; c < headers.size(); ++c) {
    // A header is aligned by the first row's cell, so a column whose first cell is text gets a
    // left-aligned header even if numbers follow. Without rows every header counts as text.
    const bool numeric = !rows.empty() && c < rows.front().size() && !std::isnan(rows.front()[c].value);
    out << "<th scope=\"col\"" << classesOf(c, numeric, "") << "><button type=\"button\">" << escaped(headers[c])
        << "</button></th>";
  }
  out << "</tr></thead><tbody>\n";
  for (const auto& row : rows) {
    out << "<tr>";
    for (size_t c = 0; c < row.size(); ++c) {
      const Cell& cell = row[c];
      const std::string classes = classesOf(c, !std::isnan(cell.value), cell.css_class);
      out << "<td" << classes;
      // An infinite value is aligned as a number but gets no data-value, so the script compares it
      // by its text. Twelve digits let sorting tell apart values that look equal as displayed.
      if (!std::isnan(cell.value) && std::isfinite(cell.value))
        out << " data-value=\"" << number(cell.value, 12) << "\"";
      out << ">" << (cell.raw ? cell.text : escaped(cell.text)) << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody></table></div></div>\n";
  return out.str();
}

// No items give no element at all, so a page shows no empty box.
std::string list(const std::vector<std::string>& items, const std::string& css_class) {
  if (items.empty()) return "";
  std::string out = css_class.empty() ? "<ul>" : "<ul class=\"" + css_class + "\">";
  for (const std::string& item : items) out += "<li>" + escaped(item) + "</li>";
  return out + "</ul>\n";
}

// Entries with an empty value are dropped together with their term, so callers can pass optional
// facts without checking them first.
std::string definitions(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "<dl>";
  for (const auto& entry : entries) {
    if (!entry.second.empty()) out += "<dt>" + escaped(entry.first) + "</dt><dd>" + escaped(entry.second) + "</dd>";
  }
  return out + "</dl>\n";
}

// Needs 0 < low < high, which spanning() ensures; equal ends would divide by zero. On an axis from
// 1 to 10000 with from 10 and length 200, the value 10 has a share of 0.25 and lands at 60, or at
// 160 when upwards, because SVG's y grows downwards. Values outside the range are not clamped.
double LogAxis::at(double value) const {
  const double share = (std::log10(value) - std::log10(low)) / (std::log10(high) - std::log10(low));
  return upwards ? from + length - share * length : from + share * length;
}

// The loop starts a decade early and ends a decade late, and the range test drops the surplus. Its
// 0.1% tolerance keeps an end tick that rounding in pow or log10 has pushed just outside.
std::vector<double> LogAxis::ticks(size_t most) const {
  std::vector<double> all;
  for (int power = static_cast<int>(std::floor(std::log10(low))) - 1; power <= std::log10(high) + 1; ++power) {
    for (double step : {1.0, 2.0, 5.0}) {
      const double value = step * std::pow(10.0, power);
      if (value >= low * 0.999 && value <= high * 1.001) all.push_back(value);
    }
  }
  // Too many ticks are thinned to whole powers of ten: 1 to 1000 has ten ticks, and with a limit
  // of 6 only 1, 10, 100 and 1000 remain. The thinned list is not checked against the limit again.
  if (all.size() <= most) return all;
  std::vector<double> decades;
  for (double value : all) {
    if (std::fabs(std::log10(value) - std::round(std::log10(value))) < 1e-9) decades.push_back(value);
  }
  // A range that holds no power of ten is labelled at its two ends.
  return decades.empty() ? std::vector<double>{low, high} : decades;
}

// The negated comparisons also catch NaN, so unusable input falls back to 1 for the low end and to
// the low end for the high one.
LogAxis spanning(double least, double most, double from, double length, bool upwards) {
  if (!(least > 0)) least = 1;
  if (!(most > 0) || most < least) most = least;
  // One picture, or one figure, still gets a decade of axis.
  if (most / least < 10) {
    // The geometric mean is the middle of a logarithmic axis. A single value of 4 widens to about
    // 1.26 to 12.6, and the margin below makes that 1.1 to 14.5.
    const double centre = std::sqrt(least * most);
    least = std::min(least, centre / std::sqrt(10.0));
    most = std::max(most, centre * std::sqrt(10.0));
  }
  return {least / 1.15, most * 1.15, from, length, upwards};
}

// Four digits write 5000 in full, but 20000 comes out as 2e+04.
std::string tickText(double value) { return value >= 1 ? number(value, 4) : number(value, 2); }

// The marker of a series: circle, square, triangle, diamond, ... filled or hollow.
std::string marker(size_t series, double x, double y, bool filled, const std::string& title) {
  // Colour repeats after six series and shape after four, so the pair repeats only after twelve.
  const std::string colour = series_colours[series % 6];
  // Hollow markers are filled with white instead of left empty, so a line drawn earlier does not
  // show through.
  const std::string fill = filled ? colour : "#fff";
  const std::string style = " fill=\"" + fill + "\" stroke=\"" + colour + "\" stroke-width=\"2\"";
  std::string shape;
  switch (series % 4) {
    case 0:
      shape = "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"5\"" + style + ">";
      break;
    case 1:
      shape =
          "<rect x=\"" + number(x - 4.5) + "\" y=\"" + number(y - 4.5) + "\" width=\"9\" height=\"9\"" + style + ">";
      break;
    case 2:
      shape = "<path d=\"M" + number(x) + " " + number(y - 6) + "L" + number(x + 5.5) + " " + number(y + 4) + "L" +
              number(x - 5.5) + " " + number(y + 4) + "Z\"" + style + ">";
      break;
    default:
      shape = "<path d=\"M" + number(x) + " " + number(y - 6) + "L" + number(x + 6) + " " + number(y) + "L" +
              number(x) + " " + number(y + 6) + "L" + number(x - 6) + " " + number(y) + "Z\"" + style + ">";
  }
  // The shape was left open so that the title can be its child, which browsers show as a tooltip;
  // the closing tag has to match the element chosen above.
  const std::string close = shape.compare(0, 7, "<circle") == 0 ? "</circle>"
                            : shape.compare(0, 5, "<rect") == 0 ? "</rect>"
                                                                : "</path>";
  return shape + "<title>" + escaped(title) + "</title>" + close;
}

// Leaves the svg element open, so the caller adds the content and the closing tag. The id goes in
// unescaped and must be unique on the page, because the label refers to the title and the
// description by it.
std::string svgOpen(const std::string& id, double width, double height, const std::string& title,
                    const std::string& description) {
  return "<svg viewBox=\"0 0 " + number(width) + " " + number(height) + "\" width=\"" + number(width) +
         "\" role=\"img\" aria-labelledby=\"" + id + "-title " + id +
         "-desc\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"" + id + "-title\">" + escaped(title) +
         "</title><desc id=\"" + id + "-desc\">" + escaped(description) + "</desc>";
}

}  // namespace html
}  // namespace sweep
}  // namespace filterbench
