// The loops for SSE2, which every x86-64 CPU runs: 16 bytes at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Defined before the include because the pass templates there carry it: it lets the compiler use
// SSE2 in them even where the build's baseline lacks it.
#define KERNEL_TARGET __attribute__((target("sse2")))
#include "vector_loops.h"

namespace {

struct sse2 {
    using vec = __m128i;
    using flags = __m128i;
    static constexpr std::size_t lanes = 16;

    KERNEL_INLINE static flags none() { return _mm_setzero_si128(); }

    KERNEL_INLINE static vec splat(char c) { return _mm_set1_epi8(c); }
    // The unaligned load is needed: crlf_end also loads from one byte past each position.
    KERNEL_INLINE static vec load(const char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    KERNEL_INLINE static flags eq(vec a, vec b) { return _mm_cmpeq_epi8(a, b); }
    KERNEL_INLINE static vec bytes_xor(vec a, vec b) {
        return _mm_xor_si128(a, b);
    }
    KERNEL_INLINE static vec bytes_or(vec a, vec b) {
        return _mm_or_si128(a, b);
    }
    KERNEL_INLINE static vec bytes_and(vec a, vec b) {
        return _mm_and_si128(a, b);
    }
    KERNEL_INLINE static vec narrow(vec a, vec b) {
        // The pack saturates signed 16-bit values, so the high bytes are cleared first: unmasked,
        // 0x0141 would become 0xFF instead of 0x41.
        const __m128i low = _mm_set1_epi16(0x00FF);
        return _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    }
    KERNEL_INLINE static void store(char *p, vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    }
    KERNEL_INLINE static flags flags_or(flags f, flags g) {
        return _mm_or_si128(f, g);
    }
    KERNEL_INLINE static flags flags_xor(flags f, flags g) {
        return _mm_xor_si128(f, g);
    }
    KERNEL_INLINE static flags flags_and(flags f, flags g) {
        return _mm_and_si128(f, g);
    }
    KERNEL_INLINE static flags is_zero(vec a) {
        return _mm_cmpeq_epi8(a, _mm_setzero_si128());
    }
    // The mask fills bits 0 to 15 only, so pass_bytes can shift four of them by 0, 16, 32 and 48
    // into one word without overlap.
    KERNEL_INLINE static std::uint64_t bits(flags f) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(f));
    }
    // The popcnt instruction is not part of SSE2, so a CPU that passes cpu_runs may lack it.
    KERNEL_INLINE static int count(std::uint64_t w) {
        return count_without_popcnt(w);
    }
};

// Asked at run time, since a 32-bit x86 CPU may lack SSE2.
bool cpu_runs() { return __builtin_cpu_supports("sse2"); }

} // namespace

extern const cpu_loops sse2_loops = loops_of<sse2>("sse2", cpu_runs);
#endif
