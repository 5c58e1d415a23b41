// Comparing sweeps: medians side by side, ratios to the first, and significance.
#include "sweep/commands/compare.h"

#include <map>
#include <tuple>

#include "sweep/results/statistics.h"
#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

std::string fileLabel(size_t index) { return std::string(1, static_cast<char>('A' + index % 26)) + (index >= 26 ? std::to_string(index / 26) : ""); }

using CellKey = std::tuple<std::string, std::string, std::string>;  // picture, device, operation

std::vector<double> samplesOf(const Cell& cell) { return {cell.samples_ns.begin(), cell.samples_ns.end()}; }

std::string describeContext(const Context& context) {
  std::string devices;
  for (const Device& device : context.devices) {
    devices += ", " + device.label + " " + device.name + " (" + device.kind + ", driver " + device.driver + ")";
  }
  return context.processor + ", " + std::to_string(context.cores) + " cores" + devices + "; OpenCV " +
         context.opencv_version + ", " + std::to_string(context.threads) + " threads; " + context.date;
}

}  // namespace

std::string verdictFor(double ratio, double p) {
  if (p >= 0.05) return "same within noise";
  return ratio < 1 ? "faster" : "slower";
}

Comparison compareSweeps(const std::vector<std::string>& files, const std::vector<SweepResult>& sweeps) {
  Comparison comparison;
  comparison.files = files;
  for (const SweepResult& sweep : sweeps) comparison.contexts.push_back(sweep.context);

  std::map<CellKey, std::vector<const Cell*>> cells;
  std::vector<CellKey> order;
  for (size_t f = 0; f < sweeps.size(); ++f) {
    for (const Cell& cell : sweeps[f].cells) {
      const CellKey key{cell.picture, cell.device, cell.operation};
      auto& found = cells[key];
      if (found.empty()) {
        found.resize(sweeps.size(), nullptr);
        order.push_back(key);
      }
      found[f] = &cell;
    }
  }
  for (const CellKey& key : order) {
    const std::vector<const Cell*>& in_files = cells[key];
    std::string present;
    bool everywhere = true;
    for (size_t f = 0; f < in_files.size(); ++f) {
      if (in_files[f] != nullptr) present += (present.empty() ? "" : ", ") + fileLabel(f);
      else everywhere = false;
    }
    const Cell& any = **std::find_if(in_files.begin(), in_files.end(), [](const Cell* c) { return c != nullptr; });
    if (!everywhere) {
      comparison.only_in_some.push_back(any.size + " " + (any.device.empty() ? any.unit : any.device) + " " +
                                        any.operation + " (" + any.picture + "): only in " + present);
      continue;
    }
    ComparedCell compared{any.picture, any.size, any.unit, any.device, any.operation, {}, {}};
    for (const Cell* cell : in_files) compared.medians_ns.push_back(cell->summary.median);
    for (size_t f = 1; f < in_files.size(); ++f) {
      Versus versus;
      versus.ratio = in_files[f]->summary.median / in_files[0]->summary.median;
      versus.p = mannWhitneyP(samplesOf(*in_files[0]), samplesOf(*in_files[f]));
      versus.verdict = verdictFor(versus.ratio, versus.p);
      compared.versus_first.push_back(versus);
    }
    comparison.cells.push_back(compared);
  }

  for (const Speedup& first : sweeps.front().speedups) {
    ComparedSpeedup compared{first.picture, first.size, first.operation, first.device, {first.speedup}};
    for (size_t f = 1; f < sweeps.size(); ++f) {
      double value = NAN;
      for (const Speedup& other : sweeps[f].speedups) {
        if (other.picture == first.picture && other.operation == first.operation && other.device == first.device) {
          value = other.speedup;
        }
      }
      compared.speedups.push_back(value);
    }
    comparison.speedups.push_back(compared);
  }
  return comparison;
}

void writeComparison(std::ostream& out, const Comparison& comparison, bool markdown) {
  const std::string item = markdown ? "- " : "";
  if (markdown) out << "# filterbench-sweep comparison\n\n";
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    out << item << fileLabel(f) << ": " << comparison.files[f] << ": " << describeContext(comparison.contexts[f]) << "\n";
  }

  std::vector<std::string> headers = {"picture", "unit", "operation", fileLabel(0) + " ms"};
  for (size_t f = 1; f < comparison.files.size(); ++f) {
    const std::string label = fileLabel(f);
    headers.insert(headers.end(), {label + " ms", label + "/" + fileLabel(0), "p", label + " vs " + fileLabel(0)});
  }
  std::vector<bool> right(headers.size(), true);
  right[0] = right[1] = right[2] = false;
  for (size_t column = 7; column < right.size(); column += 4) right[column] = false;
  Table cells(headers, right);
  for (const ComparedCell& cell : comparison.cells) {
    std::vector<std::string> row = {cell.size, cell.device.empty() ? cell.unit : cell.device, cell.operation,
                                    milliseconds(cell.medians_ns[0])};
    for (size_t f = 1; f < cell.medians_ns.size(); ++f) {
      const Versus& versus = cell.versus_first[f - 1];
      row.insert(row.end(), {milliseconds(cell.medians_ns[f]), fixed(versus.ratio, 3), fixed(versus.p, 4), versus.verdict});
    }
    cells.add(row);
  }
  out << (markdown ? "\n## Medians (Mann-Whitney U on the samples, p < 0.05)\n\n"
                   : "\nMedians (Mann-Whitney U on the samples, p < 0.05)\n");
  cells.write(out, markdown);

  if (!comparison.speedups.empty()) {
    std::vector<std::string> speedup_headers = {"picture", "operation", "device"};
    for (size_t f = 0; f < comparison.files.size(); ++f) speedup_headers.push_back(fileLabel(f) + " speed-up");
    std::vector<bool> speedup_right(speedup_headers.size(), true);
    speedup_right[0] = speedup_right[1] = speedup_right[2] = false;
    Table speedups(speedup_headers, speedup_right);
    for (const ComparedSpeedup& speedup : comparison.speedups) {
      std::vector<std::string> row = {speedup.size, speedup.operation, speedup.device};
      for (double value : speedup.speedups) row.push_back(std::isnan(value) ? "-" : fixed(value, 3) + "x");
      speedups.add(row);
    }
    out << (markdown ? "\n## Speed-ups\n\n" : "\nSpeed-ups\n");
    speedups.write(out, markdown);
  }
  if (!comparison.only_in_some.empty()) {
    out << (markdown ? "\n## Only in some files\n\n" : "\nOnly in some files\n");
    for (const std::string& line : comparison.only_in_some) out << item << line << "\n";
  }
  out.flush();
}

nlohmann::ordered_json comparisonJson(const Comparison& comparison) {
  nlohmann::ordered_json document;
  document["format"] = "filterbench-sweep-comparison";
  document["format_version"] = format_version;
  for (size_t f = 0; f < comparison.files.size(); ++f) {
    document["files"].push_back({{"label", fileLabel(f)}, {"path", comparison.files[f]},
                                 {"context", describeContext(comparison.contexts[f])}});
  }
  document["cells"] = nlohmann::ordered_json::array();
  for (const ComparedCell& cell : comparison.cells) {
    nlohmann::ordered_json entry = {{"picture", cell.picture}, {"size", cell.size}, {"unit", cell.unit},
                                    {"device", cell.device},   {"operation", cell.operation},
                                    {"medians_ns", cell.medians_ns}};
    for (const Versus& versus : cell.versus_first) {
      entry["versus_first"].push_back({{"ratio", versus.ratio}, {"p", versus.p}, {"verdict", versus.verdict}});
    }
    document["cells"].push_back(entry);
  }
  document["speedups"] = nlohmann::ordered_json::array();
  for (const ComparedSpeedup& speedup : comparison.speedups) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (double value : speedup.speedups) values.push_back(std::isnan(value) ? nlohmann::ordered_json() : nlohmann::ordered_json(value));
    document["speedups"].push_back({{"picture", speedup.picture}, {"size", speedup.size},
                                    {"operation", speedup.operation}, {"device", speedup.device}, {"speedups", values}});
  }
  document["only_in_some"] = comparison.only_in_some;
  return document;
}

}  // namespace sweep
}  // namespace filterbench
