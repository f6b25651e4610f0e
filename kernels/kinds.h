// The kinds of delimiter (marks.h): which bytes of a text each character
// of a delimiter matches.  A byte b matches the delimiter's character c
// where b & mask_of(c) == value_of(c), so that the loops compare a vector
// of bytes, or a word of 8, with a character by one and and one compare,
// and the matcher one byte at a time the same way.  Each kind is a type,
// which the loops and the matcher are built over.
#ifndef QUOBRANT_KINDS_H
#define QUOBRANT_KINDS_H

#include "marks.h"

// Exact bytes: a character matches the one byte that it is.
struct exact_bytes {
    static constexpr delimiter_kind kind = delimiter_kind::exact;
    // Whether any mask keeps fewer than all the bits: if not, none is
    // applied.
    static constexpr bool masked = false;
    static constexpr unsigned char mask_of(char) { return 0xFF; }
    static constexpr unsigned char value_of(char c) {
        return static_cast<unsigned char>(c);
    }
};

// Whether the byte b of a text matches the delimiter's character c, as
// the kind K compares them.
template <typename K> constexpr bool same(char b, char c) {
    return (static_cast<unsigned char>(b) & K::mask_of(c)) == K::value_of(c);
}

#endif
