// The tables built for this kind of CPU, and the one in use.
#include "kernels.h"

extern const kernel portable_kernel;
#if defined(__x86_64__) || defined(__i386__)
extern const kernel sse2_kernel, avx2_kernel;
#endif
#if defined(__x86_64__)
extern const kernel avx512_kernel;
#endif
#if defined(__aarch64__)
extern const kernel neon_kernel;
#endif

namespace {

// The order is the preference, as kernel_in_use stops at the first entry that the CPU runs.
// portable_kernel passes that test everywhere, so it must stay, and stay last: it would hide
// whatever followed it, and without it in_use could still be null when dereferenced.
const kernel *const built[] = {
#if defined(__x86_64__)
    &avx512_kernel,
#endif
#if defined(__x86_64__) || defined(__i386__)
    &avx2_kernel,     &sse2_kernel,
#endif
#if defined(__aarch64__)
    &neon_kernel,
#endif
    &portable_kernel,
};

const kernel *in_use = nullptr;

} // namespace

std::span<const kernel *const> kernels() { return built; }

const kernel &kernel_in_use() {
    if (!in_use)
        for (const kernel *k : built)
            if (k->cpu_runs()) {
                in_use = k;
                break;
            }
    return *in_use;
}

// Called before the first kernel_in_use, it keeps that from choosing; a reference handed out
// earlier still names the old table.
bool kernel_use(std::string_view name) {
    for (const kernel *k : built)
        if (name == k->name && k->cpu_runs()) {
            in_use = k;
            return true;
        }
    return false;
}
