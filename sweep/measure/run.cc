// The sweep's measurements: every picture, unit, device and operation, one cell at a time.
#include "sweep/measure/run.h"

#include <iostream>
#include <new>

#include "benchmark/blocks.h"
#include "gpu/gpu.h"
#include "sweep/measure/cross_check.h"
#include "sweep/measure/progress.h"

namespace filterbench {
namespace sweep {
namespace {

// Thrown to leave the sweep when a stop signal arrived; what was complete is kept.
struct Stopped {};

class SweepRun {
 public:
  SweepRun(const Plan& plan, SweepResult& result)
      : plan_(plan), result_(result), progress_(plan.show_progress, totalCells(plan), totalWeight(plan)) {}

  void run() {
    // The processor's cells come first, as in the interactive comparison: once PoCL has run
    // kernels, OpenCV's processor Canny in the same process was measured up to twice as slow.
    try {
      for (const LoadedPicture& picture : plan_.pictures) {
        if (plan_.on_cpu) guarded(picture, "cpu", [&] { measureOnCpu(picture); });
      }
      for (size_t d = 0; d < plan_.devices.size(); ++d) {
        const std::string label = result_.context.devices.at(d).label;
        for (const LoadedPicture& picture : plan_.pictures) {
          guarded(picture, label, [&] { measureOnDevice(picture, plan_.devices[d], label); });
        }
      }
    } catch (const Stopped&) {
      result_.complete = false;
    }
  }

 private:
  static int cellsPerDevice(const Plan& plan) { return static_cast<int>(plan.operations.size()) + 2; }

  static int totalCells(const Plan& plan) {
    const int per_picture = (plan.on_cpu ? static_cast<int>(plan.operations.size()) : 0) +
                            static_cast<int>(plan.devices.size()) * cellsPerDevice(plan);
    return per_picture * static_cast<int>(plan.pictures.size());
  }

  static double totalWeight(const Plan& plan) {
    double megapixels = 0;
    for (const LoadedPicture& picture : plan.pictures) megapixels += picture.description.megapixels();
    return megapixels * totalCells(plan) / std::max<size_t>(1, plan.pictures.size());
  }

  // Runs the cells of one picture on one unit; an OpenCV error or exhausted memory ends them
  // with a message naming the cell, and the sweep goes on with the next unit.
  template <typename Cells>
  void guarded(const LoadedPicture& picture, const std::string& unit, Cells cells) {
    try {
      cells();
    } catch (const cv::Exception& error) {
      fail(picture, unit, error.what());
    } catch (const std::bad_alloc&) {
      fail(picture, unit, "out of memory");
    }
  }

  void fail(const LoadedPicture& picture, const std::string& unit, const std::string& why) {
    CellFailure failure{picture.description.name, unit, operation_, why};
    result_.failures.push_back(failure);
    progress_.message("filterbench-sweep: " + picture.description.name + " (" + picture.description.size() +
                      "), " + unit + ", " + operation_ + ": failed: " + why);
  }

  template <typename Prepare, typename Block>
  void measure(const LoadedPicture& picture, const std::string& unit, const std::string& device,
               const std::string& operation, int calls_per_block, Prepare prepare, Block block) {
    if (signals::stopRequested() != 0) throw Stopped{};
    operation_ = operation;
    Cell cell;
    cell.picture = picture.description.name;
    cell.size = picture.description.size();
    cell.megapixels = picture.description.megapixels();
    cell.unit = unit;
    cell.device = device;
    cell.operation = operation;
    cell.calls_per_block = calls_per_block;
    progress_.startCell(cell.size + " " + (device.empty() ? unit : device) + " " + operation, cell.megapixels);
    auto between = [this](int samples) { progress_.update(samples); };
    if (!sampleCell(prepare, block, plan_.limits, between, cell)) throw Stopped{};
    progress_.finishCell();
    result_.cells.push_back(std::move(cell));
  }

  void measureOnCpu(const LoadedPicture& picture) {
    for (const std::string& operation : plan_.operations) {
      cv::Mat out;
      const cv::Mat& in = picture.pixels;
      auto nothing = [] {};
      if (operation == "filter2d") {
        measure(picture, "cpu", "", operation, repeat_count, nothing, [&] { runBlock([&] { filterOnCpu(in, out); }); });
      } else {
        measure(picture, "cpu", "", operation, repeat_count, nothing, [&] { runBlock([&] { cannyOnCpu(in, out); }); });
      }
    }
  }

  void selectDevice(int device) {
    if (device == selected_device_) return;
    if (device >= 0) gpu::useListedDevice(device);
    selected_device_ = device;
  }

  // Some OpenCL drivers abort the process on exhausted memory inside a call: foresee it.
  bool fitsOnDevice(const LoadedPicture& picture, const std::string& label) {
    const gpu::MemoryCheck check =
        gpu::checkRunMemory(static_cast<std::uint64_t>(picture.pixels.total() * picture.pixels.elemSize()));
    if (check.limit == gpu::MemoryCheck::fits) return true;
    const char* limit = check.limit == gpu::MemoryCheck::device_memory    ? "the device's memory"
                        : check.limit == gpu::MemoryCheck::largest_buffer ? "the device's largest buffer"
                                                                          : "the process's address-space limit";
    fail(picture, label, "out of memory foreseen: the cells need about " + std::to_string(check.needed >> 20) +
                             " MiB, " + limit + " is " + std::to_string(check.available >> 20) +
                             " MiB; the device's cells of this picture were skipped");
    return false;
  }

  void measureOnDevice(const LoadedPicture& picture, int device, const std::string& label) {
    operation_ = "upload";
    selectDevice(device);
    if (!fitsOnDevice(picture, label)) return;
    gpu::GpuMat d_src(picture.pixels);
    gpu::GpuMat d_dst;
    auto nothing = [] {};
    for (const std::string& operation : plan_.operations) {
      if (operation == "filter2d") {
        measure(picture, "gpu", label, operation, repeat_count, nothing, [&] { runBlock([&] { filterOnGpu(d_src, d_dst); }); });
      } else {
        measure(picture, "gpu", label, operation, repeat_count, nothing, [&] { runBlock([&] { cannyOnGpu(d_src, d_dst); }); });
      }
      result_.cross_checks.push_back(crossCheck(picture.description, picture.pixels, operation, label, d_dst.download()));
    }
    gpu::GpuMat uploaded;
    measure(picture, "gpu", label, "upload", 1, [&] { uploaded.release(); },
            [&] { uploaded = gpu::GpuMat(picture.pixels); });
    uploaded.release();
    cv::Mat host;
    measure(picture, "gpu", label, "download", 1, nothing, [&] { d_dst.download(host); });
  }

  const Plan& plan_;
  SweepResult& result_;
  Progress progress_;
  std::string operation_;
  int selected_device_ = -1;
};

}  // namespace

void runSweep(const Plan& plan, SweepResult& result) { SweepRun(plan, result).run(); }

}  // namespace sweep
}  // namespace filterbench
