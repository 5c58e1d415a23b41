// What the commands' options share: numbers refused with what is allowed, the store that
// @references name, output files that need a name, and the option a misspelt one likely meant.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace filterbench {
namespace sweep {

// A whole number from `low` to `high`, said so when it is text or out of range.
CLI::Validator wholeNumber(long low, long high);

// A number from `low` to `high` (NaN and infinities refused), said so when it is text or out of range.
CLI::Validator numberFrom(double low, double high);

// --threshold PERCENT: a change smaller than it is not called one.
void addThreshold(CLI::App& app, double& percent, const std::string& description);

// --store: which store a command reads or writes.
struct StoreOption {
  bool given = false;
  std::string path;  // "": the user's store
  // The store's path: the one named, else the user's. Throws Problem when there is no folder for it.
  std::string resolved() const;
};

// --store alone names the user's store; --store FILE another.
void addStoreOption(CLI::App& app, StoreOption& store, const std::string& description);
// After parsing: whether --store came, and a refusal of an empty name.
void readStoreOption(const CLI::App& app, StoreOption& store);

// Refuses, as a usage error, an output option given with an empty name: it would silently write nothing.
void refuseEmptyName(const CLI::App& app, const char* option, const std::string& path);

// A label that a stored sweep can be found by again (@LABEL); a usage error otherwise.
void checkLabel(const CLI::App& app, const char* option, const std::string& label);

// For each option on the command line that no command knows, the known option it most likely
// meant ("--unit" for "--units"), on standard error.
void suggestOptions(CLI::App& app, int argc, char** argv);

template <typename Item>
void dropRepeats(std::vector<Item>& items) {
  std::vector<Item> kept;
  for (const Item& item : items) {
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  }
  items = kept;
}

}  // namespace sweep
}  // namespace filterbench
