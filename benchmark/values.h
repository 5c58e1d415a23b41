// The benchmark's program-wide values, shared by both runs and the comparison report, which pass
// them to the measured calls.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "blocks/calls.h"

namespace filterbench {

constexpr int pass_count = 29;
constexpr int repeat_count = 5;
static_assert(repeat_count == calls_per_block, "a measured block is repeat_count calls");

// The runs' own numbers: each writes its lines and waits for a key only when chosen alone.
constexpr std::int32_t cpu_run_number = 1;
constexpr std::int32_t gpu_run_number = 2;
constexpr std::int32_t comparison_number = 3;

extern std::int32_t unit_choice;

// Filter settings; the runs set them before building the kernel.
extern double delta;
extern std::int32_t ddepth;
extern std::int32_t kernel_size;
extern cv::Point anchor;
extern cv::Mat kernel;
extern cv::Mat dst;

// Milliseconds per block of repeat_count calls, summed over the passes and averaged.
extern double cpu_filter_total;
extern double cpu_filter_avg;
extern double cpu_canny_total;
extern double cpu_canny_avg;
extern double gpu_filter_total;
extern double gpu_filter_avg;
extern double gpu_canny_total;
extern double gpu_canny_avg;

// Milliseconds from one clock reading to a later one.
double elapsedMs(std::int32_t start, std::int32_t end);

// Makes `kernel` the 5x5 averaging kernel, every element 1/25.
void buildKernel();

// The filter settings a run has set, as the measured calls take them.
FilterSetting filterSetting();

}  // namespace filterbench
