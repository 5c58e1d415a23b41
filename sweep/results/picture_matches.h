// The pictures of several sweeps, matched: one picture is the same pixels where both files
// recorded their checksum, else the same file name (without its folders) and size, since
// format 1 recorded no checksum and one picture may be given by two paths.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sweep/results/results.h"

namespace filterbench {
namespace sweep {

class PictureMatches {
 public:
  struct Seen {
    std::string name;
    std::string size;
    std::string checksum;  // "" where no file recorded one
    std::string key;       // unique among the matched pictures
  };

  // Every picture of every sweep, and every cell's and speed-up's picture that a file does not describe.
  explicit PictureMatches(const std::vector<SweepResult>& sweeps);

  // What names the matched picture of a picture of file `file`.
  const std::string& of(size_t file, const std::string& name, const std::string& size) const;
  const std::vector<Seen>& seen() const { return seen_; }
  // A line each for one name and size that names pictures whose pixels differ: they stay apart.
  std::vector<std::string> namesOfDifferentPictures() const;

 private:
  void add(size_t file, const std::string& name, const std::string& size, const std::string& checksum);
  std::vector<Seen> seen_;
  std::map<std::pair<size_t, std::string>, size_t> numbers_;
};

}  // namespace sweep
}  // namespace filterbench
