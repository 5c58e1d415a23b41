// The real filterbench-sweep binary on small pictures with few samples, on PoCL.
#include <signal.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "sweep/output/table.h"
#include "tests/pictures.h"
#include "tests/process.h"

namespace filterbench {
namespace {

using testing::Environment;
using testing::Outcome;
using testing::TerminalSession;
using testing::unwrapped;

const std::string binary = FILTERBENCH_SWEEP_BINARY;

class SweepProgramTest : public ::testing::Test {
 protected:
  SweepProgramTest() {
    cv::imwrite(folder.path() + "/small.png", testing::samplePicture(cv::Size(64, 48), 3, 1));
    cv::imwrite(folder.path() + "/larger.png", testing::samplePicture(cv::Size(160, 120), 1, 2));
  }

  // The samples bound these sweeps; the time limit only keeps one that hangs short. A machine
  // loaded by other sweeps can spend half a second on a small cell's first round, so the limit
  // leaves room for that: tests that count rounds must not see a cell stopped for want of time.
  std::vector<std::string> quickSweep(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--picture", "small.png",     "--picture", "larger.png", "--min-samples",
                                          "3",         "--max-samples", "6",         "--max-time", "3"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  Outcome sweep(const std::vector<std::string>& arguments, const Environment& environment = {}) {
    return testing::runPiped(binary, folder.path(), "", environment, arguments);
  }

  nlohmann::json readJson(const std::string& name) {
    std::ifstream file(folder.path() + "/" + name);
    return nlohmann::json::parse(file);
  }

  testing::TemporaryFolder folder;
};

std::vector<std::vector<std::string>> readCsv(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(file, line);) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

// The rounds run at real-time priority where the system permits it and say so; where it is
// refused, or not asked for, they run at the normal one, the report says which and why, and only
// real-time makes another machine's print.
TEST_F(SweepProgramTest, TheRoundsSchedulingIsAsAskedWherePermittedAndSaidWhereNot) {
  struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> before;  // the program's own arguments, before the sweep's
    std::string asked;
    std::string got;
    std::string said;
  };
  const bool permitted = sched_get_priority_min(SCHED_RR) >= 0 && [] {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_RR);
    // Tried on a thread of its own, which ends with its policy.
    bool ok = false;
    std::thread([&] { ok = pthread_setschedparam(pthread_self(), SCHED_RR, &parameter) == 0; }).join();
    return ok;
  }();
  std::vector<Case> cases = {
      {"normal asked", binary, {}, "normal", "normal", "Scheduling: normal (--scheduling normal)"},
      // Without the capability and with no real-time limit, as an ordinary user runs it.
      {"refused",
       "/usr/bin/setpriv",
       {"--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "/usr/bin/prlimit", "--rtprio=0", binary},
       "realtime",
       "normal",
       "Scheduling: normal: real-time was refused, not permitted"},
  };
  if (permitted)
    cases.push_back({"realtime",
                     binary,
                     {},
                     "realtime",
                     "realtime",
                     "Scheduling: realtime, the rounds' threads at the lowest real-time priority"});
  std::map<std::string, std::string> prints;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.before;
    for (const std::string& word : quickSweep({"--units", "cpu", "--rounds", "2", "--json", "s.json"}))
      arguments.push_back(word);
    if (c.asked == "normal") arguments.insert(arguments.end(), {"--scheduling", "normal"});
    const Outcome run = testing::runPiped(c.program, folder.path(), "", {}, arguments);
    ASSERT_EQ(run.exit_code, 0) << c.name << run.err << run.out;
    EXPECT_NE(unwrapped(run.out).find(c.said), std::string::npos) << c.name << run.out;
    const nlohmann::json result = readJson("s.json");
    EXPECT_EQ(result["settings"]["scheduling"], c.asked) << c.name;
    EXPECT_EQ(result["context"]["scheduling"], c.got) << c.name;
    EXPECT_EQ(result["context"]["scheduling_refusal"].is_null(), c.name != "refused") << c.name;
    prints[c.name] = result["fingerprint"]["id"];
  }
  EXPECT_EQ(prints["normal asked"], prints["refused"]);
  if (permitted) {
    EXPECT_NE(prints["normal asked"], prints["realtime"]);
  }
}

// How soon a woken thread runs is measured at the sweep's start and end and said beside the load;
// with one processor to run on there is no other processor to wake it on, and the file says
// unknown.
TEST_F(SweepProgramTest, HowSoonAWokenThreadRunsIsMeasuredWhereTwoProcessorsAre) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // the command before the sweep's arguments
    bool measured;
  };
  const Case cases[] = {
      {"every processor", {}, true},
      {"one processor", {"-c", "0"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.before;
    if (!c.before.empty()) arguments.push_back(binary);
    for (const std::string& word : quickSweep({"--units", "cpu", "--rounds", "2", "--json", "s.json"}))
      arguments.push_back(word);
    const Outcome run =
        testing::runPiped(c.before.empty() ? binary : "/usr/bin/taskset", folder.path(), "", {}, arguments);
    ASSERT_EQ(run.exit_code, 0) << c.name << run.err << run.out;
    const nlohmann::json context = readJson("s.json")["context"];
    for (const char* field : {"wake_to_run_ns_before", "wake_to_run_ns_after"}) {
      if (c.measured) {
        ASSERT_TRUE(context[field].is_number_integer()) << c.name << context;
        EXPECT_GT(context[field].get<double>(), 0) << c.name;
        EXPECT_LT(context[field].get<double>(), 1e9) << c.name;
      } else {
        EXPECT_TRUE(context[field].is_null()) << c.name << context;
      }
    }
    EXPECT_EQ(unwrapped(run.out).find("a thread woken on another processor ran after ") != std::string::npos,
              c.measured)
        << c.name << run.out;
  }
}

TEST_F(SweepProgramTest, TheTableTheJsonAndTheCsvHoldTheSameFigures) {
  Outcome run = sweep(quickSweep({"--json", "out.json", "--csv", "out.csv", "--chart", "out.svg", "--rounds", "2"}));
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const nlohmann::json result = readJson("out.json");
  EXPECT_EQ(result["format"], "filterbench-sweep");
  std::ifstream chart(folder.path() + "/out.svg");
  EXPECT_TRUE(chart.good()) << "no chart drawn";
  EXPECT_TRUE(result["complete"].get<bool>());
  EXPECT_FALSE(result["context"]["devices"].empty());
  EXPECT_NE(run.out.find(result["context"]["processor"].get<std::string>()), std::string::npos);

  // Two pictures: two processor cells and four device cells (two with transfers) each, every
  // one measured in both rounds, every sample kept with its round.
  EXPECT_EQ(result["settings"]["rounds"], 2);
  EXPECT_FALSE(result["context"]["allocator"].get<std::string>().empty());
  const nlohmann::json& cells = result["cells"];
  ASSERT_EQ(cells.size(), 12u);
  const Outcome wide = sweep({"show", "out.json", "--wide"});
  ASSERT_EQ(wide.exit_code, 0) << wide.err;
  // Shown again, the compact report is the sweep's own.
  EXPECT_EQ(sweep({"show", "out.json"}).out, run.out);
  std::map<std::string, double> medians;
  for (const nlohmann::json& cell : cells) {
    const auto& rounds = cell["rounds"];
    ASSERT_EQ(rounds.size(), 2u) << cell;
    size_t samples = 0;
    for (size_t r = 0; r < rounds.size(); ++r) {
      EXPECT_EQ(rounds[r]["round"], r + 1);
      EXPECT_GT(rounds[r]["first_ns"].get<double>(), 0);
      EXPECT_GE(rounds[r]["samples_ns"].size(), 2u);  // each round's share of --min-samples 3
      EXPECT_LE(rounds[r]["samples_ns"].size(), 3u);  // and of --max-samples 6
      samples += rounds[r]["samples_ns"].size();
    }
    EXPECT_EQ(cell["n"].get<size_t>(), samples);
    EXPECT_LE(cell["min_ns"].get<double>(), cell["median_ns"].get<double>());
    EXPECT_LE(cell["median_ns"].get<double>(), cell["max_ns"].get<double>());
    // Where a re-run's median falls: around the median, and no narrower than its confidence interval.
    EXPECT_LE(cell["median_rerun_ns"]["low"].get<double>(), cell["median_ci_ns"]["low"].get<double>()) << cell;
    EXPECT_GE(cell["median_rerun_ns"]["high"].get<double>(), cell["median_ci_ns"]["high"].get<double>()) << cell;
    EXPECT_LE(cell["median_ci_ns"]["low"].get<double>(), cell["median_ns"].get<double>());
    EXPECT_GE(cell["median_ci_ns"]["high"].get<double>(), cell["median_ns"].get<double>());
    EXPECT_GE(cell["minor_faults_per_call"].get<double>(), 0);
    const std::string key = cell["picture"].get<std::string>() + "/" +
                            (cell["device"].is_null() ? "" : cell["device"].get<std::string>()) + "/" +
                            cell["operation"].get<std::string>();
    medians[key] = cell["median_ns"];
    // The report shows each time per call as the text writes milliseconds; the wide report
    // of the saved file every block's median too.
    EXPECT_NE(run.out.find(sweep::milliseconds(cell["per_call_ns"].get<double>())), std::string::npos) << key;
    EXPECT_NE(wide.out.find(sweep::milliseconds(cell["median_ns"].get<double>())), std::string::npos) << key;
  }

  // The controls: the processor's arithmetic, and the device's kernel and copy, in both rounds.
  std::set<std::string> controls;
  for (const nlohmann::json& control : result["controls"]) {
    controls.insert(control["unit"].get<std::string>() + " " + control["operation"].get<std::string>());
    EXPECT_EQ(control["rounds"].size(), 2u) << control;
  }
  EXPECT_EQ(controls, (std::set<std::string>{"cpu control", "gpu control", "gpu copy"}));
  EXPECT_NE(unwrapped(run.out).find("; gpu0 copy "), std::string::npos) << run.out;

  const nlohmann::json& speedups = result["speedups"];
  ASSERT_EQ(speedups.size(), 4u);
  for (const nlohmann::json& speedup : speedups) {
    const std::string picture = speedup["picture"], operation = speedup["operation"], device = speedup["device"];
    EXPECT_DOUBLE_EQ(speedup["speedup"].get<double>(),
                     medians[picture + "//" + operation] / medians[picture + "/" + device + "/" + operation]);
    EXPECT_LE(speedup["ci"]["low"].get<double>(), speedup["ci"]["high"].get<double>());
    EXPECT_LE(speedup["rerun"]["low"].get<double>(), speedup["ci"]["low"].get<double>());
    EXPECT_GE(speedup["rerun"]["high"].get<double>(), speedup["ci"]["high"].get<double>());
  }
  ASSERT_EQ(result["cross_checks"].size(), 4u);
  for (const nlohmann::json& check : result["cross_checks"]) EXPECT_TRUE(check["agrees"].get<bool>()) << check;
  EXPECT_NE(run.out.find("cross-check"), std::string::npos);
  EXPECT_NE(wide.out.find("ok (max diff"), std::string::npos) << wide.out;  // the counts behind "ok" are for --wide
  // The answer last: each device against the processor, said only as far as the intervals allow.
  const std::string summary = run.out.substr(run.out.find("\nSummary\n"));
  EXPECT_NE(summary.find("filter2d on gpu0:"), std::string::npos) << run.out;
  EXPECT_NE(summary.find("Precision: "), std::string::npos) << run.out;
  const nlohmann::json& summary_json = result["summary"];
  EXPECT_EQ(summary_json["operations"].size(), 2u) << summary_json;
  EXPECT_EQ(summary_json["cells"], 12);

  // The CSV: a row a cell, then a row a control, marked as one.
  nlohmann::json measured = cells;
  for (const nlohmann::json& control : result["controls"]) measured.push_back(control);
  const auto rows = readCsv(folder.path() + "/out.csv");
  ASSERT_EQ(rows.size(), measured.size() + 1);
  const auto& header = rows[0];
  auto column = [&header](const char* name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  ASSERT_LT(column("control"), header.size());
  for (size_t i = 0; i < measured.size(); ++i) {
    const auto& row = rows[i + 1];
    ASSERT_EQ(row.size(), header.size());
    EXPECT_DOUBLE_EQ(std::stod(row[column("median_ns")]), measured[i]["median_ns"].get<double>());
    EXPECT_EQ(std::stoi(row[column("n")]), measured[i]["n"].get<int>());
    EXPECT_EQ(row[column("rounds")], "2");
    EXPECT_EQ(row[column("operation")], measured[i]["operation"].get<std::string>());
    EXPECT_EQ(row[column("control")], i < cells.size() ? "false" : "true");
    if (i >= cells.size()) {
      EXPECT_EQ(row[column("picture")], "control");
    }
  }
}

// Two variants of one build, the second started as a command: run in the same rounds, each
// variant's whole sweep kept beside their comparison, ratios taken round by round.
TEST_F(SweepProgramTest, AbRunsTheVariantsInTheSameRoundsAndPairsThem) {
  Outcome run = sweep({"ab", "--variant", "before", "--variant", "after=env FILTERBENCH_VARIANT=after " + binary,
                       "--picture", "small.png", "--units", "cpu", "--min-samples", "3", "--max-samples", "6",
                       "--rounds", "3", "--json", "ab.json"});
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("A: before (this filterbench-sweep)"), std::string::npos) << run.out;
  EXPECT_NE(unwrapped(run.out).find("B: after (env FILTERBENCH_VARIANT=after " + binary + ")"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("B against A"), std::string::npos) << run.out;
  const nlohmann::json result = readJson("ab.json");
  EXPECT_EQ(result["format"], "filterbench-sweep-ab");
  ASSERT_EQ(result["variants"].size(), 2u);
  std::vector<std::string> names;
  for (const nlohmann::json& variant : result["variants"]) {
    names.push_back(variant["name"]);
    const nlohmann::json& cells = variant["sweep"]["cells"];
    ASSERT_EQ(cells.size(), 2u) << variant["name"];
    nlohmann::json measured = cells;
    measured.push_back(variant["sweep"]["controls"].at(0));  // the processor's control, in every round too
    for (const nlohmann::json& cell : measured) {
      ASSERT_EQ(cell["rounds"].size(), 3u) << cell;
      for (size_t r = 0; r < 3; ++r) EXPECT_EQ(cell["rounds"][r]["round"], r + 1) << cell;
    }
    EXPECT_EQ(variant["sweep"]["controls"].at(0)["unit"], "cpu");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"before", "after"}));
  // The variants' rounds took turns: no two measured at once, and within each cell of a round
  // the variants' stretches between turns alternated, one for the first call and warm-up, then
  // one a sample, as many for each.
  struct Stretch {
    std::int64_t start, end;
    size_t variant;
  };
  std::map<std::pair<int, std::string>, std::vector<Stretch>> by_cell_round;
  std::vector<Stretch> all;
  for (size_t v = 0; v < 2; ++v) {
    for (const nlohmann::json& cell : result["variants"][v]["sweep"]["cells"]) {
      for (const nlohmann::json& round : cell["rounds"]) {
        const std::int64_t start = round["started_ns"];
        const std::vector<std::int64_t> paused = round.value("paused_ns", std::vector<std::int64_t>());
        ASSERT_EQ(paused.size() % 2, 0u) << round;
        std::int64_t away = 0;
        for (size_t i = 0; i < paused.size(); i += 2) away += paused[i + 1] - paused[i];
        const std::int64_t end = start + round["first_ns"].get<std::int64_t>() +
                                 round["warmup_ns"].get<std::int64_t>() + round["sampled_ns"].get<std::int64_t>() +
                                 away;
        std::vector<std::int64_t> bounds{start};
        for (std::int64_t offset : paused) bounds.push_back(start + offset);
        bounds.push_back(end);
        auto& stretches = by_cell_round[{round["round"].get<int>(), cell["operation"].get<std::string>()}];
        for (size_t i = 0; i < bounds.size(); i += 2) {
          stretches.push_back({bounds[i], bounds[i + 1], v});
          all.push_back(stretches.back());
        }
      }
    }
  }
  auto byStart = [](const Stretch& a, const Stretch& b) { return a.start < b.start; };
  std::sort(all.begin(), all.end(), byStart);
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_LE(all[i].end, all[i + 1].start) << i;
  ASSERT_EQ(by_cell_round.size(), 6u);
  for (auto& [cell_round, stretches] : by_cell_round) {
    std::sort(stretches.begin(), stretches.end(), byStart);
    EXPECT_GE(stretches.size(), 2u * 2) << cell_round.second << " round " << cell_round.first;
    EXPECT_EQ(stretches.size() % 2, 0u) << cell_round.second << " round " << cell_round.first;
    for (size_t i = 0; i + 1 < stretches.size(); ++i) {
      EXPECT_NE(stretches[i].variant, stretches[i + 1].variant)
          << cell_round.second << " round " << cell_round.first << " " << i;
    }
  }
  const nlohmann::json& comparison = result["comparison"];
  EXPECT_TRUE(comparison["paired"].get<bool>());
  ASSERT_EQ(comparison["cells"].size(), 2u);
  for (const nlohmann::json& cell : comparison["cells"]) {
    const nlohmann::json& versus = cell["versus_first"].at(0);
    EXPECT_LE(versus["ci"]["low"].get<double>(), versus["ratio"].get<double>()) << cell;
    EXPECT_GE(versus["ci"]["high"].get<double>(), versus["ratio"].get<double>()) << cell;
    const std::string verdict = versus["verdict"];
    EXPECT_TRUE(verdict == "faster" || verdict == "slower" || verdict == "same" || verdict == "undecided") << verdict;
  }
  EXPECT_EQ(comparison["controls"].size(), 1u) << comparison["controls"];
  // The file is shown again as the run showed it.
  const Outcome shown = sweep({"show", "ab.json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("B against A"), std::string::npos) << shown.out;
}

// A stop during an A/B round reaches the variant measuring and ends the ones waiting for their
// turn: the run ends as a sweep would, every variant's first round kept.
TEST_F(SweepProgramTest, AStopEndsEveryVariantOfAnAbRound) {
  testing::Launch launch;
  launch.arguments = {"ab",        "--variant",     "a",           "--variant",  "b",        "--picture",
                      "small.png", "--units",       "cpu",         "--ops",      "filter2d", "--min-samples",
                      "400",       "--max-samples", "400",         "--max-time", "none",     "--rounds",
                      "2",         "--json",        "stopped.json"};
  TerminalSession session(binary, folder.path(), {}, launch);
  ASSERT_TRUE(session.waitFor("round 2/2")) << session.output();
  session.sendSignal(SIGINT);
  EXPECT_EQ(session.waitExit(), 130) << session.output();
  const nlohmann::json result = readJson("stopped.json");
  ASSERT_EQ(result["variants"].size(), 2u);
  for (const nlohmann::json& variant : result["variants"]) {
    EXPECT_FALSE(variant["sweep"]["complete"].get<bool>()) << variant["name"];
    ASSERT_EQ(variant["sweep"]["cells"].size(), 1u) << variant["name"];
    EXPECT_GE(variant["sweep"]["cells"][0]["rounds"].size(), 1u) << variant["name"];
  }
}

// A scan measures each parameter set on every unit as a cell of its own, named by its parameters,
// cross-checks each on the device, and reads back as it was written. The picture of a size is
// generated like the five.
TEST_F(SweepProgramTest, AScanMeasuresAndCrossChecksEveryParameterSet) {
  Outcome run =
      sweep({"--sizes", "72x40", "--kernel-size", "15,3", "--canny-aperture", "3,7", "--canny-l2", "off,on", "--rounds",
             "2", "--min-samples", "2", "--max-samples", "4", "--json", "scan.json", "--csv", "scan.csv"});
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const nlohmann::json result = readJson("scan.json");
  const std::string picture_path = result["pictures"].at(0)["path"];
  EXPECT_EQ(result["pictures"].at(0)["name"], "size-72x40.jpg");
  EXPECT_EQ(result["pictures"].at(0)["width"], 72);
  std::map<std::string, double> per_call;  // unit and operation's label
  std::vector<std::string> canny_on_gpu;
  for (const nlohmann::json& cell : result["cells"]) {
    std::string label = cell["operation"];
    if (cell.contains("kernel_size")) label += "-k" + std::to_string(cell["kernel_size"].get<int>());
    if (cell.contains("canny_aperture")) label += "-a" + std::to_string(cell["canny_aperture"].get<int>());
    if (cell.value("canny_l2", false)) label += "-l2";
    per_call[cell["unit"].get<std::string>() + " " + label] = cell["per_call_ns"];
    if (cell["unit"] == "gpu" && cell["operation"] == "canny") canny_on_gpu.push_back(label);
  }
  for (const char* cell : {"cpu filter2d-k3", "cpu filter2d-k15", "gpu filter2d-k3", "gpu filter2d-k15", "cpu canny",
                           "cpu canny-a7", "cpu canny-l2", "cpu canny-a7-l2", "gpu canny-a7-l2", "gpu upload"}) {
    EXPECT_EQ(per_call.count(cell), 1u) << cell << run.out;
  }
  EXPECT_EQ(canny_on_gpu.size(), 4u);
  EXPECT_EQ(per_call.size(), 14u);  // 2 kernels and 4 Canny settings on each unit, and the transfers
  EXPECT_GT(per_call["cpu filter2d-k15"], per_call["cpu filter2d-k3"]);  // 25 times the sums
  ASSERT_EQ(result["cross_checks"].size(), 6u);
  for (const nlohmann::json& check : result["cross_checks"]) EXPECT_TRUE(check["agrees"].get<bool>()) << check;
  // The tables name a cell by its parameters, the default ones by the operation alone.
  for (const char* label : {"filter2d-k15", "canny-a7-l2", "canny-l2", "canny "}) {
    EXPECT_NE(run.out.find(label), std::string::npos) << label << run.out;
  }
  EXPECT_NE(run.out.find("filter2d on gpu0 across kernel sizes:"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("measuring 14 cells (1 picture)"), std::string::npos) << run.err;
  const std::string csv = testing::readFile(folder.path() + "/scan.csv");
  EXPECT_NE(csv.find(",kernel_size,canny_aperture,canny_l2,"), std::string::npos) << csv.substr(0, 600);
  // Shown again from its file, the same cells.
  Outcome shown = sweep({"show", "scan.json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(testing::occurrences(shown.out, "filter2d-k15"), testing::occurrences(run.out, "filter2d-k15"))
      << shown.out;
  std::remove(picture_path.c_str());
}

// A limit on the whole sweep starts no round that would end after it: the cells stop for want
// of time, their rounds so far kept.
// Both calling modes: the device's cells in each, the processor's once, standing for both; each
// mode its own speed-ups; the files name the mode where it is throughput.
// A round's process is young: its heap has not grown yet to where a long-running program's
// settled, and a device's Canny would take the page faults of that growth in the calls timed,
// 1.3 to 1.7 times as long. Each round grows it first; glibc's own setting is left as it comes.
TEST_F(SweepProgramTest, ADevicesCannyTakesNoPageFaultsOnTheHeapOfARoundAsOfAProgramThatHasRunAWhile) {
  cv::imwrite(folder.path() + "/megapixel.png", testing::samplePicture(cv::Size(1024, 1024), 1, 3));
  const Outcome run = sweep({"--picture", "megapixel.png", "--units", "gpu", "--ops", "canny", "--rounds", "2",
                             "--min-samples", "6", "--max-time", "5", "--json", "heap.json"});
  ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
  const nlohmann::json result = readJson("heap.json");
  bool found = false;
  for (const nlohmann::json& cell : result["cells"]) {
    if (cell["operation"] != "canny") continue;
    found = true;
    EXPECT_LT(cell["minor_faults_per_call"].get<double>(), 50) << cell.dump();
  }
  EXPECT_TRUE(found) << run.out;
}

TEST_F(SweepProgramTest, TheDevicesCallsAreMeasuredInEitherMode) {
  Outcome run = sweep(
      quickSweep({"--mode", "latency,throughput", "--rounds", "2", "--json", "modes.json", "--csv", "modes.csv"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson("modes.json");
  std::multiset<std::string> cells;
  for (const nlohmann::json& cell : result["cells"]) {
    const bool queued = cell.value("throughput", false);
    cells.insert((cell["device"].is_null() ? "cpu " : "gpu ") + cell["operation"].get<std::string>() +
                 (queued ? "-tp" : ""));
  }
  for (const char* operation : {"filter2d", "canny"}) {
    EXPECT_EQ(cells.count(std::string("cpu ") + operation), 2u) << operation;  // a picture each
    EXPECT_EQ(cells.count(std::string("cpu ") + operation + "-tp"), 0u) << operation;
    EXPECT_EQ(cells.count(std::string("gpu ") + operation), 2u) << operation;
    EXPECT_EQ(cells.count(std::string("gpu ") + operation + "-tp"), 2u) << operation;
  }
  size_t queued_speedups = 0;
  for (const nlohmann::json& speedup : result["speedups"]) queued_speedups += speedup.value("throughput", false);
  EXPECT_EQ(queued_speedups, 4u);
  EXPECT_EQ(result["settings"]["throughput"], nlohmann::json::array({false, true}));
  EXPECT_NE(unwrapped(run.out).find("gpu0  canny-tp"), std::string::npos) << run.out;
  EXPECT_NE(unwrapped(run.out).find("its one cell stands for both"), std::string::npos) << run.out;
  const auto rows = readCsv(folder.path() + "/modes.csv");
  EXPECT_NE(std::find(rows[0].begin(), rows[0].end(), "throughput"), rows[0].end());
  EXPECT_EQ(sweep({"show", "modes.json"}).exit_code, 0);
}

// Calls with their transfers: a device's cells of their own, in both modes, cross-checked; the
// processor's one cell stands for them, and their speed-up is the one with transfers, measured.
TEST_F(SweepProgramTest, CallsWithTheirTransfersAreCellsOfTheirOwn) {
  Outcome run = sweep(
      quickSweep({"--transfers", "off,on", "--mode", "latency,throughput", "--rounds", "2", "--json", "io.json"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson("io.json");
  std::multiset<std::string> cells;
  for (const nlohmann::json& cell : result["cells"]) {
    std::string label = cell["unit"].get<std::string>() + " " + cell["operation"].get<std::string>();
    if (cell.value("throughput", false)) label += "-tp";
    if (cell.value("transfers", false)) label += "-io";
    cells.insert(label);
  }
  for (const char* operation : {"filter2d", "canny"}) {
    const std::string name = operation;
    EXPECT_EQ(cells.count("cpu " + name), 2u);
    EXPECT_EQ(cells.count("cpu " + name + "-io"), 0u);
    for (const char* variant : {"", "-tp", "-io", "-tp-io"})
      EXPECT_EQ(cells.count("gpu " + name + variant), 2u) << variant;
  }
  size_t measured_whole = 0;
  for (const nlohmann::json& speedup : result["speedups"]) {
    if (!speedup.value("transfers", false)) continue;
    ++measured_whole;
    EXPECT_TRUE(speedup["with_transfers"].is_null()) << speedup.dump();
  }
  EXPECT_EQ(measured_whole, 2u * 2 * 2);  // pictures, operations, modes
  for (const nlohmann::json& check : result["cross_checks"]) EXPECT_TRUE(check["agrees"].get<bool>()) << check.dump();
  EXPECT_NE(unwrapped(run.out).find("gpu0  filter2d-tp-io"), std::string::npos) << run.out;
}

// What the pictures hold: each content its own cells, cross-checked on its own pixels; Canny's
// cells record the edges they found, the same on either unit, none on flat grey.
TEST_F(SweepProgramTest, EachContentGetsItsOwnCellsAndCannyItsEdges) {
  Outcome run = sweep(quickSweep({"--content", "natural,noise,flat", "--rounds", "2", "--json", "contents.json",
                                  "--csv", "contents.csv", "--wide"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson("contents.json");
  EXPECT_EQ(result["settings"]["contents"], nlohmann::json::array({"natural", "noise", "flat"}));
  std::map<std::string, double> edges;  // picture, unit, content: Canny's share of edge pixels
  size_t cells = 0;
  for (const nlohmann::json& cell : result["cells"]) {
    const std::string operation = cell["operation"];
    if (operation != "filter2d" && operation != "canny") continue;
    ++cells;
    const std::string content = cell.value("content", "natural");
    if (operation == "filter2d") {
      EXPECT_FALSE(cell.contains("edge_density"));
      continue;
    }
    ASSERT_TRUE(cell.contains("edge_density")) << cell.dump();
    edges[cell["picture"].get<std::string>() + " " + cell["unit"].get<std::string>() + " " + content] =
        cell["edge_density"];
  }
  EXPECT_EQ(cells, 2u * 2 * 2 * 3);  // pictures, units, operations, contents
  for (const char* picture : {"small.png", "larger.png"}) {
    for (const char* unit : {"cpu", "gpu"}) {
      const std::string key = std::string(picture) + " " + unit + " ";
      EXPECT_EQ(edges[key + "flat"], 0.0) << key;
      EXPECT_GT(edges[key + "noise"], edges[key + "natural"]) << key;
      EXPECT_GT(edges[key + "natural"], 0.0) << key;
    }
    for (const char* content : {"natural", "noise"}) {
      EXPECT_NEAR(edges[std::string(picture) + " cpu " + content], edges[std::string(picture) + " gpu " + content],
                  0.02)
          << picture << " " << content;
    }
  }
  EXPECT_EQ(result["cross_checks"].size(), 2u * 2 * 3);
  for (const nlohmann::json& check : result["cross_checks"]) EXPECT_TRUE(check["agrees"].get<bool>()) << check.dump();
  EXPECT_NE(unwrapped(run.out).find("gpu0  canny-flat"), std::string::npos) << run.out;
  EXPECT_NE(unwrapped(run.out).find("edges"), std::string::npos) << run.out;
  const auto rows = readCsv(folder.path() + "/contents.csv");
  for (const char* column : {"content", "edge_density"}) {
    EXPECT_NE(std::find(rows[0].begin(), rows[0].end(), column), rows[0].end()) << column;
  }
  EXPECT_EQ(sweep({"show", "contents.json"}).exit_code, 0);
}

// What building the kernels costs a fresh process: from empty caches of the sweep's own (the
// compiler runs) far more than from the caches that build filled; the folders are removed after.
TEST_F(SweepProgramTest, BuildCostsAreMeasuredColdAndWarmInFoldersOfTheSweepsOwn) {
  const std::string temporary = folder.path() + "/tmp";
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  Outcome run = sweep(
      quickSweep({"--build-costs", "--ops", "filter2d", "--rounds", "2", "--json", "built.json", "--csv", "built.csv"}),
      {{"TMPDIR", temporary}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson("built.json");
  EXPECT_EQ(result["settings"]["build_costs"], true);
  size_t device_cells = 0;
  for (const nlohmann::json& cell : result["cells"]) {
    if (cell["unit"] != "gpu" || cell["operation"] != "filter2d") {
      EXPECT_FALSE(cell.contains("build_cold_ns")) << cell["operation"];
      continue;
    }
    ++device_cells;
    ASSERT_TRUE(cell.contains("build_cold_ns") && cell.contains("build_warm_ns")) << cell.dump().substr(0, 300);
    EXPECT_GT(cell["build_cold_ns"].get<double>(), 2 * cell["build_warm_ns"].get<double>()) << cell["picture"];
  }
  EXPECT_EQ(device_cells, 2u);
  for (const nlohmann::json& speedup : result["speedups"]) {
    EXPECT_TRUE(speedup.contains("pays_off_after_frames_cold")) << speedup.dump();
    EXPECT_TRUE(speedup.contains("pays_off_after_frames_warm")) << speedup.dump();
  }
  EXPECT_NE(unwrapped(run.out).find("Building the kernels in a fresh process (--build-costs): "), std::string::npos)
      << run.out;
  const auto rows = readCsv(folder.path() + "/built.csv");
  EXPECT_NE(std::find(rows[0].begin(), rows[0].end(), "build_cold_ns"), rows[0].end());
  EXPECT_EQ(rmdir(temporary.c_str()), 0) << "the kernel caches' folders were left in " << temporary;
}

// Pixel types: each its own cells, transfers too, cross-checked within its tolerance; the cells
// Canny does not take are skipped with their reason, before the sweep and in every report.
TEST_F(SweepProgramTest, EachPixelTypeGetsItsCellsAndCannyOnlyThoseItTakes) {
  Outcome run = sweep(quickSweep({"--types", "8UC1,8uc4,32FC1", "--rounds", "2", "--json", "types.json", "--csv",
                                  "types.csv", "--markdown", "types.md"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson("types.json");
  EXPECT_EQ(result["settings"]["pixel_types"], nlohmann::json::array({"8UC1", "8UC4", "32FC1"}));
  std::multiset<std::string> cells;  // unit, operation, type
  for (const nlohmann::json& cell : result["cells"])
    cells.insert(cell["unit"].get<std::string>() + " " + cell["operation"].get<std::string>() + " " +
                 cell.value("pixel_type", "8UC1"));
  for (const char* type : {"8UC1", "8UC4", "32FC1"}) {
    for (const char* unit_operation : {"cpu filter2d ", "gpu filter2d ", "gpu upload ", "gpu download "})
      EXPECT_EQ(cells.count(unit_operation + std::string(type)), 2u) << unit_operation << type;  // a picture each
  }
  EXPECT_EQ(cells.count("cpu canny 8UC1"), 2u);
  EXPECT_EQ(cells.count("cpu canny 8UC4"), 2u);
  EXPECT_EQ(cells.count("gpu canny 8UC1"), 2u);
  for (const char* skipped : {"cpu canny 32FC1", "gpu canny 32FC1", "gpu canny 8UC4"})
    EXPECT_EQ(cells.count(skipped), 0u) << skipped;
  const nlohmann::json expected_skips = nlohmann::json::parse(R"([
      {"units": "gpu", "operations": ["canny-8uc4"],
       "reason": "OpenCV's OpenCL Canny takes one or three channels: a device's call would run on the processor"},
      {"units": "cpu and gpu", "operations": ["canny-32fc1"], "reason": "Canny takes 8-bit pictures only"}])");
  EXPECT_EQ(result["skipped"], expected_skips);
  EXPECT_NE(unwrapped(run.err + run.out).find("not measured: canny-32fc1 on cpu and gpu: Canny takes 8-bit"),
            std::string::npos)
      << run.err;
  EXPECT_NE(unwrapped(run.out).find("SKIPPED: canny-8uc4 on gpu: OpenCV's OpenCL Canny"), std::string::npos) << run.out;
  std::ifstream markdown(folder.path() + "/types.md");
  const std::string page((std::istreambuf_iterator<char>(markdown)), std::istreambuf_iterator<char>());
  EXPECT_NE(unwrapped(page).find("SKIPPED: canny-32fc1"), std::string::npos);
  // Every check agrees, the float ones within their own tolerance.
  size_t float_checks = 0;
  for (const nlohmann::json& check : result["cross_checks"]) {
    EXPECT_TRUE(check["agrees"].get<bool>()) << check.dump();
    if (check.value("pixel_type", "8UC1") != "32FC1") continue;
    ++float_checks;
    EXPECT_EQ(check["tolerance"], 0.01);
  }
  EXPECT_EQ(float_checks, 2u);  // filter2d on each picture
  const auto rows = readCsv(folder.path() + "/types.csv");
  const auto column = std::find(rows[0].begin(), rows[0].end(), "pixel_type");
  ASSERT_NE(column, rows[0].end());
  size_t float_rows = 0;
  for (const auto& row : rows) float_rows += row.at(static_cast<size_t>(column - rows[0].begin())) == "32FC1";
  EXPECT_EQ(float_rows, 2u * 4);  // pictures; filter2d on each unit and the two transfers
  // The file reads back with its types, and a label names a type as the report does.
  Outcome shown = sweep({"show", "types.json"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("filter2d-32fc1"), std::string::npos);
}

TEST_F(SweepProgramTest, TheWholeSweepsLimitEndsItsRounds) {
  Outcome run = sweep({"--picture", "small.png", "--units", "cpu", "--rounds", "6", "--min-samples", "2",
                       "--max-samples", "50", "--max-sweep-time", "0.05", "--json", "limited.json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const nlohmann::json& cell : readJson("limited.json")["cells"]) {
    EXPECT_EQ(cell["rounds"].size(), 1u) << cell["operation"];
    EXPECT_EQ(cell["stopped_by"], "time") << cell["operation"];
  }
}

// With five earlier sweeps of its setting on this machine in the store, a sweep's re-run
// intervals take in how far each figure moved between them, and the report says which it did.
TEST_F(SweepProgramTest, ReRunIntervalsTakeInTheEarlierSweepsOfTheStore) {
  const std::vector<std::string> arguments = {
      "--picture",     "small.png", "--units",       "cpu", "--ops",   "canny",   "--rounds", "2",
      "--min-samples", "2",         "--max-samples", "4",   "--store", "runs.db", "--json",   "last.json"};
  for (int number = 1; number <= 6; ++number) {
    const Outcome run = sweep(arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json cell = readJson("last.json")["cells"].at(0);
    const bool with_earlier = number == 6;
    const std::string joined = unwrapped(run.out);
    EXPECT_EQ(cell["earlier_sweeps"], with_earlier ? 5 : 0) << number;
    EXPECT_NE(joined.find(with_earlier ? "take in how far each figure moved between the 5 or more earlier sweeps"
                                       : "cover this sweep's own minutes only"),
              std::string::npos)
        << run.out;
    if (!with_earlier) continue;
    // This sweep's figure and a re-run's each move as far as the earlier sweeps did.
    const double half = std::sqrt(2.0) * cell["between_sweeps_log_half"].get<double>(), median = cell["median_ns"];
    EXPECT_GT(half, 0);
    EXPECT_LE(cell["median_rerun_ns"]["low"].get<double>(), median * std::exp(-half) * (1 + 1e-9)) << cell;
    EXPECT_GE(cell["median_rerun_ns"]["high"].get<double>(), median * std::exp(half) * (1 - 1e-9)) << cell;
  }
}

TEST_F(SweepProgramTest, WrongOptionValuesGetAMessageAndStatusTwo) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--units", "cpu,tpu"},
      {"--ops", "sobel"},
      {"--format", "xml"},
      {"--min-samples", "0"},
      {"--threads", "0"},
      {"--max-time", "-1"},
      {"--min-samples", "9", "--max-samples", "3"},
      {"--no-such-option"},
      {"--max-samples", "many"},
      {"--seed", "-1"},
      {"--seed", "18446744073709551616"},
      {"--seed", "12x"},
      {"--json", ""},
      {"--csv", ""},
      {"--chart", ""},
      {"--round", "1"},
      {"--picture-name", "x"},
      {"--sweep-started-ns", "1"},
      {"compare", "a.json", "b.json", "--threshold", "nan"},
      {"compare", "a.json", "b.json", "--json", ""},
      {"chart", "a.json", "-o", ""},
      // An option of the sweep before a command would do nothing for the command.
      {"--store", "ns.db", "history"},
      {"--json", "out.json", "compare", "a.json", "b.json"},
      // A label is for a stored sweep, and one that can be found again.
      {"--label", "x"},
      {"--store", "s.db", "--label", "5"},
      {"--store", "s.db", "--label", "latest"},
      {"--store", ""},
      // An A/B run needs two variants with names of their own, and a command where an '=' says one.
      {"ab", "--variant", "A"},
      {"ab", "--variant", "A", "--variant", "A"},
      {"ab", "--variant", "A", "--variant", "B="},
      {"ab", "--variant", "A", "--variant", "=cat"},
      {"ab", "--variant", "A", "--variant", "B", "--csv", "out.csv"},
      // A variant that does not speak this build's round protocol is found out before measuring.
      {"ab", "--variant", "A", "--variant", "B=/bin/true", "--json", "out.json"},
      {"ab", "--variant", "A", "--variant", "B=/no/such/filterbench-sweep", "--json", "out.json"},
      // A scan's parameters: only what OpenCV's calls take, and pictures a machine can hold.
      {"--kernel-size", "4", "--json", "out.json"},
      {"--kernel-size", "3,33", "--json", "out.json"},
      {"--kernel-size", "05", "--json", "out.json"},
      {"--canny-aperture", "3,4", "--json", "out.json"},
      {"--canny-l2", "yes", "--json", "out.json"},
      {"--sizes", "8x8", "--json", "out.json"},
      {"--sizes", "640", "--json", "out.json"},
      {"--sizes", "16384x16384", "--json", "out.json"},
      {"--max-sweep-time", "0", "--json", "out.json"},
      // A list's empty item, which CLI11 would drop, is refused like an empty value.
      {"--kernel-size", "3,,5", "--json", "out.json"},
      {"--sizes", "16x16,", "--json", "out.json"},
      {"--canny-l2=off,,on", "--json", "out.json"},
      {"--units", ",cpu", "--json", "out.json"},
      // A scan's parameters of an operation --ops leaves out would scan nothing.
      {"--kernel-size", "7", "--ops", "canny", "--json", "out.json"},
      {"--canny-aperture", "5", "--ops", "filter2d", "--json", "out.json"},
      {"--canny-l2", "on", "--ops", "filter2d", "--json", "out.json"},
      {"--mode", "fast", "--json", "out.json"},
      {"--mode", "latency,,throughput", "--json", "out.json"},
      {"--content", "fast", "--json", "out.json"},
      {"--content", "1", "--json", "out.json"},
      {"--types", "16UC1", "--json", "out.json"},
      {"--types", "3", "--json", "out.json"},
      // Two outputs on standard output would be one stream.
      {"history", "3840x2160", "gpu0", "canny", "--json", "--html", "-"},
      // A label that is not UTF-8 could not be found again as written.
      {"--store", "s.db", "--label", "lab\xff"},
      {"ab", "--variant", "A", "--variant", "B\xff", "--json", "out.json"},
  };
  for (const auto& arguments : wrong) {
    Outcome run = sweep(arguments);
    EXPECT_EQ(run.exit_code, 2) << arguments[0];
    EXPECT_FALSE(run.err.empty()) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
  }
  for (const char* made : {"ns.db", "out.json", "s.db", "out.csv"})
    EXPECT_FALSE(std::ifstream(folder.path() + "/" + made).good()) << made;
  // The allowed values are named.
  EXPECT_NE(sweep({"--kernel-size", "4"}).err.find("the odd sizes 1, 3, 5, ... 31"), std::string::npos);
  EXPECT_NE(sweep({"--canny-l2", "yes"}).err.find("off and on"), std::string::npos);
  EXPECT_NE(sweep({"--types", "16UC1"}).err.find("\"16UC1\" is not one of 8UC1, 8UC3, 8UC4, 32FC1 and 32FC4"),
            std::string::npos);
  // Text for a number is said to be text.
  Outcome text_for_number = sweep({"--threads", "abc"});
  EXPECT_EQ(text_for_number.exit_code, 2);
  EXPECT_NE(text_for_number.err.find("\"abc\" is not a whole number"), std::string::npos) << text_for_number.err;
  // A misspelt option gets the likely one.
  Outcome misspelt = sweep({"--unit", "cpu"});
  EXPECT_EQ(misspelt.exit_code, 2);
  EXPECT_NE(misspelt.err.find("did you mean --units?"), std::string::npos) << misspelt.err;
  // The round's own protocol is not reachable by hand.
  Outcome round = sweep({"--internal-round-process"});
  EXPECT_EQ(round.exit_code, 2);
  EXPECT_NE(round.err.find("started by filterbench-sweep itself"), std::string::npos) << round.err;
  // One file given by three paths is one picture, measured once.
  Outcome once = sweep({"--picture", "small.png", "--picture", "./small.png", "--picture", folder.path() + "/small.png",
                        "--units", "cpu", "--ops", "canny", "--rounds", "1", "--min-samples", "1", "--max-samples", "1",
                        "--json", "-", "--quiet"});
  ASSERT_EQ(once.exit_code, 0) << once.err;
  EXPECT_EQ(nlohmann::json::parse(once.out)["cells"].size(), 1u);
  // A seed of 0 is a seed like any other, kept as given.
  Outcome seeded =
      sweep(quickSweep({"--units", "cpu", "--ops", "canny", "--rounds", "1", "--seed", "0", "--json", "-", "--quiet"}));
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  EXPECT_EQ(nlohmann::json::parse(seeded.out)["settings"]["seed"], 0);

  Outcome help = sweep({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"--picture", "--units", "--device", "--max-time", "--json", "--csv", "--quiet"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST_F(SweepProgramTest, LimitsAndClashingOutputsAreRefusedWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{"--max-time", "nan"}, "--max-time"},
      {{"--max-time", "inf"}, "--max-time"},
      {{"--max-time", "0"}, "--max-time"},
      {{"--max-time", "1e10"}, "--max-time"},
      {{"--json", "o", "--csv", "o"}, "are one file"},
      {{"--csv", "small.png"}, "is the input small.png"},
      {{"--html", "small.png"}, "is the input small.png"},
      {{"--html", "o", "--markdown", "o"}, "are one file"},
      {{"--chart", "x.jpg"}, ".svg or .png"},
      {{"compare", "small.png", "larger.png", "--html", "larger.png"}, "is the input larger.png"},
      {{"show", "a.json", "b.json", "--html", "page.html"}, "one file"},
      {{"history", "--html", "page.html"}, "name one"},
  };
  const std::string picture_before = testing::readFile(folder.path() + "/small.png");
  for (const Case& c : cases) {
    const bool command = c.arguments[0] == "compare" || c.arguments[0] == "show" || c.arguments[0] == "history";
    Outcome run = sweep(command ? c.arguments : quickSweep(c.arguments));
    EXPECT_EQ(run.exit_code, 2) << c.arguments[0] << " " << c.arguments[1] << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_LT(run.err.size(), 400u) << run.err;  // no bound written out in 300 digits
  }
  EXPECT_EQ(testing::readFile(folder.path() + "/small.png"), picture_before);
}

// A name that is not UTF-8 (a file name in ISO-8859-2, say) is recorded with its stray bytes
// written \xNN, in every file and the store, and never aborts the sweep after it measured.
TEST_F(SweepProgramTest, NamesThatAreNotUtf8AreRecordedEscaped) {
  const std::string latin2 = "bad\xe1\xb9.png";
  ASSERT_EQ(std::system(("cp '" + folder.path() + "/small.png' '" + folder.path() + "/" + latin2 + "'").c_str()), 0);
  const std::string csv = "Z\xc3\xa1ti\xc5\xa1\xc3\xad-\xe1\xb9.csv", json = "j\xff.json";
  const Outcome run = sweep({"--picture", latin2, "--units", "cpu", "--ops", "canny", "--rounds", "2", "--max-samples",
                             "3", "--quiet", "--json", json, "--csv", csv, "--store", "ok.db", "--html", "p\xff.html"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson(json);
  EXPECT_EQ(result["pictures"][0]["name"], "bad\\xe1\\xb9.png");
  EXPECT_NE(result["context"]["command_line"].get<std::string>().find("j\\xff.json"), std::string::npos);
  EXPECT_EQ(result["cells"].size(), 1u);
  EXPECT_FALSE(testing::readFile(folder.path() + "/" + csv).empty());
  const Outcome stored = sweep({"history", "--store", "ok.db", "--json"});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(nlohmann::json::parse(stored.out).size(), 1u);
  const Outcome exported = sweep({"export", "@1", "-o", "back.json", "--store", "ok.db"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(readJson("back.json")["pictures"][0]["name"], "bad\\xe1\\xb9.png");
}

// An output onto a FIFO is held open from the check on, as a shell's redirection holds it: one
// nobody reads is refused before anything is measured, one with a reader gets the whole file.
TEST_F(SweepProgramTest, AFifoOutputIsHeldFromTheCheckToTheWrite) {
  const std::string fifo = folder.path() + "/out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> one_cell = {"--picture", "small.png", "--units",       "cpu", "--ops",  "canny",
                                             "--rounds",  "2",         "--max-samples", "3",   "--quiet"};
  for (const char* option : {"--json", "--csv", "--markdown", "--html"}) {
    std::vector<std::string> arguments = one_cell;
    arguments.insert(arguments.end(), {option, "out.fifo"});
    const Outcome refused = sweep(arguments);
    EXPECT_EQ(refused.exit_code, 1) << option << refused.err;
    EXPECT_NE(refused.err.find("nothing reads from it"), std::string::npos) << option << refused.err;
    EXPECT_NE(refused.err.find("Nothing was measured"), std::string::npos) << option << refused.err;
  }
  std::string received;
  std::thread reader([&] { received = testing::readFile(fifo); });
  // The reader opens the FIFO when it can; the sweep's check waits for it no longer than this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> arguments = one_cell;
  arguments.insert(arguments.end(), {"--json", "out.fifo"});
  const Outcome written = sweep(arguments);
  reader.join();
  ASSERT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(nlohmann::json::parse(received)["cells"].size(), 1u);
}

// A store that would be overwritten, or that cannot take the sweep, is refused before anything
// is measured; it stays as it was.
TEST_F(SweepProgramTest, TheStoreIsCheckedBeforeAnythingIsMeasured) {
  ASSERT_EQ(sweep(quickSweep({"--units", "cpu", "--ops", "canny", "--rounds", "1", "--store", "keep.db"})).exit_code,
            0);
  const std::string kept = testing::readFile(folder.path() + "/keep.db");
  std::ofstream(folder.path() + "/empty.db").close();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  std::vector<Case> cases = {
      {{"--store", "keep.db", "--json", "keep.db"}, 2, "is the store keep.db"},
      {{"--store", "keep.db", "--csv", "./keep.db"}, 2, "is the store keep.db"},
      {{"--store", "keep.db", "--markdown", "keep.db"}, 2, "is the store keep.db"},
      {{"--store", "empty.db"}, 2, "empty.db is an empty file"},
  };
  // Root writes whatever the permissions say.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((folder.path() + "/keep.db").c_str(), 0444), 0);
    cases.push_back({{"--store", "keep.db"}, 1, "the file is read-only"});
  }
  for (const Case& c : cases) {
    const Outcome refused = sweep(quickSweep(c.arguments));
    EXPECT_EQ(refused.exit_code, c.status) << refused.err;
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Nothing was measured"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(testing::readFile(folder.path() + "/keep.db"), kept);
}

// The limits a sweep is given alone: the others follow them, and what was asked for is done or
// said; threads beyond what OpenCV's thread library grants are cut, and said so.
TEST_F(SweepProgramTest, LimitsGivenAloneAreKeptAndThreadsAreRecordedAsUsed) {
  const std::vector<std::string> one_cell = {"--picture", "small.png", "--units", "cpu",        "--ops", "canny",
                                             "--quiet",   "--json",    "-",       "--max-time", "none"};
  auto cellOf = [&](std::vector<std::string> more, nlohmann::json* whole = nullptr) {
    std::vector<std::string> arguments = one_cell;
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Outcome run = sweep(arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json result = nlohmann::json::parse(run.out.empty() ? "{}" : run.out);
    if (whole != nullptr) *whole = result;
    return result.contains("cells") ? result["cells"][0] : nlohmann::json();
  };
  EXPECT_EQ(cellOf({"--max-rounds", "1"})["rounds"].size(), 1u);
  EXPECT_EQ(cellOf({"--max-samples", "1"})["n"], 1);
  EXPECT_GE(cellOf({"--min-samples", "40", "--rounds", "3"})["n"].get<int>(), 40);
  nlohmann::json threads;
  std::vector<std::string> arguments = one_cell;
  arguments.insert(arguments.end(), {"--rounds", "1", "--threads", "4096"});
  const Outcome cut = sweep(arguments);
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  threads = nlohmann::json::parse(cut.out);
  EXPECT_EQ(threads["settings"]["threads"], 4096);
  EXPECT_LE(threads["context"]["threads"].get<int>(), threads["context"]["cores"].get<int>());
  EXPECT_NE(cut.err.find("--threads 4096"), std::string::npos) << cut.err;
  EXPECT_EQ(cut.err.find("TBB Warning"), std::string::npos) << cut.err;
}

// A picture that changes or breaks between rounds is not measured as if it were the one the
// sweep read: its cells fail, their earlier rounds kept, and the sweep says why.
class PictureChangedTest : public SweepProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PictureChangedTest, FailsItsCellsAndKeepsTheirEarlierRounds) {
  const std::string picture = folder.path() + "/wide.png";
  cv::imwrite(picture, testing::samplePicture(cv::Size(1600, 1200), 1, 3));
  std::string replacement;
  if (std::string(GetParam()) == "other pixels") {
    cv::imwrite(folder.path() + "/other.png", testing::samplePicture(cv::Size(64, 48), 1, 9));
    replacement = testing::readFile(folder.path() + "/other.png");
  } else {
    replacement = testing::readFile(picture);
    for (size_t i = replacement.size() / 2; i < replacement.size() / 2 + 2000; ++i) replacement[i] ^= 0x5a;
  }
  testing::Launch launch;
  launch.arguments = {"--picture",  "wide.png", "--units",       "cpu",         "--ops",         "canny",
                      "--rounds",   "4",        "--min-samples", "400",         "--max-samples", "400",
                      "--max-time", "none",     "--json",        "changed.json"};
  TerminalSession session(binary, folder.path(), {}, launch);
  ASSERT_TRUE(session.waitFor("round 1/4")) << session.output();
  std::ofstream(picture + ".new", std::ios::binary) << replacement;
  ASSERT_EQ(rename((picture + ".new").c_str(), picture.c_str()), 0);
  EXPECT_EQ(session.waitExit(), 1) << session.output();
  const std::string& said = session.output();
  EXPECT_NE(said.find(std::string(GetParam()) == "other pixels" ? "changed since the sweep read it" : "libpng"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("their earlier rounds are kept"), std::string::npos) << said;
  EXPECT_EQ(said.find("Nothing was measured"), std::string::npos) << said;
  EXPECT_EQ(testing::occurrences(said, "libpng"), std::string(GetParam()) == "other pixels" ? 0 : 2) << said;
  const nlohmann::json result = readJson("changed.json");
  ASSERT_EQ(result["cells"].size(), 1u);
  const nlohmann::json& cell = result["cells"][0];
  EXPECT_EQ(cell["size"], "1600x1200");
  EXPECT_GE(cell["rounds"].size(), 1u);
  EXPECT_LT(cell["rounds"].size(), 4u);
  EXPECT_EQ(cell["stopped_by"], "failed");
  ASSERT_EQ(result["failures"].size(), 1u);
  EXPECT_EQ(result["failures"][0]["picture"], "wide.png");
}

INSTANTIATE_TEST_SUITE_P(Replacements, PictureChangedTest, ::testing::Values("other pixels", "broken"));

// Writes `bytes` into the FIFO once a reader opens it; gives up after a minute, so that a
// program that never opens it fails the test rather than hanging it.
void feedFifo(const std::string& fifo, const std::string& bytes) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a reader that leaves early is an error here, not a death
  int fd = -1;
  for (int tries = 0; tries < 6000 && fd < 0; ++tries) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, 0);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  close(fd);
}

TEST_F(SweepProgramTest, APictureFromAFifoIsReadWholeAndAFifoNobodyWritesIsGivenUp) {
  const std::string fifo = folder.path() + "/picture.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = testing::readFile(folder.path() + "/small.png");
  std::thread writer([&] { feedFifo(fifo, bytes); });
  Outcome run = sweep({"--picture", "picture.fifo", "--units", "cpu", "--ops", "canny", "--min-samples", "2",
                       "--max-samples", "2", "--rounds", "2", "--json", "-", "--quiet"});
  writer.join();
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);  // the table went to standard error
  ASSERT_EQ(result["cells"].size(), 1u);
  EXPECT_EQ(result["cells"][0]["picture"], "picture.fifo");
  EXPECT_EQ(result["cells"][0]["size"], "64x48");
  EXPECT_NE(run.err.find("Cells"), std::string::npos);

  Outcome nobody = sweep({"--picture", "picture.fifo", "--units", "cpu"});
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_NE(nobody.err.find("nothing was written to it"), std::string::npos) << nobody.err;
}

// A cell's time is a total over its rounds, first calls and warm-ups included: no round starts
// that could not take a sample within what is left, and no sample starts that would end past it.
TEST_F(SweepProgramTest, TheTimeLimitIsKeptAsWallTimeOverTheRounds) {
  cv::imwrite(folder.path() + "/wide.png", testing::samplePicture(cv::Size(1600, 1200), 1, 3));
  Outcome run = sweep({"--picture", "wide.png", "--units", "cpu", "--ops", "canny", "--min-samples", "1",
                       "--max-samples", "100000", "--max-time", "0.6", "--rounds", "40", "--json", "capped.json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json cell = readJson("capped.json")["cells"][0];
  double used_s = 0;
  for (const nlohmann::json& round : cell["rounds"]) {
    used_s +=
        (round["first_ns"].get<double>() + round["warmup_ns"].get<double>() + round["sampled_ns"].get<double>()) / 1e9;
  }
  const double round_s = used_s / static_cast<double>(cell["rounds"].size());
  EXPECT_EQ(cell["stopped_by"], "time");
  EXPECT_LT(cell["rounds"].size(), 40u);
  EXPECT_LE(used_s, 0.6 + 0.5 * round_s) << "rounds of " << round_s << " s";
  EXPECT_GE(used_s, 0.6 - 3 * round_s) << "rounds of " << round_s << " s";
}

// A call far shorter than the scheduler's tick is timed in runs of calls, each sample their time
// scaled to a block of five; a call that lasts long enough is timed alone. The first call of a
// round is one call, not a block.
TEST_F(SweepProgramTest, ShortCallsAreTimedInRunsLongOnesAlone) {
  cv::imwrite(folder.path() + "/tiny.png", testing::samplePicture(cv::Size(16, 16), 1, 5));
  cv::imwrite(folder.path() + "/wide.png", testing::samplePicture(cv::Size(3000, 2400), 1, 3));
  Outcome run =
      sweep({"--picture", "tiny.png", "--picture", "wide.png", "--units", "cpu", "--ops", "canny", "--rounds", "1",
             "--min-samples", "3", "--max-samples", "3", "--max-time", "none", "--json", "-", "--quiet"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const nlohmann::json& cell : nlohmann::json::parse(run.out)["cells"]) {
    const nlohmann::json& round = cell["rounds"][0];
    const double block_ns = cell["median_ns"].get<double>();
    const int together = round["calls_per_sample"].get<int>();
    const double first_call_ns = round["samples_ns"][0].get<double>() / 5;
    EXPECT_NEAR(together, std::max(1.0, std::ceil(10e6 / first_call_ns)), 1.0) << cell["picture"];
    if (cell["picture"] == "tiny.png") {
      EXPECT_GT(together, 10);
    } else {
      EXPECT_EQ(together, 1);
      EXPECT_LT(round["first_ns"].get<double>(), 4 * block_ns / 5);  // one call, not a block of five
    }
    // Every timed call is counted, and the samples add up to the time the calls took.
    const int samples = static_cast<int>(round["samples_ns"].size());
    EXPECT_GE(round["calls_timed"].get<int>(), std::max(samples, (samples - 1) * together));
    EXPECT_NEAR(block_ns / 5 * round["calls_timed"].get<double>(), round["sampled_ns"].get<double>(),
                0.5 * round["sampled_ns"].get<double>())
        << cell["picture"];
  }
}

TEST_F(SweepProgramTest, VersionAndHelpFitAUsersTerminal) {
  Outcome version = sweep({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("filterbench-sweep ") + FILTERBENCH_VERSION + "\n");
  Outcome help = sweep({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  for (const char* subcommand : {"", "compare", "chart", "show", "history", "import", "export"}) {
    Outcome shown = sweep(*subcommand == '\0' ? std::vector<std::string>{"--help"}
                                              : std::vector<std::string>{subcommand, "--help"});
    EXPECT_EQ(shown.exit_code, 0) << subcommand;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << subcommand << ": " << line;
    // Each its own examples, not the sweep's.
    if (*subcommand != '\0') {
      EXPECT_EQ(shown.out.find("one picture on the processor"), std::string::npos) << subcommand;
    }
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"},
        std::vector<std::string>{"compare", "--help"}}) {
    Outcome lost = testing::runPiped(binary, folder.path(), "", {}, arguments, testing::Output::full_device);
    EXPECT_EQ(lost.exit_code, 1) << arguments[0];
    EXPECT_NE(lost.err.find("cannot write to standard output"), std::string::npos) << lost.err;
  }
}

TEST_F(SweepProgramTest, OutputsAndPicturesAreCheckedBeforeAnythingIsMeasured) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--json", "no/such/folder/out.json"}, "no/such/folder/out.json"},
      {{"--csv", "."}, "."},
      {{"--picture", "missing.png"}, "missing.png"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = quickSweep(c.arguments);
    Outcome run = sweep(arguments);
    EXPECT_EQ(run.exit_code, 1) << c.named;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Nothing was measured"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.named;
  }
}

TEST_F(SweepProgramTest, WithoutAnOpenClDeviceOnlyTheProcessorCanBeSwept) {
  const std::vector<Environment> no_device = {
      {{"OPENCV_OPENCL_DEVICE", "disabled"}},
      {{"OPENCV_OPENCL_DEVICE", ""}, {"OPENCV_OPENCL_RUNTIME", "/nonexistent/libOpenCL.so.1"}},
  };
  for (const Environment& environment : no_device) {
    Outcome run = sweep(quickSweep(), environment);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("no usable OpenCL device"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--units cpu"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");

    Outcome cpu = sweep(quickSweep({"--units", "cpu", "--json", "cpu.json"}), environment);
    EXPECT_EQ(cpu.exit_code, 0) << cpu.err;
    EXPECT_EQ(readJson("cpu.json")["cells"].size(), 4u);
  }
}

TEST_F(SweepProgramTest, ACellThatCannotRunIsNamedAndWhatWasMeasuredIsKept) {
  cv::imwrite(folder.path() + "/huge.png", cv::Mat(4000, 6000, CV_8UC1, cv::Scalar(90)));
  // What OpenCL holds once started grows with the machine's cores (its threads' stacks and heaps),
  // so the address-space limit is raised in steps until the small picture's cells can run; the
  // 24 MB picture needs about 300 MB more than that.
  Outcome run;
  for (std::uint64_t megabytes = 800; megabytes <= 8000; megabytes += 100) {
    run = testing::runPiped("/usr/bin/prlimit", folder.path(), "", {},
                            {"--as=" + std::to_string(megabytes << 20), binary, "--picture", "small.png", "--picture",
                             "huge.png", "--units", "gpu", "--min-samples", "3", "--max-samples", "3", "--rounds", "1",
                             "--quiet", "--json", "out.json"});
    const bool too_tight = run.err.find("less than OpenCL runtimes may need") != std::string::npos ||
                           run.err.find("small.png (64x48), gpu0: failed") != std::string::npos;
    if (!too_tight) break;
  }
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("huge.png (6000x4000), gpu0: failed: out of memory foreseen"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("FAILED: huge.png"), std::string::npos) << run.out;
  const nlohmann::json result = readJson("out.json");
  EXPECT_EQ(result["cells"].size(), 4u);  // the small picture's cells
  ASSERT_EQ(result["failures"].size(), 1u);
  EXPECT_EQ(result["failures"][0]["picture"], "huge.png");
}

TEST_F(SweepProgramTest, AChartThatCannotBeDrawnIsRefusedBeforeMeasuring) {
  Outcome run =
      sweep(quickSweep({"--units", "cpu", "--json", "out.json", "--chart", "out.svg"}), {{"PATH", "/nonexistent"}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("gnuplot-nox"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Nothing was measured"), std::string::npos) << run.err;
  EXPECT_FALSE(std::ifstream(folder.path() + "/out.json").good());
}

TEST_F(SweepProgramTest, ATableThatCannotBeWrittenIsAFailureButTheFilesAreKept) {
  Outcome full = testing::runPiped(binary, folder.path(), "", {}, quickSweep({"--units", "cpu", "--json", "full.json"}),
                                   testing::Output::full_device);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_NE(full.err.find("cannot write the table"), std::string::npos) << full.err;
  EXPECT_EQ(readJson("full.json")["cells"].size(), 4u);
  Outcome closed =
      testing::runPiped(binary, folder.path(), "", {}, quickSweep({"--units", "cpu"}), testing::Output::closed);
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_NE(closed.err.find("standard output is closed"), std::string::npos) << closed.err;
}

TEST_F(SweepProgramTest, EveryDeviceGetsItsOwnCells) {
  Outcome run = sweep(quickSweep({"--device", "all", "--units", "gpu", "--ops", "canny", "--json", "all.json"}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = readJson("all.json");
  const size_t devices = result["context"]["devices"].size();
  ASSERT_GE(devices, 1u);
  EXPECT_EQ(result["cells"].size(), 2 * 3 * devices);  // canny, upload, download on both pictures
  for (size_t d = 0; d < devices; ++d) {
    const std::string label = "gpu" + std::to_string(d);
    EXPECT_EQ(result["context"]["devices"][d]["label"], label);
    EXPECT_NE(run.out.find(label + "  canny"), std::string::npos) << run.out;
  }
}

TEST_F(SweepProgramTest, ListsTheOpenClDevices) {
  Outcome run = sweep({"--list-devices"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Portable Computing Language"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("global memory"), std::string::npos) << run.out;
}

// The progress line is rewritten in place, so it must never wrap on a narrow terminal.
TEST_F(SweepProgramTest, TheProgressLineFitsTheTerminal) {
  testing::Launch launch;
  launch.arguments = quickSweep({"--units", "cpu", "--rounds", "2"});
  launch.columns = 50;
  TerminalSession session(binary, folder.path(), {}, launch);
  ASSERT_EQ(session.waitExit(), 0) << session.output();
  int progress_lines = 0;
  std::istringstream rewritten(session.output());
  for (std::string line; std::getline(rewritten, line, '\r');) {
    line = line.substr(0, line.find("\x1b[K"));
    if (line.find("done]") == std::string::npos) continue;
    ++progress_lines;
    EXPECT_LT(line.size(), 50u) << line;
  }
  EXPECT_GT(progress_lines, 0) << session.output();
}

struct StopCase {
  int signal_number;
  int exit_code;
};

class SweepStopTest : public SweepProgramTest, public ::testing::WithParamInterface<StopCase> {};

// The stop comes after the device's first cell, when OpenCL has started and built its
// kernels: the sweep must still own the signal. The cells are long enough not to end first.
// The stop comes in the second round, whose process is not the one the signal reaches. A
// sample lasts at least 10 ms, so a cell's 200 samples a round take two seconds or more.
TEST_P(SweepStopTest, EndsAfterTheCurrentBlockAndKeepsTheCompletedCells) {
  const std::vector<std::string> arguments = {
      "--picture",  "small.png",   "--picture",     "larger.png", "--units",       "gpu",
      "--ops",      "filter2d",    "--min-samples", "400",        "--max-samples", "400",
      "--max-time", "none",        "--rounds",      "2",          "--json",        "stopped.json",
      "--csv",      "stopped.csv", "--store",       "stopped.db", "--label",       "stopped"};
  testing::Launch launch;
  launch.arguments = arguments;
  TerminalSession session(binary, folder.path(), {}, launch);
  ASSERT_TRUE(session.waitFor("round 2/2 [1/6 done]")) << session.output();
  session.sendSignal(GetParam().signal_number);
  EXPECT_EQ(session.waitExit(), GetParam().exit_code) << session.output();
  EXPECT_NE(session.output().find("INCOMPLETE"), std::string::npos) << session.output();
  const nlohmann::json result = readJson("stopped.json");
  EXPECT_FALSE(result["complete"].get<bool>());
  ASSERT_EQ(result["cells"].size(), 6u);  // all measured in the first round
  for (const nlohmann::json& cell : result["cells"]) EXPECT_EQ(cell["stopped_by"], "stop") << cell["picture"];
  size_t in_second_round = 0;
  for (const nlohmann::json& cell : result["cells"]) in_second_round += cell["rounds"].size() - 1;
  EXPECT_GE(in_second_round, 1u);
  EXPECT_LT(in_second_round, 6u);
  const auto rows = readCsv(folder.path() + "/stopped.csv");
  ASSERT_EQ(rows.size(), result["cells"].size() + result["controls"].size() + 1);
  const auto complete = std::find(rows[0].begin(), rows[0].end(), "sweep_complete");
  ASSERT_NE(complete, rows[0].end());
  EXPECT_EQ(rows[1][static_cast<size_t>(complete - rows[0].begin())], "false");
  // Stored too, marked incomplete.
  const Outcome stored = sweep({"history", "--store", "stopped.db", "--json"});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  const nlohmann::json sweeps = nlohmann::json::parse(stored.out);
  ASSERT_EQ(sweeps.size(), 1u);
  EXPECT_EQ(sweeps[0]["label"], "stopped");
  EXPECT_FALSE(sweeps[0]["complete"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Signals, SweepStopTest,
                         ::testing::Values(StopCase{SIGINT, 130}, StopCase{SIGTERM, 143}, StopCase{SIGHUP, 129},
                                           StopCase{SIGQUIT, 131}));

// A stop before any cell is complete: the previous sweep's files stay as they were, and the
// streamed picture's copy for the rounds is removed, whichever stop signal came.
TEST_P(SweepStopTest, AStopBeforeAnyCellLeavesEarlierFilesAndNoCopyBehind) {
  const std::string fifo = folder.path() + "/picture.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = testing::readFile(folder.path() + "/larger.png");
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
  const std::string temporary = folder.path() + "/tmp";
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  for (const char* name : {"/previous.json", "/previous.csv"})
    std::ofstream(folder.path() + name) << "previous results";
  testing::Launch launch;
  launch.arguments = {"--picture", "picture.fifo",  "--units", "cpu",         "--ops", "canny",    "--min-samples",
                      "100000",    "--max-samples", "100000",  "--max-time",  "none",  "--rounds", "1",
                      "--json",    "previous.json", "--csv",   "previous.csv"};
  TerminalSession session(binary, folder.path(), {{"TMPDIR", temporary}}, launch);
  const bool started = session.waitFor("[0/1 done] 160x120 picture.fifo cpu canny");
  writer.join();
  ASSERT_TRUE(started) << session.output();
  session.sendSignal(GetParam().signal_number);
  EXPECT_EQ(session.waitExit(), GetParam().exit_code) << session.output();
  EXPECT_NE(session.output().find("no file was written"), std::string::npos) << session.output();
  EXPECT_EQ(testing::readFile(folder.path() + "/previous.json"), "previous results");
  EXPECT_EQ(testing::readFile(folder.path() + "/previous.csv"), "previous results");
  EXPECT_EQ(rmdir(temporary.c_str()), 0) << "the picture's copy was left in " << temporary;
}

}  // namespace
}  // namespace filterbench
