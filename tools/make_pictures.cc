// Writes the five pictures of the picture menu, at the sizes the menu states, into a folder.
// The pictures are deterministic and photo-like enough for both operations to do real work:
// smooth gradients, shapes and lines at many scales, texture and colour.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

struct MenuPicture {
  const char* file_name;
  int width;
  int height;
};

const MenuPicture menu_pictures[] = {
    {"Slunce.jpg", 512, 512}, {"Hotel.jpg", 1024, 1024},   {"Zatisi.jpg", 1920, 1024},
    {"Dum.jpg", 3840, 2160},  {"Planeta.jpg", 7680, 4320},
};

// A sky-to-ground colour gradient with a soft light spot, computed per pixel.
void paintGradient(cv::Mat& picture, std::uint64_t seed) {
  const double spot_x = 0.3 + 0.4 * static_cast<double>(seed % 7) / 6.0;
  const double spot_y = 0.25;
  for (int y = 0; y < picture.rows; ++y) {
    const double v = static_cast<double>(y) / picture.rows;
    auto* row = picture.ptr<cv::Vec3b>(y);
    for (int x = 0; x < picture.cols; ++x) {
      const double u = static_cast<double>(x) / picture.cols;
      const double dx = u - spot_x, dy = (v - spot_y) * picture.rows / picture.cols;
      const double light = 90.0 * std::exp(-(dx * dx + dy * dy) * 12.0);
      row[x] = cv::Vec3b(cv::saturate_cast<uchar>(200 - 120 * v + light * 0.6),
                         cv::saturate_cast<uchar>(150 - 60 * v + 40 * u + light * 0.8),
                         cv::saturate_cast<uchar>(80 + 90 * v + light));
    }
  }
}

// Sizes spread evenly on a logarithmic scale, from a few pixels to a third of the picture.
int randomScale(cv::RNG& rng, int longest_side) {
  const double smallest = std::log(4.0), largest = std::log(longest_side / 3.0);
  return static_cast<int>(std::exp(rng.uniform(smallest, largest)));
}

cv::Scalar randomColour(cv::RNG& rng) {
  return cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
}

void paintShapes(cv::Mat& picture, cv::RNG& rng) {
  const int longest_side = std::max(picture.cols, picture.rows);
  const int shape_count = picture.cols * picture.rows / 6000;
  for (int i = 0; i < shape_count; ++i) {
    const cv::Point centre(rng.uniform(0, picture.cols), rng.uniform(0, picture.rows));
    const int scale = randomScale(rng, longest_side);
    const cv::Scalar colour = randomColour(rng);
    const int thickness = rng.uniform(0, 3) == 0 ? cv::FILLED : 1 + scale / 40;
    switch (rng.uniform(0, 4)) {
      case 0:
        cv::circle(picture, centre, scale / 2, colour, thickness, cv::LINE_AA);
        break;
      case 1:
        cv::rectangle(picture, cv::Rect(centre.x, centre.y, scale, scale * 2 / 3), colour, thickness, cv::LINE_AA);
        break;
      case 2:
        cv::ellipse(picture, centre, cv::Size(scale / 2, scale / 5), rng.uniform(0.0, 180.0), 0, 360, colour, thickness,
                    cv::LINE_AA);
        break;
      default: {
        const cv::Point end(centre.x + rng.uniform(-scale, scale), centre.y + rng.uniform(-scale, scale));
        cv::line(picture, centre, end, colour, 1 + scale / 60, cv::LINE_AA);
      }
    }
  }
}

// Fine stripes in a few patches give the edge detector dense texture.
void paintStripes(cv::Mat& picture, cv::RNG& rng) {
  const int patch_count = 3 + picture.cols / 512;
  for (int i = 0; i < patch_count; ++i) {
    int size = picture.cols / 8;
    if (size >= picture.rows) size = picture.rows / 8;  // a wide, low picture of a scan
    const cv::Rect patch(rng.uniform(0, picture.cols - size), rng.uniform(0, picture.rows - size), size, size);
    const int period = rng.uniform(3, 12);
    cv::Mat area = picture(patch);
    for (int y = 0; y < area.rows; y += period) {
      cv::line(area, cv::Point(0, y), cv::Point(area.cols - 1, y + area.cols / 4), randomColour(rng), 1);
    }
  }
}

void addGrain(cv::Mat& picture, cv::RNG& rng) {
  cv::Mat grain(picture.size(), CV_16SC3);
  rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(9));
  cv::Mat sum;
  cv::add(picture, grain, sum, cv::noArray(), CV_16SC3);
  sum.convertTo(picture, CV_8UC3);
}

cv::Mat makePicture(const MenuPicture& wanted, std::uint64_t seed) {
  cv::Mat picture(wanted.height, wanted.width, CV_8UC3);
  cv::RNG rng(seed);
  paintGradient(picture, seed);
  paintShapes(picture, rng);
  paintStripes(picture, rng);
  cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0.8);
  addGrain(picture, rng);
  return picture;
}

// The file being written, removed when a signal ends the program before it is whole.
char partial_path[4096];
volatile sig_atomic_t partial_open = 0;

void removePartialAndEnd(int signal_number) {
  if (partial_open) unlink(partial_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Writes beside the picture and renames it into place, so that a picture is there whole or
// not at all, even when the program is ended halfway. "" or why not.
std::string writeWhole(const std::string& path, const std::vector<uchar>& bytes) {
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string pattern = folder + "/.picture.partial-XXXXXX";
  if (pattern.size() >= sizeof partial_path) return "the folder's name is too long";
  std::memcpy(partial_path, pattern.c_str(), pattern.size() + 1);
  const int fd = mkstemp(partial_path);
  if (fd < 0) return std::string("cannot create a file in ") + folder + ": " + std::strerror(errno);
  partial_open = 1;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t step = write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) break;
    written += static_cast<size_t>(step);
  }
  const int write_error = errno;
  fchmod(fd, 0644);
  const bool whole = written == bytes.size() && fsync(fd) == 0;
  close(fd);
  if (!whole || rename(partial_path, path.c_str()) != 0) {
    const int error = whole ? errno : write_error;
    unlink(partial_path);
    partial_open = 0;
    return std::string("cannot write ") + path + ": " + std::strerror(error);
  }
  partial_open = 0;
  return "";
}

// A size asked for on the command line, WxH with each side from 16 to 16384, as size-WxH.jpg.
bool parseSize(const char* text, MenuPicture& wanted, std::string& file_name) {
  int width = 0, height = 0;
  char rest = 0;
  if (std::sscanf(text, "%5dx%5d%c", &width, &height, &rest) != 2 || width < 16 || height < 16 || width > 16384 ||
      height > 16384 || static_cast<long>(width) * height > 134'217'728L) {
    return false;
  }
  file_name = "size-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg";
  wanted = {nullptr, width, height};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout
        << "usage: make_pictures FOLDER [WxH ...]\n\nWrites the five generated pictures (Slunce.jpg 512x512 up to\n"
           "Planeta.jpg 7680x4320) into FOLDER, or, with sizes, a picture of each size (size-WxH.jpg),\n"
           "each whole or not at all.\n";
    return std::cout.flush() ? 0 : 1;
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr << "usage: make_pictures FOLDER [WxH ...]" << std::endl;
    return 2;
  }
  std::vector<MenuPicture> pictures(std::begin(menu_pictures), std::end(menu_pictures));
  std::vector<std::string> names;
  for (const MenuPicture& picture : pictures) names.push_back(picture.file_name);
  if (argc > 2) {
    pictures.clear();
    names.clear();
    for (int i = 2; i < argc; ++i) {
      MenuPicture wanted{};
      std::string name;
      if (!parseSize(argv[i], wanted, name)) {
        std::cerr << "make_pictures: " << argv[i] << " is not a size WxH with sides from 16 to 16384" << std::endl;
        return 2;
      }
      pictures.push_back(wanted);
      names.push_back(name);
    }
  }
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    if (std::signal(signal_number, removePartialAndEnd) == SIG_IGN) std::signal(signal_number, SIG_IGN);
  }
  const std::string folder = argv[1];
  for (size_t i = 0; i < pictures.size(); ++i) {
    const MenuPicture& wanted = pictures[i];
    // The five keep their seeds; a sized picture's follows from its size, so that it is the same
    // picture whenever it is made.
    const std::uint64_t seed = argc > 2 ? 20261214u + 7919u * static_cast<std::uint64_t>(wanted.width) +
                                              static_cast<std::uint64_t>(wanted.height)
                                        : 20261214u + i;
    const std::string path = folder + "/" + names[i];
    std::vector<uchar> bytes;
    if (!cv::imencode(".jpg", makePicture(wanted, seed), bytes, {cv::IMWRITE_JPEG_QUALITY, 90})) {
      std::cerr << "make_pictures: OpenCV cannot encode " << path << " as JPEG" << std::endl;
      return 1;
    }
    const std::string why = writeWhole(path, bytes);
    if (!why.empty()) {
      std::cerr << "make_pictures: " << why << std::endl;
      return 1;
    }
  }
  return 0;
}
