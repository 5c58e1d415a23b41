// Comparing sweeps: medians side by side, ratios to the first with their intervals, and
// verdicts that hold on a re-run.
#include "sweep/commands/compare.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "sweep/output/table.h"
#include "sweep/results/statistics.h"

namespace filterbench {
namespace sweep {
namespace {

// Matches the cells of several sweeps by picture, device and operation, and judges each against
// the first sweep's. compareSweeps drives it: noteFiles warns about the files, matchPictures gives
// each picture a number shared across the sweeps, and versus turns a pair of cells into a ratio,
// an interval and a verdict. The resulting Comparison is plain data, which writeComparison renders
// as tables and comparisonJson as JSON. A file is known by its position throughout, so files,
// contexts, medians and speed-ups must keep one order; position 0 is labelled A, 25 is Z, 26 is A1
// and 52 is A2.
std::string fileLabel(size_t index) { return std::string(1, static_cast<char>('A' + index % 26)) + (index >= 26 ? std::to_string(index / 26) : ""); }

// Takes the text after the last slash, so runs/a/cat.png and cat.png both give cat.png; a path
// without a slash comes back whole.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pictures of several sweeps, matched: one picture is the same pixels where both files
// recorded their checksum, else the same file name (without its folders) and size, since
// format 1 recorded no checksum and one picture may be given by two paths.
class PictureMatches {
 public:
  // Name and size stay those of the first file that had the picture, while add() may fill in the
  // checksum from a later one.
  struct Seen {
    std::string name;
    std::string size;
    std::string checksum;  // "" where no file recorded one
  };

  // Gives a file's picture the number of the first known one it matches, or the next free number.
  // Sizes must be equal in either case. With checksums on both sides they alone decide, so renamed
  // copies meet and equal names with different pixels stay apart; otherwise the base names decide.
  // For example, a known a/cat.png without a checksum takes in b/cat.png of the same size, and
  // keeps the checksum that one brings for matching later files.
  void add(size_t file, const std::string& name, const std::string& size, const std::string& checksum) {
    // The first call for a file's name and size settles its number; later calls, such as those for
    // cells, which bring no checksum, change nothing.
    if (numbers_.count({file, name + '\n' + size}) != 0) return;
    // One past the end stands for no match, and is also the index the new entry gets when it is
    // pushed.
    size_t number = seen_.size();
    for (size_t m = 0; m < seen_.size(); ++m) {
      const Seen& known = seen_[m];
      if (known.size != size) continue;
      const bool both_checksummed = !known.checksum.empty() && !checksum.empty();
      if (both_checksummed ? known.checksum == checksum : baseName(known.name) == baseName(name)) {
        number = m;
        break;
      }
    }
    if (number == seen_.size()) seen_.push_back({name, size, checksum});
    else if (seen_[number].checksum.empty()) seen_[number].checksum = checksum;
    // The line break keeps name and size apart in the key, so that "a1" with "2x2" and "a" with
    // "12x2" remain two pictures.
    numbers_.emplace(std::make_pair(file, name + '\n' + size), number);
  }

  // The matched picture's number for a picture of file `file`, which add() has seen.
  size_t of(size_t file, const std::string& name, const std::string& size) const {
    // at() throws std::out_of_range for a name and size that add() was not given for this file, so
    // whatever is looked up must have been registered before.
    return numbers_.at({file, name + '\n' + size});
  }

  const std::vector<Seen>& seen() const { return seen_; }

 private:
  // A picture's number is its index here, so entries may be appended but not removed or reordered.
  std::vector<Seen> seen_;
  std::map<std::pair<size_t, std::string>, size_t> numbers_;
};

// A cell of a comparison: the matched picture, the device ("" for the processor), the operation.
using CellKey = std::tuple<size_t, std::string, std::string>;

// Registers a file's pictures before its cells and speed-ups, because add() keeps the first call
// for a name and size: the other way round, a cell's empty checksum would win and the pixels would
// no longer be told apart. Cells and speed-ups have to be registered too, since compareSweeps
// looks them up with of().
PictureMatches matchPictures(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  PictureMatches matches;
  for (size_t f = 0; f < sweeps.size(); ++f) {
    for (const Picture& picture : sweeps[f].pictures) matches.add(f, picture.name, picture.size(), picture.checksum);
    // Entries whose picture the file does not describe are matched by name and size.
    for (const Cell& cell : sweeps[f].cells) matches.add(f, cell.picture, cell.size, "");
    for (const Speedup& speedup : sweeps[f].speedups) matches.add(f, speedup.picture, speedup.size, "");
  }
  // One name and size for pictures whose pixels differ: said, and they stay apart.
  const auto& seen = matches.seen();
  // Two entries can share size and base name only if both had checksums and these differed when
  // the second was added. Each pair is visited once, so three different pictures of one name give
  // three notes.
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      if (seen[i].size == seen[j].size && baseName(seen[i].name) == baseName(seen[j].name)) {
        comparison.notes.push_back("\"" + visible(seen[i].name, 60) + "\" (" + visible(seen[i].size, 20) +
                                   ") names different pictures in these files (their pixels differ): they are not compared");
      }
    }
  }
  return matches;
}

// Each device brings its own leading comma, so a sweep without devices leaves no stray separator.
// The tables and the JSON both use this line.
std::string describeContext(const Context& context) {
  std::string devices;
  for (const Device& device : context.devices) {
    devices += ", " + device.label + " " + visible(device.name, 60) + " (" + visible(device.kind, 20) + ", driver " +
               visible(device.driver, 30) + ")";
  }
  return visible(context.processor, 60) + ", " + std::to_string(context.cores) + " cores" + devices + "; OpenCV " +
         visible(context.opencv_version, 20) + ", " + std::to_string(context.threads) + " threads; " +
         visible(context.date, 30);
}

// Divides the other median by the first: 12 ms against 10 ms gives 1.2, and over 1 means slower.
// The ratio is set before the early return, so a cell with too few blocks still shows it, while
// has_ci and has_p stay false and the table prints "n/a" and "-".
Versus versus(const Cell& first, const Cell& other, double threshold) {
  Versus result;
  result.ratio = other.summary.median / first.summary.median;
  // A cell without an interval of its own (one round of a few blocks) cannot carry a verdict:
  // a bootstrap of one or two blocks looks precise and is not.
  if (!first.summary.median_ci_exact || !other.summary.median_ci_exact) {
    result.verdict = verdict_too_few;
    return result;
  }
  result.has_ci = true;
  // The other file comes first here and in the bootstrap, as it does in the ratio; swapping the
  // arguments of one would put its interval on the wrong side of 1.
  const RatioEstimate over_rounds = ratioOfRounds(roundMedians(other.roundSamples()), roundMedians(first.roundSamples()));
  // Never narrower than the spread of the blocks themselves.
  result.ci = hull(bootstrapRatioOfMedians(other.samples_ns, first.samples_ns), {result.ratio, result.ratio});
  // A valid estimate over the rounds is joined to the interval of the blocks, not put in its
  // place. Without one, the interval rests on the blocks alone and no p-value is set.
  if (over_rounds.valid) {
    result.over_rounds = true;
    result.ci = hull(result.ci, over_rounds.ci);
    result.has_p = true;
    result.p = over_rounds.p;
  }
  result.verdict = verdictFor(result.ratio, result.ci, threshold);
  return result;
}

// Files with a single round share one note, while an incomplete file gets its own, as it names
// what stopped that sweep.
void noteFiles(const std::vector<SweepResult>& sweeps, Comparison& comparison) {
  std::string one_round;
  for (size_t f = 0; f < sweeps.size(); ++f) {
    const SweepResult& sweep = sweeps[f];
    if (!sweep.complete) {
      comparison.notes.push_back(fileLabel(f) + " is INCOMPLETE: stopped by " + visible(sweep.stopped_by, 60) +
                                 "; only its complete cells are compared");
    }
    if (sweep.settings.rounds < 2) one_round += (one_round.empty() ? "" : ", ") + fileLabel(f);
  }
  if (!one_round.empty()) {
    comparison.notes.push_back(one_round + (one_round.size() > 1 ? " hold" : " holds") +
                               " one round a cell: the intervals against " + (one_round.size() > 1 ? "them" : "it") +
                               " leave out run-to-run variation, and no p-value is given");
  }
}

}  // namespace

// Tests for the exact word that verdictFor returns, so a change of that word must be made here and
// in slowerCells as well.
bool Comparison::anySlower() const {
  for (const ComparedCell& cell : cells) {
    for (const Versus& versus : cell.versus_first) {
      if (versus.verdict == "slower") return true;
    }
  }
  return false;
}

// Uses the same test as anySlower, so the list is empty exactly when that returns false.
std::vector<std::string> Comparison::slowerCells() const {
  std::vector<std::string> lines;
  for (const ComparedCell& cell : cells) {
    // versus_first has no entry for the first file: index 0 belongs to file B, hence the label of
    // f + 1 below.
    for (size_t f = 0; f < cell.versus_first.size(); ++f) {
      const Versus& versus = cell.versus_first[f];
      if (versus.verdict != "slower") continue;
      lines.push_back(visible(cell.size, 20) + " " + visible(cell.device.empty() ? cell.unit : cell.device, 20) + " " +
                      cell.operation + " (" + visible(cell.picture, 60) + "): " + fileLabel(f + 1) + " is " +
                      fixed(versus.ratio, 3) + " times " + fileLabel(0) + " (95% " + fixed(versus.ci.low, 3) + " to " +
                      fixed(versus.ci.high, 3) + ")");
    }
  }
  return lines;
}

std::string verdictFor(double ratio, const Interval& ci, double threshold) {
  // A bound of exactly 1 does not leave 1 out, so 1 to 1.2 still counts as noise.
  const bool excludes_one = ci.low > 1 || ci.high < 1;
  if (!excludes_one || std::fabs(ratio - 1) <= threshold) return "same within noise";
  return ratio < 1 ? "faster" : "slower";
}

// Collects the cells into rows of pointers, one slot a file, then compares the rows that are full
// and lists the others in only_in_some. files and sweeps must have the same order, and there must
// be at least one sweep, since the speed-ups start from sweeps.front(). The pointers lead into
// sweeps and are used during this call alone; the Comparison holds copies.
Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps,
                         double threshold) {
  Comparison comparison;
  comparison.files = files;
  comparison.threshold = threshold;
  for (const SweepResult& sweep : sweeps) comparison.contexts.push_back(sweep.context);
  noteFiles(sweeps, comparison);

  const PictureMatches pictures = matchPictures(sweeps, comparison);
  std::map<CellKey, std::vector<const Cell*>> cells;
  // The map sorts by key, so this list keeps the order in which the cells were first met, which is
  // the order of the output.
  std::vector<CellKey> order;
  for (size_t f = 0; f < sweeps.size(); ++f) {
    for (const Cell& cell : sweeps[f].cells) {
      const CellKey key{pictures.of(f, cell.picture, cell.size), cell.device, cell.operation};
      auto& found = cells[key];
      // An empty row means a new key, because resize gives it a null slot for each file at once.
      if (found.empty()) {
        found.resize(sweeps.size(), nullptr);
        order.push_back(key);
      }
      if (found[f] == nullptr) found[f] = &cell;  // one file's repeat of a picture is compared once
    }
  }
  for (const CellKey& key : order) {
    const std::vector<const Cell*>& in_files = cells[key];
    std::string present;
    bool everywhere = true;
    for (size_t f = 0; f < in_files.size(); ++f) {
      if (in_files[f] != nullptr) present += (present.empty() ? "" : ", ") + fileLabel(f);
      else everywhere = false;
    }
    // A key is made only when some file has its cell, so the search never reaches the end.
    const Cell& any = **std::find_if(in_files.begin(), in_files.end(), [](const Cell* c) { return c != nullptr; });
    // A cell missing from even one file is not compared: if A and C have it and B does not, its
    // line ends in "only in A, C".
    if (!everywhere) {
      comparison.only_in_some.push_back(visible(any.size, 20) + " " + visible(any.device.empty() ? any.unit : any.device, 20) +
                                        " " + any.operation + " (" + visible(any.picture, 60) + "): only in " + present);
      continue;
    }
    ComparedCell compared{any.picture, any.size, any.unit, any.device, any.operation, {}, {}};
    for (const Cell* cell : in_files) compared.medians_ns.push_back(cell->summary.median);
    for (size_t f = 1; f < in_files.size(); ++f) compared.versus_first.push_back(versus(*in_files[0], *in_files[f], threshold));
    comparison.cells.push_back(compared);
  }

  // The first file's speed-ups set the rows, so one found in later files alone gets none. A match
  // needs the same picture number, operation and device, and the value stays NaN without one.
  for (const Speedup& first : sweeps.front().speedups) {
    const size_t picture = pictures.of(0, first.picture, first.size);
    ComparedSpeedup compared{first.picture, first.size, first.operation, first.device, {first.speedup}};
    for (size_t f = 1; f < sweeps.size(); ++f) {
      double value = NAN;
      for (const Speedup& other : sweeps[f].speedups) {
        if (pictures.of(f, other.picture, other.size) == picture && other.operation == first.operation &&
            other.device == first.device) {
          value = other.speedup;
        }
      }
      compared.speedups.push_back(value);
    }
    comparison.speedups.push_back(compared);
  }
  return comparison;
}

// Rows are built in step with the headers: four fixed columns, then five for each later file, so
// two files make 9 columns and three make 14. A column added to one must be added to the other and
// allowed for in the alignment.
void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown) {
  const std::string item = markdown ? "- " : "";
  if (markdown) out << "# filterbench-sweep comparison\n\n";
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    out << item << fileLabel(f) << ": " << visible(comparison.files[f], 200) << ": "
        << describeContext(comparison.contexts[f]) << "\n";
  }
  for (const std::string& note : comparison.notes) out << item << "Note: " << note << "\n";

  std::vector<std::string> headers = {"picture", "unit", "operation", fileLabel(0) + " ms"};
  for (size_t f = 1; f < comparison.files.size(); ++f) {
    const std::string label = fileLabel(f);
    headers.insert(headers.end(), {label + " ms", label + "/" + fileLabel(0), "95% CI", "p", label + " vs " + fileLabel(0)});
  }
  std::vector<bool> right(headers.size(), true);
  right[0] = right[1] = right[2] = false;
  // The verdict is the last of a later file's five columns, at index 8 for B and 13 for C. It is
  // text, so it goes left like the first three.
  for (size_t column = 8; column < right.size(); column += 5) right[column] = false;
  Table cells(headers, right);
  for (const ComparedCell& cell : comparison.cells) {
    // A picture whose name is its size is printed once, not twice.
    std::vector<std::string> row = {visible(cell.picture, 40) + (cell.picture == cell.size ? "" : " " + cell.size),
                                    visible(cell.device.empty() ? cell.unit : cell.device, 20), cell.operation,
                                    milliseconds(cell.medians_ns[0])};
    for (size_t f = 1; f < cell.medians_ns.size(); ++f) {
      const Versus& versus = cell.versus_first[f - 1];
      row.insert(row.end(), {milliseconds(cell.medians_ns[f]), fixed(versus.ratio, 3),
                             versus.has_ci ? fixed(versus.ci.low, 3) + " to " + fixed(versus.ci.high, 3) : "n/a",
                             versus.has_p ? fixed(versus.p, 4) : "-", versus.verdict});
    }
    cells.add(row);
  }
  // The threshold is a fraction, so 0.05 is printed as 5%.
  const std::string title = "Medians (a verdict needs the ratio's 95% interval to leave out 1 and a difference over " +
                            fixed(100 * comparison.threshold, 0) + "%)";
  out << (markdown ? "\n## " + title + "\n\n" : "\n" + title + "\n");
  cells.write(out, markdown);

  if (!comparison.speedups.empty()) {
    std::vector<std::string> speedup_headers = {"picture", "operation", "device"};
    for (size_t f = 0; f < comparison.files.size(); ++f) speedup_headers.push_back(fileLabel(f) + " speed-up");
    std::vector<bool> speedup_right(speedup_headers.size(), true);
    speedup_right[0] = speedup_right[1] = speedup_right[2] = false;
    Table speedups(speedup_headers, speedup_right);
    for (const ComparedSpeedup& speedup : comparison.speedups) {
      std::vector<std::string> row = {visible(speedup.picture, 40) + (speedup.picture == speedup.size ? "" : " " + speedup.size),
                                      speedup.operation, visible(speedup.device, 20)};
      for (double value : speedup.speedups) row.push_back(std::isnan(value) ? "-" : times(value));
      speedups.add(row);
    }
    out << (markdown ? "\n## Speed-ups\n\n" : "\nSpeed-ups\n");
    speedups.write(out, markdown);
  }
  if (!comparison.only_in_some.empty()) {
    out << (markdown ? "\n## Only in some files\n\n" : "\nOnly in some files\n");
    for (const std::string& line : comparison.only_in_some) out << item << line << "\n";
  }
  // Flushing here lets the caller see a failed write in the stream's state.
  out.flush();
}

// The cells' names and numbers go out unshortened and unrounded, unlike in the tables. A reader
// must allow for null in device, ci, p and single speed-ups, where there is no value.
nlohmann::ordered_json comparisonJson(const Comparison& comparison) {
  using Json = nlohmann::ordered_json;
  Json document;
  document["format"] = "filterbench-sweep-comparison";
  document["format_version"] = format_version;
  document["threshold"] = comparison.threshold;
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    document["files"].push_back({{"label", fileLabel(f)}, {"path", comparison.files[f]},
                                 {"context", describeContext(comparison.contexts[f])}});
  }
  document["notes"] = comparison.notes;
  // Starting from an empty array makes a comparison without cells give [] and not null.
  document["cells"] = Json::array();
  for (const ComparedCell& cell : comparison.cells) {
    Json entry = {{"picture", cell.picture}, {"size", cell.size}, {"unit", cell.unit},
                  {"device", cell.device.empty() ? Json() : Json(cell.device)}, {"operation", cell.operation},
                  {"medians_ns", cell.medians_ns}};
    // The first push_back creates the array, so the key is absent when there is no later file.
    for (const Versus& versus : cell.versus_first) {
      entry["versus_first"].push_back({{"ratio", versus.ratio},
                                       {"ci", versus.has_ci ? Json{{"low", versus.ci.low}, {"high", versus.ci.high}} : Json()},
                                       {"ci_over_rounds", versus.over_rounds},
                                       {"p", versus.has_p ? Json(versus.p) : Json()},
                                       {"verdict", versus.verdict}});
    }
    document["cells"].push_back(entry);
  }
  document["speedups"] = Json::array();
  for (const ComparedSpeedup& speedup : comparison.speedups) {
    Json values = Json::array();
    // JSON has no NaN, so a missing speed-up becomes null.
    for (double value : speedup.speedups) values.push_back(std::isnan(value) ? Json() : Json(value));
    document["speedups"].push_back({{"picture", speedup.picture}, {"size", speedup.size},
                                    {"operation", speedup.operation}, {"device", speedup.device}, {"speedups", values}});
  }
  document["only_in_some"] = comparison.only_in_some;
  return document;
}

}  // namespace sweep
}  // namespace filterbench
