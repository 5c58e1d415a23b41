// An A/B run's file, written and read.
#include "sweep/output/report_ab.h"

#include "sweep/output/report_comparison.h"
#include "sweep/output/report_json.h"
#include "sweep/results/json_fields.h"
#include "sweep/results/pairing.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {

// Turns an A/B run into one JSON document and reads it back. Writing stores each variant's whole
// sweep beside the finished comparison. Reading takes only the threshold and the file paths from
// that stored comparison, and compareVariants works out the rest from the parsed sweeps. Variants
// and compared files are matched by position, so both lists must have the same length and order.
nlohmann::ordered_json abJson(const std::vector<AbVariant>& variants, const Comparison& comparison) {
  nlohmann::ordered_json document = {{"format", ab_format_name}, {"format_version", ab_format_version}};
  document["variants"] = nlohmann::ordered_json::array();
  for (const AbVariant& variant : variants) {
    std::vector<std::string> command;
    // The JSON library throws when it dumps a string that is not valid UTF-8, and a command-line
    // word can hold any bytes.
    for (const std::string& word : variant.command) command.push_back(validUtf8(word));
    document["variants"].push_back(
        {{"name", validUtf8(variant.name)}, {"command", command}, {"sweep", toJson(variant.sweep)}});
  }
  document["comparison"] = comparisonJson(comparison);
  return document;
}

Comparison abComparisonFromJson(const nlohmann::json& document) {
  using json_fields::refuse;
  if (json_fields::count(document, "format_version", "", 1, 1e9) != ab_format_version) {
    refuse("format_version", "is not " + std::to_string(ab_format_version));
  }
  const nlohmann::json& listed = json_fields::array(document, "variants", "");
  if (listed.size() < 2) refuse("variants", "holds fewer than two variants");
  const Comparison written = comparisonFromJson(json_fields::field(document, "comparison", ""));
  if (written.files.size() != listed.size()) refuse("comparison.files", "does not name every variant");
  std::vector<std::string> names;
  std::vector<SweepResult> sweeps;
  for (size_t v = 0; v < listed.size(); ++v) {
    const std::string where = "variants[" + std::to_string(v) + "]";
    // Both results are dropped: these two calls only check that the fields are well formed.
    json_fields::text(listed[v], "name", where);
    json_fields::texts(listed[v], "command", where);
    try {
      sweeps.push_back(fromJson(json_fields::field(listed[v], "sweep", where)));
    } catch (const NotASweep& error) {
      // Rethrown with the variant's position, so that the message tells which sweep is wrong.
      refuse(where + ".sweep", error.what());
    }
    names.push_back(written.files[v].path);
  }
  return compareVariants(names, sweeps, written.threshold);
}

}  // namespace sweep
}  // namespace filterbench
