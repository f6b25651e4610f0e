// The passes over a buffer's bytes that the text streams (textio.h) make,
// as the CPU loops (cpu_loops.h) make them for each instruction set, and
// the passes of the loops in use.  Every pass stops at the first Ctrl-Z,
// which ends a text.
#ifndef QUOBRANT_PASSES_H
#define QUOBRANT_PASSES_H

#include <cstddef>

// What a pass over a buffer's bytes found: how many are the byte counted
// before the first Ctrl-Z, where that Ctrl-Z stands (or the length, if
// none does), whether a CR stands before it, and, of the pass that tells
// it, whether the bytes are text with CR LF line ends.
struct pass_result {
    std::size_t count;
    std::size_t end;
    bool has_cr;
    bool crlf = false;
};

// One pass over n bytes: counts the byte c, finds the first Ctrl-Z and
// tells whether a CR comes before it.
using count_byte_fn = pass_result (*)(const unsigned char *bytes, std::size_t n,
                                      unsigned char c);

// The same pass, counting nothing.
using text_end_fn = pass_result (*)(const unsigned char *bytes, std::size_t n);

// The same pass over n bytes, at least one, telling whether they are text
// with CR LF line ends: each CR right before an LF, and each LF right
// after a CR, with no Ctrl-Z.
using crlf_end_fn = pass_result (*)(const unsigned char *bytes, std::size_t n);

// From the n bytes of UTF-16 text at in, little-endian or, where big,
// big-endian, writes the characters up to the first that is not ASCII or
// is Ctrl-Z to out as one byte each, a vector of them at a time while a
// whole vector and one byte more are left; and returns how many it wrote.
// out must have room for a vector more than that.
using utf16_ascii_fn = std::size_t (*)(const unsigned char *in, std::size_t n,
                                       bool big, unsigned char *out);

struct text_passes {
    count_byte_fn count_byte;
    text_end_fn text_end;
    crlf_end_fn crlf_end;
    utf16_ascii_fn utf16_ascii;
};

// The passes of the CPU loops in use.
const text_passes &passes_in_use();

#endif
