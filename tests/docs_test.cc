// The notes in docs/ against the program: every field and column docs/formats.md lists is one the
// program writes, and every one it writes is listed; every file docs/design.md names exists.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/output/report_ab.h"
#include "sweep/output/report_comparison.h"
#include "sweep/output/report_csv.h"
#include "sweep/output/report_fleet.h"
#include "sweep/output/report_json.h"
#include "sweep/results/axes.h"
#include "sweep/results/comparison.h"
#include "sweep/store/store.h"
#include "tests/pictures.h"

namespace filterbench {
namespace {

using sweep::Cell;
using sweep::SweepResult;

const std::string docs = FILTERBENCH_DOCS_FOLDER;

// A file that can't be opened gives an empty string rather than an error, so callers notice it
// only through missing lists or a check for emptiness.
std::string readText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A note's lists: each run of "- " items, under the heading or the line ending in ':' before it;
// for each, the names its items begin with (the backticked words before an item's first ": ")
// and its whole text.
struct NoteList {
  std::set<std::string> names;
  std::string text;
};

// Works line by line with two pieces of state: the current title and the item being gathered. An
// item is stored only once a later line, or the end of the note, shows that it is complete.
std::map<std::string, NoteList> listsOf(const std::string& note) {
  std::map<std::string, NoteList> lists;
  std::istringstream lines(note);
  std::string title, item;
  auto finish = [&] {
    if (item.empty()) return;
    // Runs of items under the same title end up in one list, with their names and texts merged.
    NoteList& list = lists[title];
    list.text += item + "\n";
    // Only backticked words before the first ": " count as names: "- `a`, `b`: see `c`" gives a
    // and b, while c stays in the text alone. Without a ": " the whole item is searched.
    const std::string head = item.substr(0, item.find(": "));
    static const std::regex name("`([a-z_0-9]+)`");
    for (std::sregex_iterator at(head.begin(), head.end(), name), end; at != end; ++at) list.names.insert((*at)[1]);
    item.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("- ", 0) == 0) {
      finish();
      // The leading "- " stays in the stored text; the check of the exit statuses searches for it.
      item = line;
    } else if (line.rfind("  ", 0) == 0 && !item.empty()) {
      // A wrapped item is joined with one space, so names and the ": " that ends them are found
      // even when they stand on a continuation line.
      item += " " + line.substr(2);
    } else {
      // The open item must be stored before the title changes, or it would land under the next
      // heading. A blank line ends an item but keeps the title, so a list may follow its heading
      // after a gap.
      finish();
      // A heading of any level loses its marks: "## The file" becomes "The file". A line ending in
      // ':' is kept whole, which is why some titles the tests look up carry a colon.
      if (line.rfind("#", 0) == 0)
        title = line.substr(line.find(' ') + 1);
      else if (!line.empty() && line.back() == ':')
        title = line;
    }
  }
  // No line follows the last item to close it.
  finish();
  return lists;
}

std::set<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::set<std::string> keys;
  for (const auto& entry : object.items()) keys.insert(entry.key());
  return keys;
}

// Every parameter axis's field, from the axes' table.
const std::set<std::string> parameter_names = [] {
  std::set<std::string> names;
  for (const sweep::ParameterAxis& axis : sweep::parameterAxes()) names.insert(axis.name);
  return names;
}();

// Every name the program writes in this place is listed, and every listed one is written. A list
// that says "the parameters" takes a cell's parameters for its own; a parameter is written only
// where it is not the default, so one listed need not be written here.
void expectSame(const std::map<std::string, NoteList>& lists, const std::string& title, std::set<std::string> written) {
  SCOPED_TRACE(title);
  const auto found = lists.find(title);
  // A fatal assertion leaves only this function, so the calling test goes on to its remaining
  // lists.
  ASSERT_NE(found, lists.end()) << "docs/formats.md has no list under \"" << title << "\"";
  std::set<std::string> listed = found->second.names;
  if (found->second.text.find("the parameters") != std::string::npos)
    listed.insert(parameter_names.begin(), parameter_names.end());
  for (const std::string& name : written) EXPECT_TRUE(listed.count(name) > 0) << "written, not listed: " << name;
  for (const std::string& name : listed) {
    // Parameters are exempt in this direction only; one that is written must still be listed, by
    // name or through the phrase above.
    if (parameter_names.count(name) > 0) continue;
    EXPECT_TRUE(written.count(name) > 0) << "listed, not written: " << name;
  }
}

// Builds seven samples spaced 2% of the centre apart, the whole set shifted up by 1% per round
// number. For centre 1,000,000 and round 2 they run from 960,000 to 1,080,000 in steps of 20,000,
// so neither samples nor rounds are all equal.
sweep::CellRound roundOf(int number, std::int64_t centre) {
  sweep::CellRound round;
  round.round = number;
  round.first_ns = 3 * centre;
  round.warmup_samples_ns = {centre};
  round.warmup_ns = centre;
  for (int i = -3; i <= 3; ++i) {
    round.samples_ns.push_back(centre + i * centre / 50 + number * centre / 100);
    round.samples_wait_ns.push_back(centre / 10);
    round.samples_run_ns.push_back(centre);
  }
  round.calls_per_sample = 1;
  round.calls_timed = 7 * 5;
  round.started_ns = 1;
  round.paused_ns = {1, 2};
  round.involuntary_switches = 3;
  round.steal_ns = 1;
  return round;
}

// An empty device stands for the processor. The kernel size is used for filter2d alone; other
// operations keep their default parameters whatever is passed.
Cell cellOf(const std::string& device, const std::string& operation, int kernel, std::int64_t centre) {
  Cell cell;
  cell.picture = "p.png";
  cell.size = "100x100";
  cell.megapixels = 0.01;
  cell.unit = device.empty() ? "cpu" : "gpu";
  cell.device = device;
  cell.operation = operation;
  if (operation == "filter2d") cell.parameters.kernel_size = kernel;
  cell.calls_per_block = sweep::isTransfer(operation) ? 1 : 5;
  for (int r = 1; r <= 4; ++r) cell.rounds.push_back(roundOf(r, centre));
  cell.earlier_sweeps = sweep::min_earlier_sweeps;
  cell.between_sweeps_log_half = 0.02;
  // Comes last, once the rounds and the earlier sweeps' values are in place.
  cell.finish(0.05);
  return cell;
}

// A scan of every kind of field: parameters not the defaults, a device, controls, a failure.
SweepResult everything() {
  SweepResult result;
  result.label = "label";
  result.context.date = "2027-01-01T00:00:00+0000";
  result.context.opencl_device_setting = ":CPU:";
  result.context.controls_version = 2;
  sweep::Device device;
  device.label = "gpu0";
  device.note = "not a graphics processor";
  result.context.devices = {device};
  result.context.governor = "performance";
  result.context.cpu_mhz = 2000;
  result.context.load_before = result.context.load_after = 1;
  result.settings.kernel_sizes = {3, 5};
  result.settings.pixel_types = {0, 3};  // of which Canny takes one: a skipped cell
  result.settings.max_sweep_time_s = 60;
  result.pictures.push_back({"p.png", "p.png", 100, 100, "0123456789abcdef"});
  result.settings.build_costs = true;
  for (int kernel : {3, 5}) {
    // Each kernel size gets a processor cell and a device cell of the same operation, 1,000,000 ns
    // against 400,000 ns, so there are pairs to compare.
    result.cells.push_back(cellOf("", "filter2d", kernel, 1'000'000));
    result.cells.push_back(cellOf("gpu0", "filter2d", kernel, 400'000));
    result.cells.back().build_cold_ns = 900'000'000;
    result.cells.back().build_warm_ns = 2'000'000;
  }
  Cell canny = cellOf("", "canny", 5, 800'000);
  // Edge density is set on Canny's rounds alone, and build times above on the device's
  // convolutions alone. The tests therefore collect field names over all cells instead of reading
  // one.
  for (sweep::CellRound& round : canny.rounds) round.edge_density = 0.03;
  result.cells.push_back(canny);
  result.cells.push_back(cellOf("gpu0", "upload", 5, 100'000));
  result.cells.push_back(cellOf("gpu0", "download", 5, 100'000));
  result.controls.push_back(cellOf("", "control", 5, 2'000'000));
  sweep::CrossCheck check;
  // Assigns just the key part of the check, through its base class. Index 1 is the device's
  // convolution with kernel size 3, so reordering the cells above changes what is checked.
  static_cast<sweep::CellKey&>(check) = result.cells[1].key();
  check.size = "100x100";
  result.cross_checks.push_back(check);
  result.failures.push_back({"p.png", "gpu0", "canny", "failed"});
  // Has to follow the filling of the cells, since comparisons are derived from the result as it
  // stands.
  sweep::deriveComparisons(result);
  return result;
}

class DocsTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture object, so the note is read and parsed again for every test.
  const std::map<std::string, NoteList> formats = listsOf(readText(docs + "/formats.md"));
};

TEST_F(DocsTest, TheSweepsFileIsListedFieldByField) {
  const SweepResult result = everything();
  const nlohmann::ordered_json file = sweep::toJson(result);
  expectSame(formats, "The file", keysOf(file));
  expectSame(formats, "`context`", keysOf(file["context"]));
  expectSame(formats, "A device (`context.devices`)", keysOf(file["context"]["devices"][0]));
  expectSame(formats, "`settings`", keysOf(file["settings"]));
  expectSame(formats, "`pictures`", keysOf(file["pictures"][0]));
  std::set<std::string> cell_keys;
  for (const auto& cell : file["cells"]) {
    const std::set<std::string> keys = keysOf(cell);
    cell_keys.insert(keys.begin(), keys.end());
  }
  expectSame(formats, "A cell (`cells`, `controls`)", cell_keys);
  std::set<std::string> round_keys;
  for (const auto& cell : file["cells"]) {
    const std::set<std::string> keys = keysOf(cell["rounds"][0]);
    round_keys.insert(keys.begin(), keys.end());
  }
  expectSame(formats, "A cell's round (`cells[].rounds`)", round_keys);
  // The file is const, and indexing a const JSON array does not check bounds. The sample scan must
  // therefore yield at least one entry for every array read with [0].
  expectSame(formats, "`speedups`", keysOf(file["speedups"][0]));
  expectSame(formats, "`break_even`", keysOf(file["break_even"][0]));
  expectSame(formats, "`cross_checks`", keysOf(file["cross_checks"][0]));
  expectSame(formats, "`failures`", keysOf(file["failures"][0]));
  expectSame(formats, "`skipped`", keysOf(file["skipped"][0]));
  expectSame(formats, "`fingerprint`", keysOf(file["fingerprint"]));
  expectSame(formats, "`summary`", keysOf(file["summary"]));
  expectSame(formats, "An operation's line (`summary.operations`):", keysOf(file["summary"]["operations"][0]));
}

TEST_F(DocsTest, TheCsvsColumnsAreListed) {
  std::ostringstream csv;
  sweep::writeCsv(csv, everything());
  std::set<std::string> columns;
  // Just the header line is split, at plain commas, so a column name must not contain one.
  std::istringstream header(csv.str().substr(0, csv.str().find('\n')));
  for (std::string column; std::getline(header, column, ',');) columns.insert(column);
  expectSame(formats, "The CSV file", columns);
}

TEST_F(DocsTest, TheFleetsFileIsListed) {
  sweep::Fleet fleet;
  fleet.store = "team.db";
  fleet.sweeps = 1;
  sweep::FleetMachine machine;
  machine.latest = sweep::answerOf(everything());
  // The fingerprint is taken from the stored answer's context, so that answer is assigned first.
  machine.fingerprint = sweep::fingerprintId(machine.latest.context);
  machine.hosts = {"host"};
  machine.sweeps = 1;
  machine.latest_id = 1;
  machine.steps.push_back({1, "2027-01-01", "100x100", "gpu0", "canny", 2});
  fleet.machines.push_back(machine);
  const nlohmann::ordered_json file = sweep::fleetJson(fleet);
  expectSame(formats, "The fleet's JSON file", keysOf(file));
  expectSame(formats, "A machine (`machines`):", keysOf(file["machines"][0]));
  expectSame(formats, "A step (`machines[].steps`):", keysOf(file["machines"][0]["steps"][0]));
}

TEST_F(DocsTest, TheComparisonsAndTheAbRunsFilesAreListed) {
  SweepResult a = everything(), b = everything();
  // Both sweeps are built alike; the driver is the one thing changed between them.
  b.context.devices[0].driver = "2";
  const sweep::Comparison comparison = sweep::compareSweeps({"a.json", "b.json"}, {a, b}, 0.05);
  const nlohmann::ordered_json file = sweep::comparisonJson(comparison);
  expectSame(formats, "The comparison's JSON file", keysOf(file));
  expectSame(formats, "A control's move (`controls`):", keysOf(file["controls"][0]));
  expectSame(formats, "A cell (`cells`):", keysOf(file["cells"][0]));
  expectSame(formats, "A verdict (`cells[].versus_first`):", keysOf(file["cells"][0]["versus_first"][0]));
  expectSame(formats, "A total (`totals`):", keysOf(file["totals"][0]));
  const nlohmann::ordered_json ab = sweep::abJson({{"a", {"x"}, a}, {"b", {"y"}, b}}, comparison);
  expectSame(formats, "The A/B run's JSON file", keysOf(ab));
  const std::string& variants = formats.at("The A/B run's JSON file").text;
  // The variants' fields are sought in the list's whole text, since they need not stand at the
  // start of an item. The surrounding backticks keep a short key from matching inside a longer
  // name.
  for (const std::string& key : keysOf(ab["variants"][0]))
    EXPECT_NE(variants.find("`" + key + "`"), std::string::npos) << key;
}

TEST_F(DocsTest, TheStoresTablesAreListed) {
  testing::TemporaryFolder folder;
  const std::string path = folder.path() + "/store.db";
  {
    // The block ends the store's lifetime before SQLite opens the same file directly.
    sweep::Store store(path, sweep::Store::Access::write);
    store.add(everything(), {});
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const char* table : {"store", "sweeps", "cells"}) {
    std::set<std::string> columns;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
      columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    sqlite3_finalize(statement);
    std::string title;
    for (const auto& [heading, list] : formats) {
      // Matches the start of the heading, which may go on after the table's name; the closing
      // backtick rules out longer table names.
      if (heading.rfind(std::string("Table `") + table + "`", 0) == 0) title = heading;
    }
    expectSame(formats, title, columns);
  }
  sqlite3_close(db);
}

// The exit statuses the program ends with are the ones the note gives.
TEST_F(DocsTest, TheStatusesAreListed) {
  const std::string& statuses = formats.at("Exit statuses").text;
  // The dash and colon make each match exact: "- 1:" is not found in "- 129/130/131/143:".
  for (const char* status : {"- 0:", "- 1:", "- 2:", "- 3:", "- 4:", "- 129/130/131/143:"}) {
    EXPECT_NE(statuses.find(status), std::string::npos) << status;
  }
}

// Every file or folder of the tree that docs/design.md names is there.
TEST(DesignNoteTest, NamesOnlyWhatIsThere) {
  const std::string note = readText(docs + "/design.md");
  // With an empty note the loop below would have nothing to check.
  ASSERT_FALSE(note.empty());
  // A name needs at least one folder and its slash: `gpu/gpu.h` matches, a bare `gpu.h` does not.
  // The last part may be empty, so a folder such as `docs/` matches too.
  static const std::regex path("`((?:[a-z_]+/)+[a-z_0-9.]*)`");
  int named = 0;
  for (std::sregex_iterator at(note.begin(), note.end(), path), end; at != end; ++at) {
    const std::string name = (*at)[1];
    std::ifstream there(std::string(FILTERBENCH_SOURCE_FOLDER) + "/" + name);
    // Existence is enough: the second test accepts folders and files that can't be opened for
    // reading.
    EXPECT_TRUE(there.good() || access((std::string(FILTERBENCH_SOURCE_FOLDER) + "/" + name).c_str(), F_OK) == 0)
        << name;
    ++named;
  }
  // Guards against a pattern that no longer fits the note and so checks next to nothing. Repeated
  // mentions count each time.
  EXPECT_GT(named, 20);
}

}  // namespace
}  // namespace filterbench
