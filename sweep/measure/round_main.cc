// The process that runs one round of a sweep.
#include "sweep/measure/round_main.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include <opencv2/core.hpp>

#include "blocks/calls.h"
#include "gpu/gpu.h"
#include "process/allocator.h"
#include "process/child_process.h"
#include "process/picture_file.h"
#include "process/scheduling.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "sweep/exit_status.h"
#include "sweep/measure/context.h"
#include "sweep/measure/devices.h"
#include "sweep/measure/pictures.h"
#include "sweep/measure/round_protocol.h"
#include "sweep/measure/run.h"

namespace filterbench {
namespace sweep {
namespace {

// The request as the sweep wrote it; "" when there is none to read.
std::string readRequest() {
  std::string line;
  return readInputLine(line) ? line : "";
}

// With turns, says that this round waits and waits for its turn; false where the sweep ended
// the round's input instead, which is a stop.
bool waitForTurn(const RoundRequest& request) {
  if (!request.turns) return true;
  std::cout << turnLine() << std::flush;
  std::string line;
  while (readInputLine(line)) {
    if (isGoLine(line)) return true;
  }
  return false;
}

// Keeps only the pictures this round's cells need, as later rounds measure fewer cells and
// decoding a large picture costs more than measuring a small one.
void keepNeededPictures(RoundRequest& request) {
  std::vector<int> new_index(request.picture_paths.size(), -1);
  std::vector<std::string> paths;
  std::vector<Picture> pictures;
  for (CellTask& task : request.tasks) {
    if (new_index[task.picture] < 0) {
      new_index[task.picture] = static_cast<int>(paths.size());
      paths.push_back(request.picture_paths[task.picture]);
      pictures.push_back(request.pictures[task.picture]);
    }
    task.picture = static_cast<size_t>(new_index[task.picture]);
  }
  request.picture_paths = paths;
  request.pictures = pictures;
}

// The round's pictures, each the one the sweep read; a picture that cannot be read any more, or
// whose pixels changed, is a failure of its cells (its pixels left empty), and the round goes on.
std::vector<LoadedPicture> loadRoundPictures(const RoundRequest& request, SweepResult& round) {
  std::vector<LoadedPicture> pictures;
  for (size_t i = 0; i < request.picture_paths.size(); ++i) {
    const Picture& expected = request.pictures[i];
    std::string why;
    try {
      LoadedPicture picture = loadPicture(request.picture_paths[i], expected.name);
      if (picture.description.checksum == expected.checksum) {
        picture.description = expected;
        pictures.push_back(std::move(picture));
        continue;
      }
      why = "the picture changed since the sweep read it (" + expected.size() + " then, " + picture.description.size() +
            " now, other pixels)";
    } catch (const Problem& problem) {
      why = problem.what();
    }
    why += "; its cells are measured no more, their earlier rounds are kept";
    round.failures.push_back({expected.name, "", "", "round " + std::to_string(request.round) + ": " + why});
    say(expected.name + ": " + why);
    LoadedPicture failed;
    failed.description = expected;
    pictures.push_back(failed);
  }
  return pictures;
}

// What a variant's command set takes the place of the sweep's own settings in its rounds. A
// device it names is the one device each of the sweep's device cells is measured on.
bool applyVariant(const VariantSettings& variant, RoundRequest& request) {
  if (variant.threads > 0) request.settings.threads = variant.threads;
  if (!variant.allocator.empty()) request.settings.allocator = variant.allocator;
  if (!variant.scheduling.empty()) request.settings.scheduling = variant.scheduling;
  if (variant.device.empty()) return true;
  if (request.devices.size() > 1) {
    say("--device " + variant.device +
        " in a variant's command takes the place of the sweep's one device, but it "
        "measures " +
        std::to_string(request.devices.size()) + " (--device all): give ab one device, or the variant none");
    return false;
  }
  setenv("OPENCV_OPENCL_DEVICE", variant.device.c_str(), 1);
  for (int& device : request.devices) device = -1;
  return true;
}

// The devices as this round opened them, so that a variant on another device or driver is
// recorded as what it measured.
std::vector<Device> describeOpened(const RoundRequest& request) {
  std::vector<gpu::DeviceInfo> opened;
  // OpenCL is started only where the round has device cells: a processor's round never starts it.
  const bool any_listed =
      std::any_of(request.devices.begin(), request.devices.end(), [](int index) { return index >= 0; });
  const std::vector<gpu::DeviceInfo> listed = any_listed ? gpu::listDevices() : std::vector<gpu::DeviceInfo>();
  for (int index : request.devices) {
    if (index == -1)
      opened.push_back(gpu::currentDevice());
    else if (static_cast<size_t>(index) < listed.size())
      opened.push_back(listed[static_cast<size_t>(index)]);
  }
  std::vector<Device> described = describeDevices(opened);
  for (size_t i = 0; i < described.size() && i < request.device_labels.size(); ++i)
    described[i].label = request.device_labels[i];
  return described;
}

// The devices opened again; where they cannot be (a variant's environment names none), each of
// their cells is a failure that says why, and the processor's cells are measured all the same.
void reopenOrDropDevices(RoundRequest& request, SweepResult& round) {
  try {
    reopenDevices(request.devices);
    return;
  } catch (const Problem& problem) {
    if (problem.status() == status_usage) throw;
    std::vector<CellTask> kept;
    for (const CellTask& task : request.tasks) {
      if (task.device == on_processor) {
        kept.push_back(task);
        continue;
      }
      const CellKey key = taskKey(request, task);
      const bool said = std::any_of(round.failures.begin(), round.failures.end(), [&](const CellFailure& failure) {
        return failure.picture == key.picture && failure.unit == key.unitLabel();
      });
      if (!said) round.failures.push_back({key.picture, key.unitLabel(), "", problem.what()});
    }
    say(problem.what() + std::string("; the processor's cells are measured without it"));
    request.tasks = kept;
    request.devices.clear();
    request.device_labels.clear();
  }
}

// The heap that the round's device Canny cells have settled to in a long-running program.
std::size_t settledHeapBytes(const RoundRequest& request) {
  std::size_t most = 0;
  for (const CellTask& task : request.tasks) {
    if (task.device == on_processor || task.operation != "canny") continue;
    const Picture& picture = request.pictures[task.picture];
    most = std::max(most, settledHeapForDeviceCanny(picture.width, picture.height));
  }
  return most;
}

// OpenCV's and PoCL's kernel caches in folders of the sweep's, read before OpenCL starts.
void useKernelCaches(const std::string& folder) {
  setenv("OPENCV_OPENCL_CACHE_DIR", (folder + "/opencv").c_str(), 1);
  setenv("POCL_CACHE_DIR", (folder + "/pocl").c_str(), 1);
}

}  // namespace

int roundMain(int option_count, char** options) {
  if (isatty(STDIN_FILENO)) {
    say(std::string(round_process_argument) +
        " is how filterbench-sweep starts its own rounds; it is not for use by hand.");
    return status_usage;
  }
  VariantSettings variant;
  std::string why_not;
  // Before the protocol line, so that a probe of a variant names what is wrong with its command.
  if (!readVariantSettings(std::vector<std::string>(options, options + option_count), variant, why_not)) {
    say(why_not);
    return status_usage;
  }
  if (!endWithParent()) return status_failed;
  RoundRequest request;
  const std::string text = readRequest();
  // Which protocol this executable speaks is said first, whatever the request: the sweep that
  // sent it can then name both versions where they differ.
  std::cout << protocolLine() << std::flush;
  if (isProbe(text)) return std::cout ? 0 : status_failed;
  if (!decodeRequest(text, request, why_not)) {
    say("a round's process got no request it can read (" + why_not +
        "); rounds are started by filterbench-sweep itself.");
    return status_usage;
  }
  if (!waitForTurn(request)) {
    SweepResult nothing;
    nothing.complete = false;
    std::cout << reportLine(nothing, variant) << std::flush;
    return std::cout ? 0 : status_failed;
  }
  if (!applyVariant(variant, request)) return status_usage;
  if (!request.kernel_caches.empty()) useKernelCaches(request.kernel_caches);
  keepNeededPictures(request);
  const AllocatorSetting allocator = allocatorSetting(request.settings.allocator);
  setAllocator(allocator);
  if (!request.kernels_only) growHeap(allocator, settledHeapBytes(request));
  SweepResult round;
  // Before OpenCV's and OpenCL's thread pools start, so that their threads inherit it.
  round.context.scheduling =
      setScheduling(schedulingSetting(request.settings.scheduling), round.context.scheduling_refusal);
  std::vector<LoadedPicture> pictures;
  try {
    pictures = loadRoundPictures(request, round);
    reopenOrDropDevices(request, round);
  } catch (const Problem& problem) {
    return statusOf(problem);
  } catch (const CodecsUnavailable& missing) {
    say("cannot load OpenCV's image codecs:" + missing.tried());
    return status_failed;
  }
  if (request.settings.threads > 0) cv::setNumThreads(request.settings.threads);
  signals::takeOverStopSignals();
  round.context.program_version = FILTERBENCH_VERSION;
  round.context.opencv_version = cv::getVersionString();
  round.context.parallel_framework = parallelFramework();
  round.context.threads = cv::getNumThreads();
  round.context.devices = describeOpened(request);
  if (const char* setting = std::getenv("OPENCV_OPENCL_DEVICE")) round.context.opencl_device_setting = setting;
  const auto cell_starts = [&request](const CellKey& cell, const std::string& label) {
    std::cout << cellStartLine(cell, label) << std::flush;
    return waitForTurn(request);
  };
  measureCells(request, pictures, round, cell_starts,
               request.turns ? GiveTurn([&request] { return waitForTurn(request); }) : GiveTurn());
  if (!round.complete) round.stopped_by = signals::nameOf(signals::stopRequested());
  std::cout << reportLine(round, variant) << std::flush;
  return std::cout ? 0 : status_failed;
}

}  // namespace sweep
}  // namespace filterbench
