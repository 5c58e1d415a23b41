// The pictures of several sweeps, matched.
#include "sweep/results/picture_matches.h"

#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A file's described pictures go in before its cells and speed-ups, since only they carry a
// checksum. Added the other way round, a cell would be matched by name alone and the later
// checksum ignored.
PictureMatches::PictureMatches(const std::vector<SweepResult>& sweeps) {
  for (size_t f = 0; f < sweeps.size(); ++f) {
    for (const Picture& picture : sweeps[f].pictures) add(f, picture.name, picture.size(), picture.checksum);
    for (const Cell& cell : sweeps[f].cells) add(f, cell.picture, cell.size, "");
    for (const Speedup& speedup : sweeps[f].speedups) add(f, speedup.picture, speedup.size, "");
  }
}

void PictureMatches::add(size_t file, const std::string& name, const std::string& size, const std::string& checksum) {
  if (numbers_.count({file, name + '\n' + size}) != 0) return;
  size_t number = seen_.size();
  for (size_t m = 0; m < seen_.size(); ++m) {
    const Seen& known = seen_[m];
    if (known.size != size) continue;
    const bool both_checksummed = !known.checksum.empty() && !checksum.empty();
    if (both_checksummed ? known.checksum == checksum : baseName(known.name) == baseName(name)) {
      number = m;
      break;
    }
  }
  if (number == seen_.size())
    seen_.push_back({name, size, checksum, name + '\n' + std::to_string(number)});
  else if (seen_[number].checksum.empty())
    seen_[number].checksum = checksum;
  numbers_.emplace(std::make_pair(file, name + '\n' + size), number);
}

const std::string& PictureMatches::of(size_t file, const std::string& name, const std::string& size) const {
  // Throws std::out_of_range for a picture the constructor did not meet in that file.
  return seen_[numbers_.at({file, name + '\n' + size})].key;
}

std::vector<std::string> PictureMatches::namesOfDifferentPictures() const {
  std::vector<std::string> notes;
  for (size_t i = 0; i < seen_.size(); ++i) {
    for (size_t j = i + 1; j < seen_.size(); ++j) {
      // Such a pair had two differing checksums when the later was added: a missing one would have
      // matched them by name.
      if (seen_[i].size == seen_[j].size && baseName(seen_[i].name) == baseName(seen_[j].name)) {
        notes.push_back("\"" + visible(seen_[i].name, 60) + "\" (" + visible(seen_[i].size, 20) +
                        ") names different pictures in these files (their pixels differ): they are not compared");
      }
    }
  }
  return notes;
}

}  // namespace sweep
}  // namespace filterbench
