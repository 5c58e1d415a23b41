// The operations' parameter axes as one table: each axis's name in the files, the operation it
// applies to, its default and allowed values, the scan option that lists them, and how a label,
// a line of words and a scan's map spell a value. Labels, the files' fields, the settings, the
// options, the parameter sets a sweep measures and the CSV's columns all come from it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sweep/results/cell_key.h"
#include "sweep/results/settings.h"

namespace filterbench {
namespace sweep {

struct ParameterAxis {
  const char* name;                     // a cell's field and the CSV's column: "kernel_size"
  const char* scanned;                  // the settings' list of the values a sweep measures: "kernel_sizes"
  const char* option;                   // the command line's: "--kernel-size"
  const char* help;                     // the option's description
  const char* title;                    // what a comparison calls the list: "kernel sizes"
  std::vector<std::string> operations;  // those it applies to
  const char* noun;                     // what a value is, in words: "kernel" (a switch: "")
  int default_value;
  std::vector<int> allowed;              // in order; a switch: 0 (off), 1 (on)
  bool is_switch;                        // off or on, a boolean in the files
  const char* allowed_words = nullptr;   // the allowed values in words where a list says less
  std::vector<std::string> value_names;  // the values as the option names them, where not numbers (or off and on)
  // Whether the processor's call is the same at every value (a call ends when it returns, in
  // either mode): its cells are measured at the default alone and stand for every value.
  bool same_on_processor = false;
  // The value in a label ("-k15"; "" for the default), in words ("kernel 15") and in a scan's
  // map ("15").
  std::function<std::string(int)> label;
  std::function<std::string(int)> words;
  std::function<std::string(int)> short_name;
  // Where it lives in a cell's parameters and in the settings, a number or a switch.
  int OperationParameters::*number = nullptr;
  bool OperationParameters::*flag = nullptr;
  std::vector<int> SweepSettings::*numbers = nullptr;
  std::vector<bool> SweepSettings::*flags = nullptr;

  int valueOf(const OperationParameters& parameters) const;
  void set(OperationParameters& parameters, int value) const;
  std::vector<int> scannedIn(const SweepSettings& settings) const;
  void setScanned(SweepSettings& settings, const std::vector<int>& values) const;
  bool allows(int value) const;
  bool appliesTo(const std::string& operation) const;
  // A value as an option and the CSV write it: "15", "on".
  std::string text(int value) const;
  // The allowed values in words, for a refusal: "3, 5 and 7".
  std::string allowedText() const;
};

const std::vector<ParameterAxis>& parameterAxes();

// The pixel types' names, OpenCV's, in the axis's order ("8UC1", "8UC3", ...), the bytes a pixel
// of each holds, and whether it is a float type.
const std::vector<std::string>& pixelTypeNames();
int bytesPerPixel(int pixel_type);
bool isFloatType(int pixel_type);

// Why a cell of `operation` with these parameters is not measured on the processor or on a
// device, in words; "" where it is.
std::string skipReason(const std::string& operation, const OperationParameters& parameters, bool on_device);

// The axes of one operation, in the table's order.
std::vector<const ParameterAxis*> axesOf(const std::string& operation);

// The parameters of the processor's cell that stands for a device's cell of `parameters`: the
// axes the processor does not tell apart at their defaults.
OperationParameters onProcessor(OperationParameters parameters);

// A parameter set in words, its operation's axes in turn: "kernel 15", "aperture 7 with L2".
std::string parameterWords(const std::string& operation, const OperationParameters& parameters);

// A parameter set as a scan's map heads its column: "15", "a7 L2".
std::string parameterShortName(const std::string& operation, const OperationParameters& parameters);

}  // namespace sweep
}  // namespace filterbench
