// What names a cell of a sweep: a picture, a unit (the processor, or a device by its label) and
// an operation. Cells, speed-ups, cross-checks and compared cells are found by it.
#pragma once

#include <string>
#include <tuple>
#include <vector>

namespace filterbench {
namespace sweep {

// The operations a sweep measures, in the order its tables list them, and on a device the two
// transfers beside them: the one list of their names.
inline const std::vector<std::string>& measuredOperations() {
  static const std::vector<std::string> names = {"filter2d", "canny"};
  return names;
}
// ... and the controls, workloads of the sweep's own measured beside them (see controlCell): the
// arithmetic of every unit, and on a device the copy of a small buffer there and back.
constexpr const char* compute_control = "control";
constexpr const char* copy_control = "copy";
inline const std::vector<std::string>& allOperations() {
  static const std::vector<std::string> names = {"filter2d", "canny",         "upload",
                                                 "download", compute_control, copy_control};
  return names;
}
// "gpu0", "gpu1", ...: how the tables name the devices of the GPU unit.
inline bool isDeviceLabel(const std::string& unit) {
  return unit.size() > 3 && unit.compare(0, 3, "gpu") == 0 &&
         unit.find_first_not_of("0123456789", 3) == std::string::npos;
}

inline bool isTransfer(const std::string& operation) { return operation == "upload" || operation == "download"; }

// The controls whose moves may be the machine's part in a cell's: all of its unit's. A device's
// cell waits on the driver as its copy control does and computes as its kernel control does, a
// small picture's mostly the one and a large picture's mostly the other. The control of the
// cell's own kind comes last: the copy for a transfer, else the arithmetic.
inline std::vector<std::string> controlsOf(const std::string& operation) {
  if (isTransfer(operation)) return {compute_control, copy_control};
  return {copy_control, compute_control};
}

// What an operation is run with besides its picture, an axis a member (the axes' table,
// sweep/results/axes.h, says which operation has which). Only the convolution has a kernel and
// only Canny an aperture and a gradient; the others keep the defaults, so that a key is never
// told apart by a parameter its operation does not have.
struct OperationParameters {
  static constexpr int default_kernel_size = 5;
  static constexpr int default_canny_aperture = 3;
  int kernel_size = default_kernel_size;        // filter2d: the normalised k x k averaging kernel
  int canny_aperture = default_canny_aperture;  // canny: the Sobel aperture, 3, 5 or 7
  bool canny_l2 = false;                        // canny: the L2 gradient instead of L1
  // A device's calls queued back to back with one finish at the end of a run (throughput), as
  // a program streaming frames calls them, instead of each finished before the next (latency).
  bool throughput = false;
  // What the picture holds as the operation sees it: 0 as it is (natural-like, for the generated
  // ones), 1 uniform noise, 2 flat grey (see the axes' table).
  int content = 0;
  // The pixels' depth and channels: 0 8UC1 (grey levels, as the interactive program has them),
  // then 8UC3, 8UC4, 32FC1, 32FC4 (see the axes' table).
  int pixel_type = 0;
  // A device's call with its frame's upload before and its result's download after, as a program
  // whose frames live in the processor's memory makes it.
  bool transfers = false;

  bool isDefault() const { return *this == OperationParameters(); }
  bool operator==(const OperationParameters& other) const {
    return kernel_size == other.kernel_size && canny_aperture == other.canny_aperture && canny_l2 == other.canny_l2 &&
           throughput == other.throughput && content == other.content && pixel_type == other.pixel_type &&
           transfers == other.transfers;
  }
  bool operator<(const OperationParameters& other) const {
    return std::tie(kernel_size, canny_aperture, canny_l2, throughput, content, pixel_type, transfers) <
           std::tie(other.kernel_size, other.canny_aperture, other.canny_l2, other.throughput, other.content,
                    other.pixel_type, other.transfers);
  }
};

// An operation and its parameters as the tables, files and the history command name them: the
// operation alone with the default parameters (so that plain sweeps keep their names), else
// "filter2d-k15", "canny-a5", "canny-l2", "canny-a7-l2".
std::string operationLabel(const std::string& operation, const OperationParameters& parameters);
// The reverse, for a label a user typed; false for anything else.
bool parseOperationLabel(const std::string& label, std::string& operation, OperationParameters& parameters);

struct CellKey {
  std::string picture;    // Picture::name
  std::string device;     // "" for the processor, else Device::label ("gpu0", ...)
  std::string operation;  // "filter2d", "canny", "upload" or "download"
  OperationParameters parameters;

  // The unit as the tables name it: "cpu", or the device's label.
  std::string unitLabel() const { return device.empty() ? "cpu" : device; }
  std::string operationLabel() const { return sweep::operationLabel(operation, parameters); }
  const CellKey& key() const { return *this; }
  bool operator==(const CellKey& other) const {
    return picture == other.picture && device == other.device && operation == other.operation &&
           parameters == other.parameters;
  }
  bool operator<(const CellKey& other) const {
    return std::tie(picture, device, operation, parameters) <
           std::tie(other.picture, other.device, other.operation, other.parameters);
  }
};

}  // namespace sweep
}  // namespace filterbench
