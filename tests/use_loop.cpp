// Linked into the benchmark's build of quobrnt2: the CPU loop named in
// QUOBRNT2_LOOP is used instead of the widest the CPU runs, so that each
// loop can be timed on one machine.  The shipped program reads no
// environment variable.
#include "cpu_loops.h"

#include <cstdio>
#include <cstdlib>

namespace {

const bool loop_set = [] {
    const char *name = std::getenv("QUOBRNT2_LOOP");
    if (name && !use_cpu_loops(name)) {
        std::printf("this CPU runs no loop %s\n", name);
        std::exit(2);
    }
    return true;
}();

} // namespace
