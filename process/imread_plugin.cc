// The plugin that holds OpenCV's image codecs, loaded when the first picture is read.
#include <opencv2/imgcodecs.hpp>

extern "C" void filterbench_read_picture(const char* file_name, cv::Mat* picture) {
  *picture = cv::imread(file_name, cv::IMREAD_GRAYSCALE);
}

extern "C" void filterbench_decode_picture(const unsigned char* bytes, size_t size, cv::Mat* picture) {
  const cv::Mat encoded(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
  *picture = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
}
