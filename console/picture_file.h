// Reading a picture file as 8-bit grayscale, with OpenCV's image codecs loaded on first use.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace filterbench {

// What cv::imread(file_name, cv::IMREAD_GRAYSCALE) returns: the picture, or an empty matrix
// when the file is missing or cannot be decoded. Throws Failure when the codecs cannot be loaded.
cv::Mat readGrayscalePicture(const char* file_name);

// Why the file cannot be opened and read (the system's words), or "" when it can.
std::string whyNotReadable(const char* file_name);

}  // namespace filterbench
