// The sweep's command line: its settings, the pictures and devices, and where the results go.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sweep/commands/command_line.h"
#include "sweep/results/settings.h"

namespace filterbench {
namespace sweep {

// The files a sweep writes beside its report, each named by its option.
struct SweepOutputs {
  std::string json;
  std::string csv;
  std::string chart;
  std::string markdown;  // the report as Markdown, beside the table on the terminal
  std::string html;      // the report as one self-contained page

  // Every output as {option, path}, named or not.
  std::vector<std::pair<const char*, std::string>> all() const {
    return {{"--json", json}, {"--csv", csv}, {"--chart", chart}, {"--markdown", markdown}, {"--html", html}};
  }
  std::vector<std::string> paths() const { return {json, csv, chart, markdown, html}; }
  bool any() const { return !json.empty() || !csv.empty() || !chart.empty() || !markdown.empty() || !html.empty(); }
  bool onStandardOutput() const { return json == "-" || csv == "-" || markdown == "-" || html == "-"; }
};

struct Options {
  std::vector<std::string> pictures;  // with `sizes` empty too: the five generated pictures
  std::vector<std::string> sizes;     // generated pictures of these sizes, "WxH"
  std::map<std::string, std::vector<std::string>>
      switches;  // a named axis's values ("on", "noise"), read into the settings
  SweepSettings settings;
  bool seed_given = false;  // else drawn at start and recorded
  std::string device;       // "": OpenCV's default device; "all"; or OpenCV's OPENCV_OPENCL_DEVICE syntax
  bool list_devices = false;
  SweepOutputs outputs;
  std::string format = "text";
  bool wide = false;
  bool quiet = false;
  StoreOption store;
  std::string label;
};

}  // namespace sweep
}  // namespace filterbench
