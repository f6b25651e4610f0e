// The sets of loops built for this kind of CPU, and the one in use.
#include "cpu_loops.h"

#include <algorithm>

// Every set is declared; those built for this kind of CPU are defined, in
// their own files, and only those are used.
extern const cpu_loops avx512_loops, avx2_loops, sse2_loops, neon_loops,
    portable_loops;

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
    // The portable loops, last, run on every CPU.
    if (!in_use)
        in_use = *std::ranges::find_if(
            built, [](const cpu_loops *loops) { return loops->cpu_runs(); });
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
