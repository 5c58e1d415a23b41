// The operations' parameter axes as one table.
#include "sweep/results/axes.h"

#include <algorithm>
#include <cctype>

namespace filterbench {
namespace sweep {
namespace {

std::vector<int> oddSizes() {
  std::vector<int> sizes;
  for (int size = 1; size <= 31; size += 2) sizes.push_back(size);
  return sizes;
}

}  // namespace

// A pixel type is stored as its index in this list. bytesPerPixel, isFloatType, skipReason and the
// pixel type axis below all rely on this order, so a change here has to be made in each of them.
const std::vector<std::string>& pixelTypeNames() {
  static const std::vector<std::string> names = {"8UC1", "8UC3", "8UC4", "32FC1", "32FC4"};
  return names;
}

int bytesPerPixel(int pixel_type) {
  // In the order of pixelTypeNames: channels times one byte, or times four for the float types, so
  // 32FC4 takes 16. A number outside the list counts as 1 byte.
  static const int bytes[] = {1, 3, 4, 4, 16};
  return pixel_type >= 0 && pixel_type < 5 ? bytes[pixel_type] : 1;
}

// Works because the float types, 3 and 4, stand last in the list. An 8-bit type added after them
// would be taken for a float one.
bool isFloatType(int pixel_type) { return pixel_type >= 3; }

std::string skipReason(const std::string& operation, const OperationParameters& parameters, bool on_device) {
  // Every other operation is measured with all its parameters, on the processor and on devices
  // alike.
  if (operation != "canny") return "";
  // Holds for the processor as well as for devices, so it is tested before on_device matters. The
  // four-channel 8-bit type, index 2, is refused on a device alone and still measured on the
  // processor.
  if (isFloatType(parameters.pixel_type)) return "Canny takes 8-bit pictures only";
  // OpenCV's OpenCL Canny takes one or three channels; a four-channel picture's call on a device
  // returns what the processor computed, which would be measured as the device's.
  if (on_device && parameters.pixel_type == 2)
    return "OpenCV's OpenCL Canny takes one or three channels: a device's call would run on the processor";
  return "";
}

const std::vector<ParameterAxis>& parameterAxes() {
  // Built once, on the first call, and not changed afterwards, so pointers to its elements, such
  // as those axesOf hands out, stay valid while the program runs. The order of the push_back calls
  // is the order in which words and short names are put together.
  static const std::vector<ParameterAxis> axes = [] {
    std::vector<ParameterAxis> table;
    ParameterAxis kernel;
    kernel.name = "kernel_size";
    kernel.scanned = "kernel_sizes";
    kernel.option = "--kernel-size";
    kernel.help = "A scan: filter2d with each of these normalised k x k averaging kernels (odd sizes 1 to 31)";
    kernel.title = "kernel sizes";
    kernel.operations = {"filter2d"};
    kernel.noun = "kernel";
    // Taken from OperationParameters, so that the table and a freshly made parameter set cannot
    // disagree about the default.
    kernel.default_value = OperationParameters::default_kernel_size;
    kernel.allowed = oddSizes();
    kernel.allowed_words = "the odd sizes 1, 3, 5, ... 31";
    kernel.is_switch = false;
    // The kernel is spelled at every value, its default included, whereas the switches further
    // down leave their off state out of the label.
    kernel.label = [](int size) { return "-k" + std::to_string(size); };
    kernel.words = [](int size) { return "kernel " + std::to_string(size); };
    kernel.short_name = [](int size) { return std::to_string(size); };
    // An axis sets either number and numbers or flag and flags, never both pairs. The accessors
    // test number or numbers for null to tell which pair is in use, and otherwise follow the flag
    // pointers without a test.
    kernel.number = &OperationParameters::kernel_size;
    kernel.numbers = &SweepSettings::kernel_sizes;
    table.push_back(kernel);

    ParameterAxis aperture;
    aperture.name = "canny_aperture";
    aperture.scanned = "canny_apertures";
    aperture.option = "--canny-aperture";
    aperture.help = "A scan: Canny with each of these Sobel apertures (3, 5, 7)";
    aperture.title = "Canny apertures";
    aperture.operations = {"canny"};
    aperture.noun = "aperture";
    aperture.default_value = OperationParameters::default_canny_aperture;
    aperture.allowed = {3, 5, 7};
    aperture.is_switch = false;
    aperture.label = [](int value) { return "-a" + std::to_string(value); };
    aperture.words = [](int value) { return "aperture " + std::to_string(value); };
    // The "a" sets an aperture apart from a kernel size, whose short name is the bare number.
    aperture.short_name = [](int value) { return "a" + std::to_string(value); };
    aperture.number = &OperationParameters::canny_aperture;
    aperture.numbers = &SweepSettings::canny_apertures;
    table.push_back(aperture);

    ParameterAxis l2;
    l2.name = "canny_l2";
    l2.scanned = "canny_l2";
    l2.option = "--canny-l2";
    l2.help = "A scan: Canny with the L1 gradient (off), the L2 (on), or both (off,on)";
    l2.title = "Canny L2 gradient";
    l2.operations = {"canny"};
    l2.noun = "";
    l2.default_value = 0;
    l2.allowed = {0, 1};
    l2.is_switch = true;
    // Off adds nothing to the label, yet words and short_name below spell both states, so a Canny
    // set in words always says which gradient it used.
    l2.label = [](int on) { return std::string(on ? "-l2" : ""); };
    l2.words = [](int on) { return std::string(on ? "with L2" : "with L1"); };
    l2.short_name = [](int on) { return std::string(on ? "L2" : "L1"); };
    // The number pointers stay null, which sends valueOf, set, scannedIn and setScanned to the
    // boolean members.
    l2.flag = &OperationParameters::canny_l2;
    l2.flags = &SweepSettings::canny_l2;
    table.push_back(l2);

    ParameterAxis mode;
    mode.name = "throughput";
    mode.scanned = "throughput";
    mode.option = "--mode";
    mode.help =
        "How a device's calls are made: latency (each finished before the next, as the interactive program does), "
        "throughput (a run's calls queued back to back, one finish at the end, as a program streaming frames does), "
        "or both (latency,throughput)";
    mode.title = "modes";
    mode.operations = {"filter2d", "canny"};
    mode.noun = "";
    mode.default_value = 0;
    mode.allowed = {0, 1};
    mode.is_switch = true;
    // Indexed by the value, 0 and 1. With names given, text() writes "latency" and "throughput"
    // instead of "off" and "on".
    mode.value_names = {"latency", "throughput"};
    // onProcessor puts such an axis back to its default, so device cells that differ only in the
    // mode share one processor cell.
    mode.same_on_processor = true;
    mode.label = [](int queued) { return std::string(queued ? "-tp" : ""); };
    mode.words = [](int queued) { return std::string(queued ? "throughput" : ""); };
    mode.short_name = [](int queued) { return std::string(queued ? "tp" : ""); };
    mode.flag = &OperationParameters::throughput;
    mode.flags = &SweepSettings::throughput;
    table.push_back(mode);

    ParameterAxis transfers;
    transfers.name = "transfers";
    transfers.scanned = "transfers";
    transfers.option = "--transfers";
    transfers.help =
        "A device's calls without their transfers (off: the picture stays on the device, as the interactive program "
        "has it), with them (on: each call uploads its frame and downloads its result, as a program whose frames "
        "live in the processor's memory makes it), or both (off,on); the processor's one cell stands for both";
    transfers.title = "transfers";
    transfers.operations = {"filter2d", "canny"};
    transfers.noun = "";
    transfers.default_value = 0;
    transfers.allowed = {0, 1};
    transfers.is_switch = true;
    transfers.same_on_processor = true;
    transfers.label = [](int on) { return std::string(on ? "-io" : ""); };
    // The default yields an empty text, which joined leaves out, so only a set with transfers
    // mentions them.
    transfers.words = [](int on) { return std::string(on ? "with transfers" : ""); };
    transfers.short_name = [](int on) { return std::string(on ? "io" : ""); };
    transfers.flag = &OperationParameters::transfers;
    transfers.flags = &SweepSettings::transfers;
    table.push_back(transfers);

    ParameterAxis content;
    content.name = "content";
    content.scanned = "contents";
    content.option = "--content";
    content.help =
        "What the pictures hold as the operations see them: natural (as they are; the generated ones are "
        "natural-like), noise (uniform random grey levels, of the same size) or flat (one grey level), or several "
        "(natural,noise,flat): Canny's time depends on the edges it finds";
    content.title = "contents";
    content.operations = {"filter2d", "canny"};
    content.noun = "";
    content.default_value = 0;
    content.allowed = {0, 1, 2};
    // Three values do not fit a boolean, so the content is kept as a number although it is chosen
    // by name.
    content.is_switch = false;
    content.value_names = {"natural", "noise", "flat"};
    // The numbers follow value_names: 1 is noise, 2 is flat. Natural, the default, adds nothing to
    // the label, the words or the short name.
    content.label = [](int what) { return std::string(what == 1 ? "-noise" : what == 2 ? "-flat" : ""); };
    content.words = [](int what) { return std::string(what == 1 ? "on noise" : what == 2 ? "on a flat picture" : ""); };
    content.short_name = [](int what) { return std::string(what == 1 ? "noise" : what == 2 ? "flat" : ""); };
    content.number = &OperationParameters::content;
    content.numbers = &SweepSettings::contents;
    table.push_back(content);

    ParameterAxis type;
    type.name = "pixel_type";
    type.scanned = "pixel_types";
    type.option = "--types";
    type.help =
        "The pixels' types, OpenCV's names: 8UC1 (grey levels, as the interactive program has them), 8UC3, 8UC4, "
        "32FC1, 32FC4, or several (8UC1,8UC4,32FC1); a picture is converted to each, a float one holding the grey "
        "levels 0 to 255. Canny takes 8-bit pictures only, and on a device one or three channels";
    type.title = "pixel types";
    // The one axis that also applies to upload and download, so their sets differ in the pixel
    // type alone.
    type.operations = {"filter2d", "canny", "upload", "download"};
    type.noun = "";
    type.default_value = 0;
    type.allowed = {0, 1, 2, 3, 4};
    // Spelled out because allowedText shortens a list of more than four values, and a reader could
    // not work out the type left out.
    type.allowed_words = "8UC1, 8UC3, 8UC4, 32FC1 and 32FC4";
    type.is_switch = false;
    type.value_names = pixelTypeNames();
    type.label = [](int value) {
      // The default grey type adds nothing. at() throws for a value outside the list of names
      // instead of reading past its end.
      std::string spelled = value == 0 ? "" : "-" + pixelTypeNames().at(static_cast<size_t>(value));
      // Labels are in lower case: 8UC3 becomes "-8uc3", while words and short_name keep OpenCV's
      // spelling. The cast to unsigned char matters because tolower is undefined for negative
      // values other than EOF.
      for (char& c : spelled) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return spelled;
    };
    type.words = [](int value) {
      return value == 0 ? std::string() : "in " + pixelTypeNames().at(static_cast<size_t>(value));
    };
    type.short_name = [](int value) {
      return value == 0 ? std::string() : pixelTypeNames().at(static_cast<size_t>(value));
    };
    type.number = &OperationParameters::pixel_type;
    type.numbers = &SweepSettings::pixel_types;
    table.push_back(type);
    return table;
  }();
  return axes;
}

int ParameterAxis::valueOf(const OperationParameters& parameters) const {
  // A switch reads as 0 or 1, so callers can compare and spell every axis as an int.
  return number != nullptr ? parameters.*number : (parameters.*flag ? 1 : 0);
}

void ParameterAxis::set(OperationParameters& parameters, int value) const {
  // The value is stored without a check against allowed; for a switch, anything but 0 means on.
  if (number != nullptr)
    parameters.*number = value;
  else
    parameters.*flag = value != 0;
}

std::vector<int> ParameterAxis::scannedIn(const SweepSettings& settings) const {
  // A list of numbers is returned as it stands. Switches are turned into ints, {false, true} into
  // {0, 1}, with order and repeats kept.
  if (numbers != nullptr) return settings.*numbers;
  std::vector<int> values;
  for (bool on : settings.*flags) values.push_back(on ? 1 : 0);
  return values;
}

void ParameterAxis::setScanned(SweepSettings& settings, const std::vector<int>& values) const {
  // The counterpart of scannedIn: the old list is replaced, not added to, and an empty `values`
  // leaves an empty list.
  if (numbers != nullptr) {
    settings.*numbers = values;
    return;
  }
  (settings.*flags).clear();
  for (int value : values) (settings.*flags).push_back(value != 0);
}

bool ParameterAxis::allows(int value) const {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool ParameterAxis::appliesTo(const std::string& operation) const {
  return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

std::string ParameterAxis::text(int value) const {
  // For a switch any value but 0 picks the second name. For other axes the value is the index
  // itself, so `allowed` has to count up from 0 wherever names are given, and at() throws for a
  // value beyond them.
  if (!value_names.empty()) return value_names.at(static_cast<size_t>(is_switch ? value != 0 : value));
  if (is_switch) return value != 0 ? "on" : "off";
  return std::to_string(value);
}

std::string ParameterAxis::allowedText() const {
  // An axis's own words come first, then the shortened form, then the full list.
  if (allowed_words != nullptr) return allowed_words;
  // Longer lists show the first three values and the last; the odd kernel sizes would read "1, 3,
  // 5, ... 31".
  if (allowed.size() > 4)
    return text(allowed[0]) + ", " + text(allowed[1]) + ", " + text(allowed[2]) + ", ... " + text(allowed.back());
  std::string words;
  for (size_t i = 0; i < allowed.size(); ++i) {
    // Commas between the values and "and" before the last: {3, 5, 7} gives "3, 5 and 7", the L2
    // switch "off and on".
    words += (i == 0 ? "" : i + 1 == allowed.size() ? " and " : ", ") + text(allowed[i]);
  }
  return words;
}

std::vector<const ParameterAxis*> axesOf(const std::string& operation) {
  std::vector<const ParameterAxis*> axes;
  for (const ParameterAxis& axis : parameterAxes()) {
    // Points into the static table, so the caller owns nothing. An operation that no axis names
    // gets an empty list.
    if (axis.appliesTo(operation)) axes.push_back(&axis);
  }
  return axes;
}

OperationParameters onProcessor(OperationParameters parameters) {
  for (const ParameterAxis& axis : parameterAxes()) {
    // Works on the by-value copy, so the caller's parameters stay as they are. Kernel 15 in
    // throughput mode with transfers becomes kernel 15 with both off; content and pixel type are
    // kept, as they change the processor's work too.
    if (axis.same_on_processor) axis.set(parameters, axis.default_value);
  }
  return parameters;
}

namespace {

// The non-empty parts, with blanks between.
template <typename Part>
std::string joined(const std::string& operation, const OperationParameters& parameters, Part part) {
  std::string text;
  for (const ParameterAxis* axis : axesOf(operation)) {
    const std::string each = part(*axis, axis->valueOf(parameters));
    // Skipping empty parts keeps defaults from leaving stray blanks; the separator is added only
    // once something has been written.
    if (!each.empty()) text += (text.empty() ? "" : " ") + each;
  }
  return text;
}

}  // namespace

std::string parameterWords(const std::string& operation, const OperationParameters& parameters) {
  // Aperture 7 with L2 on 8UC3 pictures gives "aperture 7 with L2 in 8UC3".
  return joined(operation, parameters, [](const ParameterAxis& axis, int value) { return axis.words(value); });
}

std::string parameterShortName(const std::string& operation, const OperationParameters& parameters) {
  // A filter2d set with kernel 15, throughput mode and noise gives "15 tp noise".
  return joined(operation, parameters, [](const ParameterAxis& axis, int value) { return axis.short_name(value); });
}

}  // namespace sweep
}  // namespace filterbench
