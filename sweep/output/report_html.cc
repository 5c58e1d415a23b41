// The HTML pages: one file each, nothing outside it, the figures as the terminal gives them.
#include "sweep/output/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

#include "sweep/output/report_text.h"
#include "sweep/output/table.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Colours told apart by colour-blind readers too (Okabe and Ito), each series with its own
// marker as well.
const char* const series_colours[] = {"#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9"};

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
@media (max-width:600px){dl{grid-template-columns:1fr}dd{margin-bottom:.4rem}}
@media print{.scroll{overflow:visible}th button::after{content:""}}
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

std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string number(double value, int digits = 6) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"generator\" content=\"filterbench-sweep\"><title>" +
         escaped(title) + "</title><style>" + page_style + "</style></head>\n<body><main>\n" + body +
         "</main><script>" + page_script + "</script></body></html>\n";
}

// A table cell: the text shown, the number it sorts by (none: sorted by its text), a class.
struct HtmlCell {
  HtmlCell(std::string shown, double sorted_by = NAN, std::string css = "", bool markup = false)
      : text(std::move(shown)), value(sorted_by), css_class(std::move(css)), raw(markup) {}
  std::string text;
  double value;
  std::string css_class;
  bool raw;  // `text` is markup of ours (a strip), not text
};

std::string table(const std::vector<std::string>& headers, const std::vector<std::vector<HtmlCell>>& rows,
                  const std::string& caption) {
  std::ostringstream out;
  out << "<div class=\"scroll\"><table class=\"sortable\"><caption>" << escaped(caption)
      << "</caption><thead><tr>";
  for (size_t c = 0; c < headers.size(); ++c) {
    const bool numeric = !rows.empty() && c < rows.front().size() && !std::isnan(rows.front()[c].value);
    out << "<th scope=\"col\"" << (numeric ? " class=\"n\"" : "") << "><button type=\"button\">" << escaped(headers[c])
        << "</button></th>";
  }
  out << "</tr></thead><tbody>\n";
  for (const auto& row : rows) {
    out << "<tr>";
    for (const HtmlCell& cell : row) {
      std::string classes = cell.css_class;
      if (!std::isnan(cell.value)) classes += classes.empty() ? "n" : " n";
      out << "<td" << (classes.empty() ? "" : " class=\"" + classes + "\"");
      if (!std::isnan(cell.value) && std::isfinite(cell.value)) out << " data-value=\"" << number(cell.value, 12) << "\"";
      out << ">" << (cell.raw ? cell.text : escaped(cell.text)) << "</td>";
    }
    out << "</tr>\n";
  }
  out << "</tbody></table></div>\n";
  return out.str();
}

std::string list(const std::vector<std::string>& items, const std::string& css_class = "") {
  if (items.empty()) return "";
  std::string out = css_class.empty() ? "<ul>" : "<ul class=\"" + css_class + "\">";
  for (const std::string& item : items) out += "<li>" + escaped(item) + "</li>";
  return out + "</ul>\n";
}

std::string definitions(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = "<dl>";
  for (const auto& entry : entries) {
    if (!entry.second.empty()) out += "<dt>" + escaped(entry.first) + "</dt><dd>" + escaped(entry.second) + "</dd>";
  }
  return out + "</dl>\n";
}

// A logarithmic axis: where `value` falls between `low` and `high` on `length` pixels.
struct LogAxis {
  double low = 1, high = 10;
  double from = 0, length = 100;
  bool upwards = false;  // the y axis grows up the page
  double at(double value) const {
    const double share = (std::log10(value) - std::log10(low)) / (std::log10(high) - std::log10(low));
    return upwards ? from + length - share * length : from + share * length;
  }
  // 1, 2, 5 times the powers of ten within the axis, thinned to about `most`.
  std::vector<double> ticks(size_t most) const {
    std::vector<double> all;
    for (int power = static_cast<int>(std::floor(std::log10(low))) - 1; power <= std::log10(high) + 1; ++power) {
      for (double step : {1.0, 2.0, 5.0}) {
        const double value = step * std::pow(10.0, power);
        if (value >= low * 0.999 && value <= high * 1.001) all.push_back(value);
      }
    }
    if (all.size() <= most) return all;
    std::vector<double> decades;
    for (double value : all) {
      if (std::fabs(std::log10(value) - std::round(std::log10(value))) < 1e-9) decades.push_back(value);
    }
    return decades.empty() ? std::vector<double>{low, high} : decades;
  }
};

LogAxis spanning(double least, double most, double from, double length, bool upwards) {
  if (!(least > 0)) least = 1;
  if (!(most > 0) || most < least) most = least;
  // One picture, or one figure, still gets a decade of axis.
  if (most / least < 10) {
    const double centre = std::sqrt(least * most);
    least = std::min(least, centre / std::sqrt(10.0));
    most = std::max(most, centre * std::sqrt(10.0));
  }
  return {least / 1.15, most * 1.15, from, length, upwards};
}

std::string tickText(double value) { return value >= 1 ? number(value, 4) : number(value, 2); }

// The marker of a series: circle, square, triangle, diamond, ... filled or hollow.
std::string marker(size_t series, double x, double y, bool filled, const std::string& title) {
  const std::string colour = series_colours[series % 6];
  const std::string fill = filled ? colour : "#fff";
  const std::string style = " fill=\"" + fill + "\" stroke=\"" + colour + "\" stroke-width=\"2\"";
  std::string shape;
  switch (series % 4) {
    case 0: shape = "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"5\"" + style + ">"; break;
    case 1:
      shape = "<rect x=\"" + number(x - 4.5) + "\" y=\"" + number(y - 4.5) + "\" width=\"9\" height=\"9\"" + style + ">";
      break;
    case 2:
      shape = "<path d=\"M" + number(x) + " " + number(y - 6) + "L" + number(x + 5.5) + " " + number(y + 4) + "L" +
              number(x - 5.5) + " " + number(y + 4) + "Z\"" + style + ">";
      break;
    default:
      shape = "<path d=\"M" + number(x) + " " + number(y - 6) + "L" + number(x + 6) + " " + number(y) + "L" + number(x) +
              " " + number(y + 6) + "L" + number(x - 6) + " " + number(y) + "Z\"" + style + ">";
  }
  const std::string close = shape.compare(0, 7, "<circle") == 0 ? "</circle>" : shape.compare(0, 5, "<rect") == 0 ? "</rect>" : "</path>";
  return shape + "<title>" + escaped(title) + "</title>" + close;
}

std::string svgOpen(const std::string& id, double width, double height, const std::string& title, const std::string& description) {
  return "<svg viewBox=\"0 0 " + number(width) + " " + number(height) + "\" width=\"" + number(width) +
         "\" role=\"img\" aria-labelledby=\"" + id + "-title " + id + "-desc\" xmlns=\"http://www.w3.org/2000/svg\"><title id=\"" +
         id + "-title\">" + escaped(title) + "</title><desc id=\"" + id + "-desc\">" + escaped(description) + "</desc>";
}

// A speed-up's interval as the summary uses it: the confidence interval over rounds, or none.
bool speedupInterval(const Speedup& speedup, Interval& interval) {
  if (!speedup.has_ci || speedup.from_two_rounds) return false;
  interval = speedup.ci;
  return true;
}

// The processor's time over the device's against the picture's size, a series per operation and
// device, with the 95% intervals, 1x marked and the break-even where there is one.
std::string speedupChart(const SweepResult& result) {
  if (result.speedups.empty()) return "";
  std::vector<std::pair<std::string, std::string>> series;  // operation, device
  double least_mp = 1e300, most_mp = 0, least = 1, most = 1;
  for (const Speedup& speedup : result.speedups) {
    const std::pair<std::string, std::string> key{speedup.operation, speedup.device};
    if (std::find(series.begin(), series.end(), key) == series.end()) series.push_back(key);
    least_mp = std::min(least_mp, speedup.megapixels);
    most_mp = std::max(most_mp, speedup.megapixels);
    Interval interval{speedup.value, speedup.value};
    speedupInterval(speedup, interval);
    least = std::min({least, speedup.value, interval.low});
    most = std::max({most, speedup.value, interval.high});
  }
  const double width = 720, height = 420, left = 64, right = 16, top = 48, bottom = 52;
  const LogAxis x = spanning(least_mp, most_mp, left, width - left - right, false);
  const LogAxis y = spanning(least, most, top, height - top - bottom, true);
  std::ostringstream svg;
  std::string description = "Speed-up of the device over the processor against the picture's megapixels, on logarithmic axes.";
  for (const Speedup& speedup : result.speedups) {
    description += " " + speedup.operation + " " + speedup.device + " at " + speedup.size + ": " + number(speedup.value, 3) + "x.";
  }
  svg << svgOpen("speedups", width, height, "Speed-up (processor time over device time) by picture size", description);
  svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << width - left - right << "\" height=\""
      << height - top - bottom << "\" fill=\"none\" stroke=\"#999\"/>";
  for (double tick : y.ticks(8)) {
    svg << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << number(y.at(tick)) << "\" y2=\""
        << number(y.at(tick)) << "\" stroke=\"#e4e4e4\"/><text x=\"" << left - 6 << "\" y=\"" << number(y.at(tick) + 4)
        << "\" text-anchor=\"end\">" << tickText(tick) << "x</text>";
  }
  for (double tick : x.ticks(8)) {
    svg << "<line y1=\"" << top << "\" y2=\"" << height - bottom << "\" x1=\"" << number(x.at(tick)) << "\" x2=\""
        << number(x.at(tick)) << "\" stroke=\"#e4e4e4\"/><text x=\"" << number(x.at(tick)) << "\" y=\""
        << height - bottom + 16 << "\" text-anchor=\"middle\">" << tickText(tick) << "</text>";
  }
  svg << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << number(y.at(1)) << "\" y2=\""
      << number(y.at(1)) << "\" stroke=\"#333\" stroke-width=\"1.5\"/><text x=\"" << width - right - 4 << "\" y=\""
      << number(y.at(1) - 5) << "\" text-anchor=\"end\">1x: as fast as the processor</text>";
  svg << "<text x=\"" << (left + width - right) / 2 << "\" y=\"" << height - 12
      << "\" text-anchor=\"middle\">picture size, megapixels</text>";
  svg << "<text x=\"14\" y=\"" << (top + height - bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 "
      << (top + height - bottom) / 2 << ")\">speed-up (above 1: the device is faster)</text>";
  for (size_t s = 0; s < series.size(); ++s) {
    const std::string colour = series_colours[s % 6];
    std::vector<const Speedup*> points;
    for (const Speedup& speedup : result.speedups) {
      if (speedup.operation == series[s].first && speedup.device == series[s].second) points.push_back(&speedup);
    }
    std::sort(points.begin(), points.end(), [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    std::string path;
    for (const Speedup* point : points) {
      path += (path.empty() ? "M" : "L") + number(x.at(point->megapixels)) + " " + number(y.at(point->value));
    }
    svg << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>";
    for (const Speedup* point : points) {
      Interval interval;
      const bool has_interval = speedupInterval(*point, interval);
      const double px = x.at(point->megapixels);
      if (has_interval) {
        svg << "<line x1=\"" << number(px) << "\" x2=\"" << number(px) << "\" y1=\"" << number(y.at(interval.low))
            << "\" y2=\"" << number(y.at(interval.high)) << "\" stroke=\"" << colour << "\" stroke-width=\"2\"/>";
      }
      const Claim claim = claimOf(*point);
      svg << marker(s, px, y.at(point->value), claim != Claim::undecided,
                    point->operation + " on " + point->device + " at " + point->size + ": " + relativeSpeed(point->value) +
                        (has_interval ? " (95%: " + number(interval.low, 3) + " to " + number(interval.high, 3) + ")" : "") +
                        ", " + claimName(claim));
    }
    const double legend_x = left + 8 + static_cast<double>(s % 3) * 210, legend_y = 16 + static_cast<double>(s / 3) * 16;
    svg << marker(s, legend_x, legend_y, true, series[s].first + " on " + series[s].second) << "<text x=\""
        << legend_x + 10 << "\" y=\"" << legend_y + 4 << "\">" << escaped(series[s].first + " on " + series[s].second)
        << "</text>";
  }
  for (const BreakEven& point : result.break_evens) {
    if (!point.found) continue;
    const double px = x.at(point.megapixels);
    svg << "<line x1=\"" << number(px) << "\" x2=\"" << number(px) << "\" y1=\"" << top << "\" y2=\"" << height - bottom
        << "\" stroke=\"#555\" stroke-dasharray=\"5 4\"/><text x=\"" << number(px + 4) << "\" y=\"" << top + 14 << "\">"
        << escaped("break-even " + point.operation + " " + point.device) << "</text>";
  }
  svg << "</svg>";
  return "<figure>" + svg.str() +
         "<figcaption>Filled: the 95% interval lies wholly above or below 1 (faster or slower); hollow: undecided. "
         "The bars are the 95% intervals the summary rests on; the speed-ups table below holds the same figures.</figcaption></figure>\n";
}

// A cell's round medians against its own median, a mark a round, so that drift shows.
std::string roundStrip(const Cell& cell) {
  std::vector<double> medians;
  for (const CellRound& round : cell.rounds) {
    if (round.samples_ns.empty()) continue;
    std::vector<double> samples(round.samples_ns.begin(), round.samples_ns.end());
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    medians.push_back(n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2);
  }
  if (medians.empty() || cell.summary.median <= 0) return "";
  const double width = 8 + 6 * static_cast<double>(medians.size()), height = 24, middle = 12;
  std::string words;
  std::string marks;
  for (size_t i = 0; i < medians.size(); ++i) {
    const double ratio = medians[i] / cell.summary.median;
    words += (i > 0 ? " " : "") + number(ratio, 3);
    // +-50% fills the strip; beyond it, the mark sits at its edge.
    const double y = middle - std::clamp(std::log(ratio) / std::log(1.5), -1.0, 1.0) * (middle - 2);
    marks += "<rect x=\"" + number(4 + 6 * static_cast<double>(i)) + "\" y=\"" + number(std::min(y, middle)) +
             "\" width=\"4\" height=\"" + number(std::max(std::fabs(y - middle), 1.0)) + "\" fill=\"" +
             (ratio > 1 ? "#D55E00" : "#0072B2") + "\"/>";
  }
  return "<svg viewBox=\"0 0 " + number(width) + " " + number(height) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" role=\"img\" aria-label=\"round medians over the cell's median: " + words +
         "\"><title>round medians over the cell's median: " + words + "</title><line x1=\"0\" x2=\"" + number(width) +
         "\" y1=\"12\" y2=\"12\" stroke=\"#999\"/>" + marks + "</svg>";
}

std::string intervalOf(const Summary& summary) {
  return intervalText(summary.median, summary.median_ci, summary.median_ci_exact && !summary.from_two_rounds);
}

std::string cellsTable(const SweepResult& result) {
  std::vector<std::vector<HtmlCell>> rows;
  for (const Cell& cell : result.cells) {
    const Summary& s = cell.summary;
    rows.push_back({{pictureLabel(cell.picture, cell.size)},
                    {visible(cell.unitLabel(), 20)},
                    {cell.operation},
                    {milliseconds(cell.perCallNs()), cell.perCallNs()},
                    {intervalOf(s)},
                    {intervalText(s.median, s.rerun, s.has_rerun)},
                    {fixed(cell.megapixelsPerSecond(), 1), cell.megapixelsPerSecond()},
                    {std::to_string(cell.rounds.size()), static_cast<double>(cell.rounds.size())},
                    {describeStopReason(cell.stopped_by)},
                    {cell.unstable ? "unstable" : ""},
                    {roundStrip(cell), NAN, "", true}});
  }
  return table({"picture", "unit", "operation", "ms per call", "95% CI", "re-run 95%", "MP/s", "rounds", "stopped by",
                "unstable", "round medians"},
               rows, "Cells: time per call and its intervals; press a column's name to sort by it");
}

std::string speedupsTable(const SweepResult& result) {
  std::vector<std::vector<HtmlCell>> rows;
  for (const Speedup& speedup : result.speedups) {
    Interval interval;
    const bool has_interval = speedupInterval(speedup, interval);
    const CrossCheck* check = result.findCrossCheck(speedup);
    rows.push_back({{pictureLabel(speedup.picture, speedup.size)},
                    {speedup.operation},
                    {visible(speedup.device, 20)},
                    {fixed(speedup.value, 3) + "x", speedup.value},
                    {has_interval ? fixed(interval.low, 3) + " to " + fixed(interval.high, 3) : "n/a"},
                    {relativeSpeed(speedup.value), NAN, claimName(claimOf(speedup))},
                    {speedup.has_transfers ? fixed(speedup.with_transfers, 3) + "x" : "n/a", speedup.with_transfers},
                    {check == nullptr ? "" : check->agrees ? "ok" : "DIFFERS: " + check->describe()}});
  }
  return table({"picture", "operation", "device", "speed-up", "95% CI", "device is", "with transfers", "result"}, rows,
               "Speed-ups: the processor's time over the device's");
}

std::string controlsText(const SweepResult& result) {
  std::string text;
  for (const Cell& control : result.controls) {
    double least = 1e300, most = 0, sum = 0;
    int rounds = 0;
    for (const CellRound& round : control.rounds) {
      if (round.samples_ns.empty()) continue;
      std::vector<std::int64_t> samples = round.samples_ns;
      std::sort(samples.begin(), samples.end());
      const double median = static_cast<double>(samples[samples.size() / 2]);
      least = std::min(least, median);
      most = std::max(most, median);
      sum += median;
      ++rounds;
    }
    if (rounds == 0) continue;
    const double mean = sum / rounds;
    text += (text.empty() ? "" : "; ") + visible(control.unitLabel(), 20) + " " + fixed(least / mean, 2) + " to " +
            fixed(most / mean, 2);
  }
  return text.empty() ? "" : text + " (each round's control against its mean)";
}

std::string contextList(const SweepResult& result) {
  const Context& c = result.context;
  std::string devices;
  for (const Device& device : c.devices) {
    devices += (devices.empty() ? "" : "; ") + visible(device.label, 20) + ": " + visible(device.name, 100) + " (" +
               visible(device.kind, 20) + ", driver " + visible(device.driver, 40) + ")" +
               (device.note.empty() ? "" : " " + visible(device.note, 200));
  }
  const SweepSettings& s = result.settings;
  const std::string settings = std::to_string(s.rounds) + " to " + std::to_string(s.max_rounds) +
                               " rounds until the median's 95% interval is within +-" + fixed(s.precision_percent, 1) +
                               "%; " + std::to_string(s.min_samples) + " to " + std::to_string(s.max_samples) +
                               " samples and at most " + fixed(s.max_time_s, 1) + " s a cell; seed " + std::to_string(s.seed);
  return definitions({{"program", "filterbench-sweep " + visible(c.program_version, 40)},
                      {"date", visible(c.date, 40)},
                      {"host", visible(c.host, 80)},
                      {"processor", visible(c.processor, 100) + ", " + std::to_string(c.cores) + " cores"},
                      {"OpenCV", visible(c.opencv_version, 40) + " (" + visible(c.parallel_framework, 40) + ", " +
                                     std::to_string(c.threads) + " threads)"},
                      {"devices", devices},
                      {"controls", controlsText(result)},
                      {"settings", settings},
                      {"allocator", visible(c.allocator, 120)},
                      {"system", visible(c.kernel, 80)},
                      {"command", visible(c.command_line, 2000)}});
}

std::vector<std::string> problemLines(const SweepResult& result) {
  std::vector<std::string> lines;
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) lines.push_back("WRONG RESULT: " + check.size + " " + check.operation + " on " + check.device + ": " + check.describe());
  }
  for (const CellFailure& failure : result.failures) {
    lines.push_back("FAILED: " + visible(failure.picture, 60) + " " + visible(failure.unit, 20) + " " + failure.operation +
                    ": " + visible(failure.message, 400));
  }
  if (!result.complete) lines.push_back("INCOMPLETE: stopped by " + visible(result.stopped_by, 60));
  return lines;
}

std::string verdictClass(const Versus& versus) { return verdictName(versus.verdict); }

}  // namespace

std::string sweepHtml(const SweepResult& result) {
  std::string body = "<h1>filterbench-sweep: " + escaped(visible(result.context.host, 80)) + ", " +
                     escaped(visible(result.context.date, 40)) +
                     (result.label.empty() ? "" : " (" + escaped(visible(result.label, 80)) + ")") + "</h1>\n";
  body += "<h2>Summary</h2>\n" + list(summaryLines(result, true), "answer");
  body += list(problemLines(result), "problem");
  body += "<h2>Speed-up by picture size</h2>\n" + speedupChart(result);
  body += "<h2>Cells</h2>\n<p>Time per call is the median of the rounds' medians over the calls of a block; the 95% "
          "interval is over the rounds. The strip shows each round's median against the cell's (blue below, orange "
          "above; its edge is +-50%).</p>\n" +
          cellsTable(result);
  if (!result.speedups.empty()) body += "<h2>Speed-ups</h2>\n" + speedupsTable(result);
  body += "<h2>Context</h2>\n" + contextList(result);
  return page("filterbench-sweep " + visible(result.context.date, 40), body);
}

std::string comparisonHtml(const Comparison& comparison, const std::string& title) {
  std::string body = "<h1>filterbench-sweep: " + escaped(title) + "</h1>\n<h2>Files</h2>\n";
  std::vector<std::string> files;
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    files.push_back(fileLabel(f) + ": " + visible(comparison.files[f].path, 200) + ": " + comparison.files[f].context);
  }
  body += list(files);
  if (!comparison.differences.empty()) body += "<h2>What differs between them</h2>\n" + list(comparison.differences);
  body += list(comparison.notes);
  std::vector<std::string> controls;
  for (const ControlMove& move : comparison.controls) {
    std::string text = fileLabel(move.file) + " against A, " + visible(move.unit, 20) + " control: " + fixed(move.value, 3);
    if (move.has_ci && !move.from_two_rounds) text += " (95% " + fixed(move.ci.low, 3) + " to " + fixed(move.ci.high, 3) + ")";
    text += comparison.paired ? ", round by round" : move.same_machine ? ", how fast the machine ran" : ", the machines' difference";
    controls.push_back(text);
  }
  if (!controls.empty()) body += "<h2>Controls</h2>\n" + list(controls);
  const double threshold = comparison.threshold;
  body += "<h2>Cells</h2>\n<p>Ratio: a later file's time per call over A's. Faster or slower: its whole 95% interval "
          "beyond 1 +- " + fixed(100 * threshold, 0) + "%; same: wholly within; undecided: neither.</p>\n";
  std::vector<std::string> headers = {"picture", "unit", "operation", "A ms/call"};
  for (size_t f = 1; f < comparison.files.size(); ++f) {
    const std::string label = fileLabel(f);
    headers.insert(headers.end(), {label + " ms/call", label + "/A", "95% CI", "verdict"});
  }
  std::vector<std::vector<HtmlCell>> rows;
  for (const ComparedCell& cell : comparison.cells) {
    const double calls = cell.calls_per_block > 0 ? cell.calls_per_block : 1;
    std::vector<HtmlCell> row = {{pictureLabel(cell.picture, cell.size)}, {visible(cell.unitLabel(), 20)}, {cell.operation}};
    auto per_call = [&](size_t f) -> HtmlCell {
      const double ns = f < cell.medians_ns.size() ? cell.medians_ns[f] : NAN;
      return std::isfinite(ns) ? HtmlCell{milliseconds(ns / calls), ns / calls} : HtmlCell{"n/a"};
    };
    row.push_back(per_call(0));
    for (size_t f = 1; f < comparison.files.size(); ++f) {
      row.push_back(per_call(f));
      if (f - 1 >= cell.versus_first.size()) continue;
      const Versus& versus = cell.versus_first[f - 1];
      row.push_back({fixed(versus.value, 3), versus.value});
      row.push_back({versus.has_ci ? fixed(versus.ci.low, 3) + " to " + fixed(versus.ci.high, 3) : "n/a"});
      row.push_back({verdictText(versus, threshold), NAN, verdictClass(versus)});
    }
    rows.push_back(row);
  }
  body += table(headers, rows, "Each cell's ratio and verdict; press a column's name to sort by it");
  std::vector<std::string> totals;
  for (const VersusSummary& total : comparison.totals) {
    std::string text = fileLabel(total.file) + " against A, " + visible(total.unit, 20) + " " + total.operation + ": " +
                       std::to_string(total.faster) + " faster, " + std::to_string(total.slower) + " slower, " +
                       std::to_string(total.same) + " same, " + std::to_string(total.undecided) +
                       " undecided; geometric mean " + fixed(total.geometric_mean, 3);
    if (total.has_ci) text += " (95% " + fixed(total.ci.low, 3) + " to " + fixed(total.ci.high, 3) + ")";
    totals.push_back(text);
  }
  if (!totals.empty()) body += "<h2>Totals</h2>\n" + list(totals, "answer");
  if (!comparison.speedups.empty()) {
    std::vector<std::string> speedup_headers = {"picture", "operation", "device"};
    for (size_t f = 0; f < comparison.files.size(); ++f) speedup_headers.push_back(fileLabel(f) + " speed-up");
    std::vector<std::vector<HtmlCell>> speedup_rows;
    for (const ComparedSpeedup& speedup : comparison.speedups) {
      std::vector<HtmlCell> row = {{pictureLabel(speedup.picture, speedup.size)}, {speedup.operation}, {visible(speedup.device, 20)}};
      for (double value : speedup.speedups) row.push_back(std::isfinite(value) ? HtmlCell{fixed(value, 3) + "x", value} : HtmlCell{"n/a"});
      speedup_rows.push_back(row);
    }
    body += "<h2>Speed-ups</h2>\n" + table(speedup_headers, speedup_rows, "The processor's time over the device's, per file");
  }
  if (!comparison.only_in_some.empty()) body += "<h2>Not in every file</h2>\n" + list(comparison.only_in_some);
  return page("filterbench-sweep " + title, body);
}

std::string historyHtml(const HistoryPage& history) {
  std::vector<std::string> sweeps;
  double least = 1, most = 1;
  for (const HistoryLine& line : history.lines) {
    if (line.points.empty()) continue;
    const double first = line.points.front().median_ns;
    for (const HistoryLine::Point& point : line.points) {
      if (std::find(sweeps.begin(), sweeps.end(), point.sweep) == sweeps.end()) sweeps.push_back(point.sweep);
      least = std::min(least, point.low_ns / first);
      most = std::max(most, point.high_ns / first);
    }
  }
  const double width = 720, height = 400, left = 64, right = 16, top = 40, bottom = 110;
  const LogAxis y = spanning(least, most, top, height - top - bottom, true);
  auto x_of = [&](const std::string& sweep) {
    const size_t at = static_cast<size_t>(std::find(sweeps.begin(), sweeps.end(), sweep) - sweeps.begin());
    return sweeps.size() < 2 ? (left + width - right) / 2
                             : left + 20 + (width - left - right - 40) * static_cast<double>(at) / static_cast<double>(sweeps.size() - 1);
  };
  std::ostringstream svg;
  std::string description = "Each line is the cell's time per call over its first sweep's, with re-run intervals.";
  for (const HistoryLine& line : history.lines) {
    for (const HistoryLine::Point& point : line.points) {
      description += " " + point.sweep + ": " + number(point.median_ns / line.points.front().median_ns, 3) + (point.step ? " (step)" : "") + ".";
    }
  }
  svg << svgOpen("history", width, height, "History of " + history.cell + " relative to its first sweep", description);
  svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << width - left - right << "\" height=\""
      << height - top - bottom << "\" fill=\"none\" stroke=\"#999\"/>";
  for (double tick : y.ticks(8)) {
    svg << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << number(y.at(tick)) << "\" y2=\""
        << number(y.at(tick)) << "\" stroke=\"" << (tick == 1 ? "#333" : "#e4e4e4") << "\"/><text x=\"" << left - 6
        << "\" y=\"" << number(y.at(tick) + 4) << "\" text-anchor=\"end\">" << tickText(tick) << "</text>";
  }
  for (const std::string& sweep : sweeps) {
    const double px = x_of(sweep);
    svg << "<text x=\"" << number(px) << "\" y=\"" << height - bottom + 14 << "\" text-anchor=\"end\" transform=\"rotate(-40 "
        << number(px) << " " << height - bottom + 14 << ")\">" << escaped(visible(sweep, 40)) << "</text>";
  }
  svg << "<text x=\"14\" y=\"" << (top + height - bottom) / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 "
      << (top + height - bottom) / 2 << ")\">time per call over the first sweep's</text>";
  for (size_t l = 0; l < history.lines.size(); ++l) {
    const HistoryLine& line = history.lines[l];
    if (line.points.empty()) continue;
    const double first = line.points.front().median_ns;
    const std::string colour = series_colours[l % 6];
    std::string path;
    for (const HistoryLine::Point& point : line.points) {
      path += (path.empty() ? "M" : "L") + number(x_of(point.sweep)) + " " + number(y.at(point.median_ns / first));
    }
    svg << "<path d=\"" << path << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\"/>";
    for (const HistoryLine::Point& point : line.points) {
      const double px = x_of(point.sweep);
      svg << "<line x1=\"" << number(px) << "\" x2=\"" << number(px) << "\" y1=\"" << number(y.at(point.low_ns / first))
          << "\" y2=\"" << number(y.at(point.high_ns / first)) << "\" stroke=\"" << colour << "\"/>";
      svg << marker(l, px, y.at(point.median_ns / first), point.step,
                    line.name + ", " + point.sweep + ": " + number(point.median_ns / first, 3) + (point.step ? ", a step" : ""));
      if (point.step) {
        svg << "<text x=\"" << number(px + 7) << "\" y=\"" << number(y.at(point.median_ns / first) - 7) << "\">STEP</text>";
      }
    }
    svg << marker(l, left + 8 + static_cast<double>(l % 3) * 210, 16 + static_cast<double>(l / 3) * 16, true, line.name)
        << "<text x=\"" << left + 18 + static_cast<double>(l % 3) * 210 << "\" y=\"" << 20 + static_cast<double>(l / 3) * 16
        << "\">" << escaped(line.name) << "</text>";
  }
  svg << "</svg>";
  std::vector<std::vector<HtmlCell>> rows;
  for (const auto& row : history.rows) {
    std::vector<HtmlCell> cells;
    for (size_t c = 0; c < row.size(); ++c) {
      const bool numeric = c < history.numeric.size() && history.numeric[c];
      cells.push_back({row[c], numeric ? std::strtod(row[c].c_str(), nullptr) : NAN});
    }
    rows.push_back(cells);
  }
  std::string body = "<h1>filterbench-sweep: history of " + escaped(history.cell) + "</h1>\n";
  body += "<figure>" + svg.str() +
          "<figcaption>Each line relative to its first sweep; filled marks begin a new level (a step beyond the noise "
          "between the sweeps); the bars are the re-run intervals. The table below holds the same figures.</figcaption></figure>\n";
  body += table(history.headers, rows, "The stored sweeps of the cell");
  return page("filterbench-sweep history " + history.cell, body);
}

}  // namespace sweep
}  // namespace filterbench
