// The kinds of delimiter (marks.h): how a character of the text is
// compared with one of the delimiter's, in vectors of them in the loops
// (vector_loops.h includes this after it defines KERNEL_INLINE), in words
// of 8 where the loops judge a candidate, and one at a time in the matcher.
// Each kind is a type, which the loops and the matcher are built over.
// Its functions of vectors carry the loops' target, and are made only in
// the loops' files, over each file's own vector type; the others carry
// none, and are the same everywhere.
#ifndef QUOBRANT_KINDS_H
#define QUOBRANT_KINDS_H

#include "marks.h"

#include <cstdint>

// Outside the loops, where no vector is compared.
#ifndef KERNEL_INLINE
#define KERNEL_INLINE inline
#endif

// Exact bytes: a character matches the one byte that it is.
struct exact_bytes {
    static constexpr delimiter_kind kind = delimiter_kind::exact;

    // The bytes of a vector of text that do not match the delimiter's d,
    // each nonzero where it does not.
    template <typename V>
    KERNEL_INLINE static typename V::vec differ(typename V::vec text,
                                                typename V::vec d) {
        return V::bytes_xor(text, d);
    }
    // The flags of the bytes of text that match d.
    template <typename V>
    KERNEL_INLINE static typename V::flags match(typename V::vec text,
                                                 typename V::vec d) {
        return V::eq(text, d);
    }
    // The same of 8 bytes in a word: zero where they all match.
    static constexpr std::uint64_t differ_words(std::uint64_t text,
                                                std::uint64_t d) {
        return text ^ d;
    }
    // Whether a character of the text matches the delimiter's d.
    static constexpr bool same(char text, char d) { return text == d; }
};

#endif
