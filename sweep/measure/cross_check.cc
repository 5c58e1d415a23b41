// The cross-check of a device's result against the processor's on the same picture.
#include "sweep/measure/cross_check.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "blocks/calls.h"

namespace filterbench {
namespace sweep {

namespace {

// Pixels inside the frame whose 8-connected group of differing pixels never reaches the frame.
int differingAwayFromFrame(const cv::Mat& differs, const cv::Rect& inside) {
  cv::Mat groups;
  // Label 0 is the background of equal pixels and is included in count, so a label can be used
  // directly as an index below.
  const int count = cv::connectedComponents(differs, groups, 8, CV_32S);
  std::vector<bool> reaches_frame(static_cast<size_t>(count), false);
  // This pass must finish before any counting, because a group may touch the frame only at a pixel
  // scanned after its inner ones.
  for (int y = 0; y < groups.rows; ++y) {
    for (int x = 0; x < groups.cols; ++x) {
      const int group = groups.at<int>(y, x);
      if (group > 0 && !inside.contains(cv::Point(x, y))) reaches_frame[static_cast<size_t>(group)] = true;
    }
  }
  // Pixels are counted here, not groups.
  int away = 0;
  for (int y = inside.y; y < inside.y + inside.height; ++y) {
    for (int x = inside.x; x < inside.x + inside.width; ++x) {
      const int group = groups.at<int>(y, x);
      if (group > 0 && !reaches_frame[static_cast<size_t>(group)]) ++away;
    }
  }
  return away;
}

}  // namespace

CrossCheck compareResults(const cv::Mat& on_processor, const cv::Mat& on_device, const std::string& operation,
                          int canny_aperture) {
  CrossCheck check;
  check.operation = operation;
  // This test comes first because the matrix operations below need equal sizes and types. A
  // mismatch is reported as every pixel differing.
  if (on_processor.size() != on_device.size() || on_processor.type() != on_device.type()) {
    check.agrees = false;
    check.largest_difference = 255;
    check.differing_inside = static_cast<int>(on_processor.total());
    return check;
  }
  if (operation != "canny") {
    // Rounding to 8 bits may differ by one grey level; float sums in another order by far less.
    check.tolerance = on_processor.depth() == CV_32F ? 0.01 : 1;
    // NORM_INF is the largest absolute difference: at tolerance 1, grey levels 120 and 121 agree,
    // 120 and 122 do not.
    check.largest_difference = cv::norm(on_processor, on_device, cv::NORM_INF);
    check.agrees = check.largest_difference <= check.tolerance;
    return check;
  }
  // The comparison gives a mask with 255 where the pixels differ and 0 elsewhere.
  const cv::Mat differs = on_processor != on_device;
  const int all = cv::countNonZero(differs);
  const int frame = cannyFrame(canny_aperture);
  // For aperture 3 the frame is 2 wide, so 640x480 leaves 636x476 inside. The max keeps a side
  // from going negative: a width of 3 gives 0, and all differences then count as frame.
  const cv::Rect inside(frame, frame, std::max(0, differs.cols - 2 * frame), std::max(0, differs.rows - 2 * frame));
  check.differing_inside = inside.area() > 0 ? cv::countNonZero(differs(inside)) : 0;
  check.differing_frame = all - check.differing_inside;
  // With 10 differing pixels inside, 4 of them away from the frame, this is 6, and 6 against 10
  // means no agreement. Differences in the frame alone never cause a failure.
  check.inside_from_frame = check.differing_inside - differingAwayFromFrame(differs, inside);
  check.agrees = check.inside_from_frame == check.differing_inside;
  return check;
}

CrossCheck crossCheck(const Picture& description, const cv::Mat& picture, const CellKey& cell,
                      const cv::Mat& on_device) {
  cv::Mat on_processor;
  const OperationParameters& parameters = cell.parameters;
  if (cell.operation == "canny") {
    cannyOnCpu(picture, on_processor, {parameters.canny_aperture, parameters.canny_l2});
  } else {
    filterOnCpu(picture, on_processor, averagingFilter(parameters.kernel_size));
  }
  CrossCheck check = compareResults(on_processor, on_device, cell.operation, parameters.canny_aperture);
  // The cell's key is copied in after the comparison, because compareResults returns a fresh check
  // that knows only the operation.
  static_cast<CellKey&>(check) = cell;
  check.size = description.size();
  return check;
}

}  // namespace sweep
}  // namespace filterbench
