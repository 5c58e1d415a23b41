// The console's clock service, read from the clock every executable measures with.
#include "console/clock.h"

#include "blocks/clock.h"

namespace filterbench {

std::int32_t clock() { return static_cast<std::int32_t>(wallNs() / 1'000'000); }

}  // namespace filterbench
