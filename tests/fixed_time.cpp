// Preloaded into quobrnt2 by the tests: the clock reads the seconds given in
// QUOBRNT2_TEST_TIME, so that the draw is known in advance.
#include <cstdlib>
#include <ctime>

extern "C" std::time_t time(std::time_t *result) {
    const char *fixed = std::getenv("QUOBRNT2_TEST_TIME");
    std::time_t now = fixed ? std::strtoll(fixed, nullptr, 10) : 0;
    if (result)
        *result = now;
    return now;
}
