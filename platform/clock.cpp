#include "textio.h"

#include <ctime>

std::uint32_t clock_seconds() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}
