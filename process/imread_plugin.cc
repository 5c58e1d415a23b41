// The plugin that holds OpenCV's image codecs, loaded when the first picture is read.
#include <opencv2/imgcodecs.hpp>

extern "C" void filterbench_read_picture(const char* file_name, cv::Mat* picture) {
  *picture = cv::imread(file_name, cv::IMREAD_GRAYSCALE);
}
