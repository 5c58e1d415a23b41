// The program's commands as one table, as ninja's tools are: each declares its own options on
// its own part of the command line and gives back what checks them and what runs it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace filterbench {
namespace sweep {

struct DeclaredCommand {
  // After parsing: throws CLI::ValidationError for options that do not fit together.
  std::function<void()> check;
  // Runs the command with the whole command line, which a sweep records; its exit status.
  std::function<int(int argc, char** argv)> run;
};

struct Command {
  const char* name;  // "" for the sweep itself
  const char* description;
  const char* footer;  // examples and exit statuses, under --help
  DeclaredCommand (*declare)(CLI::App& app);
};

const std::vector<Command>& commands();

// Parses the command line and runs the one command it names; the exit status.
int runCommandLine(int argc, char** argv);

}  // namespace sweep
}  // namespace filterbench
