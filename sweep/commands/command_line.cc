// What the commands' options share.
#include "sweep/commands/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "sweep/exit_status.h"
#include "sweep/results/comparison.h"
#include "sweep/store/store.h"

namespace filterbench {
namespace sweep {
namespace {

// The number of single-character edits from one text to the other.
size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the table of distances is enough: row[j] holds the edits from the part of `a` taken
  // so far to the first j characters of `b`. With nothing of `a` taken, that is j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left is overwritten as the row is filled in place, so `diagonal`
    // carries it from one column to the next.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The candidates are dropping a character of `a`, inserting one of `b`, or pairing the two,
      // which is free when they are equal. From "ab" to "b" the row goes 0 1, then 1 1, then 2 1,
      // so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

CLI::Validator wholeNumber(long low, long high) {
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        char* end = nullptr;
        // strtol tells overflow only through errno and never resets it, so an ERANGE left by an
        // earlier call would refuse a good number.
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        // An empty text leaves `end` on its terminating NUL just as a fully read number does, so
        // it needs its own test.
        if (text.empty() || *end != '\0' || errno == ERANGE)
          return "\"" + text + "\" is not a whole number (" + range + ")";
        if (value < low || value > high) return text + " is outside " + range;
        return "";
      },
      "INT in [" + range + "]");
}

CLI::Validator numberFrom(double low, double high) {
  char range[64];
  std::snprintf(range, sizeof range, "%g to %g", low, high);
  const std::string allowed = range;
  return CLI::Validator(
      [low, high, allowed](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') return "\"" + text + "\" is not a number (" + allowed + ")";
        // The negated form also refuses NaN, for which both comparisons are false.
        if (!(value >= low && value <= high)) return text + " is outside " + allowed;
        return "";
      },
      "NUMBER in [" + allowed + "]");
}

void addThreshold(CLI::App& app, double& percent, const std::string& description) {
  // The default is kept as a fraction and the option as a percentage; setting it here makes it
  // hold when --threshold is not given.
  percent = default_threshold * 100;
  app.add_option_function<std::string>(
         "--threshold",
         [&percent](const std::string& text) {
           // `percent` is held by reference, so it must outlive the parsing. It changes only once
           // the text has passed, and a refused value leaves it as it was.
           char* end = nullptr;
           const double value = std::strtod(text.c_str(), &end);
           if (end == text.c_str() || *end != '\0' || !(value >= 0 && value <= 1000)) {
             throw CLI::ValidationError("--threshold", "a percentage from 0 to 1000");
           }
           percent = value;
         },
         description + " (default " + std::to_string(static_cast<int>(default_threshold * 100)) + ")")
      ->type_name("PERCENT");
}

std::string StoreOption::resolved() const { return path.empty() ? Store::defaultPath() : path; }

namespace {
// What CLI11 hands over for --store given without a file: no command-line word can hold a NUL,
// so it cannot be mistaken for a file named on the command line, an empty one included.
const std::string user_store_marker(1, '\0');
}  // namespace

void addStoreOption(CLI::App& app, StoreOption& store, const std::string& description) {
  app.add_option("--store", store.path, description)
      ->expected(0, 1)
      ->default_str(user_store_marker)
      ->option_text("[FILE]");
}

void readStoreOption(const CLI::App& app, StoreOption& store) {
  const CLI::Option* option = app.get_option("--store");
  // `given` records that --store came at all, since an empty path alone cannot tell --store
  // without a file from no --store.
  store.given = option->count() > 0;
  // --store alone names the user's store; --store '' names nothing and is most likely a slip.
  for (const std::string& value : option->results()) {
    if (value.empty()) throw CLI::ValidationError("--store", "needs a file name (or none, for the user's store)");
  }
  // The marker is one NUL character long, so it passes the test for empty values above; here it
  // becomes the empty path that resolved() turns into the default one.
  if (store.path == user_store_marker) store.path.clear();
}

void refuseEmptyName(const CLI::App& app, const char* option, const std::string& path) {
  // The count separates an option left out, whose path is rightly empty, from one given as ''.
  if (app.count(option) > 0 && path.empty())
    throw CLI::ValidationError(option, "needs a file name ('-' for standard output)");
}

void checkLabel(const CLI::App& app, const char* option, const std::string& label) {
  if (app.count(option) == 0) return;
  const std::string why = whyNotALabel(label);
  if (!why.empty()) throw CLI::ValidationError(option, why);
}

void suggestOptions(CLI::App& app, int argc, char** argv) {
  std::vector<std::string> known;
  // An empty filter lists every subcommand, parsed or not, so a misspelt option can be matched
  // whichever command it belongs to.
  std::vector<CLI::App*> apps = app.get_subcommands({});
  apps.push_back(&app);
  for (CLI::App* each : apps) {
    for (const CLI::Option* option : each->get_options()) {
      for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string given = argv[i];
    if (given.rfind("--", 0) != 0 || given == "--") continue;
    // "--unit=px" is compared as "--unit"; without a "=", find gives npos and the whole word
    // stays.
    given = given.substr(0, given.find('='));
    if (std::find(known.begin(), known.end(), given) != known.end()) continue;
    std::string best;
    size_t best_distance = 3;  // more than two edits away is no likely slip
    for (const std::string& name : known) {
      const size_t distance = editDistance(given, name);
      // Strictly less keeps the first of equally near names, and subcommands' options come before
      // the sweep's own in `known`.
      if (distance < best_distance) {
        best = name;
        best_distance = distance;
      }
    }
    if (!best.empty()) say(given + " is no option; did you mean " + best + "?");
  }
}

}  // namespace sweep
}  // namespace filterbench
