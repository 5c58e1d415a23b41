// Reading a picture as 8-bit grayscale, with OpenCV's image codecs loaded on first use.
//
// Debian's OpenCV image codecs pull in GDAL and over a hundred libraries with it, which take
// longer to load than everything else before the first menu. Loading them from a small
// plugin when the chosen picture is read keeps the start quick.
#include "process/picture_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "process/executable.h"
#include "process/failure.h"

namespace filterbench {
namespace {

using ReadPicture = void (*)(const char* file_name, cv::Mat* picture);
using DecodePicture = void (*)(const unsigned char* bytes, size_t size, cv::Mat* picture);

constexpr const char* plugin_file = "libfilterbench_imread.so";
// How long a stream may keep us waiting: for its first bytes, and between two pieces.
constexpr int first_bytes_wait_ms = 10'000;
constexpr int between_pieces_wait_ms = 30'000;
constexpr size_t largest_stream = size_t{1} << 30;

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
  throw Failure("Nepodarilo se nacist knihovnu pro cteni obrazku " + std::string(plugin_file) +
                ". Sestavte program znovu (scripts/build.sh); zkousene cesty:" + tried);
}

const Codecs& codecs() {
  static const Codecs loaded = loadCodecs();
  return loaded;
}

// Reads a stream whole without ever blocking for good: a FIFO that nobody writes to is given
// up after a while, with the reason.
bool readStream(const char* file_name, std::vector<unsigned char>& bytes, std::string& why_not) {
  const int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why_not = std::strerror(errno);
    return false;
  }
  int waited_ms = 0;
  bool ended = false;
  while (!ended) {
    unsigned char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
      waited_ms = 0;
      if (bytes.size() > largest_stream) {
        why_not = "it holds more than 1 GiB";
        break;
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      why_not = std::strerror(errno);
      break;
    }
    // A FIFO without a writer reads as ended at once; give a writer time to come.
    if (got == 0 && !bytes.empty()) {
      ended = true;
      continue;
    }
    const int limit = bytes.empty() ? first_bytes_wait_ms : between_pieces_wait_ms;
    if (waited_ms >= limit) {
      why_not = bytes.empty() ? "nothing was written to it within " + std::to_string(limit / 1000) +
                                    " s (is a program writing to it?)"
                              : "its writer stopped for " + std::to_string(limit / 1000) + " s before the end";
      break;
    }
    struct pollfd stream = {fd, POLLIN, 0};
    poll(&stream, 1, 100);
    waited_ms += 100;
  }
  close(fd);
  return ended;
}

}  // namespace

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
  if (!readStream(file_name, bytes, reason)) {
    if (why_not != nullptr) *why_not = reason;
    return picture;
  }
  loaded.decode(bytes.data(), bytes.size(), &picture);
  return picture;
}

}  // namespace filterbench
