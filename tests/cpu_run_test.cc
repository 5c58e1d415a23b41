// The CPU run on a small real picture: its settings, its output and its failures.
#include "benchmark/cpu_run.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "benchmark/values.h"
#include "console/image_menu.h"
#include "process/failure.h"
#include "tests/pictures.h"

namespace filterbench {
namespace {

// The mean of each pixel's 5x5 neighbourhood, mirrored at the border without repeating it.
cv::Mat naiveBoxFilter(const cv::Mat& picture) {
  // Indices beyond an edge are reflected about the edge pixel itself. With n = 61, -2 becomes 2,
  // 61 becomes 59 and 62 becomes 58, so pixels 0 and 60 are not doubled. One reflection is enough
  // because offsets reach only 2.
  auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
  cv::Mat mean(picture.size(), CV_8UC1);
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          sum += picture.at<uchar>(mirror(y + dy, picture.rows), mirror(x + dx, picture.cols));
        }
      }
      // The conversion rounds to the nearest grey level, so a filter that rounds differently may
      // be one level away; the comparison below allows exactly that.
      mean.at<uchar>(y, x) = cv::saturate_cast<uchar>(sum / 25.0);
    }
  }
  return mean;
}

class CpuRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unit_choice = comparison_number;  // silent, no key wait
    // Width and height differ, so swapped rows and columns would show. The picture and the totals
    // are globals that outlive a test, hence the fresh start here.
    src = testing::samplePicture(cv::Size(61, 37), 1, 7);
    dst.release();
    cpu_filter_total = cpu_canny_total = 0;
  }
};

TEST_F(CpuRunTest, LeavesTheSettingsAndTheCannyEdgeMapOfSrc) {
  runCpuBenchmark();
  EXPECT_EQ(delta, 0.0);
  EXPECT_EQ(ddepth, -1);
  EXPECT_EQ(anchor, cv::Point(-1, -1));
  EXPECT_EQ(kernel_size, 5);
  EXPECT_GE(cpu_filter_avg, 0.0);
  EXPECT_DOUBLE_EQ(cpu_filter_avg, cpu_filter_total / 29);
  EXPECT_DOUBLE_EQ(cpu_canny_avg, cpu_canny_total / 29);

  cv::Mat edges;
  cv::Canny(src, edges, 35.0, 200.0, 3, false);
  ASSERT_EQ(dst.size(), src.size());
  ASSERT_EQ(dst.type(), CV_8UC1);
  EXPECT_EQ(cv::norm(dst, edges, cv::NORM_INF), 0);
  // Two blank maps would also agree, so the reference must hold at least one edge.
  EXPECT_GT(cv::countNonZero(edges), 0);
}

TEST_F(CpuRunTest, ItsConvolutionIsTheNormalisedBoxFilterWithMirroredBorders) {
  runCpuBenchmark();
  cv::Mat convolved;
  // The filter uses the globals the run has just set, so the run has to come first.
  cv::filter2D(src, convolved, ddepth, kernel, anchor, delta, cv::BORDER_DEFAULT);
  EXPECT_LE(cv::norm(convolved, naiveBoxFilter(src), cv::NORM_INF), 1);
}

TEST_F(CpuRunTest, AnOpenCvErrorBecomesAFailureThatNamesTheStepAndKeepsOpenCvsText) {
  src = cv::Mat(16, 16, CV_32FC1, cv::Scalar(1));  // Canny takes 8-bit pictures only
  try {
    runStep("mereni na CPU", runCpuBenchmark);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    std::string message = failure.what();
    EXPECT_NE(message.find("mereni na CPU"), std::string::npos) << message;
    EXPECT_NE(message.find("Canny"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace filterbench
