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
// ... and the control, a workload of the sweep's own measured beside them (see controlCell).
inline const std::vector<std::string>& allOperations() {
  static const std::vector<std::string> names = {"filter2d", "canny", "upload", "download", "control"};
  return names;
}
// "gpu0", "gpu1", ...: how the tables name the devices of the GPU unit.
inline bool isDeviceLabel(const std::string& unit) {
  return unit.size() > 3 && unit.compare(0, 3, "gpu") == 0 &&
         unit.find_first_not_of("0123456789", 3) == std::string::npos;
}

inline bool isTransfer(const std::string& operation) { return operation == "upload" || operation == "download"; }

struct CellKey {
  std::string picture;    // Picture::name
  std::string device;     // "" for the processor, else Device::label ("gpu0", ...)
  std::string operation;  // "filter2d", "canny", "upload" or "download"

  // The unit as the tables name it: "cpu", or the device's label.
  std::string unitLabel() const { return device.empty() ? "cpu" : device; }
  const CellKey& key() const { return *this; }
  bool operator==(const CellKey& other) const {
    return picture == other.picture && device == other.device && operation == other.operation;
  }
  bool operator<(const CellKey& other) const {
    return std::tie(picture, device, operation) < std::tie(other.picture, other.device, other.operation);
  }
};

}  // namespace sweep
}  // namespace filterbench
