// OpenCV's own log lines, which would come before and in place of our messages.
#pragma once

namespace filterbench {

// Silences OpenCV's log unless the user asked for it with OPENCV_LOG_LEVEL.
void quietOpenCvLog();

}  // namespace filterbench
