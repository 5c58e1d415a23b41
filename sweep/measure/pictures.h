// The pictures a sweep measures: the user's (files or streams) or the five generated ones,
// read as 8-bit grey, each with a checksum of its pixels, and kept as files the rounds can read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

struct LoadedPicture {
  Picture description;  // its name and path as recorded: valid UTF-8, any other byte as \xNN
  std::string file;     // the path it was read from, as given
  cv::Mat pixels;       // 8-bit grey
};

// The pictures to sweep as paths: those `given`, one file given by several paths once, then a
// generated picture of each of `sizes` ("640x480"); when neither is given, the five generated
// pictures. Generated pictures are listed whether they are made yet or not.
struct PicturePaths {
  std::vector<std::string> paths;
  size_t first_generated = 0;  // the paths from here on are generated
};
PicturePaths picturePaths(const std::vector<std::string>& given, const std::vector<std::string>& sizes);

// Whether `size` is a size a generated picture can have: WxH, each side from 16 to 16384 pixels,
// at most 134 megapixels (four times the largest of the five).
bool isPictureSize(const std::string& size);

// Reads one picture as 8-bit grey, named `name`, with its checksum. Throws Problem saying why not.
LoadedPicture loadPicture(const std::string& path, const std::string& name);

// Reads the pictures, making the generated ones first where one is missing or not whole. The
// tables call them by the path given, or the generated picture's file name. Throws Problem.
std::vector<LoadedPicture> loadPictures(const PicturePaths& paths);

// A picture read from a stream cannot be read again by the rounds' processes, nor one whose path
// the request cannot carry as it is (not UTF-8): they get its grey pixels in a file of the
// sweep's own, as PGM, which OpenCV reads without loss; the files go when this does.
class PicturesForRounds {
 public:
  PicturesForRounds();
  ~PicturesForRounds();
  PicturesForRounds(const PicturesForRounds&) = delete;
  PicturesForRounds& operator=(const PicturesForRounds&) = delete;

  // The paths the rounds read the pictures from, in order. Throws Problem.
  std::vector<std::string> pathsFor(const std::vector<LoadedPicture>& pictures);

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace sweep
}  // namespace filterbench
