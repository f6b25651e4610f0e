// For the benchmark: prints the name of the CPU loop quobrnt2 uses on this
// CPU, or, given a name, checks that this CPU runs that loop.
#include "kernels.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc > 1 && !kernel_use(argv[1])) {
        std::printf("no loop %s that this CPU runs; it runs:", argv[1]);
        for (const kernel *k : kernels())
            if (k->cpu_runs())
                std::printf(" %s", k->name);
        std::printf("\n");
        return 1;
    }
    std::printf("%s\n", kernel_in_use().name);
    return 0;
}
