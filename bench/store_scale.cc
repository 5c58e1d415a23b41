// A large store for the store's speed targets: SWEEPS copies of a real sweep's file from MACHINES
// machines (each its own host and driver, so its own fingerprint), a minute apart, their figures
// moved a little from copy to copy, the first machine's device Canny 1.3 times as slow from the
// second half on (a step its history should show).
//
// Usage: store_scale TEMPLATE.json STORE.db SWEEPS MACHINES
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "sweep/output/report_json.h"
#include "sweep/store/store.h"

using namespace filterbench::sweep;

namespace {

// Every sample of the cell times `factor`.
void scaled(Cell& cell, double factor) {
  for (CellRound& round : cell.rounds) {
    for (std::int64_t& sample : round.samples_ns)
      sample = static_cast<std::int64_t>(static_cast<double>(sample) * factor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: store_scale TEMPLATE.json STORE.db SWEEPS MACHINES\n";
    return 2;
  }
  const SweepResult base = fromJson(readJsonFile(argv[1]));
  const int sweeps = std::atoi(argv[3]), machines = std::atoi(argv[4]);
  Store store(argv[2], Store::Access::write);
  std::mt19937_64 random(1);
  std::normal_distribution<double> noise(0, 0.01);
  for (int i = 0; i < sweeps; ++i) {
    const int machine = i % machines;
    SweepResult copy = base;
    copy.context.host = "host-" + std::to_string(machine);
    for (Device& device : copy.context.devices) device.driver = "driver-" + std::to_string(machine);
    char date[32];
    std::snprintf(date, sizeof date, "2027-01-%02dT%02d:%02d:00+0000", 1 + i / 1440, i / 60 % 24, i % 60);
    copy.context.date = date;
    for (Cell& cell : copy.cells) {
      double factor = 1 + noise(random);
      if (machine == 0 && i >= sweeps / 2 && !cell.device.empty() && cell.operation == "canny") factor *= 1.3;
      scaled(cell, factor);
      cell.finish(copy.settings.targetFraction());
    }
    // The speed-ups stay the template's: a store keeps a sweep's cells, and every reader derives
    // its speed-ups again from their samples. Deriving them here made storing four times as slow.
    store.add(copy, {});
  }
  std::cout << sweeps << " sweeps of " << machines << " machines stored in " << argv[2] << "\n";
  return 0;
}
