// Reading a picture as 8-bit grayscale, with OpenCV's image codecs loaded on first use. A
// picture may be a file, or a stream (a FIFO, a pipe such as <(cat p.png)) read whole first.
#pragma once

#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "process/failure.h"

namespace filterbench {

// OpenCV's image codecs could not be loaded. Its message is the interactive program's;
// `tried` holds the facts for another program to word: each path tried and why it failed.
class CodecsUnavailable : public Failure {
 public:
  CodecsUnavailable(const std::string& message, std::string tried) : Failure(message), tried_(std::move(tried)) {}
  const std::string& tried() const { return tried_; }

 private:
  std::string tried_;
};

// What cv::imread(file_name, cv::IMREAD_GRAYSCALE) returns: the picture, or an empty matrix
// when the file is missing or cannot be decoded; `why_not`, when given, then says why in
// English where the reason is more than "not a picture". Throws CodecsUnavailable when the
// codecs cannot be loaded.
cv::Mat readGrayscalePicture(const char* file_name, std::string* why_not = nullptr);

// The same, except that a picture whose file ends before the picture does is refused with the
// reason, rather than filled in: OpenCV's JPEG decoder completes a truncated file with grey.
cv::Mat readWholeGrayscalePicture(const char* file_name, std::string* why_not);

// Whether the regular file holds a whole picture as far as its bytes tell: false for a JPEG
// that ends before its end marker. A file that cannot be read is not whole.
bool isWholePictureFile(const char* file_name);

// Why the file cannot be opened and read: the error number, or 0 when it can. Never waits: a
// FIFO without a writer can be opened and is read by readGrayscalePicture.
int pictureReadError(const char* file_name);

// Whether the path names a regular file (or a link to one), which can be read again.
bool isRegularFile(const char* file_name);

}  // namespace filterbench
