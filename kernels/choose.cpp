// The sets of loops built for this kind of CPU, and the one in use.
#include "cpu_loops.h"

extern const cpu_loops portable_loops;
#if defined(__x86_64__) || defined(__i386__)
extern const cpu_loops sse2_loops, avx2_loops;
#endif
#if defined(__x86_64__)
extern const cpu_loops avx512_loops;
#endif
#if defined(__aarch64__)
extern const cpu_loops neon_loops;
#endif

namespace {

const cpu_loops *const built[] = {
#if defined(__x86_64__)
    &avx512_loops,
#endif
#if defined(__x86_64__) || defined(__i386__)
    &avx2_loops,     &sse2_loops,
#endif
#if defined(__aarch64__)
    &neon_loops,
#endif
    &portable_loops,
};

const cpu_loops *in_use = nullptr;

} // namespace

std::span<const cpu_loops *const> all_cpu_loops() { return built; }

const cpu_loops &cpu_loops_in_use() {
    if (!in_use)
        for (const cpu_loops *loops : built)
            if (loops->cpu_runs()) {
                in_use = loops;
                break;
            }
    return *in_use;
}

bool use_cpu_loops(std::string_view name) {
    for (const cpu_loops *loops : built)
        if (name == loops->name && loops->cpu_runs()) {
            in_use = loops;
            return true;
        }
    return false;
}

const text_passes &passes_in_use() { return cpu_loops_in_use().passes; }

const kind_marks &marks_in_use(delimiter_kind kind) {
    return cpu_loops_in_use().marks[static_cast<std::size_t>(kind)];
}
