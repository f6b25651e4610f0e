// The loops for AVX-512 with its byte instructions (AVX-512BW): 64 bytes at
// a time, each comparison giving a mask register of 64 flags.
#if defined(__x86_64__)
#include <immintrin.h>

#define KERNEL_TARGET __attribute__((target("avx512f,avx512bw,popcnt")))
#include "vector_loops.h"

namespace {

struct avx512 {
    using vec = __m512i;
    using flags = __mmask64;
    static constexpr std::size_t lanes = 64;

    KERNEL_INLINE static flags none() { return 0; }

    KERNEL_INLINE static vec splat(char c) { return _mm512_set1_epi8(c); }
    KERNEL_INLINE static vec load(const char *p) {
        return _mm512_loadu_si512(p);
    }
    KERNEL_INLINE static flags eq(vec a, vec b) {
        return _mm512_cmpeq_epi8_mask(a, b);
    }
    KERNEL_INLINE static vec bytes_xor(vec a, vec b) {
        return _mm512_xor_si512(a, b);
    }
    KERNEL_INLINE static vec bytes_or(vec a, vec b) {
        return _mm512_or_si512(a, b);
    }
    KERNEL_INLINE static vec bytes_and(vec a, vec b) {
        return _mm512_and_si512(a, b);
    }
    // Packing works within each quarter: the eighths come back in order.
    // (The masked forms, with every flag set, keep GCC 12 from warning of
    // the unmasked ones' undefined vector.)
    KERNEL_INLINE static vec narrow(vec a, vec b) {
        const __m512i low = _mm512_set1_epi16(0x00FF);
        return _mm512_maskz_permutexvar_epi64(
            0xFF, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
            _mm512_packus_epi16(_mm512_and_si512(a, low),
                                _mm512_and_si512(b, low)));
    }
    KERNEL_INLINE static void store(char *p, vec v) {
        _mm512_storeu_si512(p, v);
    }
    KERNEL_INLINE static flags flags_or(flags f, flags g) { return f | g; }
    KERNEL_INLINE static flags flags_xor(flags f, flags g) { return f ^ g; }
    KERNEL_INLINE static flags flags_and(flags f, flags g) { return f & g; }
    KERNEL_INLINE static flags is_zero(vec a) {
        return _mm512_testn_epi8_mask(a, a);
    }
    KERNEL_INLINE static std::uint64_t bits(flags f) { return f; }
    KERNEL_INLINE static int count(std::uint64_t w) { return std::popcount(w); }
};

bool cpu_runs() {
    return __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("popcnt");
}

} // namespace

extern const cpu_loops avx512_loops = loops_of<avx512>("avx512", cpu_runs);
#endif
