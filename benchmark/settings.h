// The benchmark's program-wide values, shared by both runs and the comparison report.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace filterbench {

constexpr int pass_count = 29;
constexpr int repeat_count = 5;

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

// Canny's parameters, the same on both units.
constexpr double canny_low_threshold = 35.0;
constexpr double canny_high_threshold = 200.0;
constexpr int canny_aperture = 3;
constexpr bool canny_l2_gradient = false;

// Milliseconds from one clock reading to a later one.
double elapsedMs(std::int32_t start, std::int32_t end);

// The size x size single-precision averaging kernel, every element 1/(size*size).
cv::Mat averagingKernel(int size);

// Makes `kernel` the 5x5 averaging kernel, every element 1/25.
void buildKernel();

// The settings both runs start with, for tools that time the same blocks outside a run:
// anchor at the kernel's centre, no offset, the source's depth, and the averaging kernel.
void useBenchmarkSettings();

}  // namespace filterbench
