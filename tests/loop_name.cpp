// For the benchmark: prints the name of the CPU loop quobrnt2 uses on this
// CPU, or, given a name, checks that this CPU runs that loop.
#include "cpu_loops.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc > 1 && !use_cpu_loops(argv[1])) {
        std::printf("no loop %s that this CPU runs; it runs:", argv[1]);
        for (const cpu_loops *k : all_cpu_loops())
            if (k->cpu_runs())
                std::printf(" %s", k->name);
        std::printf("\n");
        return 1;
    }
    std::printf("%s\n", cpu_loops_in_use().name);
    return 0;
}
