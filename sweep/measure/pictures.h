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
  Picture description;
  cv::Mat pixels;  // 8-bit grey
};

// The pictures to sweep as paths: `given` with one file given by several paths once, or, when
// nothing is given, the five generated pictures, made or not.
std::vector<std::string> picturePaths(const std::vector<std::string>& given);

// Reads one picture as 8-bit grey, named `name`, with its checksum. Throws Problem saying why not.
LoadedPicture loadPicture(const std::string& path, const std::string& name);

// Reads the pictures, making the generated ones first where one is missing or not whole. The
// tables call them by the path given, or the generated picture's file name. Throws Problem.
std::vector<LoadedPicture> loadPictures(const std::vector<std::string>& paths, bool generated);

// A picture read from a stream cannot be read again by the rounds' processes: they get its
// grey pixels in a file of the sweep's own, as PGM, which OpenCV reads without loss; the files
// go when this does.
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
