// The names of an operation with its parameters.
#include "sweep/results/cell_key.h"

#include <cstdlib>

#include "sweep/results/axes.h"

namespace filterbench {
namespace sweep {
std::string operationLabel(const std::string& operation, const OperationParameters& parameters) {
  std::string label = operation;
  for (const ParameterAxis* axis : axesOf(operation)) {
    const int value = axis->valueOf(parameters);
    if (value != axis->default_value) label += axis->label(value);
  }
  return label;
}

bool parseOperationLabel(const std::string& label, std::string& operation, OperationParameters& parameters) {
  parameters = OperationParameters();
  const size_t dash = label.find('-');
  operation = label.substr(0, dash);
  std::string rest = dash == std::string::npos ? "" : label.substr(dash);
  // Each axis in the table's order, by the spelling of one of its values that is not the default.
  for (const ParameterAxis* axis : axesOf(operation)) {
    for (int value : axis->allowed) {
      const std::string spelled = axis->label(value);
      if (value == axis->default_value || spelled.empty() || rest.compare(0, spelled.size(), spelled) != 0) continue;
      if (rest.size() > spelled.size() && rest[spelled.size()] != '-') continue;
      axis->set(parameters, value);
      rest = rest.substr(spelled.size());
      break;
    }
  }
  // Only the label's own spelling: "filter2d-k5" names nothing, as the default is "filter2d".
  return rest.empty() && !operation.empty() && operationLabel(operation, parameters) == label;
}

}  // namespace sweep
}  // namespace filterbench
