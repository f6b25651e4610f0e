// The CPU loops, written once over a vector type V, which each instruction
// set's file gives before it includes this one (with KERNEL_TARGET, the
// attribute its functions need):
//
//   V::lanes            how many bytes a vector holds (8 to 64)
//   V::vec, V::flags    a vector of bytes, and of the flags a comparison
//                       gives for each of them
//   V::splat(c)         a vector of the byte c
//   V::load(p)          the bytes at p, which need no alignment
//   V::eq(a, b)         the bytes that are equal
//   V::differ(a, b)     the bits that differ, byte by byte
//   V::merge(a, b)      the bits set in either
//   V::either(f, g)     the flags set in either
//   V::both(f, g)       the flags set in both
//   V::apart(f, g)      the flags set in one only
//   V::zero(a)          the bytes that are zero
//   V::bits(f)          the flags as the low V::lanes bits of a word, the
//                       first byte's lowest
//   V::count(w)         how many bits of a word are set
//
// Words the scan uses of the text and its delimiter of L characters:
//
//   start     a position where the whole delimiter stands
//   open      a match under way before a position: the matcher has
//             matched the delimiter's first m characters, m from 1 to L-1
//   sure      a start where no match can be open, so that the occurrence
//             completes there whatever came before
//   in doubt  a start where a match may be open; the matcher settles it
//   clear     a point where no match is open: the start of the text, the
//             end of an occurrence counted, or just after a character that
//             is none of the delimiter's first L-1
//   known     how far the matcher has run; matched, how much of the
//             delimiter it had matched there
//   passed    occurrences counted so far
//
// A vector never crosses a call that is not inlined: GCC for 64-bit
// Windows does not align the stack for vectors of 32 bytes or more.
#include "kernels.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#ifndef KERNEL_TARGET
#define KERNEL_TARGET
#endif
// For the functions of V, which are always inlined.
#define KERNEL_INLINE KERNEL_TARGET __attribute__((always_inline)) inline

namespace {

// Bit k: the delimiter's first L characters stand at position k of the 64
// at t.
template <typename V, std::size_t L>
KERNEL_INLINE std::uint64_t whole_bits(const char *t,
                                       const typename V::vec *d) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < word_positions; q += V::lanes) {
        // The differences merged, then one comparison, rather than a chain
        // of comparisons each waiting for the one before.
        typename V::vec differs = V::differ(V::load(t + q), d[0]);
        for (std::size_t k = 1; k < L; ++k)
            differs = V::merge(differs, V::differ(V::load(t + q + k), d[k]));
        bits |= V::bits(V::zero(differs)) << q;
    }
    return bits;
}

// Bit k: the byte c stands at position k of the 64 at t.
template <typename V>
KERNEL_INLINE std::uint64_t byte_bits(const char *t, typename V::vec c) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < word_positions; q += V::lanes)
        bits |= V::bits(V::eq(V::load(t + q), c)) << q;
    return bits;
}

// Bit k: a match may be open at position k of the 64 at t, by the text
// before it: for some m below L, the m characters before it start with the
// delimiter's first and end with its m-th.
template <typename V, std::size_t L>
KERNEL_INLINE std::uint64_t open_bits(const char *t, const typename V::vec *d) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < word_positions; q += V::lanes) {
        const typename V::vec before = V::load(t + q - 1);
        typename V::flags open = V::eq(before, d[0]);
        for (std::size_t m = 2; m < L; ++m)
            open = V::either(open, V::both(V::eq(V::load(t + q - m), d[0]),
                                           V::eq(before, d[m - 1])));
        bits |= V::bits(open) << q;
    }
    return bits;
}

// Bits shifted towards higher positions by n, from 1 to 63, with the top
// bits of the word before coming in.
KERNEL_INLINE std::uint64_t later(std::uint64_t bits, std::uint64_t before,
                                  std::size_t n) {
    return bits << n | before >> (word_positions - n);
}

// The count and the end of the last start of a block with these starts.
template <typename V> KERNEL_INLINE void count_starts(block_marks &marks) {
    const std::uint64_t low = marks.starts[0], high = marks.starts[1];
    marks.count = static_cast<std::uint8_t>(V::count(low) + V::count(high));
    // Without a branch, as whether a word holds one varies at random: the
    // word's lowest bit set makes it one that every CPU finds the top of
    // without a test for none.
    const std::uint64_t in_high = std::uint64_t{0} - (high != 0);
    const std::uint64_t word = (high & in_high) | (low & ~in_high);
    marks.last = static_cast<std::uint8_t>(
        std::bit_width(word | 1) - (word == 0) + (in_high & word_positions));
}

// The mark_fn for a delimiter of L characters, from 1 to 8: every start by
// all its characters, and where a match may be open, as open_bits tells,
// which errs only towards doubt.  A loop whose vector covers a word, or
// one for a delimiter of up to 3 characters, looks at every position; a
// narrower one, for which each look at a longer delimiter costs a step of
// its own per character, only at a start near the delimiter's first
// character.
template <typename V, std::size_t L>
KERNEL_TARGET marks_total mark(const char *text, std::size_t blocks,
                               std::string_view delimiter, block_marks *marks) {
    constexpr bool looks_everywhere = V::lanes == word_positions || L <= 3;
    typename V::vec d[L];
    for (std::size_t k = 0; k < L; ++k)
        d[k] = V::splat(delimiter[k]);
    // The places of the first character in the word before, of which the
    // L-1 positions before the text count.
    std::uint64_t firsts_before = 0;
    for (std::size_t m = 1; m < L; ++m)
        firsts_before |=
            std::uint64_t{text[-static_cast<std::ptrdiff_t>(m)] == delimiter[0]}
            << (word_positions - m);
    marks_total total{true, 0, 0};
    std::uint64_t doubts = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t h = 0; h < words_per_block; ++h) {
            const char *t = text + b * block_positions + h * word_positions;
            const std::uint64_t start = whole_bits<V, L>(t, d);
            std::uint64_t open = 0;
            if constexpr (L > 1 && looks_everywhere) {
                open = open_bits<V, L>(t, d);
            } else if constexpr (L > 1) {
                const std::uint64_t firsts = byte_bits<V>(t, d[0]);
                std::uint64_t near = 0;
                for (std::size_t m = 1; m < L; ++m)
                    near |= later(firsts, firsts_before, m);
                firsts_before = firsts;
                if ((start & near) != 0)
                    open = open_bits<V, L>(t, d);
            }
            marks[b].starts[h] = start;
            marks[b].doubts[h] = start & open;
            doubts |= start & open;
            if (h + 1 == words_per_block) {
                count_starts<V>(marks[b]);
                total.count += marks[b].count;
                if (marks[b].last > 0)
                    total.last = b * block_positions + marks[b].last;
            }
        }
    total.all_sure = doubts == 0;
    return total;
}

// The mark_fn for a delimiter of more than 8 characters: the positions
// where its first two and its last characters stand.
template <typename V>
KERNEL_TARGET marks_total mark_long(const char *text, std::size_t blocks,
                                    std::string_view delimiter,
                                    block_marks *marks) {
    const std::size_t last = delimiter.size() - 1;
    const typename V::vec first = V::splat(delimiter[0]),
                          second = V::splat(delimiter[1]),
                          final = V::splat(delimiter[last]);
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t h = 0; h < words_per_block; ++h) {
            const char *t = text + b * block_positions + h * word_positions;
            std::uint64_t bits = 0;
            for (std::size_t q = 0; q < word_positions; q += V::lanes)
                bits |= V::bits(V::zero(V::merge(
                            V::merge(V::differ(V::load(t + q), first),
                                     V::differ(V::load(t + q + 1), second)),
                            V::differ(V::load(t + q + last), final))))
                        << q;
            marks[b].starts[h] = bits;
            marks[b].doubts[h] = 0;
        }
        marks[b].count = 0;
        marks[b].last = 0;
    }
    return {false, 0, 0};
}

// One pass over n bytes, a word of positions at a time, with one test a
// word for a byte that stops the quick way: a Ctrl-Z, or a CR until one
// has been seen.  Counts the byte c if Counting.
template <typename V, bool Counting>
KERNEL_INLINE byte_count pass_bytes(const unsigned char *bytes, std::size_t n,
                                    unsigned char c) {
    const char *text = reinterpret_cast<const char *>(bytes);
    const typename V::vec counted = V::splat(static_cast<char>(c)),
                          ctrl_z = V::splat(26), cr = V::splat(13);
    typename V::vec stop = cr;
    bool has_cr = false;
    std::size_t count = 0, at = 0;
    for (; at + word_positions <= n; at += word_positions) {
        std::uint64_t found = 0;
        typename V::flags stops = V::eq(V::load(text + at), stop);
        for (std::size_t q = 0; q < word_positions; q += V::lanes) {
            const typename V::vec v = V::load(text + at + q);
            if constexpr (Counting)
                found |= V::bits(V::eq(v, counted)) << q;
            stops =
                V::either(stops, V::either(V::eq(v, ctrl_z), V::eq(v, stop)));
        }
        if (V::bits(stops) != 0) {
            std::uint64_t ends = 0, returns = 0;
            for (std::size_t q = 0; q < word_positions; q += V::lanes) {
                const typename V::vec v = V::load(text + at + q);
                ends |= V::bits(V::eq(v, ctrl_z)) << q;
                returns |= V::bits(V::eq(v, cr)) << q;
            }
            if (ends != 0) {
                const auto cut = static_cast<unsigned>(std::countr_zero(ends));
                const std::uint64_t before = (std::uint64_t{1} << cut) - 1;
                count += static_cast<std::size_t>(V::count(found & before));
                return {count, at + cut, has_cr || (returns & before) != 0};
            }
            has_cr = true;
            stop = ctrl_z;
        }
        if constexpr (Counting)
            count += static_cast<std::size_t>(V::count(found));
    }
    for (; at < n; ++at) {
        if (bytes[at] == 26)
            return {count, at, has_cr};
        if constexpr (Counting)
            count += bytes[at] == c;
        has_cr |= bytes[at] == 13;
    }
    return {count, n, has_cr};
}

// The count_byte_fn.
template <typename V>
KERNEL_TARGET byte_count count_byte(const unsigned char *bytes, std::size_t n,
                                    unsigned char c) {
    return pass_bytes<V, true>(bytes, n, c);
}

// The text_end_fn.
template <typename V>
KERNEL_TARGET byte_count text_end(const unsigned char *bytes, std::size_t n) {
    return pass_bytes<V, false>(bytes, n, 0);
}

// The written_fn: text as written holds a CR at each place right before
// an LF, and nowhere else, so the two kinds of flags are compared over the
// whole text, and looked at once.
template <typename V>
KERNEL_TARGET bool written(const unsigned char *bytes, std::size_t n) {
    const char *text = reinterpret_cast<const char *>(bytes);
    const typename V::vec cr = V::splat(13), lf = V::splat(10);
    if (bytes[0] == 10 || bytes[n - 1] == 13)
        return false;
    typename V::flags wrong = V::eq(cr, lf); // none
    std::size_t at = 0;
    for (; at + word_positions < n; at += word_positions)
        for (std::size_t q = 0; q < word_positions; q += V::lanes)
            wrong = V::either(wrong,
                              V::apart(V::eq(V::load(text + at + q), cr),
                                       V::eq(V::load(text + at + q + 1), lf)));
    bool right = V::bits(wrong) == 0;
    for (; at + 1 < n; ++at)
        right &= (bytes[at] == 13) == (bytes[at + 1] == 10);
    return right;
}

// How many bits of a word are set, for a CPU that may have no instruction
// for it, where std::popcount calls a function that counts them a byte at a
// time.
KERNEL_INLINE int count_without_popcnt(std::uint64_t w) {
    w -= w >> 1 & 0x5555555555555555u;
    w = (w & 0x3333333333333333u) + (w >> 2 & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((w * 0x0101010101010101u) >> 56);
}

// The table of the loops over V.
template <typename V>
constexpr kernel kernel_of(const char *name, bool (*cpu_runs)()) {
    return {name,
            cpu_runs,
            count_byte<V>,
            text_end<V>,
            written<V>,
            {mark_long<V>, mark<V, 1>, mark<V, 2>, mark<V, 3>, mark<V, 4>,
             mark<V, 5>, mark<V, 6>, mark<V, 7>, mark<V, 8>}};
}

} // namespace
