// The sweep's file commands on crafted results: chart and compare through the real binary.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sweep/output/report_json.h"
#include "sweep/results/results.h"
#include "sweep/results/statistics.h"
#include "tests/pictures.h"
#include "tests/process.h"

namespace filterbench {
namespace {

using sweep::Cell;
using sweep::SweepResult;
using testing::Outcome;

const std::string binary = FILTERBENCH_SWEEP_BINARY;

// A cell of three rounds whose medians differ by a few percent, as rounds on a quiet machine do.
Cell makeCell(const std::string& picture, double megapixels, const std::string& device, const std::string& operation,
              std::int64_t centre) {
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
    for (int i = -5; i <= 5; ++i) round.samples_ns.push_back(static_cast<std::int64_t>(shift * (centre + i * centre / 100)));
    cell.rounds.push_back(round);
  }
  cell.finish();
  return cell;
}

// A sweep of two picture sizes; the device's canny takes `gpu_canny` on the larger one.
SweepResult craftedSweep(std::int64_t gpu_canny, bool with_small_picture = true) {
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
    const std::int64_t scale = static_cast<std::int64_t>(picture.second * 1e6);
    result.cells.push_back(makeCell(picture.first, picture.second, "", "canny", scale * 10));
    result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "canny",
                                    picture.first == "100x100" ? scale * 40 : gpu_canny));
    result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "upload", scale));
    result.cells.push_back(makeCell(picture.first, picture.second, "gpu0", "download", scale));
  }
  sweep::deriveComparisons(result);
  return result;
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
    EXPECT_EQ(versus["verdict"], changed ? "slower" : "same within noise") << cell;
    EXPECT_DOUBLE_EQ(versus["ratio"].get<double>(), changed ? 2.0 : 1.0);
    EXPECT_EQ(versus["p"].get<double>() < 0.05, changed);
  }
  EXPECT_EQ(result["only_in_some"].size(), 4u);
  EXPECT_NE(compared.out.find("100x100 cpu canny (100x100): only in A"), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("slower"), std::string::npos);
  EXPECT_NE(compared.out.find("Test Processor"), std::string::npos);

  Outcome markdown = run({"compare", a, b, "--format", "markdown"});
  EXPECT_EQ(markdown.exit_code, 0);
  EXPECT_NE(markdown.out.find("| 4000x4000 "), std::string::npos) << markdown.out;
}

}  // namespace
}  // namespace filterbench
