// The loops for NEON, which every 64-bit ARM CPU runs: 16 bytes at a time.
#if defined(__aarch64__)
#include <arm_neon.h>

#include "vector_loops.h"

namespace {

// The operations that the loop templates of vector_loops.h are built over. A flag is a whole byte,
// 0xFF where a comparison holds and 0 elsewhere, so flags combine by plain bitwise operations and
// shrink to one bit a lane only in bits().
struct neon {
    using vec = uint8x16_t;
    using flags = uint8x16_t;
    // Must divide word_positions: pass_bytes fills a 64-bit word from 64 / 16 = 4 vectors.
    static constexpr std::size_t lanes = 16;

    KERNEL_INLINE static flags none() { return vdupq_n_u8(0); }

    KERNEL_INLINE static vec splat(char c) {
        return vdupq_n_u8(static_cast<std::uint8_t>(c));
    }
    KERNEL_INLINE static vec load(const char *p) {
        return vld1q_u8(reinterpret_cast<const std::uint8_t *>(p));
    }
    KERNEL_INLINE static flags eq(vec a, vec b) { return vceqq_u8(a, b); }
    KERNEL_INLINE static vec bytes_xor(vec a, vec b) { return veorq_u8(a, b); }
    KERNEL_INLINE static vec bytes_or(vec a, vec b) { return vorrq_u8(a, b); }
    KERNEL_INLINE static vec bytes_and(vec a, vec b) { return vandq_u8(a, b); }
    // Keeps the even-numbered bytes of a, then those of b. utf16_ascii gets the odd ones by
    // loading from one byte further on.
    KERNEL_INLINE static vec narrow(vec a, vec b) { return vuzp1q_u8(a, b); }
    KERNEL_INLINE static void store(char *p, vec v) {
        vst1q_u8(reinterpret_cast<std::uint8_t *>(p), v);
    }
    KERNEL_INLINE static flags flags_or(flags f, flags g) {
        return vorrq_u8(f, g);
    }
    KERNEL_INLINE static flags flags_xor(flags f, flags g) {
        return veorq_u8(f, g);
    }
    KERNEL_INLINE static flags flags_and(flags f, flags g) {
        return vandq_u8(f, g);
    }
    KERNEL_INLINE static flags is_zero(vec a) { return vceqzq_u8(a); }
    // Each flag keeps the bit of its place in its half; the halves are
    // summed across.
    KERNEL_INLINE static std::uint64_t bits(flags f) {
        const uint8x16_t place = {1, 2, 4, 8, 16, 32, 64, 128,
                                  1, 2, 4, 8, 16, 32, 64, 128};
        // With lanes 0, 3 and 9 flagged, the halves sum to 1 + 8 = 9 and 2, giving 0x0209. The
        // places in a half are distinct powers of two, so its sum is at most 255 and fits the
        // byte.
        uint8x16_t kept = vandq_u8(f, place);
        return vaddv_u8(vget_low_u8(kept)) |
               std::uint64_t{vaddv_u8(vget_high_u8(kept))} << 8;
    }
    KERNEL_INLINE static int count(std::uint64_t w) { return std::popcount(w); }
};

bool every_cpu() { return true; }

} // namespace

extern const cpu_loops neon_loops = loops_of<neon>("neon", every_cpu);
#endif
