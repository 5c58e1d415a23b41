// Reading a picture as 8-bit grayscale, with OpenCV's image codecs loaded on first use.
//
// Debian's OpenCV image codecs pull in GDAL and over a hundred libraries with it, which take
// longer to load than everything else before the first menu. Loading them from a small
// plugin when the chosen picture is read keeps the start quick.
#include "process/picture_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "process/executable.h"
#include "process/failure.h"
#include "process/whole_file.h"

namespace filterbench {
namespace {

using ReadPicture = void (*)(const char* file_name, cv::Mat* picture);
using DecodePicture = void (*)(const unsigned char* bytes, size_t size, cv::Mat* picture);

constexpr const char* plugin_file = "libfilterbench_imread.so";

struct Codecs {
  ReadPicture read = nullptr;
  DecodePicture decode = nullptr;
};

Codecs loadCodecs() {
  std::string tried;
  for (const std::string& folder : {executableFolder(), executableFolder() + "/" + FILTERBENCH_INSTALLED_PLUGIN_FOLDER,
                                    std::string(FILTERBENCH_PLUGIN_FOLDER)}) {
    const std::string path = folder + "/" + plugin_file;
    if (void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      void* reader = dlsym(plugin, "filterbench_read_picture");
      void* decoder = dlsym(plugin, "filterbench_decode_picture");
      if (reader != nullptr && decoder != nullptr) {
        return {reinterpret_cast<ReadPicture>(reader), reinterpret_cast<DecodePicture>(decoder)};
      }
    }
    tried += "\n  " + path + ": " + dlerror();
  }
  throw CodecsUnavailable("Nepodarilo se nacist knihovnu pro cteni obrazku " + std::string(plugin_file) +
                              ". Sestavte program znovu (scripts/build.sh); zkousene cesty:" + tried,
                          tried);
}

const Codecs& codecs() {
  static const Codecs loaded = loadCodecs();
  return loaded;
}

bool isJpeg(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// Walks a JPEG's segments and entropy-coded scans up to its end marker (EOI). A file cut off
// anywhere before it runs out of bytes first.
bool jpegReachesItsEnd(const std::vector<unsigned char>& bytes) {
  const size_t n = bytes.size();
  size_t i = 2;
  for (;;) {
    while (i < n && bytes[i] != 0xFF) ++i;
    while (i < n && bytes[i] == 0xFF) ++i;  // fill bytes before a marker
    if (i >= n) return false;
    const unsigned char marker = bytes[i++];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a length
    if (i + 2 > n) return false;
    const size_t length = (static_cast<size_t>(bytes[i]) << 8) | bytes[i + 1];
    if (length < 2 || i + length > n) return false;
    i += length;
    if (marker != 0xDA) continue;
    // A scan's data runs to the next marker that is neither a stuffed 0xFF nor a restart.
    for (;;) {
      while (i < n && bytes[i] != 0xFF) ++i;
      if (i + 1 >= n) return false;
      const unsigned char next = bytes[i + 1];
      if (next == 0xFF) {
        ++i;
      } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
      } else {
        break;
      }
    }
  }
}

const char* const truncated_jpeg = "the file ends before the picture does (a truncated JPEG)";

// Runs `decode` with standard error caught: the codec libraries write their own complaints
// there (libpng's "bad adaptive filter value"), which belong in our message, not beside it.
template <typename Decode>
std::string withErrorsCaught(Decode decode) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  FILE* caught = std::tmpfile();
  if (saved < 0 || caught == nullptr) {
    if (saved >= 0) close(saved);
    if (caught != nullptr) std::fclose(caught);
    decode();
    return "";
  }
  dup2(fileno(caught), STDERR_FILENO);
  decode();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string said;
  std::rewind(caught);
  char line[512];
  while (said.size() < 400 && std::fgets(line, sizeof line, caught) != nullptr) said += line;
  std::fclose(caught);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  return said;
}

}  // namespace

bool isWholePictureFile(const char* file_name) {
  std::vector<unsigned char> bytes;
  std::string why_not;
  if (!isRegularFile(file_name) || !readWholeFile(file_name, bytes, why_not) || bytes.empty()) return false;
  return !isJpeg(bytes) || jpegReachesItsEnd(bytes);
}

cv::Mat readWholeGrayscalePicture(const char* file_name, std::string* why_not) {
  const Codecs& loaded = codecs();
  cv::Mat picture;
  std::vector<unsigned char> bytes;
  std::string reason;
  if (readWholeFile(file_name, bytes, reason) && isJpeg(bytes) && !jpegReachesItsEnd(bytes)) reason = truncated_jpeg;
  if (!reason.empty()) {
    *why_not = reason;
    return picture;
  }
  if (bytes.empty()) return picture;
  const std::string said = withErrorsCaught([&] { loaded.decode(bytes.data(), bytes.size(), &picture); });
  if (picture.empty() && !said.empty()) *why_not = "the decoder says: " + said;
  return picture;
}

bool isRegularFile(const char* file_name) {
  struct stat status;
  return stat(file_name, &status) == 0 && S_ISREG(status.st_mode);
}

int pictureReadError(const char* file_name) {
  struct stat status;
  if (stat(file_name, &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
  // A FIFO is not opened here: a reader that comes and goes would lose what its writer sent.
  if (!S_ISREG(status.st_mode)) return access(file_name, R_OK) == 0 ? 0 : errno;
  const int fd = open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte;
  const int error = read(fd, &byte, 1) < 0 ? errno : 0;
  close(fd);
  return error;
}

cv::Mat readGrayscalePicture(const char* file_name, std::string* why_not) {
  const Codecs& loaded = codecs();
  cv::Mat picture;
  if (isRegularFile(file_name)) {
    loaded.read(file_name, &picture);
    return picture;
  }
  std::vector<unsigned char> bytes;
  std::string reason;
  if (!readWholeFile(file_name, bytes, reason)) {
    if (why_not != nullptr) *why_not = reason;
    return picture;
  }
  loaded.decode(bytes.data(), bytes.size(), &picture);
  return picture;
}

}  // namespace filterbench
