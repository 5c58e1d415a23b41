// The sweep as a command: check what it needs, measure, write every output, choose the status.
#include "sweep/commands/sweep_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "benchmark/settings.h"
#include "console/clock.h"
#include "gpu/gpu.h"
#include "process/allocator.h"
#include "process/child_process.h"
#include "process/executable.h"
#include "process/failure.h"
#include "process/picture_file.h"
#include "process/resource_use.h"
#include "process/signals.h"
#include "sweep/commands/round_request.h"
#include "sweep/measure/context.h"
#include "sweep/measure/rounds.h"
#include "sweep/output/chart.h"
#include "sweep/output/output_file.h"
#include "sweep/output/report_csv.h"
#include "sweep/output/report_json.h"
#include "sweep/output/report_text.h"
#include "sweep/measure/run.h"
#include "sweep/output/table.h"

namespace filterbench {
namespace sweep {
namespace {

// A problem that ends the command before any measurement, with its message and status.
struct Refusal {
  std::string message;
  int status = status_failed;
};

const char* const generated_pictures[] = {"Slunce.jpg", "Hotel.jpg", "Zatisi.jpg", "Dum.jpg", "Planeta.jpg"};

void say(const std::string& message) { std::cerr << "filterbench-sweep: " << message << std::endl; }

// FNV-1a over the grey pixels: tells two pictures of one name apart when sweeps are compared.
std::string pixelChecksum(const cv::Mat& pixels) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (int row = 0; row < pixels.rows; ++row) {
    const unsigned char* data = pixels.ptr<unsigned char>(row);
    for (size_t i = 0; i < static_cast<size_t>(pixels.cols) * pixels.elemSize(); ++i) {
      hash = (hash ^ data[i]) * 0x100000001b3ULL;
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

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

// `pictures`: every picture the sweep will read, the generated ones too, made or not.
void checkOutputs(const Options& options, const std::vector<std::string>& pictures) {
  if (!options.chart_file.empty() && !isChartFile(options.chart_file)) {
    throw Refusal{"cannot draw " + options.chart_file + ": a chart is .svg or .png, and its name says which. Nothing was measured.",
                  status_usage};
  }
  const std::string clash = whyOutputsClash({options.json_file, options.csv_file, options.chart_file}, pictures);
  if (!clash.empty()) throw Refusal{clash + ". Nothing was measured.", status_usage};
  for (const std::string& path : {options.json_file, options.csv_file, options.chart_file}) {
    if (path.empty()) continue;
    const std::string why = whyNotWritable(path);
    if (!why.empty()) throw Refusal{"cannot write " + path + ": " + why + ". Nothing was measured."};
  }
  if (!options.chart_file.empty()) {
    const std::string why = whyChartCannotBeDrawn(options.chart_file);
    if (!why.empty()) throw Refusal{why + " Nothing was measured."};
  }
}

bool runsFromBuildFolder() { return executableFolder() == FILTERBENCH_BUILD_FOLDER; }

// Where the five generated pictures are kept: the project's pictures folder for the program in
// its build folder, else the user's cache ($XDG_CACHE_HOME/filterbench or ~/.cache/filterbench).
std::string picturesFolder() {
  if (runsFromBuildFolder()) return FILTERBENCH_PICTURES_FOLDER;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::string base;
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else if (home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    throw Refusal{"no folder for the generated pictures: neither XDG_CACHE_HOME nor HOME is set. Give pictures "
                  "with --picture FILE."};
  }
  mkdir(base.c_str(), 0700);
  return base + "/filterbench";
}

// The picture generator: beside the program in its build folder, in libexec when installed.
std::string pictureGenerator() {
  const std::string beside = executableFolder() + "/make_pictures";
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return executableFolder() + "/" + FILTERBENCH_INSTALLED_GENERATOR;
}

// The five generated pictures' paths, whether they are made yet or not.
std::vector<std::string> defaultPicturePaths() {
  const std::string folder = picturesFolder();
  std::vector<std::string> paths;
  for (const char* name : generated_pictures) paths.push_back(folder + "/" + name);
  return paths;
}

// Makes the generated pictures when one is missing or not whole (a generation that was cut off
// by an older version, say): they are the program's own files.
void makeMissingPictures(const std::vector<std::string>& paths) {
  const bool missing = std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    return !isWholePictureFile(path.c_str());
  });
  if (!missing) return;
  const std::string folder = paths.front().substr(0, paths.front().rfind('/'));
  say("making the five pictures into " + folder + " (once, a few seconds) ...");
  mkdir(folder.c_str(), 0777);
  const ChildOutcome made = runProgram(pictureGenerator(), {folder});
  if (made.started && made.exit_code == 0) return;
  std::string why = made.started ? made.error_output : made.start_error;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (made.started && why.empty()) why = made.exit_code < 0 ? "the generator was ended by a signal" : "the generator failed";
  const std::string advice = runsFromBuildFolder() ? "rebuild (scripts/build.sh)" : "reinstall the filterbench package";
  throw Refusal{"could not make the pictures into " + folder + ": " + visible(why, 300) +
                ". Give pictures with --picture FILE, or " + advice + "."};
}

LoadedPicture loadPicture(const std::string& path, const std::string& name) {
  if (const int error = pictureReadError(path.c_str())) {
    throw Refusal{"cannot read the picture " + path + ": " + std::strerror(error) + ". Nothing was measured."};
  }
  LoadedPicture picture;
  std::string why_not;
  try {
    picture.pixels = readWholeGrayscalePicture(path.c_str(), &why_not);
  } catch (const cv::Exception& error) {
    throw Refusal{"OpenCV cannot decode the picture " + path + ": " + error.what() + ". Nothing was measured."};
  }
  if (!why_not.empty()) throw Refusal{"cannot read the picture " + path + ": " + why_not + ". Nothing was measured."};
  if (picture.pixels.empty()) {
    throw Refusal{"the picture " + path + " is not a picture OpenCV can decode. Nothing was measured."};
  }
  picture.description.name = name;
  picture.description.path = path;
  picture.description.width = picture.pixels.cols;
  picture.description.height = picture.pixels.rows;
  picture.description.checksum = pixelChecksum(picture.pixels);
  return picture;
}

// The pictures to sweep as paths: the user's, one file given by several paths once, or the
// five generated ones.
std::vector<std::string> picturePaths(const Options& options) {
  if (options.pictures.empty()) return defaultPicturePaths();
  std::vector<std::string> paths;
  std::vector<std::pair<dev_t, ino_t>> files;
  for (const std::string& path : options.pictures) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      const std::pair<dev_t, ino_t> file{status.st_dev, status.st_ino};
      if (std::find(files.begin(), files.end(), file) != files.end()) continue;
      files.push_back(file);
    }
    paths.push_back(path);
  }
  return paths;
}

std::vector<LoadedPicture> loadPictures(const Options& options, const std::vector<std::string>& paths) {
  std::vector<LoadedPicture> pictures;
  if (options.pictures.empty()) {
    makeMissingPictures(paths);
    for (const std::string& path : paths) pictures.push_back(loadPicture(path, path.substr(path.rfind('/') + 1)));
  } else {
    for (size_t i = 0; i < paths.size(); ++i) {
      pictures.push_back(loadPicture(paths[i], i < options.picture_names.size() ? options.picture_names[i] : paths[i]));
    }
  }
  return pictures;
}

// A picture read from a stream cannot be read again by the rounds' processes: they get its
// grey pixels in a file of the sweep's own, as PGM, which OpenCV reads without loss.
class StreamedPictures {
 public:
  ~StreamedPictures() {
    for (const std::string& path : files_) unlink(path.c_str());
  }

  // The paths the rounds read the pictures from, in order.
  std::vector<std::string> pathsFor(const std::vector<LoadedPicture>& pictures) {
    std::vector<std::string> paths;
    for (const LoadedPicture& picture : pictures) {
      if (isRegularFile(picture.description.path.c_str())) {
        paths.push_back(picture.description.path);
        continue;
      }
      paths.push_back(saved(picture.pixels, picture.description.path));
    }
    return paths;
  }

 private:
  std::string saved(const cv::Mat& pixels, const std::string& shown_as) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/filterbench-XXXXXX.pgm";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0) throw Refusal{"cannot keep the picture " + shown_as + " for the rounds: " + std::strerror(errno)};
    files_.push_back(name.data());
    removals_.emplace_back(new signals::RemovedOnSecondStop(name.data()));
    std::string content = "P5\n" + std::to_string(pixels.cols) + " " + std::to_string(pixels.rows) + "\n255\n";
    for (int row = 0; row < pixels.rows; ++row) content.append(pixels.ptr<char>(row), static_cast<size_t>(pixels.cols));
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) throw Refusal{"cannot keep the picture " + shown_as + " for the rounds: " + std::strerror(errno)};
    return name.data();
  }

  std::vector<std::string> files_;
  std::vector<std::unique_ptr<signals::RemovedOnSecondStop>> removals_;
};

std::string noDeviceAdvice(const Options& options, const std::string& reason) {
  const char* configured = std::getenv("OPENCV_OPENCL_DEVICE");
  std::string setting;
  if (!options.device.empty() && options.device != "all") {
    setting = "--device " + options.device + " selects none. ";
  } else if (configured != nullptr) {
    setting = std::string("OPENCV_OPENCL_DEVICE is \"") + configured + "\". ";
  }
  // OpenCL runtimes map hundreds of megabytes when they start: under a tight `ulimit -v` they
  // fail as if there were no driver.
  const std::uint64_t limit = addressSpaceLimit();
  const std::string fix =
      limit != 0 ? "The process's address-space limit (ulimit -v) is " + std::to_string(limit >> 20) +
                       " MiB, less than OpenCL runtimes may need to start: raise it (ulimit -v unlimited), or "
                 : "Install an OpenCL driver (see the README), list the devices with --list-devices and pick one "
                   "with --device, or ";
  return "no usable OpenCL device for the GPU unit (" + reason + "). " + setting + fix +
         "measure the processor alone with --units cpu. Nothing was measured.";
}

// The devices of the GPU unit, as indices into gpu::listDevices() or -1 for OpenCV's default.
std::vector<int> chooseDevices(const Options& options, std::vector<gpu::DeviceInfo>& chosen, bool tell) {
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
    throw Refusal{noDeviceAdvice(options, "OpenCV selects none")};
  }
  if (tell) {
    say("OpenCV's default OpenCL device is not usable here; the GPU unit uses the first OpenCL device, " +
        listed[0].name + " (" + listed[0].kind + "). Choose another with --device.");
  }
  chosen = {listed[0]};
  return {0};
}

int exitStatus(const SweepResult& result) {
  // A stop while the outputs were written (gnuplot drawing, say) is a stop too.
  if (!result.complete || signals::stopRequested() != 0) return 128 + signals::stopRequested();
  if (!result.failures.empty()) return status_failed;
  if (result.anyDisagreement()) return status_wrong_result;
  return 0;
}

std::string signalName(int signal_number) {
  const char* description = strsignal(signal_number);
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                     : signal_number == SIGHUP  ? "SIGHUP"
                     : signal_number == SIGQUIT ? "SIGQUIT"
                                                : "a signal";
  return name + std::string(" (") + (description != nullptr ? description : "") + ")";
}

bool writeOutputs(const Options& options, const SweepResult& result) {
  if (!result.complete && result.cells.empty()) {
    // Empty files would replace what the user had, a previous sweep's results perhaps.
    if (!options.json_file.empty() || !options.csv_file.empty() || !options.chart_file.empty()) {
      say("stopped before any cell was complete: no file was written, and files that were there are as they were");
    }
    return true;
  }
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
    if (!why.empty() && signals::stopRequested() != 0) {
      say("the chart " + options.chart_file + " was not drawn: stopped by " + signalName(signals::stopRequested()));
    } else if (!why.empty()) {
      say(why);
      written = false;
    }
  }
  return written;
}

Limits roundShare(const Options& options) {
  Limits limits;
  const int rounds = std::max(1, options.rounds);
  limits.min_samples = (options.min_samples + rounds - 1) / rounds;
  limits.max_samples = (options.max_samples + rounds - 1) / rounds;
  limits.max_time_ns = static_cast<std::int64_t>(options.max_time_s * 1e9 / rounds);
  return limits;
}

// What each round's process is asked: the sweep's measuring options, the pictures as files it
// can read, not its outputs.
Options roundOptions(const Options& options, const std::vector<std::string>& picture_paths,
                     const std::vector<LoadedPicture>& pictures) {
  Options round = options;
  round.pictures = picture_paths;
  round.picture_names.clear();
  for (const LoadedPicture& picture : pictures) round.picture_names.push_back(picture.description.name);
  round.json_file = round.csv_file = round.chart_file = "";
  return round;
}

// One round, in a process of its own: measures every cell once and tells the sweep its
// cells on standard output.
int runOneRound(const Options& options) {
  if (!endWithParent()) return status_failed;
  Plan plan;
  std::vector<gpu::DeviceInfo> devices;
  try {
    plan.pictures = loadPictures(options, picturePaths(options));
    if (options.wants(options.units, "gpu")) plan.devices = chooseDevices(options, devices, false);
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
  for (const Device& device : describeDevices(devices)) plan.device_labels.push_back(device.label);
  plan.on_cpu = options.wants(options.units, "cpu");
  plan.operations = options.operations;
  plan.limits = roundShare(options);
  plan.round = options.round;
  plan.rounds = options.rounds;
  plan.seed = options.seed;
  plan.show_progress = !options.quiet && isatty(STDERR_FILENO);
  plan.sweep_started_ns = options.sweep_started_ns;

  SweepResult round;
  runRound(plan, round, [](const std::string& picture, const std::string& unit, const std::string& operation,
                           const std::string& label) { std::cout << cellLine(picture, unit, operation, label) << std::flush; });
  std::cout << resultLine(round) << std::flush;
  return std::cout ? 0 : status_failed;
}

// What the sweep is about to do, and how long it may take at most by its limits.
void announcePlan(const Options& options, const Plan& plan) {
  const size_t per_picture = (options.wants(options.units, "cpu") ? options.operations.size() : 0) +
                             plan.devices.size() * (options.operations.size() + 2);
  const size_t cells = per_picture * plan.pictures.size();
  std::string line = "measuring " + std::to_string(cells) + " cells (" + std::to_string(plan.pictures.size()) +
                     (plan.pictures.size() == 1 ? " picture" : " pictures") + ") in " + std::to_string(options.rounds) +
                     (options.rounds == 1 ? " round" : " rounds");
  if (options.max_time_s > 0) {
    const double bound_min = static_cast<double>(cells) * options.max_time_s / 60;
    // The first block and --min-samples are taken whatever the limit: no upper bound can be promised.
    line += "; --max-time allows the cells about " + fixed(std::max(1.0, bound_min), 0) +
            " min, more where a cell's first block and --min-samples take longer";
  } else {
    line += "; no time limit, so as long as --max-samples takes";
  }
  say(line);
}

void warnOfUnstableCells(const SweepResult& result) {
  int unstable = 0;
  double widest = 1;
  for (const Cell& cell : result.cells) {
    if (!cell.unstable) continue;
    ++unstable;
    widest = std::max(widest, cell.round_spread);
  }
  if (unstable == 0 || unstable * 5 < static_cast<int>(result.cells.size())) return;
  say(std::to_string(unstable) + " of " + std::to_string(result.cells.size()) +
      " cells are unstable: their rounds disagree beyond the rounds' own intervals, by up to " +
      fixed(100 * (widest - 1), 0) + "% between the fastest and the slowest round. The machine's speed "
      "changed during the sweep; an idle machine, or more rounds (--rounds), make the figures firmer.");
}

}  // namespace

int runSweepCommand(const Options& given, int argc, char** argv) {
  Options options = given;
  setAllocator(options.allocator == "system" ? AllocatorSetting::system : AllocatorSetting::fixed);
  if (!options.device.empty() && options.device != "all") setenv("OPENCV_OPENCL_DEVICE", options.device.c_str(), 1);
  if (options.list_devices) return listDevices();
  if (options.round > 0) return runOneRound(options);

  const char* device_setting = std::getenv("OPENCV_OPENCL_DEVICE");
  Plan plan;
  std::vector<gpu::DeviceInfo> devices;
  try {
    const std::vector<std::string> paths = picturePaths(options);
    checkOutputs(options, paths);
    plan.pictures = loadPictures(options, paths);
    if (options.wants(options.units, "gpu")) plan.devices = chooseDevices(options, devices, true);
  } catch (const Refusal& refusal) {
    say(refusal.message);
    return refusal.status;
  } catch (const filterbench::Failure& failure) {
    say(failure.what());
    return status_failed;
  }

  if (options.threads > 0) cv::setNumThreads(options.threads);
  signals::takeOverStopSignals();
  StreamedPictures streamed;
  std::vector<std::string> picture_paths;
  try {
    picture_paths = streamed.pathsFor(plan.pictures);
  } catch (const Refusal& refusal) {
    say(refusal.message);
    return refusal.status;
  }
  if (!options.seed_given) options.seed = std::random_device{}() | 1;
  options.sweep_started_ns = systemMonotonicNs();

  SweepResult result;
  const MachineState before = machineState();
  result.context = collectContext(argc, argv, describeDevices(devices));
  result.context.allocator = describeAllocator(options.allocator == "system" ? AllocatorSetting::system
                                                                              : AllocatorSetting::fixed);
  result.context.kernel = before.kernel;
  result.context.governor = before.governor;
  result.context.cpu_mhz = before.cpu_mhz;
  result.context.load_before = before.load;
  result.context.opencl_device_set = device_setting != nullptr;
  result.context.opencl_device_setting = device_setting != nullptr ? device_setting : "";
  result.settings = {options.units, options.operations, options.min_samples, options.max_samples,
                     options.max_time_s, options.rounds, options.seed};
  for (const LoadedPicture& picture : plan.pictures) result.pictures.push_back(picture.description);

  if (!options.quiet) announcePlan(options, plan);
  RoundsPlan rounds;
  rounds.program = executablePath();
  rounds.arguments = {round_process_argument};
  const Options asked = roundOptions(options, picture_paths, plan.pictures);
  rounds.request = [&asked](int round) { return encodeRoundRequest(asked, round); };
  rounds.rounds = options.rounds;
  rounds.operations = options.operations;
  const bool progress_shown = !options.quiet && isatty(STDERR_FILENO);
  signals::setErrorLineOpen(progress_shown);
  runRounds(rounds, result);
  signals::setErrorLineOpen(false);
  result.context.load_after = machineState().load;
  if (!result.complete) result.stopped_by = signalName(signals::stopRequested());
  deriveComparisons(result);

  const bool files_written = writeOutputs(options, result);
  // With a file on standard output the table goes to standard error, so the file stays whole.
  const bool output_on_stdout = options.json_file == "-" || options.csv_file == "-";
  std::ostream& table_out = output_on_stdout ? std::cerr : std::cout;
  writeReport(table_out, result, options.format == "markdown");
  if (!table_out) {
    say("cannot write the table to standard output" + std::string(files_written ? "; the files were written" : ""));
    // A hang-up takes the terminal with it: still a stop, not a failure.
    return signals::stopRequested() != 0 ? exitStatus(result) : status_failed;
  }
  for (const CrossCheck& check : result.cross_checks) {
    if (!check.agrees) say("WRONG RESULT: " + check.size + " " + check.operation + " on " + check.device + ": " + check.describe());
  }
  warnOfUnstableCells(result);
  const int status = exitStatus(result);
  return status == 0 && !files_written ? status_failed : status;
}

int runRoundProcess() {
  if (isatty(STDIN_FILENO)) {
    say(std::string(round_process_argument) + " is how filterbench-sweep starts its own rounds; it is not for use by hand.");
    return status_usage;
  }
  std::string request;
  char buffer[65536];
  for (ssize_t got; (got = read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  Options options;
  std::string why_not;
  if (!decodeRoundRequest(request, options, why_not)) {
    say("a round's process got no request it can read (" + why_not + "); rounds are started by filterbench-sweep itself.");
    return status_usage;
  }
  return runSweepCommand(options, 0, nullptr);
}

}  // namespace sweep
}  // namespace filterbench
