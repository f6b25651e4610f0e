// The marks of where a delimiter starts in a block of positions, where a
// match may be open there, and the check of the text they are made in,
// over a vector type V: included by vector_loops.h, whose comment explains
// V and the words used here.
namespace {

// A character of the delimiter as the loops compare vectors of text with
// it: the value a byte must have where the mask keeps its bits (kinds.h).
template <typename V> struct vector_char { typename V::vec value, mask; };

template <typename V, typename K>
KERNEL_INLINE vector_char<V> vector_of(char c) {
    return {V::splat(static_cast<char>(K::value_of(c))),
            V::splat(static_cast<char>(K::mask_of(c)))};
}

// The bytes of a vector of text that do not match the character c,
// nonzero where they do not.
template <typename V, typename K>
KERNEL_INLINE typename V::vec differ(typename V::vec text,
                                     const vector_char<V> &c) {
    if constexpr (K::masked)
        text = V::bytes_and(text, c.mask);
    return V::bytes_xor(text, c.value);
}

// The flags of the bytes of a vector of text that match the character c.
template <typename V, typename K>
KERNEL_INLINE typename V::flags match(typename V::vec text,
                                      const vector_char<V> &c) {
    if constexpr (K::masked)
        text = V::bytes_and(text, c.mask);
    return V::eq(text, c.value);
}

// Bit k: the delimiter's first L characters stand at position k of the 64
// at t.
template <typename V, typename K, std::size_t L>
KERNEL_INLINE std::uint64_t whole_bits(const char *t, const vector_char<V> *d) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < word_positions; q += V::lanes) {
        // The differences merged, then one comparison, rather than a chain
        // of comparisons each waiting for the one before.
        typename V::vec differs = differ<V, K>(V::load(t + q), d[0]);
        for (std::size_t k = 1; k < L; ++k)
            differs =
                V::bytes_or(differs, differ<V, K>(V::load(t + q + k), d[k]));
        bits |= V::bits(V::is_zero(differs)) << q;
    }
    return bits;
}

// Bit k: the character c stands at position k of the 64 at t.
template <typename V, typename K>
KERNEL_INLINE std::uint64_t byte_bits(const char *t, const vector_char<V> &c) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < word_positions; q += V::lanes)
        bits |= V::bits(match<V, K>(V::load(t + q), c)) << q;
    return bits;
}

// Bit k: a match may be open at position k of the 64 at t, by the text
// before it: for some m below L, the m characters before it start with the
// delimiter's first and end with its m-th.
template <typename V, typename K, std::size_t L>
KERNEL_INLINE std::uint64_t open_bits(const char *t, const vector_char<V> *d) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < word_positions; q += V::lanes) {
        const typename V::vec before = V::load(t + q - 1);
        typename V::flags open = match<V, K>(before, d[0]);
        for (std::size_t m = 2; m < L; ++m)
            open = V::flags_or(
                open, V::flags_and(match<V, K>(V::load(t + q - m), d[0]),
                                   match<V, K>(before, d[m - 1])));
        bits |= V::bits(open) << q;
    }
    return bits;
}

// The flags of the positions of the vector at t that fail the check: none
// for no check; a CR or a Ctrl-Z for text; for text with CR LF line ends, a
// Ctrl-Z, or a CR that is not right before an LF, or a position before an LF
// that is no CR (the byte after the vector is looked at).
template <typename V, text_check Check>
KERNEL_INLINE typename V::flags failing(const char *t) {
    if constexpr (Check == text_check::none)
        return V::none();
    const typename V::vec v = V::load(t);
    const typename V::flags ends = V::eq(v, V::splat(ascii::ctrl_z)),
                            returns = V::eq(v, V::splat(ascii::cr));
    if constexpr (Check == text_check::text)
        return V::flags_or(ends, returns);
    return V::flags_or(ends, V::flags_xor(returns, V::eq(V::load(t + 1),
                                                         V::splat(ascii::lf))));
}

// Bits shifted towards higher positions by n, from 1 to 63, with the top
// bits of the word before coming in.
KERNEL_INLINE std::uint64_t later(std::uint64_t bits, std::uint64_t before,
                                  std::size_t n) {
    return bits << n | before >> (word_positions - n);
}

// Counts the starts of a block, for the block and for the total.
template <typename V>
KERNEL_INLINE std::size_t count_block(block_marks &marks) {
    static_assert(words_per_block == 2, "a block is a low and a high word");
    marks.count = static_cast<std::uint8_t>(V::count(marks.starts[0]) +
                                            V::count(marks.starts[1]));
    return marks.count;
}

// The totals of the marks of `blocks` blocks, counted as they were made:
// how many starts, and the starts in doubt, if any.  One past the last is
// found from the marks, after them, so that no word of them waits on it.
template <typename V>
KERNEL_INLINE marks_total total_of(const block_marks *marks, std::size_t blocks,
                                   std::size_t count, std::uint64_t doubts,
                                   typename V::flags failed) {
    std::size_t last = 0;
    for (std::size_t w = blocks * words_per_block; w-- > 0 && last == 0;) {
        const std::uint64_t starts =
            marks[w / words_per_block].starts[w % words_per_block];
        if (starts != 0)
            last = w * word_positions +
                   static_cast<std::size_t>(std::bit_width(starts));
    }
    return {doubts == 0, V::bits(failed) == 0, count, last};
}

// The mark_fn for a delimiter of L characters, from 1 to
// longest_marked_whole: every start by all its characters, and where a
// match may be open, as open_bits tells, which errs only towards doubt.  A
// loop whose vector covers a word, or one for a delimiter of up to 3
// characters, looks at every position; a narrower one, for which each look
// at a longer delimiter costs a step of its own per character, only at a
// start near the delimiter's first character.
template <typename V, typename K, std::size_t L, text_check Check>
KERNEL_TARGET marks_total mark_short(const char *text, std::size_t blocks,
                                     const marked_delimiter &delimiter,
                                     block_marks *marks) {
    assert(delimiter.text.size() == L);
    constexpr bool looks_everywhere = V::lanes == word_positions || L <= 3;
    vector_char<V> d[L];
    for (std::size_t k = 0; k < L; ++k)
        d[k] = vector_of<V, K>(delimiter.text[k]);
    // The places of the first character in the word before, of which the
    // L-1 positions before the text count.
    std::uint64_t firsts_before = 0;
    for (std::size_t m = 1; m < L; ++m)
        firsts_before |=
            std::uint64_t{same<K>(text[-static_cast<std::ptrdiff_t>(m)],
                                  delimiter.text[0])}
            << (word_positions - m);
    std::size_t count = 0;
    std::uint64_t doubts = 0;
    typename V::flags failed = V::none();
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t h = 0; h < words_per_block; ++h) {
            const char *t = text + b * block_positions + h * word_positions;
            for (std::size_t q = 0; q < word_positions; q += V::lanes)
                failed = V::flags_or(failed, failing<V, Check>(t + q));
            const std::uint64_t start = whole_bits<V, K, L>(t, d);
            std::uint64_t open = 0;
            if constexpr (L > 1 && looks_everywhere) {
                open = open_bits<V, K, L>(t, d);
            } else if constexpr (L > 1) {
                const std::uint64_t firsts = byte_bits<V, K>(t, d[0]);
                std::uint64_t near = 0;
                for (std::size_t m = 1; m < L; ++m)
                    near |= later(firsts, firsts_before, m);
                firsts_before = firsts;
                if ((start & near) != 0)
                    open = open_bits<V, K, L>(t, d);
            }
            marks[b].starts[h] = start;
            marks[b].doubts[h] = start & open;
            doubts |= start & open;
        }
        count += count_block<V>(marks[b]);
    }
    return total_of<V>(marks, blocks, count, doubts, failed);
}

// The 8 bytes at p as a word.
KERNEL_INLINE std::uint64_t word_at(const char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Whether the n characters of text at t match the delimiter's at d, one
// at a time: for a delimiter too long to be judged by words in locals.
template <typename K>
KERNEL_INLINE bool same_characters(const char *t, const char *d,
                                   std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!same<K>(t[k], d[k]))
            return false;
    return true;
}

// The 8 bytes of a word made from the delimiter's 8 characters at d, each
// as f makes it: its value or its mask.
template <typename F> KERNEL_INLINE std::uint64_t word_of(const char *d, F f) {
    unsigned char bytes[8];
    for (std::size_t k = 0; k < 8; ++k)
        bytes[k] = f(d[k]);
    std::uint64_t w;
    std::memcpy(&w, bytes, 8);
    return w;
}

// The marks of one word of positions.
struct word_marks {
    std::uint64_t starts, doubts;
};

// A delimiter of 9 to 64 characters as its candidates are judged: its W
// words of 8 characters, at 0, 8, ... and the last 8, which overlap those
// before, as the values and masks of its characters (kinds.h), held in
// locals (the marks stored as the loop goes might be its bytes, for all
// the compiler knows, which would have it read them again after each).  W
// is 0 for a longer one, compared a character at a time.
template <typename K, std::size_t W> struct judged {
    static constexpr std::size_t kept = W == 0 ? 1 : W;
    std::uint64_t words[kept], masks[kept];
    std::size_t at[kept];
    const char *chars;
    std::size_t size;
    const bool *in_prefix;

    KERNEL_INLINE explicit judged(const marked_delimiter &d)
        : chars(d.text.data()), size(d.text.size()), in_prefix(d.in_prefix) {
        for (std::size_t k = 0; k < kept; ++k) {
            at[k] = k + 1 < W ? 8 * k : size - 8;
            words[k] = word_of(chars + at[k], K::value_of);
            masks[k] = word_of(chars + at[k], K::mask_of);
        }
    }

    // Whether the whole delimiter stands at p.
    KERNEL_INLINE bool at_place(const char *p) const {
        if constexpr (W == 0) {
            return same_characters<K>(p, chars, size);
        } else {
            std::uint64_t differ = 0;
            for (std::size_t k = 0; k < W; ++k) {
                std::uint64_t text = word_at(p + at[k]);
                if constexpr (K::masked)
                    text &= masks[k];
                differ |= text ^ words[k];
            }
            return differ == 0;
        }
    }
};

// A value the compiler cannot see through, so that it does not skip work
// that comes to nothing for some values with a branch on them, which would
// cost more than the work where the values vary at random.
KERNEL_INLINE std::uint64_t unseen(std::uint64_t v) {
    __asm__("" : "+r"(v));
    return v;
}

// The marks of the candidate at position p of the 64 at t, where
// `candidate` is 1: a start where all the delimiter's characters stand, in
// doubt where it comes just after one of its first L-1 characters.
template <typename K, std::size_t W>
KERNEL_INLINE void judge(const char *t, unsigned p, std::uint64_t candidate,
                         const judged<K, W> &d, word_marks &m) {
    const std::uint64_t start = candidate & std::uint64_t{d.at_place(t + p)};
    const std::uint64_t doubt =
        start & std::uint64_t{d.in_prefix[static_cast<unsigned char>(
                    t[static_cast<std::ptrdiff_t>(p) - 1])]};
    m.starts |= start << p;
    m.doubts |= doubt << p;
}

// The marks of the candidates at the 64 positions at t.  A word seldom
// holds more than one, and whether it holds one varies at random: the
// first is judged without a branch on that, but for a delimiter so long
// that judging it costs more than a branch.
template <typename K, std::size_t W>
KERNEL_INLINE word_marks judge_all(const char *t, std::uint64_t candidates,
                                   const judged<K, W> &d) {
    word_marks m{0, 0};
    if constexpr (W > 0) {
        // Position 63 where there is none: a position whose characters may
        // be read, and whose candidate bit is clear.
        const auto p = static_cast<unsigned>(
            std::countr_zero(unseen(candidates) | std::uint64_t{1} << 63));
        judge(t, p, unseen(candidates >> p & 1), d, m);
        // The first candidate cleared, where there is one.
        candidates &= candidates - 1;
    }
    for (; candidates != 0; candidates &= candidates - 1)
        judge(t, static_cast<unsigned>(std::countr_zero(candidates)), 1, d, m);
    return m;
}

// The marks for a longer delimiter, judged by W words: the candidates,
// where the three characters at its rare positions stand, judged whole.
template <typename V, typename K, text_check Check, std::size_t W>
KERNEL_INLINE marks_total mark_long_by(const char *text, std::size_t blocks,
                                       const marked_delimiter &delimiter,
                                       block_marks *marks) {
    const std::string_view d = delimiter.text;
    const std::size_t at[] = {delimiter.rare[0], delimiter.rare[1],
                              delimiter.rare[2]};
    const judged<K, W> whole(delimiter);
    const vector_char<V> first = vector_of<V, K>(d[at[0]]),
                         second = vector_of<V, K>(d[at[1]]),
                         third = vector_of<V, K>(d[at[2]]);
    std::size_t count = 0;
    std::uint64_t doubts = 0;
    typename V::flags failed = V::none();
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t h = 0; h < words_per_block; ++h) {
            const char *t = text + b * block_positions + h * word_positions;
            std::uint64_t candidates = 0;
            for (std::size_t q = 0; q < word_positions; q += V::lanes) {
                failed = V::flags_or(failed, failing<V, Check>(t + q));
                candidates |=
                    V::bits(V::is_zero(V::bytes_or(
                        V::bytes_or(
                            differ<V, K>(V::load(t + q + at[0]), first),
                            differ<V, K>(V::load(t + q + at[1]), second)),
                        differ<V, K>(V::load(t + q + at[2]), third))))
                    << q;
            }
            const word_marks m = judge_all(t, candidates, whole);
            marks[b].starts[h] = m.starts;
            marks[b].doubts[h] = m.doubts;
            doubts |= m.doubts;
        }
        count += count_block<V>(marks[b]);
    }
    return total_of<V>(marks, blocks, count, doubts, failed);
}

// The mark_fn for a longer delimiter: its candidates judged by as many
// words as it takes, up to 64 characters, or byte by byte.
template <typename V, typename K, text_check Check>
KERNEL_TARGET marks_total mark_long(const char *text, std::size_t blocks,
                                    const marked_delimiter &delimiter,
                                    block_marks *marks) {
    assert(delimiter.text.size() > longest_marked_whole);
    switch (const std::size_t n = delimiter.text.size();
            n > 64 ? 0 : (n + 7) / 8) {
    case 2:
        return mark_long_by<V, K, Check, 2>(text, blocks, delimiter, marks);
    case 3:
        return mark_long_by<V, K, Check, 3>(text, blocks, delimiter, marks);
    case 4:
        return mark_long_by<V, K, Check, 4>(text, blocks, delimiter, marks);
    case 5:
        return mark_long_by<V, K, Check, 5>(text, blocks, delimiter, marks);
    case 6:
        return mark_long_by<V, K, Check, 6>(text, blocks, delimiter, marks);
    case 7:
        return mark_long_by<V, K, Check, 7>(text, blocks, delimiter, marks);
    case 8:
        return mark_long_by<V, K, Check, 8>(text, blocks, delimiter, marks);
    default:
        return mark_long_by<V, K, Check, 0>(text, blocks, delimiter, marks);
    }
}

} // namespace
