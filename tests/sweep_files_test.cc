// The sweep's file commands on crafted results: chart and compare through the real binary.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "sweep/output/output_file.h"
#include "sweep/output/report_comparison.h"
#include "sweep/output/report_json.h"
#include "sweep/results/results.h"
#include "sweep/results/statistics.h"
#include "sweep/store/store.h"
#include "tests/pictures.h"
#include "tests/postgresql_server.h"
#include "tests/process.h"

namespace filterbench {
namespace {

using sweep::Cell;
using sweep::SweepResult;
using testing::Outcome;
using testing::unwrapped;

const std::string binary = FILTERBENCH_SWEEP_BINARY;

// A cell of three rounds whose medians differ by a few percent, as rounds on a quiet machine do.
Cell makeCell(const std::string& picture, double megapixels, const std::string& device, const std::string& operation,
              std::int64_t centre, double scale = 1) {
  Cell cell;
  cell.picture = picture;
  cell.size = picture;
  cell.megapixels = megapixels;
  cell.unit = device.empty() ? "cpu" : "gpu";
  cell.device = device;
  cell.operation = operation;
  cell.calls_per_block = sweep::isTransfer(operation) ? 1 : 5;
  int number = 1;
  for (double shift : {1.0, 1.02, 0.99}) {
    sweep::CellRound round;
    round.round = number++;
    round.first_ns = centre * 3;
    for (int i = -5; i <= 5; ++i) {
      round.samples_ns.push_back(static_cast<std::int64_t>(scale * shift * (centre + i * centre / 100)));
    }
    cell.rounds.push_back(round);
  }
  cell.finish(0.02);
  return cell;
}

// A sweep of two picture sizes; the device's canny takes `gpu_canny` on the larger one, and
// every other cell `scale` times its usual time.
SweepResult craftedSweep(std::int64_t gpu_canny, bool with_small_picture = true, double scale = 1) {
  SweepResult result;
  result.settings.rounds = 3;
  result.context.processor = "Test Processor";
  result.context.date = "2026-12-14T10:00:00+0000";
  sweep::Device device;
  device.label = "gpu0";
  device.name = "Test Device's \"GPU\"";
  device.kind = "GPU";
  result.context.devices = {device};
  for (const auto& picture : std::vector<std::pair<std::string, double>>{{"100x100", 0.01}, {"4000x4000", 16}}) {
    if (picture.first == "100x100" && !with_small_picture) continue;
    const std::int64_t pixels = static_cast<std::int64_t>(picture.second * 1e6);
    const int side = picture.first == "100x100" ? 100 : 4000;
    result.pictures.push_back({picture.first, picture.first, side, side, ""});
    result.cells.push_back(makeCell(picture.first, picture.second, "", "canny", pixels * 10, scale));
    if (picture.first == "100x100") {
      result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "canny", pixels * 40, scale));
    } else {
      result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "canny", gpu_canny));
    }
    result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "upload", pixels, scale));
    result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "download", pixels, scale));
  }
  sweep::deriveComparisons(result);
  return result;
}

// The sweep with a control for each unit, its every round `scale` times the usual.
SweepResult withControls(SweepResult result, double scale) {
  for (const std::string device : {"", "gpu0"}) {
    Cell control = makeCell("control", 0.26, device, "control", 10'000'000, scale);
    control.calls_per_block = 1;
    result.controls.push_back(control);
  }
  return result;
}

// The sweep with its transfers `scale` times their usual time.
SweepResult withTransfers(SweepResult result, double scale) {
  for (Cell& cell : result.cells) {
    if (sweep::isTransfer(cell.operation)) {
      cell = makeCell(cell.picture, cell.megapixels, cell.device, cell.operation,
                      static_cast<std::int64_t>(cell.megapixels * 1e6), scale);
    }
  }
  sweep::deriveComparisons(result);
  return result;
}

// The sweep with the device's copy control, its every round `scale` times the usual.
SweepResult withCopyControl(SweepResult result, double scale) {
  Cell control = makeCell("control", 0.26, "gpu0", sweep::copy_control, 500'000, scale);
  control.calls_per_block = 1;
  result.controls.push_back(control);
  return result;
}

// A sweep's file of the first format, before rounds: one cell of seven blocks.
nlohmann::ordered_json formatOneSweep() {
  return nlohmann::ordered_json::parse(R"({"format": "filterbench-sweep", "format_version": 1,
    "complete": true, "stopped_by": "",
    "context": {"date": "2026-01-01", "host": "h", "processor": "Old Processor", "cores": 2, "opencv_version": "4.6.0",
                "parallel_framework": "tbb", "threads": 2, "simd": "", "devices": [], "command_line": "x",
                "program_version": "0.2.0"},
    "settings": {"units": ["cpu"], "operations": ["canny"], "min_samples": 5, "max_samples": 29, "max_time_s": 10},
    "pictures": [{"name": "100x100", "path": "p", "width": 100, "height": 100}],
    "cells": [{"picture": "100x100", "size": "100x100", "megapixels": 0.01, "unit": "cpu", "device": "",
               "operation": "canny", "calls_per_block": 5, "first_ns": 300,
               "samples_ns": [100, 101, 99, 100, 102, 98, 100], "summary": {}, "median_ci_within_2pct": true}],
    "speedups": [], "break_even": [], "cross_checks": [], "failures": []})");
}

class SweepFilesTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    std::ofstream(folder.path() + "/" + name) << content;
    return name;
  }
  std::string write(const std::string& name, const SweepResult& result) {
    return write(name, sweep::toJson(result).dump());
  }
  Outcome run(const std::vector<std::string>& arguments, const testing::Environment& environment = {}) {
    return testing::runPiped(binary, folder.path(), "", environment, arguments);
  }
  std::string read(const std::string& name) {
    std::ifstream file(folder.path() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  testing::TemporaryFolder folder;
};

TEST_F(SweepFilesTest, ChartsAreDrawnAsSvgAndPng) {
  // The device wins on the larger picture only: the speed-up crosses 1.
  const std::string results = write("results.json", craftedSweep(16'000'000 * 10 / 4));
  Outcome svg = run({"chart", results, "-o", "chart.svg"});
  EXPECT_EQ(svg.exit_code, 0) << svg.err;
  const std::string drawn = read("chart.svg");
  EXPECT_NE(drawn.find("<svg"), std::string::npos);
  EXPECT_NE(drawn.find("</svg>"), std::string::npos);
  EXPECT_NE(drawn.find("break-even 1x"), std::string::npos);
  EXPECT_NE(drawn.find("crosses 1x"), std::string::npos);
  EXPECT_NE(drawn.find("Test Processor"), std::string::npos);

  Outcome png = run({"chart", results, "-o", "chart.png"});
  EXPECT_EQ(png.exit_code, 0) << png.err;
  EXPECT_EQ(read("chart.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(SweepFilesTest, WithoutGnuplotTheMessageNamesThePackage) {
  const std::string results = write("results.json", craftedSweep(1000));
  Outcome run_without = run({"chart", results, "-o", "chart.svg"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(run_without.exit_code, 1);
  EXPECT_NE(run_without.err.find("gnuplot-nox"), std::string::npos) << run_without.err;
  EXPECT_EQ(read("chart.svg"), "");
}

TEST_F(SweepFilesTest, FilesThatAreNoSweepAreNamedAndRefused) {
  SweepResult other_version = craftedSweep(1000);
  nlohmann::ordered_json document = sweep::toJson(other_version);
  document["format_version"] = 99;
  const std::vector<std::string> not_sweeps = {
      write("broken.json", "{\"format\": \"filterbench-sweep\", "),
      write("other.json", "{\"format\": \"something else\"}"),
      write("version.json", document.dump()),
      write("missing-cells.json", "{\"format\": \"filterbench-sweep\", \"format_version\": 1}"),
      "no-such-file.json",
  };
  const std::string good = write("good.json", craftedSweep(1000));
  for (const std::string& bad : not_sweeps) {
    Outcome compared = run({"compare", good, bad});
    EXPECT_EQ(compared.exit_code, 2) << bad;
    EXPECT_NE(compared.err.find(bad), std::string::npos) << compared.err;
    Outcome charted = run({"chart", bad, "-o", "chart.svg"});
    EXPECT_EQ(charted.exit_code, 2) << bad;
  }
}

TEST_F(SweepFilesTest, ComparisonSaysWhatIsFasterAndWhatIsNoise) {
  // B: the device's canny on the larger picture twice as slow, all else drawn from the same
  // samples; the small picture only in A.
  const std::string a = write("a.json", craftedSweep(16'000'000));
  const std::string b = write("b.json", craftedSweep(32'000'000, false));
  Outcome compared = run({"compare", a, b, "--json", "comparison.json"});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  const nlohmann::json result = nlohmann::json::parse(read("comparison.json"));
  ASSERT_EQ(result["cells"].size(), 4u);
  for (const nlohmann::json& cell : result["cells"]) {
    const bool changed = cell["device"] == "gpu0" && cell["operation"] == "canny";
    const nlohmann::json& versus = cell["versus_first"][0];
    EXPECT_EQ(versus["verdict"], changed ? "slower" : "same") << cell;
    EXPECT_DOUBLE_EQ(versus["ratio"].get<double>(), changed ? 2.0 : 1.0);
    EXPECT_EQ(versus["p"].get<double>() < 0.05, changed);
  }
  EXPECT_EQ(result["only_in_some"].size(), 4u);
  EXPECT_NE(compared.out.find("100x100 cpu canny: only in A"), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("slower"), std::string::npos);
  EXPECT_NE(compared.out.find("Test Processor"), std::string::npos);

  Outcome markdown = run({"compare", a, b, "--format", "markdown"});
  EXPECT_EQ(markdown.exit_code, 0);
  EXPECT_NE(markdown.out.find("| 4000x4000 "), std::string::npos) << markdown.out;
}

TEST_F(SweepFilesTest, VerdictsNeedAnIntervalWhollyBeyondTheThreshold) {
  struct Case {
    const char* name;
    double scale;  // of every cell of B but the device's canny on the larger picture
    std::int64_t gpu_canny;
    const char* verdict_of_scaled;
    const char* verdict_of_canny;
    int fail_on_slower_status;
  };
  const Case cases[] = {
      {"rounds shifted within noise", 1.03, 16'000'000, "undecided", "same", 0},
      {"the device's canny twice as slow", 1.0, 32'000'000, "same", "slower", 4},
      {"everything twice as fast", 0.5, 8'000'000, "faster", "faster", 0},
  };
  const std::string a = write("a.json", craftedSweep(16'000'000));
  for (const Case& c : cases) {
    const std::string b = write("b.json", craftedSweep(c.gpu_canny, true, c.scale));
    Outcome compared = run({"compare", a, b, "--json", "comparison.json"});
    ASSERT_EQ(compared.exit_code, 0) << c.name << compared.err;
    const nlohmann::json result = nlohmann::json::parse(read("comparison.json"));
    for (const nlohmann::json& cell : result["cells"]) {
      const bool canny = cell["device"] == "gpu0" && cell["operation"] == "canny" && cell["picture"] == "4000x4000";
      const nlohmann::json& versus = cell["versus_first"][0];
      EXPECT_EQ(versus["verdict"], canny ? c.verdict_of_canny : c.verdict_of_scaled) << c.name << cell;
      EXPECT_LE(versus["ci"]["low"].get<double>(), versus["ratio"].get<double>());
      EXPECT_GE(versus["ci"]["high"].get<double>(), versus["ratio"].get<double>());
      EXPECT_TRUE(versus["ci_over_rounds"].get<bool>());
    }
    EXPECT_EQ(run({"compare", a, b, "--fail-on-slower"}).exit_code, c.fail_on_slower_status) << c.name;
  }
}

// Two sweeps of one machine at different times: where the store gave the cells how far their
// figures moved between earlier sweeps, a change within that move is not called; where it did
// not, the comparison says what its verdicts cannot have seen. Other machines' sweeps differ by
// the machine, which is the answer there.
TEST_F(SweepFilesTest, VerdictsBetweenSweepsOfOneMachineTakeInHowFarItMoves) {
  auto withMoves = [](SweepResult result, double log_half, const std::string& host) {
    result.context.host = host;
    for (sweep::Cell& cell : result.cells) {
      cell.earlier_sweeps = log_half > 0 ? sweep::min_earlier_sweeps : 0;
      cell.between_sweeps_log_half = log_half;
      cell.finish(result.settings.targetFraction());
    }
    sweep::deriveComparisons(result);
    return result;
  };
  struct Case {
    const char* name;
    double log_half;  // of every cell of both files; 0: no earlier sweeps in the store
    const char* other_host;
    const char* verdict;  // of the device's canny, 1.4 times as slow in B
    const char* note;     // in the comparison's notes, or "" for none
  };
  const Case cases[] = {
      {"one machine, no earlier sweeps", 0, "vm", "slower", "filterbench-sweep ab"},
      {"one machine, earlier sweeps 3% apart", std::log(1.03), "vm", "slower", "earlier sweeps of its setting"},
      {"one machine, earlier sweeps 50% apart", std::log(1.5), "vm", "undecided", "earlier sweeps of its setting"},
      {"two machines", 0, "other", "slower", ""},
  };
  for (const Case& c : cases) {
    const std::string a = write("a.json", withMoves(craftedSweep(16'000'000), c.log_half, "vm"));
    const std::string b = write("b.json", withMoves(craftedSweep(22'400'000), c.log_half, c.other_host));
    Outcome compared = run({"compare", a, b, "--json", "comparison.json"});
    ASSERT_EQ(compared.exit_code, 0) << c.name << compared.err;
    const nlohmann::json result = nlohmann::json::parse(read("comparison.json"));
    for (const nlohmann::json& cell : result["cells"]) {
      if (cell["device"] == "gpu0" && cell["operation"] == "canny" && cell["picture"] == "4000x4000") {
        EXPECT_EQ(cell["versus_first"][0]["verdict"], c.verdict) << c.name << cell;
      }
    }
    const std::string notes = result["notes"].dump();
    if (*c.note != '\0')
      EXPECT_NE(notes.find(c.note), std::string::npos) << c.name << notes;
    else
      EXPECT_EQ(notes.find("sweeps of one machine"), std::string::npos) << c.name << notes;
  }
}

// Where a woken thread took far longer to run in one sweep of a machine than in the other, the
// comparison says the processors' idle state moved, with both figures; not where they are close,
// unknown, or of two machines.
TEST_F(SweepFilesTest, AMoveOfTheProcessorsIdleStateIsSaid) {
  struct Case {
    const char* name;
    std::int64_t a_before, a_after, b_before, b_after;
    const char* other_host;
    bool said;
  };
  const Case cases[] = {
      {"idle, then busy", 19'000, 19'400, 13'000, 12'800, "vm", true},
      {"busy, then idle, one reading", 12'900, -1, 18'800, 19'000, "vm", true},
      {"both idle", 19'000, 18'600, 19'300, 18'900, "vm", false},
      {"B unknown, an older file", 19'000, 19'400, -1, -1, "vm", false},
      {"two machines", 19'000, 19'400, 13'000, 12'800, "other", false},
  };
  for (const Case& c : cases) {
    SweepResult a = craftedSweep(16'000'000), b = craftedSweep(16'000'000);
    a.context.host = "vm";
    b.context.host = c.other_host;
    a.context.wake_before_ns = c.a_before;
    a.context.wake_after_ns = c.a_after;
    b.context.wake_before_ns = c.b_before;
    b.context.wake_after_ns = c.b_after;
    const Outcome compared = run({"compare", write("a.json", a), write("b.json", b), "--json", "c.json"});
    ASSERT_EQ(compared.exit_code, 0) << c.name << compared.err;
    const std::string notes = nlohmann::json::parse(read("c.json"))["notes"].dump();
    EXPECT_EQ(notes.find("idle state moved") != std::string::npos, c.said) << c.name << notes;
    if (std::string(c.name) == "idle, then busy") {
      EXPECT_NE(notes.find("ran after 19.2 us in A and 12.9 us in B"), std::string::npos) << notes;
    }
  }
}

// Where cells are undecided only because the two sweeps' goals let their intervals combine wider
// than the band of `same`, the comparison says so and which goal would leave room for it; not
// where the goals fit the threshold, nor where the intervals fit the band.
TEST_F(SweepFilesTest, IntervalsTooWideForSameBecauseOfTheGoalsAreSaid) {
  struct Case {
    const char* name;
    double goal_percent;  // of both sweeps
    const char* threshold_percent;
    bool widened_by_the_store;  // the cells' intervals take in earlier sweeps' moves
    const char* said;           // in the notes, or "" for no such note
  };
  const Case cases[] = {
      {"the default goal", 5, "5", false,
       "goal was +-5% (--precision), and two such intervals combine to about +-7.07%"},
      {"a goal that fits", 3.5, "5", false, ""},
      {"a wider threshold", 5, "10", false, ""},
      {"intervals widened by the store", 5, "5", true, ""},
  };
  for (const Case& c : cases) {
    SweepResult a = craftedSweep(16'000'000), b = craftedSweep(16'000'000);
    // B's rounds spread wider than A's, about the same centre: intervals of about +-7%.
    for (sweep::Cell& cell : b.cells) {
      const double shifts[] = {1.0, 1.05, 0.96};
      for (size_t r = 0; r < cell.rounds.size(); ++r) {
        for (std::int64_t& sample : cell.rounds[r].samples_ns)
          sample = static_cast<std::int64_t>(static_cast<double>(sample) * shifts[r % 3]);
      }
      cell.finish(0.05);
    }
    sweep::deriveComparisons(b);
    a.settings.precision_percent = b.settings.precision_percent = c.goal_percent;
    for (SweepResult* result : {&a, &b}) {
      if (!c.widened_by_the_store) break;
      for (sweep::Cell& cell : result->cells) {
        cell.earlier_sweeps = sweep::min_earlier_sweeps;
        cell.between_sweeps_log_half = std::log(1.03);
        cell.finish(result->settings.targetFraction());
      }
      sweep::deriveComparisons(*result);
    }
    const Outcome compared = run(
        {"compare", write("a.json", a), write("b.json", b), "--threshold", c.threshold_percent, "--json", "c.json"});
    ASSERT_EQ(compared.exit_code, 0) << c.name << compared.err;
    const nlohmann::json result = nlohmann::json::parse(read("c.json"));
    const std::string notes = result["notes"].dump();
    if (*c.said == '\0') {
      EXPECT_EQ(notes.find("are undecided because their intervals are wider"), std::string::npos) << c.name << notes;
      continue;
    }
    EXPECT_NE(notes.find(c.said), std::string::npos) << c.name << notes;
    EXPECT_NE(notes.find("with --precision 3.5 or finer on both"), std::string::npos) << c.name << notes;
    int undecided = 0;
    for (const nlohmann::json& cell : result["cells"]) undecided += cell["versus_first"][0]["verdict"] == "undecided";
    EXPECT_NE(notes.find(std::to_string(undecided) + " of " + std::to_string(result["cells"].size()) + " cells"),
              std::string::npos)
        << c.name << notes;
  }
}

// On one machine, a change the units' controls made as well is the machine's: neither faster
// nor slower, and no gate fails on it; a change beyond the control's stays called.
TEST_F(SweepFilesTest, ChangesTheControlsMadeAsWellAreTheMachines) {
  const std::string a = write("a.json", withControls(craftedSweep(16'000'000), 1));
  const std::string b = write("b.json", withControls(craftedSweep(22'400'000, true, 1.4), 1.4));  // all 1.4x
  const std::string c = write("c.json", withControls(craftedSweep(44'800'000, true, 1.4), 1.4));  // canny 2.8x
  Outcome compared = run({"compare", a, b, c, "--json", "comparison.json"});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_NE(compared.out.find("Controls, B against A"), std::string::npos) << compared.out;
  const nlohmann::json result = nlohmann::json::parse(read("comparison.json"));
  ASSERT_EQ(result["controls"].size(), 4u) << result["controls"];
  for (const nlohmann::json& cell : result["cells"]) {
    const bool canny = cell["device"] == "gpu0" && cell["operation"] == "canny" && cell["picture"] == "4000x4000";
    const nlohmann::json& b_versus = cell["versus_first"][0];
    EXPECT_EQ(b_versus["verdict"], "undecided") << cell;
    EXPECT_EQ(b_versus["undecided_because"], "the machine changed") << cell;
    EXPECT_NEAR(b_versus["relative_to_control"].get<double>(), 1.0, 1e-3) << cell;
    EXPECT_EQ(cell["versus_first"][1]["verdict"], canny ? "slower" : "undecided") << cell;
  }
  EXPECT_NE(run({"compare", a, b, "--fail-on-slower"}).exit_code, 4);
  EXPECT_EQ(run({"compare", a, c, "--fail-on-slower"}).exit_code, 4);
}

// Controls that changed with their unit between the files (the device's driver, the threads
// the first controls ran on, the controls' own workload) moved with what changed, as the cells
// did: they excuse nothing, and the gate judges the cells as measured.
TEST_F(SweepFilesTest, ControlsThatChangedWithTheirUnitExcuseNothing) {
  struct Case {
    const char* name;
    std::function<void(SweepResult&)> change;  // to B
    const char* unit;                          // whose controls changed
    const char* what;
  };
  const std::vector<Case> cases = {
      {"another driver", [](SweepResult& b) { b.context.devices[0].driver = "99.9"; }, "gpu0", "the device's driver"},
      {"the first controls on other threads",
       [](SweepResult& b) {
         b.context.controls_version = 1;
         b.context.threads = 1;
       },
       "cpu", "OpenCV's threads"},
  };
  for (const Case& c : cases) {
    SweepResult a = withControls(craftedSweep(16'000'000, true, 1), 1);
    a.context.controls_version = c.what == std::string("OpenCV's threads") ? 1 : 2;
    a.context.threads = 15;
    // B: every cell 1.5 times as slow, the controls 1.25 times: within twice the controls' move.
    SweepResult b = withControls(craftedSweep(24'000'000, true, 1.5), 1.25);
    b.context.controls_version = a.context.controls_version;
    b.context.threads = 15;
    c.change(b);
    const Outcome gate =
        run({"compare", write("a.json", a), write("b.json", b), "--json", "c.json", "--fail-on-slower"});
    EXPECT_EQ(gate.exit_code, 4) << c.name << gate.err;
    const nlohmann::json result = nlohmann::json::parse(read("c.json"));
    for (const nlohmann::json& move : result["controls"]) {
      EXPECT_EQ(move["changed_with_unit"], move["unit"] == c.unit ? c.what : "") << c.name << move;
    }
    for (const nlohmann::json& cell : result["cells"]) {
      const bool of_the_changed_unit = (cell["device"].is_null() ? "cpu" : cell["device"].get<std::string>()) == c.unit;
      EXPECT_EQ(cell["versus_first"][0]["verdict"], of_the_changed_unit ? "slower" : "undecided") << c.name << cell;
    }
    EXPECT_NE(unwrapped(gate.out).find(std::string(c.what) + " differs"), std::string::npos) << c.name << gate.out;
    // The gate names the files as well as their letters.
    EXPECT_NE(gate.err.find("B (b.json) is 1.500 times A (a.json)"), std::string::npos) << c.name << gate.err;
  }
}

// An A/B run's file is read as strictly as a sweep's, and its comparison is made again from
// the variants' rounds rather than shown as the file says; other commands say what it is.
TEST_F(SweepFilesTest, AnAbFileIsCheckedAndItsComparisonMadeAgain) {
  const SweepResult a = craftedSweep(16'000'000), b = craftedSweep(16'000'000);
  ASSERT_EQ(run({"compare", write("a.json", a), write("b.json", b), "--json", "c.json"}).exit_code, 0);
  nlohmann::json comparison = nlohmann::json::parse(read("c.json"));
  comparison["files"][0]["path"] = "before (this filterbench-sweep)";
  comparison["files"][1]["path"] = "after (build/filterbench-sweep)";
  auto abFile = [&](const std::function<void(nlohmann::json&)>& damage) {
    nlohmann::json document = {{"format", "filterbench-sweep-ab"}, {"format_version", 1}};
    document["variants"] = {{{"name", "before"}, {"command", {"filterbench-sweep"}}, {"sweep", sweep::toJson(a)}},
                            {{"name", "after"}, {"command", {"filterbench-sweep"}}, {"sweep", sweep::toJson(b)}}};
    document["comparison"] = comparison;
    damage(document);
    return write("ab.json", document.dump());
  };
  // A claim the variants' rounds do not make is not shown.
  const Outcome shown = run({"show", abFile([](nlohmann::json& document) {
                               nlohmann::json& versus = document["comparison"]["cells"][0]["versus_first"][0];
                               versus["ratio"] = 5.0;
                               versus["verdict"] = "slower";
                             })});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out.find("5.000"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("B: after (build/filterbench-sweep)"), std::string::npos) << shown.out;
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> damages = {
      {"format_version", [](nlohmann::json& document) { document["format_version"] = 99; }},
      {"samples_ns",
       [](nlohmann::json& document) {
         document["variants"][1]["sweep"]["cells"][0]["rounds"][0]["samples_ns"][0] = -5;
       }},
      {"variants", [](nlohmann::json& document) { document["variants"] = nlohmann::json::array(); }},
      {"comparison", [](nlohmann::json& document) { document.erase("comparison"); }},
  };
  for (const auto& [field, damage] : damages) {
    const Outcome refused = run({"show", abFile(damage)});
    EXPECT_EQ(refused.exit_code, 2) << field << refused.out;
    EXPECT_NE(refused.err.find(field), std::string::npos) << field << refused.err;
  }
  const std::string valid = abFile([](nlohmann::json&) {});
  for (const std::vector<std::string>& command : {std::vector<std::string>{"compare", valid, "a.json"},
                                                  {"chart", valid, "-o", "x.svg"},
                                                  {"import", valid, "--store", "s.db"}}) {
    const Outcome refused = run(command);
    EXPECT_EQ(refused.exit_code, 2) << command[0];
    EXPECT_NE(refused.err.find("an A/B run's file"), std::string::npos) << command[0] << refused.err;
    EXPECT_NE(refused.err.find("show it with filterbench-sweep show"), std::string::npos) << command[0] << refused.err;
  }
}

// A transfer waits on the driver as the small copy does: where the copy control moved as far
// as the transfers, or as far again, the move is the machine's, though the kernels' control
// stood still. The device's kernels, which wait on it too, are judged by the copy as well, the
// processor's cells not; files without a copy control are judged as before.
TEST_F(SweepFilesTest, TransfersThatMovedAsTheCopyControlDidAreTheMachines) {
  struct Case {
    const char* name;
    double copy;       // B's copy control over A's; 0: neither file has one
    double transfers;  // B's transfers over A's
    const char* verdict_of_transfers;
    const char* verdict_of_device_kernels;  // which did not move
  };
  const Case cases[] = {
      {"the copy moved as far", 1.5, 1.5, "undecided", "undecided"},
      {"the transfers moved half as far again", 1.5, std::pow(1.5, 1.5), "undecided", "undecided"},
      {"the transfers moved beyond twice as far", 1.5, std::pow(1.5, 2.7), "slower", "undecided"},
      {"files without a copy control", 0, 1.5, "slower", "same"},
  };
  auto sweepOf = [](double copy, double transfers) {
    const SweepResult result = withTransfers(withControls(craftedSweep(16'000'000), 1), transfers);
    return copy > 0 ? withCopyControl(result, copy) : result;
  };
  for (const Case& c : cases) {
    const std::string a = write("a.json", sweepOf(c.copy > 0 ? 1 : 0, 1));
    const std::string b = write("b.json", sweepOf(c.copy, c.transfers));
    Outcome compared = run({"compare", a, b, "--json", "comparison.json"});
    ASSERT_EQ(compared.exit_code, 0) << c.name << compared.err;
    EXPECT_EQ(compared.out.find("gpu0 copy 1.5") != std::string::npos, c.copy > 0) << c.name << compared.out;
    const nlohmann::json result = nlohmann::json::parse(read("comparison.json"));
    for (const nlohmann::json& cell : result["cells"]) {
      const nlohmann::json& versus = cell["versus_first"][0];
      const bool transfer = sweep::isTransfer(cell["operation"]);
      const char* expected = transfer                   ? c.verdict_of_transfers
                             : cell["device"].is_null() ? "same"
                                                        : c.verdict_of_device_kernels;
      EXPECT_EQ(versus["verdict"], expected) << c.name << cell;
      if (transfer && c.copy > 0) {
        EXPECT_NEAR(versus["relative_to_control"].get<double>(), c.transfers / c.copy, 1e-2) << c.name << cell;
      }
    }
    EXPECT_EQ(run({"compare", a, b, "--fail-on-slower"}).exit_code, *c.verdict_of_transfers == 's' ? 4 : 0) << c.name;
  }
}

TEST_F(SweepFilesTest, FilesOfTheFirstFormatAreReadAsOneRound) {
  const nlohmann::ordered_json old = formatOneSweep();
  const std::string a = write("old.json", old.dump());
  Outcome compared = run({"compare", a, a, "--json", "c.json"});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_NE(compared.out.find("hold one round a cell"), std::string::npos) << compared.out;
  EXPECT_EQ(nlohmann::json::parse(read("c.json"))["cells"][0]["versus_first"][0]["verdict"], "same");
}

TEST_F(SweepFilesTest, CraftedFilesAreRefusedNamingTheFieldAndNothingAborts) {
  const std::string good = sweep::toJson(craftedSweep(1000)).dump();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string first_sample = "\"samples_ns\":[";
  struct Case {
    const char* name;
    std::string content;
    const char* named;
  };
  const std::vector<Case> cases = {
      {"out of range", replaced(first_sample, first_sample + "1e400,"), "1e400"},
      {"negative time", replaced(first_sample, first_sample + "-5,"), "samples_ns[0]"},
      {"NaN written as null", replaced(first_sample, first_sample + "null,"), "samples_ns[0]"},
      {"long name", replaced("\"name\":\"Test Device", "\"name\":\"" + std::string(5000, 'x')), "name"},
      {"a size of zero", replaced("\"width\":100,", "\"width\":0,"), "width"},
  };
  for (const Case& c : cases) {
    const std::string file = write("crafted.json", c.content);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"compare", file, file}, std::vector<std::string>{"chart", file, "-o", "c.svg"}}) {
      Outcome outcome = run(command);
      EXPECT_EQ(outcome.exit_code, 2) << c.name << ": " << outcome.err;
      EXPECT_NE(outcome.err.find(c.named), std::string::npos) << c.name << ": " << outcome.err;
    }
  }
  // A FIFO nobody writes to is given up, and a stream that ends empty is said to be so.
  const std::string fifo = folder.path() + "/silent.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Outcome silent = run({"compare", write("good.json", good), "silent.fifo"});
  EXPECT_EQ(silent.exit_code, 2);
  EXPECT_NE(silent.err.find("nothing was written to it"), std::string::npos) << silent.err;
  // A folder given as a sweep file.
  Outcome folder_given = run({"compare", ".", "."});
  EXPECT_EQ(folder_given.exit_code, 2);
  EXPECT_NE(folder_given.err.find("folder"), std::string::npos) << folder_given.err;
}

// Files that hold no sweep a sweep could have made are refused by every command that reads one,
// without reading a large file whole first.
TEST_F(SweepFilesTest, FilesNoSweepCouldHaveMadeAreRefused) {
  nlohmann::ordered_json repeated = sweep::toJson(craftedSweep(1000));
  repeated["cells"].push_back(repeated["cells"][1]);
  SweepResult empty = craftedSweep(1000);
  empty.cells.clear();
  empty.speedups.clear();
  write("nul.json", std::string(2 << 20, '\0'));
  struct Case {
    std::string file;
    std::vector<std::string> commands;
    const char* said;
  };
  const Case cases[] = {
      {write("repeated.json", repeated.dump()), {"show", "compare", "import", "chart"}, "repeats an earlier cell"},
      {"nul.json", {"show", "compare", "import", "chart"}, "does not begin with a JSON object"},
      {write("empty.json", empty), {"import"}, "holds no cell"},
  };
  const std::string good = write("good.json", craftedSweep(1000));
  for (const Case& c : cases) {
    for (const std::string& command : c.commands) {
      std::vector<std::string> arguments = {command, c.file};
      if (command == "compare") arguments.push_back(good);
      if (command == "chart") arguments.insert(arguments.end(), {"-o", "c.svg"});
      if (command == "import") arguments.insert(arguments.end(), {"--store", "s.db"});
      const Outcome refused = run(arguments);
      EXPECT_EQ(refused.exit_code, 2) << c.file << " " << command << refused.err;
      EXPECT_NE(refused.err.find(c.said), std::string::npos) << c.file << " " << command << refused.err;
    }
  }
  EXPECT_NE(access((folder.path() + "/s.db").c_str(), F_OK), 0) << "a refused import made a store";
  for (const std::vector<std::string>& chart : {std::vector<std::string>{"chart", good, "-o", "c.jpg"},
                                                {"chart", "--history", "1x1 cpu canny", "-o", "c.jpg"}}) {
    const Outcome wrong_extension = run(chart);
    EXPECT_EQ(wrong_extension.exit_code, 2) << wrong_extension.err;
    EXPECT_NE(wrong_extension.err.find(".svg or .png"), std::string::npos) << wrong_extension.err;
  }
}

// Why a cell stopped is a fact of the sweep: shown as the file records it.
TEST_F(SweepFilesTest, StopReasonsAreShownAsTheFileRecordsThem) {
  SweepResult result = craftedSweep(1000);
  const sweep::StopReason reasons[] = {sweep::StopReason::time,     sweep::StopReason::rounds,
                                       sweep::StopReason::interval, sweep::StopReason::stop,
                                       sweep::StopReason::failed,   sweep::StopReason::out_of_reach};
  const char* shown[] = {"time limit", "round limit", "goal reached", "stopped", "failed", "verdict out of reach"};
  for (size_t i = 0; i < 6; ++i) result.cells[i].stopped_by = reasons[i];
  const Outcome wide = run({"show", write("reasons.json", result), "--wide"});
  ASSERT_EQ(wide.exit_code, 0) << wide.err;
  std::istringstream lines(wide.out);
  size_t row = 0;
  for (std::string line; std::getline(lines, line);) {
    if (row < 6 && line.rfind(result.cells[row].picture + " ", 0) == 0) {
      EXPECT_NE(line.find(shown[row]), std::string::npos) << line;
      ++row;
    }
  }
  EXPECT_EQ(row, 6u) << wide.out;
}

TEST_F(SweepFilesTest, TextFromAFileIsShownWithItsControlCharactersVisible) {
  SweepResult hostile = craftedSweep(1000);
  hostile.context.devices[0].name =
      "GPU\x1b]0;title\x07\x1b[2J\x1b[31m \xc2\x9b"
      "2J ok\xc3\xa9";
  hostile.context.processor = "a | b";
  hostile.pictures[0].name = hostile.cells[0].picture = "p|q";
  hostile.complete = false;
  hostile.stopped_by = "SIGINT (Interrupt)";
  const std::string file = write("hostile.json", hostile);
  Outcome compared = run({"compare", file, file});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_EQ(compared.out.find('\x1b'), std::string::npos);
  EXPECT_NE(compared.out.find("GPU\\x1b]0;title\\x07"), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("INCOMPLETE"), std::string::npos) << compared.out;
  // The C1 control CSI made visible; other characters kept.
  EXPECT_EQ(compared.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(compared.out.find("\\u009b2J ok\xc3\xa9"), std::string::npos) << compared.out;
  Outcome markdown = run({"compare", file, file, "--format", "markdown"});
  EXPECT_NE(markdown.out.find("| 100x100 p\\|q "), std::string::npos) << markdown.out;
  // Markdown shows a name as it is: no tag, no code span, no link of its own.
  hostile.pictures[0].name = hostile.cells[0].picture = "<b>x`y`[z](e)";
  sweep::deriveComparisons(hostile);
  Outcome shown = run({"show", write("tags.json", hostile), "--format", "markdown"});
  EXPECT_EQ(shown.out.find("<b>"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\\<b\\>x\\`y\\`\\[z\\](e)"), std::string::npos) << shown.out;
}

TEST_F(SweepFilesTest, SameNamedPicturesWithOtherPixelsAreNotCompared) {
  SweepResult a = craftedSweep(1000), b = craftedSweep(1000);
  a.pictures[1].checksum = "aaaa";
  b.pictures[1].checksum = "bbbb";
  Outcome compared = run({"compare", write("a.json", a), write("b.json", b), "--json", "c.json"});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_NE(compared.out.find("names different pictures"), std::string::npos) << compared.out;
  for (const nlohmann::json& cell : nlohmann::json::parse(read("c.json"))["cells"])
    EXPECT_NE(cell["picture"], "4000x4000");
}

// The report says "faster", "slower" and where the device wins only where the intervals allow
// it, and the saved file shows again as the sweep showed it.
TEST_F(SweepFilesTest, ClaimsGoNoFurtherThanTheIntervals) {
  struct Case {
    const char* name;
    std::int64_t gpu_canny;  // on 4000x4000, where the processor takes 160 ms a block
    const char* break_even;
    const char* claim;
  };
  const Case cases[] = {
      {"the device four times faster", 40'000'000, "the device wins from 4000x4000", "4.00x faster"},
      {"as fast as the processor", 160'000'000, "break-even: undecided", "undecided"},
      {"the device twice as slow", 320'000'000, "none in this sweep", "2.00x slower"},
  };
  for (const Case& c : cases) {
    const std::string file = write("claims.json", craftedSweep(c.gpu_canny));
    Outcome shown = run({"show", file});
    ASSERT_EQ(shown.exit_code, 0) << c.name << shown.err;
    const std::string summary = unwrapped(shown.out.substr(shown.out.find("\nSummary\n")));
    EXPECT_NE(summary.find(c.break_even), std::string::npos) << c.name << summary;
    EXPECT_NE(shown.out.find(c.claim), std::string::npos) << c.name << shown.out;
    EXPECT_NE(summary.find("4.00x slower at 100x100"), std::string::npos) << c.name << summary;
    const nlohmann::json json_summary = sweep::toJson(craftedSweep(c.gpu_canny))["summary"]["operations"][0];
    EXPECT_EQ(json_summary["break_even_undecided"].get<bool>(), std::string(c.claim) == "undecided") << c.name;
    EXPECT_EQ(json_summary["wins_from"].is_null(), c.gpu_canny >= 160'000'000) << c.name;
    for (const char* format : {"--wide", "--format=markdown"}) {
      Outcome other = run({"show", file, format});
      EXPECT_EQ(other.exit_code, 0) << format;
      EXPECT_NE(other.out.find(c.claim), std::string::npos) << c.name << format << other.out;
    }
  }
  Outcome not_a_sweep = run({"show", write("other.json", "{\"format\": \"something\"}")});
  EXPECT_EQ(not_a_sweep.exit_code, 2);
}

// An interval over two rounds is no figure to show, and carries no claim.
TEST_F(SweepFilesTest, IntervalsOverTwoRoundsAreSaidToSayNothing) {
  SweepResult two = craftedSweep(40'000'000);  // the device four times faster on 4000x4000
  for (Cell& cell : two.cells) {
    cell.rounds.resize(2);
    cell.finish(0.02);
  }
  sweep::deriveComparisons(two);
  Outcome shown = run({"show", write("two.json", two), "--wide"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  shown.out = unwrapped(shown.out);
  EXPECT_NE(shown.out.find("n/a: 2 rounds"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("faster at 1"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("undecided at 2 of 2 sizes"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("break-even: undecided"), std::string::npos) << shown.out;
  // Nor does compare call anything faster or slower on them.
  SweepResult slower_two = craftedSweep(160'000'000);
  for (Cell& cell : slower_two.cells) {
    cell.rounds.resize(2);
    cell.finish(0.02);
  }
  sweep::deriveComparisons(slower_two);
  Outcome compared =
      run({"compare", "two.json", write("slower-two.json", slower_two), "--json", "c.json", "--fail-on-slower"});
  // A gate that could judge no cell cannot pass, and says why.
  EXPECT_EQ(compared.exit_code, 1) << compared.err;
  EXPECT_NE(compared.err.find("8 cells could not be judged"), std::string::npos) << compared.err;
  for (const nlohmann::json& cell : nlohmann::json::parse(read("c.json"))["cells"]) {
    EXPECT_EQ(cell["versus_first"][0]["verdict"], "undecided") << cell;
    EXPECT_EQ(cell["versus_first"][0]["undecided_because"], sweep::undecided_two_rounds) << cell;
  }
}

// Two sweeps of unlike settings are said to be unlike, and the comparison ends with the counts
// and the geometric mean of the ratios; its JSON shows again as it was.
TEST_F(SweepFilesTest, ComparisonsNameTheirDifferencesAndEndWithTotals) {
  SweepResult a = craftedSweep(16'000'000), b = craftedSweep(32'000'000);
  a.context.threads = 2;
  b.context.threads = 1;
  Outcome compared = run({"compare", write("a.json", a), write("b.json", b), "--json", "c.json"});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  EXPECT_NE(compared.out.find("threads: A 2, B 1"), std::string::npos) << compared.out;
  EXPECT_LT(compared.out.find("threads: A 2"), compared.out.find("Cells: time per call"))
      << "differences come before the table";
  EXPECT_NE(compared.out.find("B against A:\n"), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("\n  gpu0 canny: 0 faster, 1 slower, 1 same, 0 undecided"), std::string::npos)
      << compared.out;
  const nlohmann::json json = nlohmann::json::parse(read("c.json"));
  EXPECT_EQ(json["differences"].size(), 1u);
  // Every field of the machines' fingerprints that differs is named, the files' own too.
  SweepResult updated = a;
  updated.context.kernel = "Linux 6.2";
  updated.context.boost = "off";
  updated.context.scheduling = "realtime";
  Outcome machines = run({"compare", "a.json", write("updated.json", updated)});
  EXPECT_NE(machines.out.find("kernel: A not shown, B Linux 6.2"), std::string::npos) << machines.out;
  EXPECT_NE(machines.out.find("boost: A not shown, B off"), std::string::npos) << machines.out;
  // A file that does not say how its rounds were scheduled ran them at the normal priority.
  EXPECT_NE(machines.out.find("scheduling: A normal, B realtime"), std::string::npos) << machines.out;
  EXPECT_NE(nlohmann::json::parse(read("a.json"))["fingerprint"]["id"],
            nlohmann::json::parse(read("updated.json"))["fingerprint"]["id"]);
  bool found = false;
  for (const nlohmann::json& total : json["totals"]) {
    if (total["unit"] != "cpu") continue;
    found = true;
    EXPECT_DOUBLE_EQ(total["geometric_mean"].get<double>(), 1.0);
    EXPECT_LT(total["ci"]["low"].get<double>(), 1.0);
    EXPECT_GT(total["ci"]["high"].get<double>(), 1.0);
  }
  EXPECT_TRUE(found) << json["totals"];
  Outcome shown = run({"show", "c.json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, compared.out);
}

// Renames a crafted sweep's pictures (and every entry of them) as if given by another path.
void renamePictures(SweepResult& result, const std::string& folder, const std::string& checksum) {
  auto renamed = [&](std::string& name) { name = folder + name; };
  for (sweep::Picture& picture : result.pictures) {
    renamed(picture.name);
    picture.checksum = checksum.empty() ? "" : checksum + picture.size();
  }
  for (Cell& cell : result.cells) renamed(cell.picture);
  for (sweep::Speedup& speedup : result.speedups) renamed(speedup.picture);
}

TEST_F(SweepFilesTest, CellsArePairedByPixelsOrByNameAndAGateThatComparesNothingFails) {
  struct Case {
    const char* name;
    std::string folder_a, checksum_a, folder_b, checksum_b;
    bool paired;
  };
  const Case cases[] = {
      {"one picture given by two paths", "sub/", "c", "", "c", true},
      {"a file without checksums (format 1) against one with", "", "", "", "c", true},
      {"the same name in two folders, no checksums", "a/", "", "b/", "", true},
      {"the same name, other pixels", "", "c", "", "d", false},
  };
  for (const Case& c : cases) {
    SweepResult a = craftedSweep(16'000'000), b = craftedSweep(32'000'000);
    renamePictures(a, c.folder_a, c.checksum_a);
    renamePictures(b, c.folder_b, c.checksum_b);
    Outcome compared = run({"compare", write("a.json", a), write("b.json", b), "--json", "c.json", "--fail-on-slower"});
    if (!c.paired) {
      EXPECT_EQ(compared.exit_code, 1) << c.name;
      EXPECT_NE(compared.err.find("no cell in common"), std::string::npos) << c.name << compared.err;
      continue;
    }
    EXPECT_EQ(compared.exit_code, 4) << c.name << compared.err;
    EXPECT_NE(compared.err.find("slower: 4000x4000 gpu0 canny"), std::string::npos) << c.name << compared.err;
    const nlohmann::json comparison = nlohmann::json::parse(read("c.json"));
    EXPECT_EQ(comparison["cells"].size(), 8u) << c.name;
    EXPECT_EQ(comparison["only_in_some"].size(), 0u) << c.name;
    for (const nlohmann::json& speedup : comparison["speedups"])
      EXPECT_FALSE(speedup["speedups"][1].is_null()) << c.name;
  }

  // A stopped sweep with no cells against a complete one.
  SweepResult empty = craftedSweep(1000);
  empty.cells.clear();
  empty.speedups.clear();
  empty.complete = false;
  empty.stopped_by = "SIGINT (Interrupt)";
  Outcome against_empty =
      run({"compare", write("full.json", craftedSweep(1000)), write("empty.json", empty), "--fail-on-slower"});
  EXPECT_EQ(against_empty.exit_code, 1) << against_empty.err;
  EXPECT_NE(against_empty.err.find("no cell in common"), std::string::npos) << against_empty.err;
}

TEST_F(SweepFilesTest, CellsOfOneOrTwoBlocksGetNoIntervalAndNoVerdict) {
  // A stopped sweep: one round of two blocks a cell, and every time doubled.
  SweepResult few = craftedSweep(16'000'000);
  for (Cell& cell : few.cells) {
    cell.rounds.resize(1);
    cell.rounds[0].samples_ns = {2 * cell.rounds[0].samples_ns[5], 2 * cell.rounds[0].samples_ns[6]};
    cell.finish(0.02);
  }
  sweep::deriveComparisons(few);
  for (const sweep::Speedup& speedup : few.speedups) EXPECT_FALSE(speedup.has_ci) << speedup.picture;
  const std::string a = write("a.json", craftedSweep(16'000'000));
  Outcome compared = run({"compare", a, write("few.json", few), "--json", "c.json", "--fail-on-slower"});
  EXPECT_EQ(compared.exit_code, 1) << compared.err;
  for (const nlohmann::json& cell : nlohmann::json::parse(read("c.json"))["cells"]) {
    EXPECT_EQ(cell["versus_first"][0]["verdict"], "undecided") << cell;
    EXPECT_EQ(cell["versus_first"][0]["undecided_because"], sweep::undecided_too_few) << cell;
    EXPECT_TRUE(cell["versus_first"][0]["ci"].is_null()) << cell;
  }
  EXPECT_NE(compared.out.find("n/a"), std::string::npos) << compared.out;
}

// Outputs are written in place when they are not regular files, never replaced, and never
// onto an input.
TEST_F(SweepFilesTest, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  const std::string a = write("a.json", craftedSweep(1000));
  const std::string fifo = folder.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string from_fifo;
  std::thread reader([&] {
    std::ifstream stream(fifo);
    from_fifo.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  });
  Outcome to_fifo = run({"compare", a, a, "--json", "fifo"});
  reader.join();
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.err;
  EXPECT_NE(from_fifo.find("filterbench-sweep-comparison"), std::string::npos);
  struct stat status;
  ASSERT_EQ(stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  const std::string device = folder.path() + "/null";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {  // as root: a device node of our own
    EXPECT_EQ(run({"compare", a, a, "--json", "null"}).exit_code, 0);
    ASSERT_EQ(stat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
  }

  Outcome to_stdout = run({"compare", a, a, "--json", "-"});
  EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(nlohmann::json::parse(to_stdout.out)["format"], "filterbench-sweep-comparison");
  EXPECT_NE(to_stdout.err.find("Cells: time per call"), std::string::npos);

  const std::string before = read(a);
  Outcome onto_input = run({"compare", a, a, "--json", a});
  EXPECT_EQ(onto_input.exit_code, 2);
  EXPECT_NE(onto_input.err.find("is the input"), std::string::npos) << onto_input.err;
  EXPECT_EQ(read(a), before);
}

// An output replaced as a shell's redirection would replace it: through links to their target,
// with the target's permissions, every hard link seeing the new content.
TEST_F(SweepFilesTest, OutputsAreWrittenThroughLinksKeepingWhatTheUserHad) {
  const std::string a = write("a.json", craftedSweep(1000));
  const std::string base = folder.path() + "/";
  auto isComparison = [&](const std::string& name) {
    return read(name).find("filterbench-sweep-comparison") != std::string::npos;
  };
  struct stat status;

  write("private.json", "old");
  ASSERT_EQ(chmod((base + "private.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink("private.json", (base + "link.json").c_str()), 0);
  ASSERT_EQ(symlink("made-by-link.json", (base + "dangling.json").c_str()), 0);
  ASSERT_EQ(symlink("loop-b.json", (base + "loop-a.json").c_str()), 0);
  ASSERT_EQ(symlink("loop-a.json", (base + "loop-b.json").c_str()), 0);
  const std::string long_name(250, 'n');

  for (const std::string& output : {std::string("link.json"), std::string("dangling.json"), long_name + ".json"}) {
    Outcome compared = run({"compare", a, a, "--json", output});
    EXPECT_EQ(compared.exit_code, 0) << output << compared.err;
    EXPECT_TRUE(isComparison(output)) << output;
  }
  ASSERT_EQ(lstat((base + "link.json").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(stat((base + "private.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat((base + "dangling.json").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_TRUE(isComparison("made-by-link.json"));

  write("shared.json", "old");
  ASSERT_EQ(link((base + "shared.json").c_str(), (base + "shared-too.json").c_str()), 0);
  EXPECT_EQ(run({"compare", a, a, "--json", "shared.json"}).exit_code, 0);
  EXPECT_TRUE(isComparison("shared-too.json")) << "the other hard link kept the old content";

  Outcome loop = run({"compare", a, a, "--json", "loop-a.json"});
  EXPECT_EQ(loop.exit_code, 1);
  EXPECT_NE(loop.err.find("symbolic links"), std::string::npos) << loop.err;
  ASSERT_EQ(lstat((base + "loop-a.json").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// A file kept for a sweep that could not be stored never replaces one: the same name again
// takes the next number, past whatever has a name there (a link to a user's file too), and
// nothing of its writing is left beside.
TEST(KeptFiles, ANewFileNeverReplacesAnother) {
  testing::TemporaryFolder folder;
  const std::string path = folder.path() + "/sweeps.db.unstored-1.json";
  std::ofstream(folder.path() + "/users.txt") << "the user's";
  ASSERT_EQ(symlink("users.txt", (folder.path() + "/sweeps.db.unstored-1-3.json").c_str()), 0);
  std::vector<std::string> written(3);
  for (size_t i = 0; i < written.size(); ++i)
    ASSERT_EQ(sweep::writeNewFile(path, "sweep " + std::to_string(i), written[i]), "") << i;
  EXPECT_EQ(written, (std::vector<std::string>{path, folder.path() + "/sweeps.db.unstored-1-2.json",
                                               folder.path() + "/sweeps.db.unstored-1-4.json"}));
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(testing::readFile(written[i]), "sweep " + std::to_string(i));
  EXPECT_EQ(testing::readFile(folder.path() + "/users.txt"), "the user's");
  size_t files = 0;
  DIR* listed = opendir(folder.path().c_str());
  for (dirent* entry; (entry = readdir(listed)) != nullptr;) files += entry->d_name[0] != '.';
  closedir(listed);
  EXPECT_EQ(files, 5u);  // the three kept, the user's file and its link
}

void executeOn(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The store of sweeps, on the real SQLite in a temporary folder.
class StoreTest : public SweepFilesTest {
 protected:
  Outcome runStored(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--store", store_});
    return run(arguments);
  }
  bool onServer() const { return store_.rfind("postgresql://", 0) == 0; }
  // Runs SQL on the store behind the program's back: damage, a lock held.
  void executeOnStore(const std::string& sql) {
    if (onServer())
      testing::PostgresqlServer::shared().execute(store_, sql);
    else
      executeOn(folder.path() + "/" + store_, sql.c_str());
  }
  // An empty store in place of this one.
  void emptyStore() {
    if (onServer()) {
      store_ = testing::PostgresqlServer::shared().freshDatabase();
      return;
    }
    for (const std::string suffix : {"", "-wal", "-shm"}) std::remove((folder.path() + "/" + store_ + suffix).c_str());
  }
  std::string store_ = "sweeps.db";  // a file in the folder, or a database of the tests' server
  nlohmann::json historyJson(const std::vector<std::string>& cell = {}) {
    std::vector<std::string> arguments = {"history", "--json"};
    arguments.insert(arguments.end(), cell.begin(), cell.end());
    Outcome listed = runStored(arguments);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return nlohmann::json::parse(listed.out.empty() ? "[]" : listed.out);
  }
};

// The tests that hold for a store of either kind, run on both: a SQLite file and a database of
// a PostgreSQL server of the tests' own.
class EitherStoreTest : public StoreTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") store_ = testing::PostgresqlServer::shared().freshDatabase();
  }
};

INSTANTIATE_TEST_SUITE_P(Backends, EitherStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Imported sweeps (both formats) come back out whole: every cell the same, every sample kept;
// references name them by id, label, newest and the one before.
TEST_P(EitherStoreTest, SweepsGoInAndComeOutWholeAndReferencesNameThem) {
  const std::string first = write("first.json", craftedSweep(16'000'000));
  const std::string second = write("second.json", craftedSweep(32'000'000));
  const nlohmann::ordered_json old = formatOneSweep();
  const std::string format1 = write("format1.json", old.dump());
  ASSERT_EQ(runStored({"import", first, "--label", "driver 23.4"}).exit_code, 0);
  ASSERT_EQ(runStored({"import", second, format1}).exit_code, 0);
  EXPECT_EQ(historyJson().size(), 3u);

  for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
           {"@1", first}, {"@driver 23.4", first}, {"@previous", second}, {"@latest", format1}}) {
    ASSERT_EQ(runStored({"export", pair.first, "-o", "out.json"}).exit_code, 0) << pair.first;
    Outcome compared = run({"compare", pair.second, "out.json", "--json", "c.json"});
    ASSERT_EQ(compared.exit_code, 0) << pair.first << compared.err;
    for (const nlohmann::json& cell : nlohmann::json::parse(read("c.json"))["cells"]) {
      EXPECT_DOUBLE_EQ(cell["versus_first"][0]["ratio"].get<double>(), 1.0) << pair.first;
    }
    const nlohmann::json in = nlohmann::json::parse(read(pair.second)), out = nlohmann::json::parse(read("out.json"));
    const char* samples = in["format_version"] == 1 ? "samples_ns" : "rounds";
    EXPECT_EQ(in["cells"][0][samples].dump().size() > 0, true);
    if (in["format_version"] == 2)
      EXPECT_EQ(in["cells"][0]["rounds"], out["cells"][0]["rounds"]) << pair.first;
    else
      EXPECT_EQ(in["cells"][0]["samples_ns"], out["cells"][0]["rounds"][0]["samples_ns"]);
  }
  // Stored sweeps stand where files do.
  EXPECT_EQ(runStored({"compare", "@1", "@previous"}).exit_code, 0);
  EXPECT_EQ(runStored({"compare", "--baseline", "driver 23.4", "@previous", "--fail-on-slower"}).exit_code, 4);
  EXPECT_EQ(runStored({"chart", "@1", "-o", "stored.svg"}).exit_code, 0);
  Outcome unknown = runStored({"export", "@no such label", "-o", "x.json"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("holds no sweep @no such label"), std::string::npos) << unknown.err;
}

// Garbles a page of a SQLite file: the root page of `table`.
void garbleRootPage(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = ?", -1, &row, nullptr);
  sqlite3_bind_text(row, 1, table, -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  const long page = sqlite3_column_int(row, 0);
  sqlite3_finalize(row);
  sqlite3_close(db);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * 4096);
  file << std::string(4096, '\x55');
}

// A file that is not a store, a damaged one, one of a newer schema and an empty file are refused
// with status 2 and left as they were, by every command; a store that does not exist is not made
// by reading it.
TEST_F(StoreTest, WhatIsNotAStoreIsRefusedAndLeftAsItWas) {
  const std::string sweep = write("a.json", craftedSweep(1000));
  write("text.db", "not a database at all, but somebody's notes");
  write("empty.db", "");
  executeOn(folder.path() + "/other.db", "CREATE TABLE notes (text TEXT)");
  for (const char* store : {"newer.db", "damaged.db", "bad-setting.db"}) {
    ASSERT_EQ(run({"import", sweep, "--store", store}).exit_code, 0);
    ASSERT_EQ(run({"import", write("b.json", craftedSweep(2000)), "--store", store}).exit_code, 0);
  }
  executeOn(folder.path() + "/newer.db", "UPDATE store SET value = '99' WHERE key = 'schema_version'");
  // The sweeps' table, and the index that a list of the sweeps reads instead.
  garbleRootPage(folder.path() + "/damaged.db", "sweeps");
  garbleRootPage(folder.path() + "/damaged.db", "sweeps_listed");
  executeOn(folder.path() + "/bad-setting.db", "UPDATE sweeps SET setting = '{not json' WHERE id = 2");
  for (const char* store : {"text.db", "empty.db", "other.db", "newer.db", "damaged.db", "bad-setting.db"}) {
    const std::string before = read(store);
    SCOPED_TRACE(store);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"import", write("c.json", craftedSweep(3000))},
          {"history"},
          {"history", "4000x4000", "gpu0", "canny"},
          {"chart", "--history", "4000x4000 gpu0 canny", "-o", "h.svg"},
          {"export", "@1", "-o", "out.json"},
          {"compare", "@1", "a.json"}}) {
      if (std::string(store) == "bad-setting.db" && command[0] != "history" && command[0] != "chart") {
        continue;  // what it reads or writes of the store is whole
      }
      std::vector<std::string> arguments = command;
      arguments.insert(arguments.end(), {"--store", store});
      const Outcome refused = run(arguments);
      EXPECT_EQ(refused.exit_code, 2) << command[0] << refused.err;
      EXPECT_NE(refused.err.find(store), std::string::npos) << command[0] << refused.err;
      EXPECT_EQ(refused.err.find("terminate"), std::string::npos) << refused.err;
      EXPECT_TRUE(read(store) == before) << "changed by " << command[0];
    }
  }
  EXPECT_NE(run({"history", "--store", "newer.db"}).err.find("newer filterbench"), std::string::npos);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"history"},
                                                  {"export", "@1", "-o", "x.json"},
                                                  {"chart", "--history", "1x1 cpu canny", "-o", "h.svg"}}) {
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), {"--store", "sub/missing.db"});
    const Outcome missing = run(arguments);
    EXPECT_EQ(missing.exit_code, 1) << command[0] << missing.err;
    EXPECT_NE(missing.err.find("no store at sub/missing.db"), std::string::npos) << missing.err;
    EXPECT_NE(access((folder.path() + "/sub").c_str(), F_OK), 0) << "a read made the store's folder";
  }
}

// Rows that no sweep could have stored are refused as damage, never taken as figures: a time of
// none, zero or below, a control's level among them; text that is not UTF-8 is shown escaped and
// written as JSON all the same.
TEST_F(StoreTest, StoredRowsAreCheckedAsTheyAreRead) {
  const std::vector<std::pair<const char*, const char*>> damages = {
      {"a level of 0", "UPDATE cells SET level_ns = 0 WHERE operation = 'canny'"},
      {"a negative figure", "UPDATE cells SET median_ns = -1 WHERE operation = 'canny'"},
      {"a figure that is text", "UPDATE cells SET median_ns = 'fast' WHERE operation = 'canny'"},
      {"a control's level of 0", "UPDATE cells SET level_ns = 0 WHERE operation = 'control'"},
      {"an interval's low end of 0", "UPDATE cells SET low_ns = 0 WHERE operation = 'canny'"},
  };
  for (const auto& [name, sql] : damages) {
    const std::string store = "damaged.db";
    std::remove((folder.path() + "/" + store).c_str());
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(
          run({"import", write("a.json", withControls(craftedSweep(16'000'000 + 10'000 * i), 1)), "--store", store})
              .exit_code,
          0);
    }
    executeOn(folder.path() + "/" + store, sql);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"history", "4000x4000", "gpu0", "canny"},
                                                    {"chart", "--history", "4000x4000 gpu0 canny", "-o", "h.svg"}}) {
      std::vector<std::string> arguments = command;
      arguments.insert(arguments.end(), {"--store", store});
      const Outcome refused = run(arguments);
      EXPECT_FALSE(refused.timed_out) << name << " " << command[0];
      EXPECT_EQ(refused.exit_code, 2) << name << " " << command[0] << refused.out;
      EXPECT_NE(refused.err.find("is damaged"), std::string::npos) << name << refused.err;
    }
  }
  ASSERT_EQ(runStored({"import", write("a.json", craftedSweep(16'000'000))}).exit_code, 0);
  executeOn(folder.path() + "/sweeps.db",
            "UPDATE sweeps SET label = CAST(X'6C6162FF' AS TEXT), host = CAST(X'E1B9' AS TEXT)");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"history", "--json"}, {"history", "4000x4000", "gpu0", "canny", "--json"}}) {
    const Outcome listed = runStored(command);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NO_THROW(nlohmann::json::parse(listed.out)) << listed.out;
  }
  ASSERT_EQ(runStored({"export", "@1", "-o", "out.json"}).exit_code, 0);
  EXPECT_NO_THROW(nlohmann::json::parse(read("out.json")));
  // A stored sweep is shown as a saved one is.
  const Outcome shown = runStored({"show", "@latest"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("Cells:"), std::string::npos) << shown.out;
}

// Readers take no write lock: they neither wait for a sweep that is storing nor hold it up.
TEST_F(StoreTest, ReadersNeitherWaitForAWriterNorLockIt) {
  ASSERT_EQ(runStored({"import", write("a.json", craftedSweep(1000))}).exit_code, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() + "/sweeps.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* mode = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr);
  ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
  sqlite3_finalize(mode);
  ASSERT_EQ(
      sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO store VALUES ('held', 'by the test')", nullptr, nullptr, nullptr),
      SQLITE_OK);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"history"},
                                                  {"export", "@1", "-o", "x.json"},
                                                  {"history", "4000x4000", "gpu0", "canny"}}) {
    const Outcome read_meanwhile = runStored(command);
    EXPECT_EQ(read_meanwhile.exit_code, 0) << command[0] << read_meanwhile.err;
  }
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << "a reader held the lock";
  sqlite3_close(db);
}

// Labels and references name one sweep each: labels that could not be found again are refused,
// a file imported twice is stored once, and a sweep exported keeps its label.
TEST_P(EitherStoreTest, LabelsAndReferencesNameOneSweepEach) {
  const std::string a = write("a.json", craftedSweep(16'000'000));
  for (const char* label : {"5", "latest", "previous", ""}) {
    const Outcome refused = runStored({"import", a, "--label", label});
    EXPECT_EQ(refused.exit_code, 2) << label << refused.err;
    EXPECT_NE(refused.err.find("--label"), std::string::npos) << refused.err;
  }
  ASSERT_EQ(runStored({"import", a, "--label", "before update"}).exit_code, 0);
  const Outcome again = runStored({"import", a});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("stored already, as @1"), std::string::npos) << again.err;
  EXPECT_EQ(historyJson().size(), 1u);
  EXPECT_EQ(runStored({"export", "@", "-o", "x.json"}).exit_code, 2);
  ASSERT_EQ(runStored({"export", "@before update", "-o", "exported.json"}).exit_code, 0);
  ASSERT_EQ(run({"import", "exported.json", "--store", "other.db"}).exit_code, 0);
  const Outcome listed = run({"history", "--json", "--store", "other.db"});
  EXPECT_EQ(nlohmann::json::parse(listed.out)[0]["label"], "before update") << listed.out;
  // The gate refuses to compare the newest sweep with itself when it is the baseline.
  const Outcome itself = runStored({"compare", "--baseline", "before update", "--fail-on-slower"});
  EXPECT_EQ(itself.exit_code, 2) << itself.err;
  EXPECT_NE(itself.err.find("compared with itself"), std::string::npos) << itself.err;
  // An output onto the store is refused before anything is written.
  if (onServer()) return;
  const std::string store_before = read("sweeps.db");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"export", "@1", "-o", "sweeps.db"}, {"compare", "@1", "@1", "--json", "sweeps.db"}}) {
    const Outcome onto_store = runStored(command);
    EXPECT_EQ(onto_store.exit_code, 2) << command[0] << onto_store.err;
    EXPECT_NE(onto_store.err.find("is the store"), std::string::npos) << onto_store.err;
  }
  EXPECT_EQ(read("sweeps.db"), store_before);
}

// A history is kept per picture: two pictures of one size make two lines, and the change from one
// to the other is no step.
TEST_P(EitherStoreTest, HistoryIsKeptPerPicture) {
  for (int i = 0; i < 6; ++i) {
    SweepResult sweep = craftedSweep(16'000'000 + 10'000 * i);
    sweep.pictures[1].checksum = i < 3 ? "aaaa" : "bbbb";
    if (i >= 3) {  // another picture of the same size, twice as slow on the device
      for (Cell& cell : sweep.cells) {
        if (cell.picture == "4000x4000" && cell.device == "gpu0" && cell.operation == "canny") {
          cell = makeCell("4000x4000", 16, "gpu0", "canny", 32'000'000 + 10'000 * i);
        }
      }
    }
    ASSERT_EQ(runStored({"import", write("s.json", sweep)}).exit_code, 0);
  }
  const nlohmann::json points = historyJson({"4000x4000", "gpu0", "canny"});
  ASSERT_EQ(points.size(), 6u);
  for (const nlohmann::json& point : points) EXPECT_FALSE(point["step"].get<bool>()) << point;
  EXPECT_EQ(points[3]["new_setting"], "picture") << points;
  const Outcome text = runStored({"history", "4000x4000", "gpu0", "canny"});
  EXPECT_NE(text.out.find("new line: picture changed"), std::string::npos) << text.out;
  const Outcome other_host = runStored({"history", "4000x4000", "gpu0", "canny", "--host", "nohost"});
  EXPECT_EQ(other_host.exit_code, 1);
  EXPECT_NE(other_host.err.find("no stored sweep of the host nohost"), std::string::npos) << other_host.err;
}

// A scan and a plain sweep compare on the cells they share, the scan's others listed apart; the
// store keeps a history for each parameter set, the default one's continuing the plain sweeps'.
TEST_P(EitherStoreTest, AScanAndAPlainSweepShareTheirDefaultCells) {
  const SweepResult plain = craftedSweep(16'000'000);
  SweepResult scan = craftedSweep(16'100'000);
  scan.settings.canny_apertures = {3, 7};
  for (const std::string device : {"", "gpu0"}) {
    Cell cell = makeCell("4000x4000", 16, device, "canny", device.empty() ? 200'000'000 : 30'000'000);
    cell.parameters.canny_aperture = 7;
    scan.cells.push_back(cell);
  }
  sweep::deriveComparisons(scan);
  const std::string plain_file = write("plain.json", plain), scan_file = write("scan.json", scan);
  Outcome compared = run({"compare", plain_file, scan_file, "--json", "compared.json"});
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  const nlohmann::json comparison = nlohmann::json::parse(read("compared.json"));
  EXPECT_EQ(comparison["cells"].size(), plain.cells.size());
  const std::string apart = comparison["only_in_some"].dump();
  EXPECT_NE(apart.find("4000x4000 cpu canny-a7: only in B"), std::string::npos) << apart;
  EXPECT_NE(apart.find("gpu0 canny-a7: only in B"), std::string::npos) << apart;
  EXPECT_NE(compared.out.find("Canny apertures"), std::string::npos) << compared.out;  // a difference of their settings
  // The file keeps the parameters, and a plain sweep's cells are written as they always were.
  EXPECT_EQ(read("plain.json").find("\"canny_aperture\""), std::string::npos);
  EXPECT_NE(nlohmann::json::parse(read("scan.json")).dump().find("\"canny_aperture\":7"), std::string::npos);

  ASSERT_EQ(runStored({"import", plain_file}).exit_code, 0);
  ASSERT_EQ(runStored({"import", scan_file}).exit_code, 0);
  EXPECT_EQ(historyJson({"4000x4000", "gpu0", "canny"}).size(), 2u);
  const nlohmann::json scanned = historyJson({"4000x4000", "gpu0", "canny-a7"});
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_NEAR(scanned[0]["median_ns"].get<double>(), 30'000'000, 1'000'000);  // the aperture 7's cell, not the 3's
}

// Two sweeps storing at once both end up stored.
TEST_P(EitherStoreTest, TwoWritersAtOnceBothStore) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) files.push_back(write("s" + std::to_string(i) + ".json", craftedSweep(1000 + i)));
  std::vector<std::string> half_a(files.begin(), files.begin() + 6), half_b(files.begin() + 6, files.end());
  half_a.insert(half_a.begin(), "import");
  half_b.insert(half_b.begin(), "import");
  Outcome a, b;
  std::thread one([&] { a = runStored(half_a); });
  std::thread two([&] { b = runStored(half_b); });
  one.join();
  two.join();
  EXPECT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(historyJson().size(), 12u);
}

// A cell's history marks a change beyond the noise at the sweep that made it, and a new
// setting where one began, naming what changed.
TEST_P(EitherStoreTest, HistoryMarksStepsAndNewSettings) {
  // Four sweeps a little apart, as re-runs are, then the device's canny twice as slow twice.
  for (double scale : {1.0, 1.01, 0.99, 1.02}) {
    ASSERT_EQ(runStored({"import", write("same.json", craftedSweep(static_cast<std::int64_t>(16'000'000 * scale)))})
                  .exit_code,
              0);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(runStored({"import", write("slow.json", craftedSweep(32'000'000 + 100'000 * i))}).exit_code, 0);
  }
  SweepResult other_threads = craftedSweep(32'000'000);
  other_threads.context.threads = 1;
  ASSERT_EQ(runStored({"import", write("threads.json", other_threads)}).exit_code, 0);
  const nlohmann::json points = historyJson({"4000x4000 gpu0 canny"});
  ASSERT_EQ(points.size(), 7u);
  for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i]["step"].get<bool>(), i == 4) << i;
  EXPECT_EQ(points[6]["new_setting"], "threads");
  // The processor's cells did not change: no step.
  for (const nlohmann::json& point : historyJson({"4000x4000 cpu canny"})) EXPECT_FALSE(point["step"].get<bool>());
  Outcome text = runStored({"history", "4000x4000", "gpu0", "canny"});
  EXPECT_NE(text.out.find("STEP"), std::string::npos) << text.out;
  Outcome charted = runStored({"chart", "--history", "4000x4000 gpu0 canny", "100x100 cpu canny", "-o", "history.svg"});
  ASSERT_EQ(charted.exit_code, 0) << charted.err;
  const std::string drawn = read("history.svg");
  EXPECT_NE(drawn.find("4000x4000 gpu0 canny: a step beyond the noise"), std::string::npos);
  EXPECT_NE(drawn.find("4000x4000 gpu0 canny (threads changed)"),
            std::string::npos);  // the second line, by what changed
  EXPECT_EQ(runStored({"history", "9x9 cpu canny"}).exit_code, 1);
}

// The fleet: a machine a fingerprint, newest first, each with its latest answer and the steps on
// its own history lines; a driver update is another machine, whose history starts anew.
TEST_P(EitherStoreTest, TheFleetIsAMachineAFingerprintWithItsSteps) {
  EXPECT_EQ(runStored({"fleet"}).exit_code, 1);  // no store yet: nothing to show
  for (double scale : {1.0, 1.01, 0.99, 1.02, 2.0, 2.01})
    ASSERT_EQ(
        runStored({"import", write("a.json", craftedSweep(static_cast<std::int64_t>(16'000'000 * scale)))}).exit_code,
        0);
  SweepResult updated = craftedSweep(16'000'000);
  updated.context.devices[0].driver = "2";
  ASSERT_EQ(runStored({"import", write("updated.json", updated)}).exit_code, 0);
  Outcome shown = runStored({"fleet", "--json", "fleet.json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const nlohmann::json fleet = nlohmann::json::parse(read("fleet.json"));
  EXPECT_EQ(fleet["format"], "filterbench-sweep-fleet");
  EXPECT_EQ(fleet["sweeps"], 7);
  ASSERT_EQ(fleet["machines"].size(), 2u);
  const nlohmann::json& newest = fleet["machines"][0];
  const nlohmann::json& stepped = fleet["machines"][1];
  EXPECT_EQ(newest["sweeps"], 1);
  EXPECT_NE(newest["fields"]["gpu0"].get<std::string>().find("driver 2 "), std::string::npos) << newest["fields"];
  EXPECT_TRUE(newest["steps"].empty()) << newest["steps"];
  EXPECT_EQ(stepped["sweeps"], 6);
  EXPECT_EQ(stepped["latest"]["id"], 6);
  EXPECT_FALSE(stepped["summary"]["operations"].empty());
  bool device_canny = false;
  for (const nlohmann::json& step : stepped["steps"]) {
    if (step["size"] != "4000x4000" || step["unit"] != "gpu0" || step["operation"] != "canny") continue;
    device_canny = true;
    EXPECT_EQ(step["id"], 5);
    EXPECT_NEAR(step["ratio"].get<double>(), 2.0, 0.05);
  }
  EXPECT_TRUE(device_canny) << stepped["steps"];
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(shown.out.find("Steps in its history: "), std::string::npos) << shown.out;
  // A newest sweep's answer that the store kept damaged, or none (a sweep stored by an older
  // version), is derived again from the sweep: the same fleet.
  executeOnStore("UPDATE answers SET answer = '{\"format\": 1}' WHERE sweep = 6; DELETE FROM answers WHERE sweep = 7");
  ASSERT_EQ(runStored({"fleet", "--json", "derived.json"}).exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(read("derived.json")), fleet);
  // A store read as untrusted: without the fingerprints' index, and with fields no program wrote,
  // the fleet and a history are shown all the same.
  executeOnStore(std::string("DROP INDEX sweeps_by_fingerprint; UPDATE machines SET fields = ") +
                 (onServer() ? "'{not json'" : "'x\xff'"));
  EXPECT_EQ(runStored({"fleet"}).exit_code, 0);
  EXPECT_EQ(historyJson({"4000x4000 gpu0 canny"}).size(), 7u);
}

// A whole store copied into another: new ids, labels kept, oldest first; a second copy adds
// nothing; a store is not copied into itself.
TEST_P(EitherStoreTest, AStoreIsCopiedWholeAndOnce) {
  ASSERT_EQ(
      run({"import", write("a.json", craftedSweep(16'000'000)), "--label", "first", "--store", "machine.db"}).exit_code,
      0);
  ASSERT_EQ(run({"import", write("b.json", craftedSweep(17'000'000)), "--store", "machine.db"}).exit_code, 0);
  ASSERT_EQ(runStored({"import", write("c.json", craftedSweep(18'000'000))}).exit_code, 0);
  Outcome copied = runStored({"import", "--from-store", "machine.db"});
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_EQ(copied.out, "@2 machine.db @1\n@3 machine.db @2\n");
  EXPECT_NE(copied.err.find("copied 2 of the 2 sweeps"), std::string::npos) << copied.err;
  const nlohmann::json listed = historyJson();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1]["label"], "first");  // newest first: @3, @2 (the copied first), @1
  Outcome again = runStored({"import", "--from-store", "machine.db"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("2 were stored there already"), std::string::npos) << again.err;
  EXPECT_EQ(historyJson().size(), 3u);
  // And back out of it, a server's store into a file too: every sweep, its label kept.
  Outcome back = run({"import", "--from-store", store_, "--store", "back.db"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(std::count(back.out.begin(), back.out.end(), '\n'), 3) << back.out;
  EXPECT_NE(back.err.find("copied 3 of the 3 sweeps"), std::string::npos) << back.err;
  Outcome listed_back = run({"history", "--json", "--store", "back.db"});
  ASSERT_EQ(listed_back.exit_code, 0) << listed_back.err;
  EXPECT_EQ(nlohmann::json::parse(listed_back.out)[1]["label"], "first");
  EXPECT_EQ(runStored({"import", "--from-store", store_}).exit_code, 2);
  EXPECT_EQ(runStored({"import", "a.json", "--from-store", "machine.db"}).exit_code, 2);
  EXPECT_EQ(runStored({"import"}).exit_code, 2);
}

// A line's sweeps on another fingerprint than the one before (a kernel update, which the line's
// setting does not tell apart) are named by the fields that changed.
TEST_P(EitherStoreTest, HistoryNamesTheMachinesChangesAlongALine) {
  for (double scale : {1.0, 1.01}) {
    ASSERT_EQ(
        runStored({"import", write("a.json", craftedSweep(static_cast<std::int64_t>(16'000'000 * scale)))}).exit_code,
        0);
  }
  SweepResult updated = craftedSweep(16'100'000);
  updated.context.kernel = "Linux 6.2";
  ASSERT_EQ(runStored({"import", write("updated.json", updated)}).exit_code, 0);
  const nlohmann::json points = historyJson({"4000x4000 gpu0 canny"});
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1]["machine_change"], "");
  EXPECT_EQ(points[2]["machine_change"], "kernel");
  EXPECT_EQ(points[2]["new_setting"], "");  // the same line
  EXPECT_NE(runStored({"history", "4000x4000", "gpu0", "canny"}).out.find("kernel changed"), std::string::npos);
}

TEST_P(EitherStoreTest, AStepTheControlTookAsWellIsTheMachines) {
  for (double scale : {1.0, 1.01, 0.99, 1.02}) {
    ASSERT_EQ(runStored({"import", write("same.json", withControls(craftedSweep(16'000'000), scale))}).exit_code, 0);
  }
  for (int i = 0; i < 2; ++i) {  // the machine half as fast again: every cell and the controls
    ASSERT_EQ(
        runStored({"import", write("busy.json", withControls(craftedSweep(24'000'000 + 100'000 * i, true, 1.5), 1.5))})
            .exit_code,
        0);
  }
  const nlohmann::json points = historyJson({"4000x4000 gpu0 canny"});
  ASSERT_EQ(points.size(), 6u);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_FALSE(points[i]["step"].get<bool>()) << i;
    EXPECT_EQ(points[i]["machine_step"].get<bool>(), i == 4) << i;
    EXPECT_GT(points[i]["control_level_ns"].get<double>(), 0) << i;
  }
  EXPECT_NE(runStored({"history", "4000x4000", "gpu0", "canny"}).out.find("the machine changed"), std::string::npos);
}

// A transfer's step that the device's copy control took as well, or half as far again, is the
// machine's, though the kernels' control stood still; one beyond twice as far is the cell's. A
// kernel that did not step has no step of either kind.
TEST_P(EitherStoreTest, ATransfersStepTheCopyControlTookAsWellIsTheMachines) {
  struct Case {
    double transfers;  // the transfers' step, the copy control's being 1.5
    bool machines;
  };
  for (const Case& c : {Case{1.5, true}, Case{std::pow(1.5, 1.5), true}, Case{std::pow(1.5, 2.7), false}}) {
    emptyStore();
    for (double scale : {1.0, 1.01, 0.99, 1.02}) {
      const SweepResult quiet =
          withCopyControl(withTransfers(withControls(craftedSweep(16'000'000), scale), scale), scale);
      ASSERT_EQ(runStored({"import", write("same.json", quiet)}).exit_code, 0);
    }
    for (int i = 0; i < 2; ++i) {  // the driver's threads slowed: the transfers and the copy, not the kernels
      const SweepResult busy =
          withCopyControl(withTransfers(withControls(craftedSweep(16'000'000 + 100'000 * i), 1), c.transfers), 1.5);
      ASSERT_EQ(runStored({"import", write("busy.json", busy)}).exit_code, 0);
    }
    const nlohmann::json transfers = historyJson({"4000x4000 gpu0 upload"});
    ASSERT_EQ(transfers.size(), 6u);
    for (size_t i = 0; i < transfers.size(); ++i) {
      EXPECT_EQ(transfers[i]["step"].get<bool>(), !c.machines && i == 4) << c.transfers << " " << i;
      EXPECT_EQ(transfers[i]["machine_step"].get<bool>(), c.machines && i == 4) << c.transfers << " " << i;
      EXPECT_GT(transfers[i]["copy_control_level_ns"].get<double>(), 0) << i;
    }
  }
  for (const nlohmann::json& point : historyJson({"4000x4000 gpu0 canny"})) {
    EXPECT_FALSE(point["step"].get<bool>() || point["machine_step"].get<bool>()) << point;
  }
  for (const nlohmann::json& point : historyJson({"4000x4000 cpu canny"})) {
    EXPECT_TRUE(point["copy_control_level_ns"].is_null()) << point;
  }
}

// A store of the first schema (before levels) is brought to this one when opened: each cell's
// level taken from its sweep's own file, or its median where that file cannot be read.
TEST_F(StoreTest, AStoreOfTheFirstSchemaIsMigrated) {
  const SweepResult sweep = craftedSweep(16'000'000);
  ASSERT_EQ(run({"import", write("a.json", sweep), "--store", "new.db"}).exit_code, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder.path() + "/old.db").c_str(), &db), SQLITE_OK);
  const std::string first_schema = R"(
    CREATE TABLE store (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    INSERT INTO store VALUES ('schema_version', '1');
    CREATE TABLE sweeps (id INTEGER PRIMARY KEY, date TEXT NOT NULL, label TEXT NOT NULL, host TEXT NOT NULL,
      devices TEXT NOT NULL, opencv TEXT NOT NULL, complete INTEGER NOT NULL, setting TEXT NOT NULL,
      outputs TEXT NOT NULL, document TEXT NOT NULL);
    CREATE TABLE cells (sweep INTEGER NOT NULL REFERENCES sweeps(id) ON DELETE CASCADE, picture TEXT NOT NULL,
      size TEXT NOT NULL, unit TEXT NOT NULL, operation TEXT NOT NULL, median_ns REAL NOT NULL, low_ns REAL, high_ns REAL);
    CREATE INDEX cells_by_cell ON cells (size, unit, operation, sweep);)";
  ASSERT_EQ(sqlite3_exec(db, first_schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  for (const std::string& document : {sweep::toJson(sweep).dump(), std::string("{damaged")}) {
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sweeps VALUES (NULL, 'd', 'old', 'h', 'gpu0', '4.6', 1, '{}', '[]', ?)", -1,
                       &row, nullptr);
    sqlite3_bind_text(row, 1, document.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(row), SQLITE_DONE);
    sqlite3_finalize(row);
    const std::string cell = "INSERT INTO cells VALUES (" + std::to_string(sqlite3_last_insert_rowid(db)) +
                             ", '4000x4000', '4000x4000', 'gpu0', 'canny', 17000000, 16000000, 18000000)";
    ASSERT_EQ(sqlite3_exec(db, cell.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3_close(db);

  // Read as it is: the file is left at its schema, readable even where it cannot be written.
  ASSERT_EQ(chmod((folder.path() + "/old.db").c_str(), 0444), 0);
  const std::string before = read("old.db");
  Outcome history = run({"history", "4000x4000", "gpu0", "canny", "--json", "--store", "old.db"});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  // A fleet reads the one migrated copy (each reader's own would copy the whole store again),
  // and needs the newest sweep whole, which this store's is not: refused, naming it.
  Outcome fleet = run({"fleet", "--store", "old.db"});
  EXPECT_EQ(fleet.exit_code, 2) << fleet.err;
  EXPECT_NE(fleet.err.find("sweep @2 of the store old.db cannot be read"), std::string::npos) << fleet.err;
  EXPECT_EQ(read("old.db"), before);
  ASSERT_EQ(chmod((folder.path() + "/old.db").c_str(), 0644), 0);
  const nlohmann::json migrated = nlohmann::json::parse(history.out);
  Outcome fresh = run({"history", "4000x4000", "gpu0", "canny", "--json", "--store", "new.db"});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  ASSERT_EQ(migrated.size(), 2u);
  EXPECT_DOUBLE_EQ(migrated[0]["level_ns"].get<double>(),
                   nlohmann::json::parse(fresh.out)[0]["level_ns"].get<double>());
  EXPECT_DOUBLE_EQ(migrated[1]["level_ns"].get<double>(), 17000000);
  // Migrated by the first write, in one transaction, and then it takes sweeps again; the sweep
  // stored before is known again by its file.
  EXPECT_EQ(run({"import", write("b.json", craftedSweep(17'000'000)), "--store", "old.db"}).exit_code, 0);
  Outcome again = run({"import", "a.json", "--store", "old.db"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("is stored already, as @1"), std::string::npos) << again.err;
  ASSERT_EQ(sqlite3_open((folder.path() + "/old.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM store WHERE key = 'schema_version'", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(version, 0)), "7");
  sqlite3_finalize(version);
  // The cells stored before parameters were measured with the defaults, and say so.
  sqlite3_stmt* parameters = nullptr;
  sqlite3_prepare_v2(db, "SELECT canny_aperture, canny_l2, kernel_size IS NULL FROM cells WHERE sweep = 1", -1,
                     &parameters, nullptr);
  ASSERT_EQ(sqlite3_step(parameters), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(parameters, 0), 3);
  EXPECT_EQ(sqlite3_column_int(parameters, 1), 0);
  EXPECT_EQ(sqlite3_column_int(parameters, 2), 1);
  sqlite3_finalize(parameters);
  // Every axis in one column, the old cells' from their labels and the new sweep's as it stores them.
  sqlite3_stmt* axes = nullptr;
  sqlite3_prepare_v2(db, "SELECT sweep, axes FROM cells WHERE operation = 'canny' ORDER BY sweep", -1, &axes, nullptr);
  const std::string canny_axes =
      R"({"canny_aperture":3,"canny_l2":false,"throughput":false,"transfers":false,"content":"natural",)"
      R"("pixel_type":"8UC1"})";
  int rows = 0;
  while (sqlite3_step(axes) == SQLITE_ROW) {
    ++rows;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(axes, 1))), canny_axes)
        << "sweep " << sqlite3_column_int(axes, 0);
  }
  EXPECT_GE(rows, 3);
  sqlite3_finalize(axes);
  sqlite3_close(db);
}

// An A/B run stores each variant's sweep, labelled by the variant's name, as a sweep stores.
TEST_P(EitherStoreTest, AnABRunStoresEachVariantByItsName) {
  cv::imwrite(folder.path() + "/p.png", testing::samplePicture(cv::Size(64, 48), 1, 4));
  const Outcome ab =
      runStored({"ab", "--variant", "before", "--variant", "after", "--picture", "p.png", "--units", "cpu", "--ops",
                 "canny", "--rounds", "2", "--min-samples", "2", "--max-samples", "4", "--quiet"});
  ASSERT_EQ(ab.exit_code, 0) << ab.err;
  const nlohmann::json listed = historyJson();
  ASSERT_EQ(listed.size(), 2u);
  std::vector<std::string> labels = {listed[0]["label"], listed[1]["label"]};
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"after", "before"}));
  EXPECT_EQ(runStored({"compare", "@before", "@after"}).exit_code, 0);
}

// A sweep killed at any moment leaves the store as it was or with the whole sweep in it.
TEST_P(EitherStoreTest, ASweepKilledAtAnyMomentLeavesAWholeStore) {
  cv::imwrite(folder.path() + "/p.png", testing::samplePicture(cv::Size(64, 48), 1, 4));
  for (int delay_ms : {50, 150, 300, 600, 1200}) {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(folder.path().c_str()) != 0) _exit(126);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(binary.c_str(), binary.c_str(), "--picture", "p.png", "--units", "cpu", "--rounds", "1", "--min-samples",
            "1", "--max-samples", "2", "--quiet", "--store", store_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  if (!onServer()) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() + "/sweeps.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
  }
  for (const nlohmann::json& stored : historyJson()) {
    const std::string reference = "@" + std::to_string(stored["id"].get<int>());
    ASSERT_EQ(runStored({"export", reference, "-o", "whole.json"}).exit_code, 0) << reference;
    EXPECT_EQ(nlohmann::json::parse(read("whole.json"))["cells"].size(), 2u) << reference;
  }
}

// A store on the tests' own PostgreSQL server.
class ServerStoreTest : public StoreTest {
 protected:
  void SetUp() override { store_ = server().freshDatabase(); }
  static testing::PostgresqlServer& server() { return testing::PostgresqlServer::shared(); }
  // Every text the store holds, its rows as the server writes them.
  std::string everythingStored() {
    std::string all;
    for (const char* table : {"store", "sweeps", "cells", "machines", "answers"})
      all += server().value(store_, std::string("SELECT string_agg(t::text, '|') FROM ") + table + " t");
    return all;
  }
  // Starts a small sweep of the processor storing into `store`, as its own process.
  pid_t startSweep(const std::string& store, int rounds) {
    cv::imwrite(folder.path() + "/p.png", testing::samplePicture(cv::Size(64, 48), 1, 4));
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(folder.path().c_str()) != 0) _exit(126);
      const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600),
                out = open("out.txt", O_WRONLY | O_CREAT, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      const std::string rounds_text = std::to_string(rounds);
      execl(binary.c_str(), binary.c_str(), "--picture", "p.png", "--units", "cpu", "--rounds", rounds_text.c_str(),
            "--min-samples", "3", "--max-samples", "3", "--json", "results/sweep.json", "--store", store.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }
  int waitForSweep(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// A password reaches the server and nothing else: not the output, the files, the store's rows
// or the process's title; PGPASSWORD and a password file give it as well, and a wrong one is
// refused with a message that does not repeat it.
TEST_F(ServerStoreTest, APasswordIsUsedAndNeverShown) {
  const std::string password = server().password();
  const std::string with_password = server().overLoopback(store_, true), without = server().overLoopback(store_, false);
  ASSERT_EQ(mkdir((folder.path() + "/results").c_str(), 0700), 0);
  const pid_t sweep = startSweep(with_password, 3);
  usleep(400'000);  // its own code running: the arguments as the process shows them
  std::ifstream title_file("/proc/" + std::to_string(sweep) + "/cmdline", std::ios::binary);
  const std::string title{std::istreambuf_iterator<char>(title_file), std::istreambuf_iterator<char>()};
  ASSERT_EQ(waitForSweep(sweep), 0) << read("err.txt");
  EXPECT_NE(title.find("postgresql://filterbench:"), std::string::npos) << title;
  EXPECT_EQ(title.find(password), std::string::npos) << title;
  std::string everything = read("out.txt") + read("err.txt") + read("results/sweep.json") + everythingStored();
  EXPECT_NE(read("err.txt").find("stored as @1"), std::string::npos) << read("err.txt");

  const Outcome listed = run({"history", "--store", without}, {{"PGPASSWORD", password}});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("@1"), std::string::npos) << listed.out;
  write("passwords", "127.0.0.1:*:*:filterbench:" + password + "\n");
  ASSERT_EQ(chmod((folder.path() + "/passwords").c_str(), 0600), 0);
  const Outcome from_file =
      run({"history", "--store", without}, {{"PGPASSWORD", ""}, {"PGPASSFILE", folder.path() + "/passwords"}});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  const Outcome shown = run({"fleet", "--store", with_password, "--json", "fleet.json"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  everything += listed.out + listed.err + from_file.out + shown.out + shown.err + read("fleet.json");

  const std::string wrong = "Wr0ng-" + password;
  std::string refused_uri = with_password;
  refused_uri.replace(refused_uri.find(password), password.size(), wrong);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"history", "--store", refused_uri},
                                                  {"import", "results/sweep.json", "--store", refused_uri},
                                                  {"history", "--stor", refused_uri}}) {
    const Outcome refused = run(command, {{"PGPASSWORD", ""}});
    EXPECT_NE(refused.exit_code, 0) << command[1];
    EXPECT_EQ((refused.out + refused.err).find(wrong), std::string::npos) << refused.err;
    if (command[1] == "--store") {
      EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
    }
  }
  EXPECT_EQ(everything.find(password), std::string::npos);
  EXPECT_NE(everything.find("postgresql://filterbench@127.0.0.1"), std::string::npos);  // shown, without it
}

// The server stopped while a sweep measures: the sweep says so, keeps its result beside its
// outputs with the command that stores it, and ends with status 1; that command then stores it.
TEST_F(ServerStoreTest, AServerStoppedMidSweepLosesNothing) {
  ASSERT_EQ(mkdir((folder.path() + "/results").c_str(), 0700), 0);
  const pid_t sweep = startSweep(store_, 6);
  bool connected = false;
  for (int i = 0; i < 200 && !connected; ++i) {
    connected = server().value(store_,
                               "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                               "'filterbench-sweep'") == "1";
    if (!connected) usleep(20'000);
  }
  ASSERT_TRUE(connected);
  server().stop();
  const int status = waitForSweep(sweep);
  server().start();
  const std::string said = read("err.txt");
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find("was not stored"), std::string::npos) << said;
  const size_t kept = said.find("store it later with: ");
  ASSERT_NE(kept, std::string::npos) << said;
  // The command's first five words, as a shell reads them (a URI's "&" comes quoted).
  std::vector<std::string> command;
  std::string word;
  bool quoted = false, in_word = false;
  for (size_t at = kept + 21; at < said.size() && command.size() < 5; ++at) {
    const char c = said[at];
    if (c == '\'') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\n')) {
      if (in_word) command.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  ASSERT_EQ(command.size(), 5u) << said;
  EXPECT_NE(said.find("--store '" + store_ + "'"), std::string::npos) << said;
  EXPECT_EQ(command[0], "filterbench-sweep");
  EXPECT_EQ(command[2].rfind("results/filterbench.unstored-", 0), 0u) << command[2];
  EXPECT_EQ(command[4], store_);
  const Outcome stored = run(std::vector<std::string>(command.begin() + 1, command.end()));
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(historyJson().size(), 1u);
}

// What is not a store on the server is refused with status 2 and left as it was; a database
// with nothing in it is no store to read, and reading it makes none.
TEST_F(ServerStoreTest, WhatIsNotAStoreIsRefusedAndLeftAsItWas) {
  const Outcome nothing = runStored({"history"});
  EXPECT_EQ(nothing.exit_code, 1) << nothing.err;
  EXPECT_NE(nothing.err.find("no store at " + store_), std::string::npos) << nothing.err;
  EXPECT_EQ(server().value(store_, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"),
            "0");
  const std::string sweep = write("a.json", craftedSweep(1000));
  ASSERT_EQ(runStored({"import", sweep}).exit_code, 0);
  executeOnStore("UPDATE store SET value = '99' WHERE key = 'schema_version'");
  const Outcome newer = runStored({"import", write("b.json", craftedSweep(2000))});
  EXPECT_EQ(newer.exit_code, 2) << newer.err;
  EXPECT_NE(newer.err.find("newer filterbench"), std::string::npos) << newer.err;
  EXPECT_EQ(server().value(store_, "SELECT count(*) FROM sweeps"), "1");

  emptyStore();
  executeOnStore("CREATE TABLE sweeps (name TEXT)");
  for (const std::vector<std::string>& command : {std::vector<std::string>{"import", sweep}, {"history"}}) {
    const Outcome refused = runStored(command);
    EXPECT_EQ(refused.exit_code, 2) << command[0] << refused.err;
    EXPECT_NE(refused.err.find("is not a filterbench store"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(server().value(store_, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"),
            "1");
}

// A server that grants fewer connections than the readers ask for (a role's limit): the fleet
// and a history read the store on those it grants, and find every sweep.
TEST_F(ServerStoreTest, AStoreIsReadOnTheConnectionsTheServerGrants) {
  const size_t slash = store_.find("@/") + 2;
  const std::string database = store_.substr(slash, store_.find('?') - slash), role = "limited_" + database;
  executeOnStore("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 2; ALTER DATABASE " + database + " OWNER TO " + role);
  const std::string limited = "postgresql://" + role + store_.substr(store_.find("@/"));
  for (double scale : {1.0, 1.01, 0.99})
    ASSERT_EQ(run({"import", write("a.json", craftedSweep(static_cast<std::int64_t>(16'000'000 * scale))), "--store",
                   limited})
                  .exit_code,
              0);
  const Outcome fleet = run({"fleet", "--json", "fleet.json", "--store", limited});
  ASSERT_EQ(fleet.exit_code, 0) << fleet.err;
  EXPECT_EQ(nlohmann::json::parse(read("fleet.json"))["sweeps"], 3);
  const Outcome history = run({"history", "4000x4000", "gpu0", "canny", "--json", "--store", limited});
  ASSERT_EQ(history.exit_code, 0) << history.err;
  EXPECT_EQ(nlohmann::json::parse(history.out).size(), 3u);
}

}  // namespace
}  // namespace filterbench
