// The measurement both runs share: 29 passes, each timing five convolutions and five Canny calls.
#include "benchmark/measure.h"

namespace filterbench {

void writeTimeLine(std::ostream& out, const char* text, double milliseconds) {
  out << text << milliseconds << " ms " << std::endl;
}

}  // namespace filterbench
