// A/B runs through the real filterbench-sweep binary: variants that set how they measure, and
// variants that cannot, or will not, run rounds as asked; a round's process that a signal
// reaches alone. Small pictures, few samples, on PoCL.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/pictures.h"
#include "tests/process.h"

namespace filterbench {
namespace {

using testing::Outcome;
using testing::TerminalSession;
using testing::unwrapped;

const std::string binary = FILTERBENCH_SWEEP_BINARY;

class AbTest : public ::testing::Test {
 protected:
  AbTest() { cv::imwrite(folder.path() + "/small.png", testing::samplePicture(cv::Size(64, 48), 1, 1)); }

  // An A/B run of the processor's Canny on the small picture, the variants given.
  std::vector<std::string> abRun(const std::vector<std::string>& variants, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"ab"};
    for (const std::string& variant : variants) arguments.insert(arguments.end(), {"--variant", variant});
    arguments.insert(arguments.end(), {"--picture", "small.png", "--units", "cpu", "--ops", "canny", "--rounds", "2",
                                       "--min-samples", "2", "--max-samples", "4", "--max-time", "3", "--quiet"});
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  Outcome run(const std::vector<std::string>& arguments) {
    return testing::runPiped(binary, folder.path(), "", {}, arguments);
  }

  // An executable shell script in the test's folder; its path.
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = folder.path() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  nlohmann::json readJson(const std::string& name) {
    std::ifstream file(folder.path() + "/" + name);
    return nlohmann::json::parse(file);
  }

  testing::TemporaryFolder folder;
};

// Processes whose command line holds `text`, and whose working folder is this test's.
std::vector<pid_t> processesWith(const std::string& text, const std::string& folder) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc != nullptr && (entry = readdir(proc)) != nullptr;) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    const std::string command = testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    char cwd[4096] = {};
    const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (command.find(text) != std::string::npos && length > 0 && std::string(cwd, length) == folder)
      found.push_back(pid);
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// What users of hyperfine try first: one build under two settings of its own, or of its
// environment, through a wrapper that holds its output open after the round has reported.
TEST_F(AbTest, AVariantsCommandMaySetHowItMeasures) {
  const std::string wrapped = script("tee-wrapper.sh", "tee /dev/null | \"" + binary + "\" \"$@\"");
  const Outcome compared = run(abRun(
      {"default", "one=" + binary + " --threads 1 --scheduling=normal", "system=" + binary + " --allocator=system",
       "environment=env FILTERBENCH_VARIANT=x " + binary, "wrapped=" + wrapped},
      {"--json", "ab.json"}));
  ASSERT_EQ(compared.exit_code, 0) << compared.err << compared.out;
  const nlohmann::json result = readJson("ab.json");
  ASSERT_EQ(result["variants"].size(), 5u);
  EXPECT_EQ(result["variants"][0]["sweep"]["settings"]["threads"], 0);
  EXPECT_EQ(result["variants"][1]["sweep"]["settings"]["threads"], 1);
  EXPECT_EQ(result["variants"][1]["sweep"]["context"]["threads"], 1);
  EXPECT_EQ(result["variants"][2]["sweep"]["settings"]["allocator"], "system");
  EXPECT_EQ(result["variants"][0]["sweep"]["settings"]["allocator"], "pinned");
  EXPECT_EQ(result["variants"][1]["sweep"]["settings"]["scheduling"], "normal");
  EXPECT_EQ(result["variants"][1]["sweep"]["context"]["scheduling"], "normal");
  EXPECT_EQ(result["variants"][0]["sweep"]["settings"]["scheduling"], "realtime");
  for (const nlohmann::json& variant : result["variants"]) {
    EXPECT_EQ(variant["sweep"]["cells"].size(), 1u) << variant["name"];
    EXPECT_EQ(variant["sweep"]["cells"][0]["rounds"].size(), 2u) << variant["name"];
  }
  // Five variants fit a terminal: a row for each later one.
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream text(compared.out);
         for (std::string line; std::getline(text, line);) lines.push_back(line);
         return lines;
       }()) {
    EXPECT_LE(line.size(), 80u) << line;
  }
}

// A variant that cannot run rounds is refused before anything is measured, with what it said
// and what is wrong, in a limited time, and nothing of it is left running.
TEST_F(AbTest, AVariantThatCannotRunRoundsIsRefusedSayingWhy) {
  struct Case {
    std::string command;
    std::string said;
  };
  const std::vector<Case> cases = {
      {script("hello.sh", "echo hello there"), "it printed: hello there"},
      {script("bad-version.sh", "printf 'protocol\\t7abc\\n'"), "7abc"},
      {binary + " --ops canny", "--ops cannot be given to a variant's command"},
      {script("silent.sh", "exec sleep 4321"), "wrote nothing for 30 s"},
      {script("endless.sh", "exec cat /dev/zero"), "a line of more than 256 MiB"},
  };
  for (const Case& c : cases) {
    const Outcome refused = run(abRun({"a", "b=" + c.command}, {"--json", "out.json"}));
    EXPECT_EQ(refused.exit_code, 2) << c.command << refused.err;
    EXPECT_NE(unwrapped(refused.err).find(c.said), std::string::npos) << c.command << refused.err;
    EXPECT_NE(refused.err.find("the variant b"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Nothing was measured"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::ifstream(folder.path() + "/out.json").good()) << c.command;
  }
  EXPECT_TRUE(processesWith("4321", folder.path()).empty());
}

// A round's report that no round of the request could have made is that variant's failed
// round, said as such; the run ends with status 1, the reference's rounds kept.
TEST_F(AbTest, AReportThatDoesNotFitItsRequestIsAFailedRound) {
  struct Case {
    const char* name;
    std::string sed;  // applied to the real variant's output
    std::string said;
  };
  const std::vector<Case> cases = {
      {"another round's number", "s/\"round\":\\([0-9]*\\),/\"round\":999,/g", "other rounds than round"},
      {"a picture not asked for", "s/\"picture\":\"small.png\"/\"picture\":\"\\/etc\\/passwd\"/g", "not asked for"},
      {"no cells", "s/\"cells\":\\[/\"cells\":[],\"was\":[/", "neither measured nor failed"},
  };
  for (const Case& c : cases) {
    const std::string variant = script("tampered.sh", "\"" + binary + "\" \"$@\" | sed -u -e '" + c.sed + "'");
    const Outcome tampered = run(abRun({"a", "b=" + variant}, {"--json", "ab.json"}));
    EXPECT_EQ(tampered.exit_code, 1) << c.name << tampered.err;
    const std::string said = unwrapped(tampered.err);
    EXPECT_NE(said.find("FAILED in the variant b"), std::string::npos) << c.name << tampered.err;
    EXPECT_NE(said.find("does not fit its request"), std::string::npos) << c.name << tampered.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.name << tampered.err;
    const nlohmann::json result = readJson("ab.json");
    EXPECT_EQ(result["variants"][0]["sweep"]["cells"][0]["rounds"].size(), 2u) << c.name;
    EXPECT_TRUE(result["variants"][1]["sweep"]["cells"].empty()) << c.name;
  }
}

// An A/B run stopped before any cell is complete writes no report over the user's earlier files.
TEST_F(AbTest, AStopBeforeAnyCellLeavesEarlierFiles) {
  for (const char* name : {"/ab.json", "/ab.html", "/ab.md"}) std::ofstream(folder.path() + name) << "earlier";
  testing::Launch launch;
  launch.arguments = {"ab",        "--variant",     "a",       "--variant",  "b",       "--picture",
                      "small.png", "--units",       "cpu",     "--ops",      "canny",   "--min-samples",
                      "100000",    "--max-samples", "100000",  "--max-time", "none",    "--rounds",
                      "1",         "--json",        "ab.json", "--html",     "ab.html", "--markdown",
                      "ab.md"};
  TerminalSession session(binary, folder.path(), {}, launch);
  ASSERT_TRUE(session.waitFor("[0/1 done]")) << session.output();
  session.sendSignal(SIGTERM);
  EXPECT_EQ(session.waitExit(), 143) << session.output();
  EXPECT_NE(session.output().find("no file was written"), std::string::npos) << session.output();
  EXPECT_EQ(session.output().find("Nothing pairs"), std::string::npos) << session.output();
  for (const char* name : {"/ab.json", "/ab.html", "/ab.md"})
    EXPECT_EQ(testing::readFile(folder.path() + name), "earlier") << name;
}

// A signal that reaches a round's process alone (someone's kill) fails that round, named with
// the signal, and the sweep goes on with its other rounds.
TEST_F(AbTest, ASignalToARoundsProcessAloneFailsThatRound) {
  testing::Launch launch;
  launch.arguments = {"--picture",     "small.png", "--units",       "cpu",     "--ops",      "canny",
                      "--min-samples", "200",       "--max-samples", "200",     "--max-time", "none",
                      "--rounds",      "3",         "--json",        "run.json"};
  TerminalSession session(binary, folder.path(), {}, launch);
  ASSERT_TRUE(session.waitFor("round 2/3")) << session.output();
  const std::vector<pid_t> rounds = processesWith("--internal-round-process", folder.path());
  ASSERT_EQ(rounds.size(), 1u);
  kill(rounds.front(), SIGTERM);
  EXPECT_EQ(session.waitExit(), 1) << session.output();
  const std::string said = unwrapped(session.output());
  EXPECT_NE(said.find("round 2 was stopped by SIGTERM (Terminated), a signal sent to its process alone"),
            std::string::npos)
      << session.output();
  const nlohmann::json result = readJson("run.json");
  EXPECT_TRUE(result["complete"].get<bool>());
  // Round 2's cell was stopped before it was complete: a failure of that cell, as when a round
  // dies, so it is measured no more; its first round is kept.
  EXPECT_EQ(result["cells"][0]["rounds"].size(), 1u);
  EXPECT_EQ(result["cells"][0]["stopped_by"], "failed");
  EXPECT_EQ(result["failures"].size(), 1u);
}

// Output that is lost (a full disk) is said, for ab and history as for the sweep.
TEST_F(AbTest, LostStandardOutputIsSaid) {
  ASSERT_EQ(run({"--picture", "small.png", "--units", "cpu", "--ops", "canny", "--rounds", "1", "--max-samples", "2",
                 "--quiet", "--store", "s.db"})
                .exit_code,
            0);
  for (const std::vector<std::string>& arguments :
       {abRun({"a", "b"}), std::vector<std::string>{"history", "--store", "s.db"}}) {
    const Outcome lost = testing::runPiped(binary, folder.path(), "", {}, arguments, testing::Output::full_device);
    EXPECT_EQ(lost.exit_code, 1) << arguments[0];
    EXPECT_NE(lost.err.find("cannot write"), std::string::npos) << arguments[0] << lost.err;
  }
}

}  // namespace
}  // namespace filterbench
