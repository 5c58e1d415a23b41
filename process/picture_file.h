// Reading a picture file as 8-bit grayscale, with OpenCV's image codecs loaded on first use.
#pragma once

#include <opencv2/core.hpp>

namespace filterbench {

// What cv::imread(file_name, cv::IMREAD_GRAYSCALE) returns: the picture, or an empty matrix
// when the file is missing or cannot be decoded. Throws Failure when the codecs cannot be loaded.
cv::Mat readGrayscalePicture(const char* file_name);

// Why the file cannot be opened and read: the error number, or 0 when it can.
int pictureReadError(const char* file_name);

}  // namespace filterbench
