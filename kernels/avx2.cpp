// The loops for AVX2: 32 bytes at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Gives the shared loops a 256-bit vector type and builds from them the set that choose.cpp offers
// where cpu_runs agrees. KERNEL_TARGET must be defined before the include, as the loops there
// carry it. A word of 64 positions takes two vectors.
#define KERNEL_TARGET __attribute__((target("avx2,popcnt")))
#include "vector_loops.h"

namespace {

// A flag is a whole byte, 0xFF or 0, so flags combine with the same bitwise operations as text.
struct avx2 {
    using vec = __m256i;
    using flags = __m256i;
    static constexpr std::size_t lanes = 32;

    KERNEL_INLINE static flags none() { return _mm256_setzero_si256(); }

    KERNEL_INLINE static vec splat(char c) { return _mm256_set1_epi8(c); }
    KERNEL_INLINE static vec load(const char *p) {
        // Unaligned, since the loops load at every offset from a position.
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    KERNEL_INLINE static flags eq(vec a, vec b) {
        return _mm256_cmpeq_epi8(a, b);
    }
    KERNEL_INLINE static vec bytes_xor(vec a, vec b) {
        return _mm256_xor_si256(a, b);
    }
    KERNEL_INLINE static vec bytes_or(vec a, vec b) {
        return _mm256_or_si256(a, b);
    }
    KERNEL_INLINE static vec bytes_and(vec a, vec b) {
        return _mm256_and_si256(a, b);
    }
    // Packing works within each half: the quarters come back in order.
    KERNEL_INLINE static vec narrow(vec a, vec b) {
        // The pack saturates: unmasked, 0x0141 would give 0xFF, not its low byte 0x41.
        const __m256i low = _mm256_set1_epi16(0x00FF);
        // The pack leaves a's low, b's low, a's high, b's high; 0xD8 picks quarters 0, 2, 1, 3.
        return _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(a, low),
                                _mm256_and_si256(b, low)),
            0xD8);
    }
    KERNEL_INLINE static void store(char *p, vec v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
    KERNEL_INLINE static flags flags_or(flags f, flags g) {
        return _mm256_or_si256(f, g);
    }
    KERNEL_INLINE static flags flags_xor(flags f, flags g) {
        return _mm256_xor_si256(f, g);
    }
    KERNEL_INLINE static flags flags_and(flags f, flags g) {
        return _mm256_and_si256(f, g);
    }
    KERNEL_INLINE static flags is_zero(vec a) {
        return _mm256_cmpeq_epi8(a, _mm256_setzero_si256());
    }
    KERNEL_INLINE static std::uint64_t bits(flags f) {
        // Unsigned first: a flag in lane 31 would otherwise sign-extend into bits 32 to 63, the
        // next vector's positions.
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(f));
    }
    KERNEL_INLINE static int count(std::uint64_t w) { return std::popcount(w); }
};

bool cpu_runs() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

} // namespace

// A const object is local to its file without extern, and choose.cpp refers to this one.
extern const cpu_loops avx2_loops = loops_of<avx2>("avx2", cpu_runs);
#endif
