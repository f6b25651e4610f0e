// The CPU loops, written once over a vector type V, which each instruction
// set's file gives before it includes this one (with KERNEL_TARGET, the
// attribute its functions need): the passes over a buffer's bytes in
// text_passes.h, the marks of a delimiter's starts in delimiter_marks.h,
// and here what both use and the table of them.
//
//   V::lanes            how many bytes a vector holds (8 to 64)
//   V::vec, V::flags    a vector of bytes, and of the flags a comparison
//                       gives for each of them
//   V::splat(c)         a vector of the byte c
//   V::load(p)          the bytes at p, which need no alignment
//   V::eq(a, b)         the bytes that are equal
//   V::bytes_xor(a, b)  exclusive or, byte by byte (SSE2: _mm_xor_si128)
//   V::bytes_or(a, b)   or, byte by byte (_mm_or_si128)
//   V::bytes_and(a, b)  and, byte by byte (_mm_and_si128)
//   V::narrow(a, b)     the low byte of each 16-bit lane of a, then of b
//                       (_mm_packus_epi16 of the lanes' low bytes)
//   V::store(p, v)      stores v at p, which needs no alignment
//   V::flags_or(f, g)   the flags set in either (_mm_or_si128)
//   V::flags_and(f, g)  the flags set in both (_mm_and_si128)
//   V::flags_xor(f, g)  the flags set in one only (_mm_xor_si128)
//   V::none()           no flag set (_mm_setzero_si128)
//   V::is_zero(a)       the bytes that are zero
//   V::bits(f)          the flags as the low V::lanes bits of a word, the
//                       first byte's lowest
//   V::count(w)         how many bits of a word are set
//
// The words the marks use of a text and its delimiter (start, open, sure,
// in doubt, clear) are the matcher's, which matcher.h explains.
//
// A vector never crosses a call that is not inlined: GCC for 64-bit
// Windows does not align the stack for vectors of 32 bytes or more.
#include "kernels.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifndef KERNEL_TARGET
#define KERNEL_TARGET
#endif
// For the functions of V, which are always inlined.
#define KERNEL_INLINE KERNEL_TARGET __attribute__((always_inline)) inline

namespace {

// The bytes that text streams treat apart.
namespace ascii {
constexpr unsigned char lf = 10, cr = 13, ctrl_z = 26;
} // namespace ascii

// How many bits of a word are set, for a CPU that may have no instruction
// for it, where std::popcount calls a function that counts them a byte at a
// time.
KERNEL_INLINE int count_without_popcnt(std::uint64_t w) {
    w -= w >> 1 & 0x5555555555555555u;
    w = (w & 0x3333333333333333u) + (w >> 2 & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((w * 0x0101010101010101u) >> 56);
}

} // namespace

#include "delimiter_marks.h"
#include "text_passes.h"

namespace {

// The mark_short of each length, with the check C.
template <typename V, text_check C>
constexpr std::array<mark_fn, longest_marked_whole> marks_short() {
    static_assert(longest_marked_whole == 8, "a mark_short for each length");
    return {mark_short<V, 1, C>, mark_short<V, 2, C>, mark_short<V, 3, C>,
            mark_short<V, 4, C>, mark_short<V, 5, C>, mark_short<V, 6, C>,
            mark_short<V, 7, C>, mark_short<V, 8, C>};
}

// The table of the loops over V.
template <typename V>
constexpr kernel kernel_of(const char *name, bool (*cpu_runs)()) {
    static_assert(text_checks == 3, "marks for each check");
    constexpr std::array<mark_fn, longest_marked_whole> shorts[] = {
        marks_short<V, text_check::none>(), marks_short<V, text_check::text>(),
        marks_short<V, text_check::written>()};
    kernel k{name,
             V::lanes,
             cpu_runs,
             count_byte<V>,
             text_end<V>,
             written_end<V>,
             utf16_ascii<V>,
             {},
             {mark_long<V, text_check::none>, mark_long<V, text_check::text>,
              mark_long<V, text_check::written>}};
    for (std::size_t c = 0; c < text_checks; ++c)
        for (std::size_t l = 0; l < longest_marked_whole; ++l)
            k.mark_short[c][l] = shorts[c][l];
    return k;
}

} // namespace
