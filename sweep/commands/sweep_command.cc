// The sweep as a command: check what it needs, measure, write every output, choose the status.
#include "sweep/commands/sweep_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "benchmark/settings.h"
#include "process/executable.h"
#include "process/failure.h"
#include "process/picture_file.h"
#include "process/signals.h"
#include "gpu/gpu.h"
#include "sweep/output/chart.h"
#include "process/child_process.h"
#include "sweep/measure/context.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_csv.h"
#include "sweep/output/report_json.h"
#include "sweep/output/report_text.h"
#include "sweep/measure/run.h"
#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

// A problem that ends the command before any measurement, with its message.
struct Refusal {
  std::string message;
};

const char* const generated_pictures[] = {"Slunce.jpg", "Hotel.jpg", "Zatisi.jpg", "Dum.jpg", "Planeta.jpg"};

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

int listDevices() {
  const std::vector<gpu::DeviceInfo> devices = gpu::listDevices();
  if (devices.empty()) {
    std::cout << "No OpenCL device found. Install an OpenCL driver for your GPU (see the README), or "
                 "pocl-opencl-icd for OpenCL on the processor."
              << std::endl;
    return std::cout ? 0 : status_failed;
  }
  Table table({"#", "platform", "device", "kind", "vendor", "driver", "compute units", "global memory",
               "largest buffer"},
              {true, false, false, false, false, false, true, true, true});
  for (size_t i = 0; i < devices.size(); ++i) {
    const gpu::DeviceInfo& device = devices[i];
    table.add({std::to_string(i), device.platform, device.name, device.kind, device.vendor, device.driver,
               std::to_string(device.compute_units), gibibytes(device.global_memory),
               gibibytes(device.max_allocation)});
  }
  table.write(std::cout, false);
  std::cout << "\nChoose one with --device (OPENCV_OPENCL_DEVICE syntax, e.g. :GPU:0 or :CPU:), or all with "
               "--device all."
            << std::endl;
  return std::cout ? 0 : status_failed;
}

void checkOutputs(const Options& options) {
  for (const std::string& path : {options.json_file, options.csv_file, options.chart_file}) {
    if (path.empty()) continue;
    const std::string why = whyNotWritable(path);
    if (!why.empty()) throw Refusal{"cannot write " + path + ": " + why + ". Nothing was measured."};
  }
}

// The five generated pictures, made once into the project's pictures folder.
std::vector<std::string> defaultPictures() {
  const std::string folder = FILTERBENCH_PICTURES_FOLDER;
  bool missing = false;
  std::vector<std::string> paths;
  for (const char* name : generated_pictures) {
    paths.push_back(folder + "/" + name);
    struct stat status;
    missing = missing || stat(paths.back().c_str(), &status) != 0 || status.st_size == 0;
  }
  if (!missing) return paths;
  say("making the five pictures into " + folder + " (once, a few seconds) ...");
  mkdir(folder.c_str(), 0777);
  const ChildOutcome made = runProgram(executableFolder() + "/make_pictures", {folder});
  if (!made.started || made.exit_code != 0) {
    throw Refusal{"could not make the pictures into " + folder + ": " +
                  (made.started ? made.error_output : made.start_error) +
                  ". Give pictures with --picture FILE, or rebuild (scripts/build.sh)."};
  }
  return paths;
}

LoadedPicture loadPicture(const std::string& path, const std::string& name) {
  if (const int error = pictureReadError(path.c_str())) {
    throw Refusal{"cannot read the picture " + path + ": " + std::strerror(error) + ". Nothing was measured."};
  }
  LoadedPicture picture;
  try {
    picture.pixels = readGrayscalePicture(path.c_str());
  } catch (const cv::Exception& error) {
    throw Refusal{"OpenCV cannot decode the picture " + path + ": " + error.what() + ". Nothing was measured."};
  }
  if (picture.pixels.empty()) {
    throw Refusal{"the picture " + path + " is not a picture OpenCV can decode. Nothing was measured."};
  }
  picture.description.name = name;
  picture.description.path = path;
  picture.description.width = picture.pixels.cols;
  picture.description.height = picture.pixels.rows;
  return picture;
}

std::vector<LoadedPicture> loadPictures(const Options& options) {
  std::vector<LoadedPicture> pictures;
  if (options.pictures.empty()) {
    for (const std::string& path : defaultPictures()) pictures.push_back(loadPicture(path, path.substr(path.rfind('/') + 1)));
  } else {
    for (const std::string& path : options.pictures) pictures.push_back(loadPicture(path, path));
  }
  return pictures;
}

std::string noDeviceAdvice(const Options& options, const std::string& reason) {
  const char* configured = std::getenv("OPENCV_OPENCL_DEVICE");
  std::string setting;
  if (!options.device.empty() && options.device != "all") {
    setting = "--device " + options.device + " selects none. ";
  } else if (configured != nullptr) {
    setting = std::string("OPENCV_OPENCL_DEVICE is \"") + configured + "\". ";
  }
  return "no usable OpenCL device for the GPU unit (" + reason + "). " + setting +
         "Install an OpenCL driver (see the README), list the devices with --list-devices and pick one with "
         "--device, or measure the processor alone with --units cpu. Nothing was measured.";
}

// The devices of the GPU unit, as indices into gpu::listDevices() or -1 for OpenCV's default.
std::vector<int> chooseDevices(const Options& options, std::vector<gpu::DeviceInfo>& chosen) {
  if (options.device == "all") {
    chosen = gpu::listDevices();
    if (chosen.empty()) throw Refusal{noDeviceAdvice(options, "OpenCL lists no device")};
    std::vector<int> all;
    for (size_t i = 0; i < chosen.size(); ++i) all.push_back(static_cast<int>(i));
    return all;
  }
  gpu::setDevice(0);
  if (gpu::deviceAvailable()) {
    chosen = {gpu::currentDevice()};
    return {-1};
  }
  // Asked for nothing in particular, and OpenCV found no GPU: take the first OpenCL device
  // there is (often PoCL on the processor), and say so.
  const std::vector<gpu::DeviceInfo> listed = gpu::listDevices();
  if (!options.device.empty() || std::getenv("OPENCV_OPENCL_DEVICE") != nullptr || listed.empty()) {
    throw Refusal{noDeviceAdvice(options, gpu::describeDevice())};
  }
  say("OpenCV's default OpenCL device is not usable here; the GPU unit uses the first OpenCL device, " +
      listed[0].name + " (" + listed[0].kind + "). Choose another with --device.");
  chosen = {listed[0]};
  return {0};
}

int exitStatus(const SweepResult& result) {
  if (!result.complete) return 128 + signals::stopRequested();
  if (!result.failures.empty()) return status_failed;
  if (result.anyDisagreement()) return status_wrong_result;
  return 0;
}

bool writeOutputs(const Options& options, const SweepResult& result) {
  bool written = true;
  auto writeFile = [&](const std::string& path, const std::string& content) {
    if (path.empty()) return;
    const std::string why = writeWhole(path, content);
    if (!why.empty()) {
      say(path + ": " + why);
      written = false;
    }
  };
  writeFile(options.json_file, toJson(result).dump(1) + "\n");
  std::ostringstream csv;
  writeCsv(csv, result);
  writeFile(options.csv_file, csv.str());
  if (!options.chart_file.empty()) {
    const std::string why = drawChart(result, options.chart_file);
    if (!why.empty()) {
      say(why);
      written = false;
    }
  }
  return written;
}

std::string signalName(int signal_number) {
  const char* description = strsignal(signal_number);
  return (signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal") +
         std::string(" (") + (description != nullptr ? description : "") + ")";
}

}  // namespace

int runSweepCommand(const Options& options, int argc, char** argv) {
  if (!options.device.empty() && options.device != "all") setenv("OPENCV_OPENCL_DEVICE", options.device.c_str(), 1);
  if (options.list_devices) return listDevices();

  Plan plan;
  std::vector<gpu::DeviceInfo> devices;
  try {
    checkOutputs(options);
    plan.pictures = loadPictures(options);
    if (options.wants(options.units, "gpu")) plan.devices = chooseDevices(options, devices);
  } catch (const Refusal& refusal) {
    say(refusal.message);
    return status_failed;
  } catch (const filterbench::Failure& failure) {
    say(failure.what());
    return status_failed;
  }

  if (options.threads > 0) cv::setNumThreads(options.threads);
  useBenchmarkSettings();
  signals::takeOverStopSignals();

  SweepResult result;
  result.context = collectContext(argc, argv, describeDevices(devices));
  result.settings = {options.units, options.operations, options.min_samples, options.max_samples, options.max_time_s};
  for (const LoadedPicture& picture : plan.pictures) result.pictures.push_back(picture.description);
  plan.on_cpu = options.wants(options.units, "cpu");
  plan.operations = options.operations;
  plan.limits.min_samples = options.min_samples;
  plan.limits.max_samples = options.max_samples;
  plan.limits.max_time_ns = static_cast<std::int64_t>(options.max_time_s * 1e9);
  plan.show_progress = !options.quiet && isatty(STDERR_FILENO);

  runSweep(plan, result);
  if (!result.complete) result.stopped_by = signalName(signals::stopRequested());
  deriveComparisons(result);

  const bool files_written = writeOutputs(options, result);
  writeReport(std::cout, result, options.format == "markdown");
  if (!std::cout) {
    say("cannot write the table to standard output" + std::string(files_written ? "; the files were written" : ""));
    return status_failed;
  }
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) say("WRONG RESULT: " + check.size + " " + check.operation + " on " + check.device + ": " + check.describe());
  }
  const int status = exitStatus(result);
  return status == 0 && !files_written ? status_failed : status;
}

}  // namespace sweep
}  // namespace filterbench
