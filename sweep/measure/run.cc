// One round of a sweep: the cells its request names, each once, in a shuffled order.
#include "sweep/measure/run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>

#include "blocks/calls.h"
#include "blocks/clock.h"
#include "blocks/control.h"
#include "gpu/gpu.h"
#include "process/failure.h"
#include "sweep/measure/cross_check.h"
#include "sweep/measure/progress.h"
#include "sweep/results/axes.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Thrown to leave the round when a stop signal arrived; what was complete is kept.
struct Stopped {};

// The samples a control takes each time a round measures it.
constexpr int control_samples = 3;

// A device's call made in throughput mode: queued, a run of them ended by one wait for the device.
template <typename Call>
struct Queued {
  Call call;
  void operator()() { call(); }
  void endRun() { finishOnGpu(); }
};
template <typename Call>
Queued<Call> queued(Call call) {
  return {call};
}

// A picture's buffers on one device, made when its first cell of the round needs them.
struct OnDevice {
  bool ready = false;
  bool refused = false;
  gpu::GpuMat d_src;
  gpu::GpuMat d_dst;
  gpu::GpuMat d_uploaded;
  gpu::GpuMat d_frame;     // a call's own upload, where the call makes its transfers
  gpu::GpuMat d_filtered;  // what a download cell brings back: the convolution's, in the picture's type
  cv::Mat downloaded;
};

class RoundRun {
 public:
  RoundRun(const RoundRequest& request, const std::vector<LoadedPicture>& pictures, SweepResult& result,
           const CellStarts& on_cell, const GiveTurn& give_turn)
      : request_(request),
        pictures_(pictures),
        result_(result),
        on_cell_(on_cell),
        give_turn_(give_turn),
        order_(roundOrder(request)),
        progress_(request.show_progress && !request.kernels_only, request.round, request.settings.rounds,
                  static_cast<int>(order_.size()), totalWeight(), request.sweep_started_ns, request.expected_round_ns,
                  request.expected_after_ns) {}

  void run() {
    try {
      // The controls bracket their unit's cells: the processor's before any device work, which
      // leaves threads in the process that slow the processor's own operations.
      if (!request_.kernels_only) measureControl(on_processor);
      bool devices_started = false;
      for (const CellTask& task : order_) {
        if (task.device != on_processor && !devices_started && !request_.kernels_only) {
          devices_started = true;
          measureControl(on_processor);
          for (size_t d = 0; d < request_.devices.size(); ++d) measureControl(static_cast<int>(d));
        }
        const LoadedPicture& picture = pictures_[task.picture];
        if (picture.pixels.empty()) continue;  // not readable in this round: a failure already
        if (request_.kernels_only) {
          buildKernels(task);
          continue;
        }
        if (task.device == on_processor) {
          guarded(picture, "cpu", labelOf(task), [&] { measureOnCpu(task); });
        } else {
          const std::string& label = request_.device_labels.at(static_cast<size_t>(task.device));
          guarded(picture, label, labelOf(task), [&] { measureOnDevice(task, label); });
        }
        progress_.finishCell(picture.description.megapixels());
      }
      if (!request_.kernels_only) {
        if (!devices_started) measureControl(on_processor);
        for (size_t d = 0; d < request_.devices.size(); ++d) {
          if (!devices_started) measureControl(static_cast<int>(d));
          measureControl(static_cast<int>(d));
        }
      }
    } catch (const Stopped&) {
      result_.complete = false;
    }
  }

 private:
  double totalWeight() const {
    double weight = 0;
    for (const CellTask& task : order_) weight += pictures_[task.picture].description.megapixels();
    return weight;
  }

  // A few samples of a unit's controls, beside the ones the round took before: one cell a unit,
  // control and round. A device whose controls cannot run is said once and left without them.
  void measureControl(int device) {
    if (signals::stopRequested() != 0) throw Stopped{};
    const std::string label = device == on_processor ? "" : request_.device_labels.at(static_cast<size_t>(device));
    try {
      if (device == on_processor) {
        sampleControl(label, compute_control, [this] { processor_control_.run(); });
        return;
      }
      selectDevice(request_.devices.at(static_cast<size_t>(device)));
      DeviceControls& controls = device_controls_[device];
      if (!controls.kernel) {
        requireRoomToBuild(label);
        controls.kernel.reset(new gpu::ControlKernel);
      }
      if (!controls.copy) controls.copy.reset(new CopyControl);
      sampleControl(label, compute_control, [&controls] { controls.kernel->run(); });
      sampleControl(label, copy_control, [&controls] { controls.copy->run(); });
    } catch (const Failure& failure) {
      if (controls_failed_.insert(device).second) progress_.message(failure.what());
    } catch (const cv::Exception& error) {
      if (controls_failed_.insert(device).second) {
        progress_.message("the control of " + (label.empty() ? "cpu" : label) + " failed: " + error.what());
      }
    }
  }

  template <typename Call>
  void sampleControl(const std::string& device, const std::string& operation, Call call) {
    CellRound round;
    round.round = request_.round;
    Limits limits;
    limits.max_samples = control_samples;
    limits.shortest_sample_ns = request_.shortest_sample_ns;
    round.started_ns = sinceSweepStarted();
    if (!sampleRound(
            call, 1, limits, [](int) {}, round))
      throw Stopped{};
    addControlRound(device, operation, round);
  }

  // Building a kernel under a tight address-space limit can abort the process inside the
  // driver, as a cell's calls can: foreseen the same way.
  static void requireRoomToBuild(const std::string& label) {
    const gpu::MemoryCheck check = gpu::checkRunMemory(0);
    if (check.limit == gpu::MemoryCheck::fits) return;
    throw Failure("the control of " + label + " was skipped: building its kernel needs about " +
                  std::to_string(check.needed >> 20) + " MiB, the process's address-space limit is " +
                  std::to_string(check.available >> 20) + " MiB");
  }

  void addControlRound(const std::string& device, const std::string& operation, CellRound round) {
    for (Cell& control : result_.controls) {
      if (control.device != device || control.operation != operation) continue;
      CellRound& kept = control.rounds.front();
      kept.samples_ns.insert(kept.samples_ns.end(), round.samples_ns.begin(), round.samples_ns.end());
      kept.samples_wait_ns.insert(kept.samples_wait_ns.end(), round.samples_wait_ns.begin(),
                                  round.samples_wait_ns.end());
      kept.samples_run_ns.insert(kept.samples_run_ns.end(), round.samples_run_ns.begin(), round.samples_run_ns.end());
      kept.involuntary_switches += round.involuntary_switches;
      kept.steal_ns += round.steal_ns;
      kept.sampled_ns += round.sampled_ns;
      kept.calls_timed += round.calls_timed;
      return;
    }
    Cell control = controlCell(device, operation);
    control.rounds.push_back(std::move(round));
    result_.controls.push_back(std::move(control));
  }

  std::int64_t sinceSweepStarted() const {
    return std::max<std::int64_t>(0, systemMonotonicNs() - request_.sweep_started_ns);
  }

  static std::string labelOf(const CellTask& task) { return operationLabel(task.operation, task.parameters); }
  static FilterSetting filterOf(const CellTask& task) { return averagingFilter(task.parameters.kernel_size); }
  static CannySetting cannySettingOf(const CellTask& task) {
    return {task.parameters.canny_aperture, task.parameters.canny_l2};
  }

  // Runs one cell; an OpenCV error or exhausted memory ends it with a message naming the
  // cell, and the round goes on with the next.
  template <typename Measure>
  void guarded(const LoadedPicture& picture, const std::string& unit, const std::string& operation, Measure measure) {
    try {
      measure();
    } catch (const cv::Exception& error) {
      fail(picture, unit, operation, error.what());
    } catch (const std::bad_alloc&) {
      fail(picture, unit, operation, "out of memory");
    }
  }

  void fail(const LoadedPicture& picture, const std::string& unit, const std::string& operation,
            const std::string& why) {
    result_.failures.push_back({picture.description.name, unit, operation, why});
    progress_.message(picture.description.name + " (" + picture.description.size() + "), " + unit +
                      (operation.empty() ? "" : ", " + operation) + ": failed: " + why);
  }

  template <typename Call>
  void measure(const CellTask& task, const std::string& unit, const std::string& device, int calls_per_block,
               Call call) {
    const LoadedPicture& picture = pictures_[task.picture];
    const std::string& operation = task.operation;
    if (signals::stopRequested() != 0) throw Stopped{};
    Cell cell;
    cell.picture = picture.description.name;
    cell.size = picture.description.size();
    cell.megapixels = picture.description.megapixels();
    cell.unit = unit;
    cell.device = device;
    cell.operation = operation;
    cell.parameters = task.parameters;
    cell.calls_per_block = calls_per_block;
    const std::string label =
        pictureLabel(cell.picture, cell.size) + " " + cell.unitLabel() + " " + cell.operationLabel();
    if (!on_cell_(cell, label)) throw Stopped{};
    progress_.startCell(label);
    CellRound round;
    round.round = request_.round;
    auto between = [this](int) { progress_.update(); };
    Limits limits;
    limits.max_samples = task.samples;
    limits.max_time_ns = task.max_time_ns;
    limits.shortest_sample_ns = request_.shortest_sample_ns;
    round.started_ns = sinceSweepStarted();
    if (!sampleRound(call, calls_per_block, limits, between, round, give_turn_)) throw Stopped{};
    cell.rounds.push_back(std::move(round));
    result_.cells.push_back(std::move(cell));
  }

  // The picture's pixels as the task's content and type have them: as they are, uniform noise of
  // the same size (the same in every round and process), or one grey level; then converted to
  // the type, its channels the same grey, a float type holding the grey levels. Made once a round.
  const cv::Mat& pixelsOf(const CellTask& task) {
    const cv::Mat& pixels = pictures_[task.picture].pixels;
    const int content = task.parameters.content, type = task.parameters.pixel_type;
    if (content == 0 && type == 0) return pixels;
    cv::Mat& made = contents_[{task.picture, content, type}];
    if (!made.empty()) return made;
    cv::Mat grey = pixels;  // shares the picture's pixels: never written through
    if (content == 1) {
      grey = cv::Mat(pixels.size(), pixels.type());
      cv::RNG random(0x5eed);
      random.fill(grey, cv::RNG::UNIFORM, 0, 256);
    } else if (content == 2) {
      grey = cv::Mat(pixels.size(), pixels.type(), cv::Scalar(128));
    }
    made = typed(grey, type);
    return made;
  }

  static cv::Mat typed(const cv::Mat& grey, int pixel_type) {
    const int channels[] = {1, 3, 4, 1, 4};
    cv::Mat spread = grey;
    const int wanted = channels[pixel_type];
    if (wanted == 3) cv::cvtColor(grey, spread, cv::COLOR_GRAY2BGR);
    if (wanted == 4) cv::cvtColor(grey, spread, cv::COLOR_GRAY2BGRA);
    if (!isFloatType(pixel_type)) return spread;
    cv::Mat floats;
    spread.convertTo(floats, CV_32F);
    return floats;
  }

  // What a Canny cell found: the share of its output's pixels that are edges, for its last round.
  void recordEdges(const cv::Mat& edges) {
    if (edges.empty() || result_.cells.empty()) return;
    result_.cells.back().rounds.back().edge_density =
        static_cast<double>(cv::countNonZero(edges)) / static_cast<double>(edges.total());
  }

  void measureOnCpu(const CellTask& task) {
    cv::Mat out;
    const cv::Mat& in = pixelsOf(task);
    if (task.operation == "filter2d") {
      const FilterSetting filter = filterOf(task);
      measure(task, "cpu", "", calls_per_block, [&] { filterOnCpu(in, out, filter); });
    } else {
      const CannySetting setting = cannySettingOf(task);
      measure(task, "cpu", "", calls_per_block, [&] { cannyOnCpu(in, out, setting); });
      recordEdges(out);
    }
  }

  void selectDevice(int device) {
    if (device == selected_device_) return;
    if (device >= 0) gpu::useListedDevice(device);
    selected_device_ = device;
  }

  // Some OpenCL drivers abort the process on exhausted memory inside a call: foresee it.
  bool fitsOnDevice(const LoadedPicture& picture, const cv::Mat& pixels, const std::string& label) {
    const gpu::MemoryCheck check = gpu::checkRunMemory(static_cast<std::uint64_t>(pixels.total() * pixels.elemSize()));
    if (check.limit == gpu::MemoryCheck::fits) return true;
    const char* limit = check.limit == gpu::MemoryCheck::device_memory    ? "the device's memory"
                        : check.limit == gpu::MemoryCheck::largest_buffer ? "the device's largest buffer"
                                                                          : "the process's address-space limit";
    fail(picture, label, "",
         "out of memory foreseen: the cells need about " + std::to_string(check.needed >> 20) + " MiB, " + limit +
             " is " + std::to_string(check.available >> 20) + " MiB; the device's cells of this picture" +
             (pixels.type() == CV_8UC1 ? std::string() : " in " + cv::typeToString(pixels.type()).substr(3)) +
             " were skipped");
    return false;
  }

  // The picture's buffers on the task's device, made on first use; null where they do not fit.
  OnDevice* onDevice(const CellTask& task, const std::string& label) {
    const LoadedPicture& picture = pictures_[task.picture];
    selectDevice(request_.devices.at(static_cast<size_t>(task.device)));
    OnDevice& state = on_device_[{task.picture, task.device, task.parameters.content, task.parameters.pixel_type}];
    if (state.refused) return nullptr;
    if (!state.ready) {
      if (!fitsOnDevice(picture, pixelsOf(task), label)) {
        state.refused = true;
        return nullptr;
      }
      state.d_src = gpu::GpuMat(pixelsOf(task));
      state.ready = true;
    }
    return &state;
  }

  // One untimed call of a device operation, which builds its kernels (or loads them from the
  // driver's cache) for the rounds that follow.
  void buildKernels(const CellTask& task) {
    if (task.device == on_processor || isTransfer(task.operation)) return;
    const std::string& label = request_.device_labels.at(static_cast<size_t>(task.device));
    guarded(pictures_[task.picture], label, labelOf(task), [&] {
      OnDevice* state = onDevice(task, label);
      if (state == nullptr) return;
      const FilterSetting filter = filterOf(task);
      const CannySetting setting = cannySettingOf(task);
      const bool filtering = task.operation == "filter2d";
      const std::int64_t started = wallNs();
      if (filtering)
        filterOnGpu(state->d_src, state->d_dst, filter);
      else
        cannyOnGpu(state->d_src, state->d_dst, setting);
      const std::int64_t ended = wallNs();
      KernelBuild build;
      static_cast<CellKey&>(build) = taskKey(request_, task);
      build.ns = ended - started;
      result_.builds.push_back(build);
      signals::reclaim();
    });
  }

  void measureOnDevice(const CellTask& task, const std::string& label) {
    const LoadedPicture& picture = pictures_[task.picture];
    OnDevice* found = onDevice(task, label);
    if (found == nullptr) return;
    OnDevice& state = *found;
    const std::string& operation = task.operation;
    if (operation == "filter2d" || operation == "canny") {
      const FilterSetting filter = filterOf(task);
      const CannySetting setting = cannySettingOf(task);
      if (operation == "filter2d") {
        measureDeviceCalls(
            task, label, state, [&](const gpu::GpuMat& in) { filterOnGpu(in, state.d_dst, filter); },
            [&](const gpu::GpuMat& in) { queueFilterOnGpu(in, state.d_dst, filter); });
      } else {
        measureDeviceCalls(
            task, label, state, [&](const gpu::GpuMat& in) { cannyOnGpu(in, state.d_dst, setting); },
            [&](const gpu::GpuMat& in) { queueCannyOnGpu(in, state.d_dst, setting); });
      }
      // One cross-check a sweep is enough: the device computes the same in every round.
      const bool cross_checked = request_.round == 1;
      const cv::Mat result = cross_checked || operation == "canny" ? state.d_dst.download() : cv::Mat();
      if (operation == "canny") recordEdges(result);
      if (cross_checked)
        result_.cross_checks.push_back(
            crossCheck(picture.description, pixelsOf(task), taskKey(request_, task), result));
    } else if (operation == "upload") {
      const cv::Mat& pixels = pixelsOf(task);
      measure(task, "gpu", label, 1, [&] { state.d_uploaded.upload(pixels); });
    } else {
      // Its own result, so that what comes back is of the picture's type whichever cell ran before.
      if (state.d_filtered.empty())
        filterOnGpu(state.d_src, state.d_filtered, averagingFilter(OperationParameters::default_kernel_size));
      measure(task, "gpu", label, 1, [&] { state.d_filtered.download(state.downloaded); });
    }
  }

  // A device operation's cell in its mode: `finished` makes one call and waits for the device,
  // `enqueue` queues one. With its transfers each call uploads its frame and downloads the result;
  // OpenCV's download waits for the frame's work, so such a call ends with its frame done in
  // either mode. Every choice is made here, outside the timed calls.
  template <typename Finished, typename Enqueue>
  void measureDeviceCalls(const CellTask& task, const std::string& label, OnDevice& state, Finished finished,
                          Enqueue enqueue) {
    const bool queue = task.parameters.throughput;
    if (task.parameters.transfers) {
      const cv::Mat& frame = pixelsOf(task);
      auto call = [&] {
        state.d_frame.upload(frame);
        enqueue(state.d_frame);
        state.d_dst.download(state.downloaded);
      };
      if (queue)
        measure(task, "gpu", label, calls_per_block, queued(call));
      else
        measure(task, "gpu", label, calls_per_block, call);
    } else if (queue) {
      // Queued back to back, one finish at the end of each run, as a program streaming frames calls them.
      measure(task, "gpu", label, calls_per_block, queued([&] { enqueue(state.d_src); }));
    } else {
      measure(task, "gpu", label, calls_per_block, [&] { finished(state.d_src); });
    }
  }

  const RoundRequest& request_;
  const std::vector<LoadedPicture>& pictures_;
  SweepResult& result_;
  const CellStarts& on_cell_;
  const GiveTurn& give_turn_;
  std::vector<CellTask> order_;
  Progress progress_;
  int selected_device_ = -1;
  std::map<std::tuple<size_t, int, int, int>, OnDevice> on_device_;  // picture, device, content, type
  std::map<std::tuple<size_t, int, int>, cv::Mat> contents_;         // picture, content, type
  ProcessorControl processor_control_;
  struct DeviceControls {
    std::unique_ptr<gpu::ControlKernel> kernel;
    std::unique_ptr<CopyControl> copy;
  };
  std::map<int, DeviceControls> device_controls_;
  std::set<int> controls_failed_;
};

}  // namespace

std::vector<CellTask> roundOrder(const RoundRequest& request) {
  std::vector<CellTask> on_cpu, on_devices;
  for (const CellTask& task : request.tasks) (task.device == on_processor ? on_cpu : on_devices).push_back(task);
  // Shuffled anew each round, but the processor's cells before any device's: once PoCL has run
  // kernels in a process, OpenCV's processor Canny in it was measured up to twice as slow.
  std::mt19937_64 random(request.settings.seed ^ (0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(request.round)));
  std::shuffle(on_cpu.begin(), on_cpu.end(), random);
  std::shuffle(on_devices.begin(), on_devices.end(), random);
  on_cpu.insert(on_cpu.end(), on_devices.begin(), on_devices.end());
  return on_cpu;
}

void measureCells(const RoundRequest& request, const std::vector<LoadedPicture>& pictures, SweepResult& result,
                  const CellStarts& on_cell, const GiveTurn& give_turn) {
  RoundRun(request, pictures, result, on_cell, give_turn).run();
}

}  // namespace sweep
}  // namespace filterbench
