// What the sweep asks of the process that runs one of its rounds: the pictures (as files the
// round can read) and every measuring setting, sent on the round's standard input. The round
// is started with one argument only, so nothing of this protocol is on the command line.
#pragma once

#include <string>

#include "sweep/commands/options.h"

namespace filterbench {
namespace sweep {

// The one argument that starts a round's process.
constexpr const char* round_process_argument = "--internal-round-process";

// `options` with `pictures` and `picture_names` set to what the round reads and shows.
std::string encodeRoundRequest(const Options& options, int round);

// Fills `options` from a request; false with the reason when it is not one.
bool decodeRoundRequest(const std::string& text, Options& options, std::string& why_not);

}  // namespace sweep
}  // namespace filterbench
