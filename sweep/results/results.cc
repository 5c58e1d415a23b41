// What a sweep finds, and the comparisons derived from its cells.
#include "sweep/results/results.h"

#include <algorithm>
#include <map>

namespace filterbench {
namespace sweep {

std::string CrossCheck::describe() const {
  std::string verdict = agrees ? "ok" : "DIFFERS";
  if (operation == "canny") {
    std::string reached;
    if (inside_from_frame > 0) {
      reached = inside_from_frame == differing_inside ? ", all reached from the frame"
                                                      : ", " + std::to_string(inside_from_frame) + " reached from the frame";
    }
    return verdict + " (" + std::to_string(differing_inside) + " inside" + reached + ", " +
           std::to_string(differing_frame) + " in frame)";
  }
  return verdict + " (max diff " + std::to_string(largest_difference) + ")";
}

namespace {

template <typename Entry>
const Entry* findEntry(const std::vector<Entry>& entries, const std::string& picture, const std::string& device,
                       const std::string& operation) {
  for (const Entry& entry : entries) {
    if (entry.picture == picture && entry.device == device && entry.operation == operation) return &entry;
  }
  return nullptr;
}

}  // namespace

const Cell* SweepResult::findCell(const std::string& picture, const std::string& device,
                                  const std::string& operation) const {
  return findEntry(cells, picture, device, operation);
}

const Speedup* SweepResult::findSpeedup(const std::string& picture, const std::string& device,
                                        const std::string& operation) const {
  return findEntry(speedups, picture, device, operation);
}

const CrossCheck* SweepResult::findCrossCheck(const std::string& picture, const std::string& device,
                                              const std::string& operation) const {
  return findEntry(cross_checks, picture, device, operation);
}

bool SweepResult::anyDisagreement() const {
  return std::any_of(cross_checks.begin(), cross_checks.end(), [](const CrossCheck& check) { return !check.agrees; });
}

namespace {

Speedup compare(const SweepResult& result, const Cell& cpu, const Cell& gpu) {
  Speedup speedup;
  speedup.picture = cpu.picture;
  speedup.size = cpu.size;
  speedup.megapixels = cpu.megapixels;
  speedup.operation = cpu.operation;
  speedup.device = gpu.device;
  speedup.speedup = cpu.summary.median / gpu.summary.median;
  speedup.ci = bootstrapRatioOfMedians(cpu.samples_ns, gpu.samples_ns);
  const Cell* upload = result.findCell(gpu.picture, gpu.device, "upload");
  const Cell* download = result.findCell(gpu.picture, gpu.device, "download");
  if (upload != nullptr && download != nullptr) {
    speedup.has_transfers = true;
    speedup.with_transfers = cpu.perCallNs() / (upload->perCallNs() + gpu.perCallNs() + download->perCallNs());
  }
  return speedup;
}

void findBreakEvens(SweepResult& result) {
  std::map<std::pair<std::string, std::string>, std::vector<const Speedup*>> series;
  for (const Speedup& speedup : result.speedups) series[{speedup.operation, speedup.device}].push_back(&speedup);
  for (auto& entry : series) {
    std::vector<const Speedup*>& points = entry.second;
    std::stable_sort(points.begin(), points.end(),
                     [](const Speedup* a, const Speedup* b) { return a->megapixels < b->megapixels; });
    BreakEven break_even;
    break_even.operation = entry.first.first;
    break_even.device = entry.first.second;
    for (auto point = points.rbegin(); point != points.rend() && (*point)->speedup > 1.0; ++point) {
      break_even.found = true;
      break_even.picture = (*point)->picture;
      break_even.size = (*point)->size;
      break_even.megapixels = (*point)->megapixels;
    }
    result.break_evens.push_back(break_even);
  }
}

}  // namespace

void deriveComparisons(SweepResult& result) {
  result.speedups.clear();
  result.break_evens.clear();
  for (const Cell& gpu : result.cells) {
    if (gpu.unit != "gpu" || isTransfer(gpu.operation)) continue;
    const Cell* cpu = result.findCell(gpu.picture, "", gpu.operation);
    if (cpu != nullptr) result.speedups.push_back(compare(result, *cpu, gpu));
  }
  findBreakEvens(result);
}

}  // namespace sweep
}  // namespace filterbench
