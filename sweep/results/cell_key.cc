// The names of an operation with its parameters.
#include "sweep/results/cell_key.h"

#include <cstdlib>

namespace filterbench {
namespace sweep {
namespace {

// A whole number of one or two digits, as the labels write them.
bool parseSmallNumber(const std::string& text, int& number) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::atoi(text.c_str());
  return true;
}

}  // namespace

std::string operationLabel(const std::string& operation, const OperationParameters& parameters) {
  std::string label = operation;
  if (operation == "filter2d" && parameters.kernel_size != OperationParameters::default_kernel_size) {
    label += "-k" + std::to_string(parameters.kernel_size);
  }
  if (operation == "canny") {
    if (parameters.canny_aperture != OperationParameters::default_canny_aperture) {
      label += "-a" + std::to_string(parameters.canny_aperture);
    }
    if (parameters.canny_l2) label += "-l2";
  }
  return label;
}

bool parseOperationLabel(const std::string& label, std::string& operation, OperationParameters& parameters) {
  parameters = OperationParameters();
  const size_t dash = label.find('-');
  operation = label.substr(0, dash);
  std::string rest = dash == std::string::npos ? "" : label.substr(dash);
  if (operation == "filter2d" && rest.compare(0, 2, "-k") == 0) {
    if (!parseSmallNumber(rest.substr(2), parameters.kernel_size)) return false;
    rest.clear();
  }
  if (operation == "canny" && rest.compare(0, 2, "-a") == 0) {
    const size_t next = rest.find('-', 1);
    if (!parseSmallNumber(rest.substr(2, next == std::string::npos ? std::string::npos : next - 2),
                          parameters.canny_aperture)) {
      return false;
    }
    rest = next == std::string::npos ? "" : rest.substr(next);
  }
  if (operation == "canny" && rest == "-l2") {
    parameters.canny_l2 = true;
    rest.clear();
  }
  // Only the label's own spelling: "filter2d-k5" names nothing, as the default is "filter2d".
  return rest.empty() && !operation.empty() && operationLabel(operation, parameters) == label &&
         isScannableKernelSize(parameters.kernel_size) && isCannyAperture(parameters.canny_aperture);
}

}  // namespace sweep
}  // namespace filterbench
