/*
 * Reads the system time in whole seconds.
 */
#include "os.h"

#include <ctime>

static_assert(sizeof(std::time_t) >= 8,
              "time_t is narrower than 64 bits, so the clock would stop in "
              "January 2038 and every run draw the same tagline: build with "
              "-D_TIME_BITS=64 and -D_FILE_OFFSET_BITS=64");

std::uint32_t clock_seconds() {
    // The cast keeps the low 32 bits, wrapping in 2106.
    return static_cast<std::uint32_t>(std::time(nullptr));
}
