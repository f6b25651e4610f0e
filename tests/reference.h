// A plain byte-at-a-time model of what quobrnt2 makes of a tag file, to
// check its block-wise passes against.
#ifndef QUOBRANT_REFERENCE_H
#define QUOBRANT_REFERENCE_H

#include "marks.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace reference {

// Character c in UTF-8.
inline std::string utf8(char32_t c) {
    auto byte = [](char32_t b) { return static_cast<char>(b); };
    if (c < 0x80)
        return {byte(c)};
    if (c < 0x800)
        return {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)),
                byte(0x80 | (c & 0x3F))};
    return {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)),
            byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
}

// UTF-16 bytes, whose characters' bytes come high first where `big`, as
// UTF-8: a surrogate pair as one character, a lone surrogate and an odd
// last byte as U+FFFD.
inline std::string utf8_of_utf16(const std::string &bytes, bool big) {
    auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]),
                   second = static_cast<unsigned char>(bytes[at + 1]);
        return big ? char32_t{first} << 8 | second
                   : char32_t{second} << 8 | first;
    };
    std::string text;
    std::size_t at = 0;
    for (; at + 2 <= bytes.size(); at += 2) {
        char32_t c = unit(at);
        if (c >= 0xD800 && c < 0xDC00 && at + 4 <= bytes.size() &&
            unit(at + 2) >= 0xDC00 && unit(at + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        text += utf8(c);
    }
    return at < bytes.size() ? text + utf8(0xFFFD) : text;
}

// Whether a file starts with a byte-order mark.
inline bool marked(const std::string &bytes) {
    return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
           bytes.starts_with("\xFE\xFF");
}

// The characters of a file as UTF-8: after a byte-order mark, which is no
// character, the UTF-8 or the UTF-16 that it says; without one, the bytes.
inline std::string characters_of(const std::string &bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return bytes.substr(3);
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return utf8_of_utf16(bytes.substr(2), bytes[0] == '\xFE');
    return bytes;
}

// The text a file holds when read as text: its characters, with CR
// dropped, and nothing from the first Ctrl-Z on.
inline std::string text_of(const std::string &bytes) {
    std::string text;
    for (char c : characters_of(bytes)) {
        if (c == '\x1a')
            break;
        if (c != '\r')
            text += c;
    }
    return text;
}

// How many of the bytes, from the first, a stream would hand out as they
// stand: those before the first that is a Ctrl-Z or a CR; or, with CR LF
// line ends, before the first Ctrl-Z, CR not right before an LF, or LF not
// right after a CR.
inline std::size_t clean_length(std::string_view bytes, bool crlf) {
    std::size_t n = 0;
    for (; n < bytes.size(); ++n) {
        const char c = bytes[n];
        if (c == '\x1a' || (c == '\r' && !crlf) ||
            (crlf && c == '\r' &&
             (n + 1 == bytes.size() || bytes[n + 1] != '\n')) ||
            (crlf && c == '\n' && (n == 0 || bytes[n - 1] != '\r')))
            break;
    }
    return n;
}

// Text with each LF as CR LF, as Windows writes it.
inline std::string with_cr_lf(const std::string &text) {
    std::string bytes;
    for (char c : text)
        bytes += c == '\n' ? "\r\n" : std::string(1, c);
    return bytes;
}

// The bytes written for text: each LF as the platform's line end, CR LF on
// Windows and LF elsewhere.
inline std::string bytes_of(const std::string &text) {
#ifdef _WIN32
    return with_cr_lf(text);
#else
    return text;
#endif
}

// Whether a character of the text matches the delimiter's d, as a
// delimiter of the kind compares them: exact bytes, the same byte.
inline bool same(char text, char d, delimiter_kind kind) {
    switch (kind) {
    case delimiter_kind::exact:
        break;
    }
    return text == d;
}

// One matcher step at position p; true when c completes an occurrence.  A
// breaking character is not tried as the start of a new one.
inline bool step(char c, const std::string &delimiter, std::size_t &p,
                 delimiter_kind kind = delimiter_kind::exact) {
    if (delimiter.empty())
        return false;
    if (!same(c, delimiter[p], kind)) {
        p = 0;
        return false;
    }
    if (++p < delimiter.size())
        return false;
    p = 0;
    return true;
}

inline long long count(const std::string &text, const std::string &delimiter,
                       delimiter_kind kind = delimiter_kind::exact) {
    long long n = 0;
    std::size_t p = 0;
    for (char c : text)
        n += step(c, delimiter, p, kind);
    return n;
}

// What passing n occurrences finds: how many were passed (fewer once the
// text ends) and where the text after the last of them starts.
struct skipped {
    long long passed;
    std::size_t at;
};

inline skipped skip(const std::string &text, const std::string &delimiter,
                    long long n, delimiter_kind kind = delimiter_kind::exact) {
    std::size_t p = 0, i = 0;
    long long passed = 0;
    while (passed < n && i < text.size())
        passed += step(text[i++], delimiter, p, kind);
    return {passed, i};
}

// The text copied from text[at] up to the next occurrence, which is no
// text: its own characters, those of a partial match too, once it breaks
// or the text ends.
inline std::string copied(const std::string &text, std::size_t at,
                          const std::string &delimiter,
                          delimiter_kind kind = delimiter_kind::exact) {
    std::string copy;
    std::size_t p = 0;
    for (; at < text.size(); ++at) {
        copy += text[at];
        if (step(text[at], delimiter, p, kind))
            return copy.substr(0, copy.size() - delimiter.size());
    }
    return copy;
}

// The text of tagline number no as the program copies it: the skip, the
// leading skip of a character that matches the delimiter's first, then
// the copy.
inline std::string tagline(const std::string &text,
                           const std::string &delimiter, long long no,
                           delimiter_kind kind = delimiter_kind::exact) {
    std::size_t at = skip(text, delimiter, no - 1, kind).at;
    if (!delimiter.empty() && at < text.size() &&
        same(text[at], delimiter[0], kind))
        ++at;
    return copied(text, at, delimiter, kind);
}

} // namespace reference

#endif
