// The portable loops, which every CPU runs: eight bytes at a time in a
// 64-bit word, each flag the top bit of its byte.
#include "vector_loops.h"

#include <bit>
#include <cstring>

namespace {

struct swar {
    using vec = std::uint64_t;
    using flags = std::uint64_t;
    static constexpr std::size_t lanes = 8;

    static flags none() { return 0; }
    static constexpr vec ones = 0x0101010101010101u, high = ones * 0x80;

    static vec splat(char c) { return ones * static_cast<unsigned char>(c); }
    // The first byte lowest, as on a little-endian CPU.
    static vec load(const char *p) {
        vec v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap64(v);
        return v;
    }
    static flags eq(vec a, vec b) { return is_zero(a ^ b); }
    static vec bytes_xor(vec a, vec b) { return a ^ b; }
    static vec bytes_or(vec a, vec b) { return a | b; }
    static vec bytes_and(vec a, vec b) { return a & b; }
    static vec narrow(vec a, vec b) {
        return low_bytes(a) | low_bytes(b) << 32;
    }
    static void store(char *p, vec v) {
        if constexpr (std::endian::native == std::endian::big)
            v = __builtin_bswap64(v);
        std::memcpy(p, &v, sizeof v);
    }
    // The low bytes of the four 16-bit lanes of w, as the low four bytes.
    static vec low_bytes(vec w) {
        const vec low = w & 0x00FF00FF00FF00FFu;
        const vec pairs = (low | low >> 8) & 0x0000FFFF0000FFFFu;
        return (pairs | pairs >> 16) & 0xFFFFFFFFu;
    }
    static flags flags_or(flags f, flags g) { return f | g; }
    static flags flags_xor(flags f, flags g) { return f ^ g; }
    static flags flags_and(flags f, flags g) { return f & g; }
    // The top bit of each byte that is zero, with no carry between bytes.
    static flags is_zero(vec a) { return ~(((a & ~high) + ~high) | a) & high; }
    // One multiplication gathers the eight top bits into the top byte.
    static std::uint64_t bits(flags f) {
        return ((f >> 7) * 0x0102040810204080u) >> 56;
    }
    static int count(std::uint64_t w) { return count_without_popcnt(w); }
};

bool every_cpu() { return true; }

} // namespace

extern const cpu_loops portable_loops = loops_of<swar>("portable", every_cpu);
