// The marks of where a delimiter starts in a block of positions, and where
// a match may be open there, over a vector type V: included by
// vector_loops.h, whose comment explains V and the words used here.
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
        typename V::vec differs = V::bytes_xor(V::load(t + q), d[0]);
        for (std::size_t k = 1; k < L; ++k)
            differs =
                V::bytes_or(differs, V::bytes_xor(V::load(t + q + k), d[k]));
        bits |= V::bits(V::is_zero(differs)) << q;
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
            open =
                V::flags_or(open, V::flags_and(V::eq(V::load(t + q - m), d[0]),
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

// The count and the end of the last start of a block with these starts,
// its low word and its high one.
template <typename V> KERNEL_INLINE void count_starts(block_marks &marks) {
    static_assert(words_per_block == 2, "a block is a low and a high word");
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

// The mark_fn for a delimiter of L characters, from 1 to
// longest_marked_whole: every start by all its characters, and where a
// match may be open, as open_bits tells, which errs only towards doubt.  A
// loop whose vector covers a word, or one for a delimiter of up to 3
// characters, looks at every position; a narrower one, for which each look
// at a longer delimiter costs a step of its own per character, only at a
// start near the delimiter's first character.
template <typename V, std::size_t L>
KERNEL_TARGET marks_total mark_short(const char *text, std::size_t blocks,
                                     std::string_view delimiter,
                                     block_marks *marks) {
    assert(delimiter.size() == L);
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
                // Without a branch, as whether a block holds a start varies
                // at random, and a mispredicted branch costs more here than
                // the marks of a block.
                const std::size_t here = b * block_positions + marks[b].last;
                const std::size_t holds = std::size_t{0} - (marks[b].last > 0);
                total.last = (here & holds) | (total.last & ~holds);
            }
        }
    total.all_sure = doubts == 0;
    return total;
}

// The mark_fn for a longer delimiter: the positions
// where its first two and its last characters stand.
template <typename V>
KERNEL_TARGET marks_total mark_long(const char *text, std::size_t blocks,
                                    std::string_view delimiter,
                                    block_marks *marks) {
    assert(delimiter.size() > longest_marked_whole);
    const std::size_t last = delimiter.size() - 1;
    const typename V::vec first = V::splat(delimiter[0]),
                          second = V::splat(delimiter[1]),
                          final = V::splat(delimiter[last]);
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t h = 0; h < words_per_block; ++h) {
            const char *t = text + b * block_positions + h * word_positions;
            std::uint64_t bits = 0;
            for (std::size_t q = 0; q < word_positions; q += V::lanes)
                bits |=
                    V::bits(V::is_zero(V::bytes_or(
                        V::bytes_or(V::bytes_xor(V::load(t + q), first),
                                    V::bytes_xor(V::load(t + q + 1), second)),
                        V::bytes_xor(V::load(t + q + last), final))))
                    << q;
            marks[b].starts[h] = bits;
            marks[b].doubts[h] = 0;
        }
        marks[b].count = 0;
        marks[b].last = 0;
    }
    return {false, 0, 0};
}

} // namespace
