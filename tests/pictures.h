// Small pictures for tests: in memory, and as a folder holding the five menu files.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace filterbench {
namespace testing {

// A small picture with edges, gradients and noise, in colour or 8-bit grey.
cv::Mat samplePicture(cv::Size size, int channels, unsigned seed);

// The whole content of a file, or "" when it cannot be read.
std::string readFile(const std::string& path);

// A new temporary folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A temporary folder with the five menu pictures as small colour JPEGs, except `missing`.
class PictureFolder : public TemporaryFolder {
 public:
  explicit PictureFolder(const std::vector<std::string>& missing = {});
};

}  // namespace testing
}  // namespace filterbench
