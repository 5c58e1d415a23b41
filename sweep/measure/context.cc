// The context a sweep ran in: machine, OpenCV, OpenCL devices, command line and version.
#include "sweep/measure/context.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "process/resource_use.h"
#include "sweep/exit_status.h"
#include "sweep/results/visible.h"

namespace cv {
// Exported by OpenCV 4.x core but declared only in its private headers.
CV_EXPORTS const char* currentParallelFramework();
}  // namespace cv

namespace filterbench {
namespace sweep {
namespace {

std::string processorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "unknown";
}

std::string hostName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
}

std::string localDate() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// The arguments as a shell would need them, so that the line can be run again.
std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string argument = argv[i];
    bool plain = !argument.empty() &&
                 argument.find_first_not_of(
                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=,:+@%") == std::string::npos;
    if (!plain) {
      std::string quoted = "'";
      for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      argument = quoted + "'";
    }
    line += (i > 0 ? " " : "") + argument;
  }
  return line;
}

// What OpenCV's build information says of the paths its calls take: "IPP: not built in; parallel:
// TBB (ver 2021.8 ...); OpenCL: YES (...); dispatched: SSE4_1 SSE4_2 AVX ...", its own words
// shortened to a line.
std::string openCvBuild() {
  std::istringstream information(cv::getBuildInformation());
  std::string line, summary;
  auto add = [&summary](const std::string& name, const std::string& value) {
    if (!value.empty()) summary += (summary.empty() ? "" : "; ") + name + ": " + value;
  };
  std::string ipp, opencl, dispatched, parallel;
  while (std::getline(information, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(" \t"));
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    const std::string value = start == std::string::npos ? "" : line.substr(start);
    if (key == "Intel IPP" && ipp.empty()) ipp = value;
    if (key == "OpenCL" && opencl.empty()) opencl = value;
    if (key == "Dispatched code generation" && dispatched.empty()) dispatched = value;
    if (key == "Parallel framework" && parallel.empty()) parallel = value;
  }
  // The information lists IPP only where the build has it.
  add("IPP", ipp.empty() ? "not built in" : ipp);
  add("parallel", parallel);
  add("OpenCL", opencl);
  add("dispatched", dispatched);
  return summary;
}

}  // namespace

std::vector<Device> describeDevices(const std::vector<gpu::DeviceInfo>& devices) {
  std::vector<Device> described;
  for (const gpu::DeviceInfo& info : devices) {
    Device device;
    static_cast<gpu::DeviceInfo&>(device) = info;
    // A driver's texts are recorded as valid UTF-8, so that they read back as they are kept.
    for (std::string* text :
         {&device.platform, &device.name, &device.kind, &device.vendor, &device.driver, &device.opencl_version}) {
      *text = validUtf8(*text);
    }
    device.label = "gpu" + std::to_string(described.size());
    if (!info.isGraphicsProcessor()) {
      device.note = "not a graphics processor: this OpenCL device (" + info.kind +
                    ") runs on the processor, so its figures are not those of a GPU";
    }
    described.push_back(device);
  }
  return described;
}

int useThreads(int requested) {
  if (requested <= 0) return 0;
  int granted = requested;
  // TBB runs at most as many threads as the process may use processors, and says so on
  // standard error in its own words when asked for more.
  if (std::string(cv::currentParallelFramework()) == "tbb") granted = std::min(requested, usableCores());
  if (granted < requested) {
    say("--threads " + std::to_string(requested) + ": OpenCV's thread library (tbb) runs at most " +
        std::to_string(granted) + " here, so the sweep measures with " + std::to_string(granted));
  }
  cv::setNumThreads(granted);
  return granted;
}

std::string parallelFramework() { return cv::currentParallelFramework(); }

Context collectContext(int argc, char** argv, const std::vector<Device>& devices) {
  Context context;
  context.date = localDate();
  // Texts from outside as valid UTF-8 (a host name, a file name on the command line), so that
  // what is compared in memory is what the files and the store keep.
  context.host = validUtf8(hostName());
  context.processor = validUtf8(processorModel());
  context.cores = static_cast<int>(std::thread::hardware_concurrency());
  context.opencv_version = cv::getVersionString();
  context.parallel_framework = cv::currentParallelFramework();
  context.threads = cv::getNumThreads();
  context.simd = cv::getCPUFeaturesLine();
  context.opencv_build = validUtf8(openCvBuild());
  context.devices = devices;
  context.command_line = validUtf8(commandLine(argc, argv));
  context.program_version = FILTERBENCH_VERSION;
  return context;
}

}  // namespace sweep
}  // namespace filterbench
