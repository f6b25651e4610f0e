// The clock of the Windows test build: the seconds given in
// QUOBRNT2_TEST_TIME, so that the draw is known in advance.  The shipped
// program reads no environment variable.
#include "os.h"

#include <cstdlib>

std::uint32_t clock_seconds() {
    const char *fixed = std::getenv("QUOBRNT2_TEST_TIME");
    return fixed ? static_cast<std::uint32_t>(std::strtoull(fixed, nullptr, 10))
                 : 0;
}
