// A failure that ends the program with a message of ours on standard error.
#include "process/failure.h"

#include <new>

#include <opencv2/core.hpp>

namespace filterbench {

void runStep(const std::string& step_name, const std::function<void()>& step) {
  try {
    step();
  } catch (const cv::Exception& error) {
    throw Failure("Chyba OpenCV behem kroku \"" + step_name + "\": " + error.what());
  } catch (const std::bad_alloc&) {
    throw Failure("Nedostatek pameti behem kroku \"" + step_name +
                  "\". Zvolte mensi obrazek nebo uvolnete pamet a spustte program znovu.");
  }
}

}  // namespace filterbench
