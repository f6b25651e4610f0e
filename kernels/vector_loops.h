// The CPU loops, written once over a vector type V, which each instruction
// set's file gives before it includes this one (with KERNEL_TARGET, the
// attribute its functions need): the passes over a buffer's bytes in
// text_passes.h, the marks of a delimiter's starts in delimiter_marks.h,
// for each kind of delimiter in kinds.h, and here what they use and the
// set of them, loops_of<V>.
//
// V gives what byte_vector below requires, checked where the loops are
// built:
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
// in doubt, clear, candidate) are the matcher's, which matcher.h explains.
//
// A vector never crosses a call that is not inlined: GCC for 64-bit
// Windows does not align the stack for vectors of 32 bytes or more.
#include "cpu_loops.h"

#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#ifndef KERNEL_TARGET
#define KERNEL_TARGET
#endif
// For the functions of V, which are always inlined.
#define KERNEL_INLINE KERNEL_TARGET __attribute__((always_inline)) inline

// What the loops need of a vector type V.
template <typename V>
concept byte_vector = requires(typename V::vec v, typename V::flags f,
                               const char *from, char *to, char c,
                               std::uint64_t w) {
    { V::lanes } -> std::convertible_to<std::size_t>;
    { V::splat(c) } -> std::same_as<typename V::vec>;
    { V::load(from) } -> std::same_as<typename V::vec>;
    { V::eq(v, v) } -> std::same_as<typename V::flags>;
    { V::bytes_xor(v, v) } -> std::same_as<typename V::vec>;
    { V::bytes_or(v, v) } -> std::same_as<typename V::vec>;
    { V::bytes_and(v, v) } -> std::same_as<typename V::vec>;
    { V::narrow(v, v) } -> std::same_as<typename V::vec>;
    V::store(to, v);
    { V::flags_or(f, f) } -> std::same_as<typename V::flags>;
    { V::flags_and(f, f) } -> std::same_as<typename V::flags>;
    { V::flags_xor(f, f) } -> std::same_as<typename V::flags>;
    { V::none() } -> std::same_as<typename V::flags>;
    { V::is_zero(v) } -> std::same_as<typename V::flags>;
    { V::bits(f) } -> std::same_as<std::uint64_t>;
    { V::count(w) } -> std::same_as<int>;
};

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

#include "kinds.h"

#include "delimiter_marks.h"
#include "text_passes.h"

namespace {

// Sets the marks for kind K with the check C: of each length L + 1 from 1
// to longest_marked_whole, and of a longer delimiter.
template <typename V, typename K, text_check C, std::size_t... L>
constexpr void marks_with(kind_marks &marks, std::index_sequence<L...>) {
    const auto c = static_cast<std::size_t>(C);
    ((marks.short_ones[c][L] = mark_short<V, K, L + 1, C>), ...);
    marks.long_ones[c] = mark_long<V, K, C>;
}

// The marks for kind K, with each check.
template <typename V, typename K> constexpr kind_marks marks_of() {
    static_assert(text_checks == 3, "marks for each check");
    constexpr auto lengths = std::make_index_sequence<longest_marked_whole>();
    kind_marks marks{};
    marks_with<V, K, text_check::none>(marks, lengths);
    marks_with<V, K, text_check::text>(marks, lengths);
    marks_with<V, K, text_check::crlf>(marks, lengths);
    return marks;
}

// The loops over V.
template <byte_vector V>
constexpr cpu_loops loops_of(const char *name, bool (*cpu_runs)()) {
    static_assert(delimiter_kinds == 1, "marks for each kind of delimiter");
    return {name,
            V::lanes,
            cpu_runs,
            {count_byte<V>, text_end<V>, crlf_end<V>, utf16_ascii<V>},
            {marks_of<V, exact_bytes>()}};
}

} // namespace
