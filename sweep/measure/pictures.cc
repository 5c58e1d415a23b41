// The pictures a sweep measures, read once and kept as files the rounds can read.
#include "sweep/measure/pictures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <utility>

#include "process/child_process.h"
#include "process/executable.h"
#include "process/picture_file.h"
#include "process/signals.h"
#include "sweep/exit_status.h"
#include "sweep/results/visible.h"

namespace filterbench {
namespace sweep {
namespace {

// Decides which picture files a sweep reads, decodes them to grey pixels with a checksum, and
// gives the rounds paths they can open. picturePaths puts the user's paths first and generated
// ones from first_generated on. loadPictures then tries the generated files, has a separate
// generator program make those that are not usable, and reads the rest through loadPicture.
// PicturesForRounds takes the loaded pictures and writes temporary copies of those the rounds
// could not open by path, so it must outlive the rounds.
const char* const generated_pictures[] = {"Slunce.jpg", "Hotel.jpg", "Zatisi.jpg", "Dum.jpg", "Planeta.jpg"};

// FNV-1a over the grey pixels: tells two pictures of one name apart when sweeps are compared.
std::string pixelChecksum(const cv::Mat& pixels) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (int row = 0; row < pixels.rows; ++row) {
    // Each row is fetched by its own pointer because a cv::Mat may have padding between rows,
    // which must not enter the hash.
    const unsigned char* data = pixels.ptr<unsigned char>(row);
    for (size_t i = 0; i < static_cast<size_t>(pixels.cols) * pixels.elemSize(); ++i) {
      hash = (hash ^ data[i]) * 0x100000001b3ULL;
    }
  }
  // Sixteen hex digits and the closing NUL. Leading zeros are kept, so every checksum has the same
  // length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

bool runsFromBuildFolder() { return executableFolder() == FILTERBENCH_BUILD_FOLDER; }

// Where the five generated pictures are kept: the project's pictures folder for the program in
// its build folder, else the user's cache ($XDG_CACHE_HOME/filterbench or ~/.cache/filterbench).
std::string picturesFolder() {
  if (runsFromBuildFolder()) return FILTERBENCH_PICTURES_FOLDER;
  const std::string folder = userPicturesFolder();
  if (folder.empty()) {
    throw Problem(
        "no folder for the generated pictures: neither XDG_CACHE_HOME nor HOME is set. Give pictures "
        "with --picture FILE.");
  }
  // mkdir makes one level only, so the parent (~/.cache for ~/.cache/filterbench) is made here and
  // the folder itself in makePictures. The result is ignored because the parent usually exists.
  mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
  return folder;
}

// The picture generator: beside the program in its build folder, in libexec when installed.
std::string pictureGenerator() {
  const std::string beside = executableFolder() + "/make_pictures";
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return executableFolder() + "/" + FILTERBENCH_INSTALLED_GENERATOR;
}

// The five generated pictures' paths, whether they are made yet or not.
std::vector<std::string> defaultPicturePaths() {
  const std::string folder = picturesFolder();
  std::vector<std::string> paths;
  for (const char* name : generated_pictures) paths.push_back(folder + "/" + name);
  return paths;
}

// The pictures given, one file given by several paths once.
std::vector<std::string> givenPicturePaths(const std::vector<std::string>& given) {
  std::vector<std::string> paths;
  std::vector<std::pair<dev_t, ino_t>> files;
  for (const std::string& path : given) {
    struct stat status;
    // Only regular files are compared. A stream given twice stays twice, and a path that stat
    // cannot resolve is kept so that loadPicture can report it.
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      // Device and inode identify the file itself, so "a.png", "./a.png" and a link to it count as
      // one, and the first spelling is the one kept.
      const std::pair<dev_t, ino_t> file{status.st_dev, status.st_ino};
      if (std::find(files.begin(), files.end(), file) != files.end()) continue;
      files.push_back(file);
    }
    paths.push_back(path);
  }
  return paths;
}

std::string joined(const std::vector<std::string>& items, const std::string& between) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : between) + item;
  return text;
}

// picturePaths builds names from these and sizeOfGenerated takes them apart again. The generator
// is told only the size, so the files it writes must follow the same pattern.
const std::string sized_prefix = "size-", sized_suffix = ".jpg";

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
std::string fileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// "640x480" for a generated picture of a size, "" for one of the five.
std::string sizeOfGenerated(const std::string& path) {
  const std::string name = fileNameOf(path);
  if (name.compare(0, sized_prefix.size(), sized_prefix) != 0) return "";
  // For "size-640x480.jpg" this takes 16 - 5 - 4 = 7 characters from position 5: "640x480".
  return name.substr(sized_prefix.size(), name.size() - sized_prefix.size() - sized_suffix.size());
}

// Makes the generated pictures of `paths` (they are the program's own files): the five are
// made together, pictures of the sizes a scan asked for each by its size.
void makePictures(const std::vector<std::string>& paths) {
  std::vector<std::string> sizes;
  bool five = false;
  for (const std::string& path : paths) {
    const std::string size = sizeOfGenerated(path);
    if (size.empty())
      five = true;
    else
      sizes.push_back(size);
  }
  if (!five && sizes.empty()) return;
  // The first path's folder serves for all, as every generated path is built from the same
  // picturesFolder().
  const std::string folder = paths.front().substr(0, paths.front().rfind('/'));
  say("making " + (five ? std::string("the five pictures") : "pictures of " + joined(sizes, ", ")) + " into " + folder +
      " (once, a few seconds) ...");
  mkdir(folder.c_str(), 0777);
  std::vector<std::string> arguments{folder};
  // The folder alone asks the generator for the five; sizes after it ask for those pictures.
  if (!five) arguments.insert(arguments.end(), sizes.begin(), sizes.end());
  const ChildOutcome made = runProgram(pictureGenerator(), arguments);
  if (made.started && made.exit_code == 0) return;
  // A generator that never started has no output of its own, so the reason comes from the failed
  // start instead.
  std::string why = made.started ? made.error_output : made.start_error;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (made.started && why.empty())
    why = made.exit_code < 0 ? "the generator was ended by a signal" : "the generator failed";
  const std::string advice = runsFromBuildFolder() ? "rebuild (scripts/build.sh)" : "reinstall the filterbench package";
  throw Problem("could not make the pictures into " + folder + ": " + visible(why, 300) +
                ". Give pictures with --picture FILE, or " + advice + ".");
}

// The size a generated picture is made in, "WxH", as its name says (the generator's sizes of
// the five).
std::string generatedSize(const std::string& path) {
  const std::string sized = sizeOfGenerated(path);
  if (!sized.empty()) return sized;
  // In the order of generated_pictures, as the index is shared. These must equal what the
  // generator makes: with a wrong size here loadGenerated would reject the picture in every sweep,
  // and loadPictures would throw after making it again.
  static const char* const five_sizes[] = {"512x512", "1024x1024", "1920x1024", "3840x2160", "7680x4320"};
  for (size_t i = 0; i < std::size(generated_pictures); ++i) {
    if (fileNameOf(path) == generated_pictures[i]) return five_sizes[i];
  }
  return "";
}

// A generated picture as it is in the folder, or nothing where it is not one to measure: not
// there, not whole, not a picture, or of another size than its name says (left by something else).
bool loadGenerated(const std::string& path, LoadedPicture& picture) {
  if (!isWholePictureFile(path.c_str())) return false;
  try {
    picture = loadPicture(path, fileNameOf(path));
  } catch (const Problem&) {
    // An unreadable generated picture is no error yet: false puts it on the list of pictures to
    // make.
    return false;
  }
  return picture.description.size() == generatedSize(path);
}

}  // namespace

LoadedPicture loadPicture(const std::string& path, const std::string& name) {
  // The file is checked before decoding so that a missing or forbidden file is reported with the
  // system's reason, not as a decoding failure.
  if (const int error = pictureReadError(path.c_str())) {
    throw Problem("cannot read the picture " + path + ": " + std::strerror(error));
  }
  LoadedPicture picture;
  std::string why_not;
  try {
    picture.pixels = readWholeGrayscalePicture(path.c_str(), &why_not);
  } catch (const cv::Exception& error) {
    throw Problem("OpenCV cannot decode the picture " + path + ": " + error.what());
  }
  if (!why_not.empty()) throw Problem("cannot read the picture " + path + ": " + visible(why_not, 300));
  if (picture.pixels.empty()) {
    throw Problem("the picture " + path + " is not a picture OpenCV can decode");
  }
  picture.description.name = validUtf8(name);
  picture.description.path = validUtf8(path);
  // The path is kept byte for byte here, since the cleaned one in the description may no longer
  // open the file.
  picture.file = path;
  picture.description.width = picture.pixels.cols;
  picture.description.height = picture.pixels.rows;
  // Rounds compare this with the checksum of what they read themselves, and drop a picture's cells
  // when the two differ.
  picture.description.checksum = pixelChecksum(picture.pixels);
  return picture;
}

bool isPictureSize(const std::string& size) {
  const size_t x = size.find('x');
  // One 'x' with one to five digits on each side and no leading zero, so a size has a single
  // spelling ("0640x480" is refused) and the numbers below cannot overflow.
  if (x == std::string::npos || x == 0 || x > 5 || size.size() - x - 1 > 5 || size.size() - x - 1 == 0 ||
      size.find_first_not_of("0123456789x") != std::string::npos || size.find('x', x + 1) != std::string::npos ||
      size[0] == '0' || size[x + 1] == '0') {
    return false;
  }
  // atol stops at the 'x', so the first call reads the width alone.
  const long width = std::atol(size.c_str()), height = std::atol(size.c_str() + x + 1);
  // The area limit is stricter than the two sides together: 16384x8192 is exactly 134217728 and
  // passes, 16384x16384 does not.
  return width >= 16 && height >= 16 && width <= 16384 && height <= 16384 && width * height <= 134'217'728;
}

PicturePaths picturePaths(const std::vector<std::string>& given, const std::vector<std::string>& sizes) {
  PicturePaths found;
  if (given.empty() && sizes.empty()) {
    // first_generated stays 0 here, which marks all five as generated.
    found.paths = defaultPicturePaths();
    return found;
  }
  found.paths = givenPicturePaths(given);
  // Taken before the sizes are appended: with two given pictures and one size it is 2, and only
  // index 2 is generated.
  found.first_generated = found.paths.size();
  // Returning before picturesFolder() lets a sweep of the user's own pictures run where neither
  // HOME nor XDG_CACHE_HOME is set.
  if (sizes.empty()) return found;
  const std::string folder = picturesFolder();
  for (const std::string& size : sizes) found.paths.push_back(folder + "/" + sized_prefix + size + sized_suffix);
  return found;
}

std::vector<LoadedPicture> loadPictures(const PicturePaths& paths) {
  // Sized in advance because the two passes below fill it out of order, each picture at the index
  // of its path.
  std::vector<LoadedPicture> pictures(paths.paths.size());
  std::vector<std::string> to_make;
  for (size_t i = paths.first_generated; i < paths.paths.size(); ++i) {
    if (!loadGenerated(paths.paths[i], pictures[i])) to_make.push_back(paths.paths[i]);
  }
  if (!to_make.empty()) makePictures(to_make);
  for (size_t i = 0; i < paths.paths.size(); ++i) {
    const std::string& path = paths.paths[i];
    const bool generated = i >= paths.first_generated;
    // Already loaded by the first pass; only given pictures and those just made are read here.
    if (generated && std::find(to_make.begin(), to_make.end(), path) == to_make.end()) continue;
    try {
      pictures[i] = loadPicture(path, generated ? fileNameOf(path) : path);
    } catch (const Problem& problem) {
      // The status is passed on with the longer text, so the exit status stays that of the
      // original problem.
      throw Problem(std::string(problem.what()) + ". Nothing was measured.", problem.status());
    }
    // Checked again after making, so a generator that disagrees with generatedSize ends the sweep
    // instead of a picture being measured under a wrong size.
    if (generated && pictures[i].description.size() != generatedSize(path)) {
      throw Problem("the generated picture " + path + " is " + pictures[i].description.size() + ", not " +
                    generatedSize(path) + " as its name says, even made again. Nothing was measured.");
    }
  }
  return pictures;
}

// Both lists grow together, one entry per temporary file: the paths for the destructor to unlink,
// and the guards that cover a second stop signal, when the destructor may not run.
struct PicturesForRounds::Kept {
  std::vector<std::string> files;
  std::vector<std::unique_ptr<signals::RemovedOnSecondStop>> removals;
};

PicturesForRounds::PicturesForRounds() : kept_(new Kept) {}

PicturesForRounds::~PicturesForRounds() {
  // The unlinking comes before the guards go, as kept_ is destroyed only after this body.
  for (const std::string& path : kept_->files) unlink(path.c_str());
}

std::vector<std::string> PicturesForRounds::pathsFor(const std::vector<LoadedPicture>& pictures) {
  std::vector<std::string> paths;
  for (const LoadedPicture& picture : pictures) {
    if (isRegularFile(picture.file.c_str()) && isValidUtf8(picture.file)) {
      paths.push_back(picture.file);
      continue;
    }
    const char* folder = std::getenv("TMPDIR");
    // The folder becomes part of a path the request has to carry, so a TMPDIR that is not UTF-8 is
    // passed over for /tmp.
    const bool usable = folder != nullptr && *folder != '\0' && isValidUtf8(folder);
    std::string pattern = std::string(usable ? folder : "/tmp") + "/filterbench-XXXXXX.pgm";
    // mkstemps writes the chosen name over the XXXXXX, so it needs a writable buffer ending in
    // NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 4 is the length of ".pgm", the suffix that mkstemps leaves alone.
    const int fd = mkstemps(name.data(), 4);
    const std::string& shown_as = picture.description.path;
    if (fd < 0) throw Problem("cannot keep the picture " + shown_as + " for the rounds: " + std::strerror(errno));
    // Noted before anything is written, so that the file is removed even when the writing fails
    // and this throws.
    kept_->files.push_back(name.data());
    kept_->removals.emplace_back(new signals::RemovedOnSecondStop(name.data()));
    const cv::Mat& pixels = picture.pixels;
    // A 640x480 picture gets the header "P5", "640 480", "255", then 307200 bytes of one grey
    // value each, without gaps between rows.
    std::string content = "P5\n" + std::to_string(pixels.cols) + " " + std::to_string(pixels.rows) + "\n255\n";
    for (int row = 0; row < pixels.rows; ++row) content.append(pixels.ptr<char>(row), static_cast<size_t>(pixels.cols));
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) throw Problem("cannot keep the picture " + shown_as + " for the rounds: " + std::strerror(errno));
    paths.push_back(name.data());
  }
  return paths;
}

}  // namespace sweep
}  // namespace filterbench
