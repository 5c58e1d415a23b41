// The program's commands as one table, and the command line that picks one.
#include "sweep/commands/commands.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/commands/ab_command.h"
#include "sweep/commands/command_line.h"
#include "sweep/commands/file_commands.h"
#include "sweep/commands/fleet_command.h"
#include "sweep/commands/help_format.h"
#include "sweep/commands/store_commands.h"
#include "sweep/commands/sweep_command.h"
#include "sweep/exit_status.h"
#include "sweep/store/postgresql_connection.h"

namespace filterbench {
namespace sweep {
namespace {

// Holds the program's commands as one table and runs the one that the command line picks.
// runCommandLine declares them all on a CLI11 parser, parses, finds the chosen command, and then
// calls its check and its run. Errors in parsing and checking go through parseErrorStatus, and a
// Problem thrown while running becomes a status through statusOf. The sweep has no name of its
// own: its options sit on the parser itself, and it runs when no subcommand is given.
const char* const program_description =
    "filterbench-sweep: OpenCV's 5x5 averaging filter2D and Canny on every picture size, on the processor and on an "
    "OpenCL device, with medians, confidence intervals, speed-ups and a cross-check of the results.";

// An option of the sweep's given before a command would be taken by the sweep and silently do
// nothing for the command: it is refused, named.
void refuseSweepOptionsOf(const CLI::App& app, const CLI::App& command) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0 || option->get_lnames().empty()) continue;
    const std::string name = "--" + option->get_lnames().front();
    if (name == "--help" || name == "--version") continue;
    throw CLI::ValidationError(name, "is an option of the sweep, not of " + command.get_name() + "; give " +
                                         command.get_name() + " its own options after its name");
  }
}

// A server's password in `text`, each of its characters a "*".
std::string withPasswordsHidden(std::string text) {
  for (const auto& password : passwordsIn(text)) text.replace(password.first, password.second, password.second, '*');
  return text;
}

// CLI11's own message and status for a parse error (0 for --help and --version), with the
// likely option for a misspelt one; a word it echoes without its password.
int parseErrorStatus(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  std::ostringstream message;
  const int status = app.exit(error, std::cout, message);
  std::cerr << withPasswordsHidden(message.str()) << std::flush;
  suggestOptions(app, argc, argv);
  if (status == 0 && !std::cout.flush()) {
    // --help or --version into a full disk, say: the text was lost.
    say("cannot write to standard output");
    return status_failed;
  }
  return status == 0 ? 0 : status_usage;
}

// CLI11 drops the empty items of a list ("3,,5", "16x16,"), which would measure less than was
// written: a list option's value with an empty item is refused, as an empty value is.
void refuseEmptyListItems(CLI::App& app, int argc, char** argv) {
  std::vector<CLI::App*> apps = app.get_subcommands({});
  apps.push_back(&app);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return;
    if (word.rfind("--", 0) != 0) continue;
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const bool is_list = std::any_of(apps.begin(), apps.end(), [&](CLI::App* each) {
      const CLI::Option* option = each->get_option_no_throw(name);
      return option != nullptr && option->get_delimiter() == ',';
    });
    if (!is_list) continue;
    const std::string value = equals != std::string::npos ? word.substr(equals + 1) : i + 1 < argc ? argv[i + 1] : "x";
    if (value.empty() || value.front() == ',' || value.back() == ',' || value.find(",,") != std::string::npos) {
      throw CLI::ValidationError(name, "\"" + value + "\" holds an empty item: give each item, separated by commas");
    }
  }
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"", program_description, sweep_footer, declareSweep},
      {"ab",
       "Variants (other builds, other environments) measured in the same rounds, each round every variant in "
       "a shuffled order, and compared round by round",
       ab_footer, declareAb},
      {"compare",
       "Compare sweeps' JSON files or stored sweeps: medians side by side, the ratio to the first, and "
       "whether each difference is more than noise",
       compare_footer, declareCompare},
      {"chart", "Draw the chart of a sweep's JSON file: speed-up and throughput against picture size", chart_footer,
       declareChart},
      {"show", "Show saved sweeps' (or comparisons') JSON files as the sweep (or compare) showed them", show_footer,
       declareShow},
      {"history", "The stored sweeps, newest first; or one cell's figure over time, its steps beyond the noise marked",
       history_footer, declareHistory},
      {"fleet",
       "Every machine of a store, a fingerprint each: its newest sweep's speed-ups and break-even, and the steps in "
       "its history",
       fleet_footer, declareFleet},
      {"import", "Store sweeps' JSON files made earlier or elsewhere", import_footer, declareImport},
      {"export", "Write a stored sweep back as a sweep's JSON file", export_footer, declareExport},
  };
  return table;
}

int runCommandLine(int argc, char** argv) {
  // The words as given, a server's password included, are parsed; the process's own arguments,
  // which are its title (ps, /proc/PID/cmdline) and the command line a sweep records, lose it.
  std::vector<std::string> given(argv, argv + argc);
  std::vector<char*> words;
  for (std::string& word : given) words.push_back(&word[0]);
  words.push_back(nullptr);
  for (int i = 0; i < argc; ++i) {
    const std::string hidden = withPasswordsHidden(argv[i]);
    std::memcpy(argv[i], hidden.data(), hidden.size());
  }
  CLI::App app{program_description, "filterbench-sweep"};
  app.formatter(std::make_shared<WrappedHelp>());
  app.set_version_flag("--version", std::string("filterbench-sweep ") + FILTERBENCH_VERSION);
  std::vector<std::pair<CLI::App*, DeclaredCommand>> declared;
  for (const Command& command : commands()) {
    CLI::App* part = *command.name == '\0' ? &app : app.add_subcommand(command.name, command.description);
    part->footer(command.footer);
    declared.push_back({part, command.declare(*part)});
  }
  app.require_subcommand(0, 1);
  std::pair<CLI::App*, DeclaredCommand>* chosen = &declared.front();
  try {
    refuseEmptyListItems(app, argc, words.data());
    app.parse(argc, words.data());
    for (auto& entry : declared) {
      if (entry.first != &app && entry.first->parsed()) chosen = &entry;
    }
    if (chosen->first != &app) refuseSweepOptionsOf(app, *chosen->first);
    chosen->second.check();
  } catch (const CLI::ParseError& error) {
    return parseErrorStatus(app, error, argc, argv);
  }
  try {
    return chosen->second.run(argc, argv);
  } catch (const Problem& problem) {
    return statusOf(problem);
  }
}

}  // namespace sweep
}  // namespace filterbench
