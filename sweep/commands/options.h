// The sweep's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace filterbench {
namespace sweep {

struct Options {
  std::vector<std::string> pictures;  // empty: the five generated pictures
  std::vector<std::string> units{"cpu", "gpu"};
  std::vector<std::string> operations{"filter2d", "canny"};
  int threads = 0;     // 0: OpenCV's own choice
  std::string device;  // "": OpenCV's default device; "all"; or OpenCV's OPENCV_OPENCL_DEVICE syntax
  bool list_devices = false;
  int min_samples = 5;
  int max_samples = 1000;
  double max_time_s = 30;
  double precision_percent = 5;  // the median's 95% interval, half-width
  std::string json_file;
  std::string csv_file;
  std::string chart_file;
  std::string markdown_file;  // the report as Markdown, beside the table on the terminal
  std::string format = "text";
  bool wide = false;
  bool quiet = false;
  int rounds = 10;  // at least, unless --max-time runs out first
  int max_rounds = 30;
  std::uint64_t seed = 0;
  bool seed_given = false;  // else drawn at start and recorded
  std::string allocator = "fixed";
  bool store = false;      // append the sweep to a store
  std::string store_file;  // "": the user's store
  std::string label;

  bool wants(const std::vector<std::string>& list, const std::string& item) const;
};

}  // namespace sweep
}  // namespace filterbench
