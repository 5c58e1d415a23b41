// Small pictures for tests: in memory, and as a folder holding the five menu files.
#include "tests/pictures.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace filterbench {
namespace testing {

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

cv::Mat samplePicture(cv::Size size, int channels, unsigned seed) {
  // Shapes and noise are all drawn from this one generator, so the seed decides the picture.
  cv::RNG rng(seed);
  cv::Mat picture(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Multiplying before dividing keeps the gradient in whole numbers: at width 48, x = 47 gives
      // 11985 / 48 = 249.
      picture.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 255 / size.width), static_cast<uchar>(y * 255 / size.height), 128);
    }
  }
  for (int i = 0; i < 12; ++i) {
    cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
    cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    // The upper bound is exclusive, so max(4, ...) keeps the radius range from being empty in
    // pictures under 16 pixels wide. A thickness of -1 fills the circle.
    cv::circle(picture, centre, rng.uniform(3, std::max(4, size.width / 4)), colour, rng.uniform(-1, 3));
  }
  cv::Mat noise(size, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
  // OpenCV's addition saturates, so 250 + 20 becomes 255 and does not wrap to a dark value.
  picture += noise;
  if (channels == 1) cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
  return picture;
}

TemporaryFolder::TemporaryFolder() {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/filterbench-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  // The overload with an error code does not throw on a failed removal, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

PictureFolder::PictureFolder(const std::vector<std::string>& missing) {
  const std::string& folder = path();
  const char* names[] = {"Slunce.jpg", "Hotel.jpg", "Zatisi.jpg", "Dum.jpg", "Planeta.jpg"};
  unsigned seed = 1;
  for (const char* name : names) {
    if (std::find(missing.begin(), missing.end(), name) != missing.end()) continue;
    cv::imwrite(folder + "/" + name, samplePicture(cv::Size(48 + 8 * seed, 40), 3, seed));
    // A skipped name does not advance the seed, and the seed also sets the width. Without
    // Slunce.jpg, Hotel.jpg gets seed 1 and is 56 pixels wide instead of 64.
    ++seed;
  }
}

}  // namespace testing
}  // namespace filterbench
