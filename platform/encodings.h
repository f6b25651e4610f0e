// The encodings of text that the text streams read and the Windows console
// is written in.  A file says its encoding by the byte-order mark it
// starts with, as Windows editors and PowerShell save text: UTF-8 with the
// mark EF BB BF, UTF-16 little-endian (FF FE) or big-endian (FE FF).  A
// file without a mark is read as the bytes it holds, whatever they are:
// nothing is guessed.  UTF-16 is read as the UTF-8 it stands for, so that
// the rules of text (CR, Ctrl-Z, LF) hold on its characters, which UTF-8
// writes as the same bytes as ASCII.
#ifndef QUOBRANT_ENCODINGS_H
#define QUOBRANT_ENCODINGS_H

#include <cstddef>
#include <string>
#include <string_view>

enum class encoding { bytes, utf8, utf16le, utf16be };

// The encoding that a file's first bytes say, and how many bytes its mark
// takes.
struct byte_order_mark {
    encoding kind;
    std::size_t length;
};

// The mark that the first n bytes of a file begin with; none, encoding
// bytes, if they begin with none.  A file of fewer than three bytes has
// been read whole if this is to be trusted.
byte_order_mark mark_of(const unsigned char *bytes, std::size_t n);

// What read_utf16 did: how many bytes it used and wrote, and whether it
// stopped at a U+001A: the bytes used end before it.
struct decoded {
    std::size_t used, written;
    bool at_ctrl_z;
};

// Reads the UTF-16 text of the n bytes at in (little-endian, or big-endian
// where `big`): writes its characters to out as UTF-8, up to the first
// U+001A, which ends a text.  out must have room for 3 bytes for each 2 of in,
// and 64 more.  A surrogate pair is one 4-byte character; a lone surrogate
// becomes U+FFFD, nothing being dropped.  What may still be completed by
// bytes to come, an odd last byte or a last high surrogate, is left unused,
// unless `last` says none come: then it too is U+FFFD.
decoded read_utf16(const unsigned char *in, std::size_t n, bool big, bool last,
                   unsigned char *out);

// Appends the text of bytes in a code page (each a byte of its own, or as
// the code page says) to out as UTF-16 code units.
using code_page_fn = void (*)(std::string_view bytes, std::u16string &out);

// Appends the UTF-8 text of bytes to out as UTF-16 code units, and returns
// how many bytes it used: all but an incomplete last character, which may
// be completed by bytes to come.  A byte that begins no character becomes
// U+FFFD; or, where not_utf8 is given, each stretch of such bytes goes to
// it, as text in a code page, as old text files hold.
std::size_t utf8_to_utf16(std::string_view bytes, std::u16string &out,
                          code_page_fn not_utf8 = nullptr);

#endif
