// How the sweep and the process that runs one of its rounds talk. The sweep starts the round
// with one argument and writes a request on its standard input, one line: what to measure and
// within which limits. The round answers on its standard output with a line as each cell
// starts, so that a round that dies can be named by its cell, and a last line with every
// cell's blocks. The sweep derives every statistic once, from all the rounds.
// Rounds of several variants (ab) take turns: all of them alive, one measuring at a time, each
// waits for its turn before it starts, before each cell, after a cell's warm-up and between its
// samples, so that the variants' samples of a cell alternate, a sample apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/measure/sampler.h"
#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

// The one argument that starts a round's process.
constexpr const char* round_process_argument = "--internal-round-process";

// Raised with every change of the request or the report, so that a sweep never mixes rounds of
// an executable that speaks another version of them (ab's variants).
constexpr int round_protocol_version = 8;

constexpr int on_processor = -2;

// A cell a round is to measure, and how much of it.
struct CellTask {
  size_t picture = 0;         // index into RoundRequest::picture_paths
  int device = on_processor;  // index into RoundRequest::devices, or on_processor
  std::string operation;      // "filter2d", "canny", "upload" or "download"
  OperationParameters parameters;
  int samples = 1;               // at most, after the first call
  std::int64_t max_time_ns = 0;  // from the first call; 0: no limit
};

struct RoundRequest {
  int protocol = round_protocol_version;
  std::vector<std::string> picture_paths;  // files the round can read
  std::vector<Picture> pictures;           // as the sweep read them: a round measures only these pixels
  bool on_cpu = true;
  std::vector<int> devices;                // indices into gpu::listDevices(); -1 for OpenCV's default device
  std::vector<std::string> device_labels;  // "gpu0", ... one a device
  SweepSettings settings;                  // as the sweep was asked, threads as OpenCV grants them
  std::vector<CellTask> tasks;             // this round's cells
  std::int64_t shortest_sample_ns = Limits().shortest_sample_ns;
  int round = 1;
  // Before the rounds: one untimed call of each device operation on each picture, so that the
  // devices' kernels are built (and cached) before any round times a first call.
  bool kernels_only = false;
  // Where the round's OpenCL kernel caches are (OpenCV's and PoCL's, each in a folder of its own
  // there), for --build-costs; "": the user's own.
  std::string kernel_caches;
  // Wait for a turn (goLine) before starting, before each cell and between its samples, saying
  // turnLine(); the end of standard input while waiting is a stop.
  bool turns = false;
  bool show_progress = false;
  std::int64_t sweep_started_ns = 0;  // on the system's monotonic clock, which every process shares
  // The sweep's estimate for the progress display: this round, and the rounds after it; 0 unknown.
  std::int64_t expected_round_ns = 0;
  std::int64_t expected_after_ns = 0;
};

// How an A/B variant's command asked its rounds to measure, before the round's argument:
// settings of the process, never what it measures.
struct VariantSettings {
  int threads = 0;         // --threads; 0: none given
  std::string allocator;   // --allocator; "": none given
  std::string scheduling;  // --scheduling; "": none given
  std::string device;      // --device, in OPENCV_OPENCL_DEVICE syntax; "": none given
};

// Reads a variant's options ("--threads 1", "--allocator=system"); false, with the reason,
// for anything else.
bool readVariantSettings(const std::vector<std::string>& words, VariantSettings& settings, std::string& why_not);

// Every cell of the request's pictures, units and operations.
std::vector<CellTask> allTasks(const RoundRequest& request);
// The name of a task's cell.
CellKey taskKey(const RoundRequest& request, const CellTask& task);

std::string encodeRequest(const RoundRequest& request);

// A request that asks only which version of the protocol the round's executable speaks; it
// answers with protocolLine() and measures nothing.
std::string probeRequest();
bool isProbe(const std::string& text);
std::string protocolLine();
// False, with the reason, for anything that is not a whole request.
bool decodeRequest(const std::string& text, RoundRequest& request, std::string& why_not);

// The round's lines.
std::string cellStartLine(const CellKey& cell, const std::string& label);
std::string turnLine();
bool isTurnLine(const std::string& line);
// The sweep's side: the turn it gives.
std::string goLine();
bool isGoLine(const std::string& line);
std::string reportLine(const SweepResult& round, const VariantSettings& variant = {});
bool isReportLine(const std::string& line);

// The sweep's side: hears a round's lines.
class RoundListener {
 public:
  void hear(const std::string& line);
  bool reported() const { return reported_; }
  // The protocol version the round said it speaks, 0 when it said none.
  int protocol() const { return protocol_; }
  // The round's cells, one CellRound each and not finished, its cross-checks, failures, whether
  // it completed (else `stopped_by` names the signal), the devices it opened and, into
  // `variant`, what its variant's command set. Throws std::exception for a report that cannot
  // be read.
  SweepResult report(VariantSettings* variant = nullptr) const;
  // Lines that are none of the protocol's, the first few, as a program that speaks none says them.
  const std::vector<std::string>& otherLines() const { return other_lines_; }
  // The cell that started last, "" before any; its key.
  const std::string& lastCellLabel() const { return last_label_; }
  const CellKey& lastCell() const { return last_cell_; }

 private:
  bool reported_ = false;
  int protocol_ = 0;
  std::string report_text_;
  std::vector<std::string> other_lines_;
  CellKey last_cell_;
  std::string last_label_;
};

}  // namespace sweep
}  // namespace filterbench
