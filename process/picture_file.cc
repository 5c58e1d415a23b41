// Reading a picture file as 8-bit grayscale, with OpenCV's image codecs loaded on first use.
//
// Debian's OpenCV image codecs pull in GDAL and over a hundred libraries with it, which take
// longer to load than everything else before the first menu. Loading them from a small
// plugin when the chosen picture is read keeps the start quick.
#include "process/picture_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process/executable.h"
#include "process/failure.h"

namespace filterbench {
namespace {

using ReadPicture = void (*)(const char* file_name, cv::Mat* picture);

constexpr const char* plugin_file = "libfilterbench_imread.so";

ReadPicture loadReader() {
  std::string tried;
  for (const std::string& folder : {executableFolder(), std::string(FILTERBENCH_PLUGIN_FOLDER)}) {
    const std::string path = folder + "/" + plugin_file;
    if (void* plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* reader = dlsym(plugin, "filterbench_read_picture")) return reinterpret_cast<ReadPicture>(reader);
    }
    tried += "\n  " + path + ": " + dlerror();
  }
  throw Failure("Nepodarilo se nacist knihovnu pro cteni obrazku " + std::string(plugin_file) +
                ". Sestavte program znovu (scripts/build.sh); zkousene cesty:" + tried);
}

}  // namespace

int pictureReadError(const char* file_name) {
  const int fd = open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte;
  const ssize_t got = read(fd, &byte, 1);
  const int read_error = errno;
  close(fd);
  return got < 0 ? read_error : 0;
}

cv::Mat readGrayscalePicture(const char* file_name) {
  static const ReadPicture read_picture = loadReader();
  cv::Mat picture;
  read_picture(file_name, &picture);
  return picture;
}

}  // namespace filterbench
