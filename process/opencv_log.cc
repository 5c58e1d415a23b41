// OpenCV's own log lines, which would come before and in place of our messages.
#include "process/opencv_log.h"

#include <cstdlib>

#include <opencv2/core/utils/logger.hpp>

namespace filterbench {

void quietOpenCvLog() {
  if (std::getenv("OPENCV_LOG_LEVEL") != nullptr) return;
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

}  // namespace filterbench
