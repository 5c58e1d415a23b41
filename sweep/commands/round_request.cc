// What the sweep asks of the process that runs one of its rounds.
#include "sweep/commands/round_request.h"

#include <nlohmann/json.hpp>

namespace filterbench {
namespace sweep {

// Carries a round's options as JSON text without indentation, and reads them back.
// encodeRoundRequest writes the fields by name and decodeRoundRequest looks up the same names, so
// a field added to one has to be added to the other. The round number comes from the argument, not
// from the options.
std::string encodeRoundRequest(const Options& options, int round) {
  const nlohmann::json request = {
      {"pictures", options.pictures},   {"picture_names", options.picture_names},
      {"units", options.units},         {"operations", options.operations},
      {"threads", options.threads},     {"device", options.device},
      {"min_samples", options.min_samples}, {"max_samples", options.max_samples},
      {"max_time_s", options.max_time_s},   {"rounds", options.rounds},
      {"round", round},                 {"seed", options.seed},
      {"allocator", options.allocator}, {"quiet", options.quiet},
      {"sweep_started_ns", options.sweep_started_ns},
  };
  return request.dump();
}

// Fills `options` field by field, so a false answer may leave it partly changed. A missing key, a
// wrong type and text that is not JSON all throw nlohmann::json::exception and end as `why_not`.
bool decodeRoundRequest(const std::string& text, Options& options, std::string& why_not) {
  try {
    const nlohmann::json request = nlohmann::json::parse(text);
    request.at("pictures").get_to(options.pictures);
    request.at("picture_names").get_to(options.picture_names);
    request.at("units").get_to(options.units);
    request.at("operations").get_to(options.operations);
    request.at("threads").get_to(options.threads);
    request.at("device").get_to(options.device);
    request.at("min_samples").get_to(options.min_samples);
    request.at("max_samples").get_to(options.max_samples);
    request.at("max_time_s").get_to(options.max_time_s);
    request.at("rounds").get_to(options.rounds);
    request.at("round").get_to(options.round);
    request.at("seed").get_to(options.seed);
    request.at("allocator").get_to(options.allocator);
    request.at("quiet").get_to(options.quiet);
    request.at("sweep_started_ns").get_to(options.sweep_started_ns);
  } catch (const nlohmann::json::exception& error) {
    why_not = error.what();
    return false;
  }
  // There must be as many names as pictures, and at least one. Rounds count from 1: of 3 rounds, 3
  // passes, while 0 and 4 do not.
  if (options.pictures.empty() || options.pictures.size() != options.picture_names.size() || options.round < 1 ||
      options.round > options.rounds || options.min_samples < 1 || options.max_samples < options.min_samples) {
    why_not = "the request's pictures or limits do not fit together";
    return false;
  }
  return true;
}

}  // namespace sweep
}  // namespace filterbench
