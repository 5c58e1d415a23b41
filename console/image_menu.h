// The picture menu: which of the five pictures the benchmark processes.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace filterbench {

// The number last read from the picture menu, valid or not.
extern std::int32_t image_choice;

// The picture both runs process, 8-bit grayscale once loaded.
extern cv::Mat src;

constexpr int picture_count = 5;

struct PictureEntry {
  const char* menu_line;
  const char* file_name;
};

// Menu order; the sizes are what the menu states, the files hold their own.
extern const PictureEntry pictures[picture_count];

// Shows the menu until a number from 1 to 5 is entered, then loads that picture into `src`.
// Returns -1 when the picture could not be read, 0 otherwise.
signed char selectImage();

}  // namespace filterbench
