// A plain byte-at-a-time model of what quobrnt2 makes of a tag file, to
// check its block-wise passes against.
#ifndef QUOBRANT_REFERENCE_H
#define QUOBRANT_REFERENCE_H

#include <cstddef>
#include <string>

namespace reference {

// The text a file holds when read as text: CR bytes dropped, and nothing
// from the first Ctrl-Z on.
inline std::string text_of(const std::string &bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\x1a')
            break;
        if (c != '\r')
            text += c;
    }
    return text;
}

// The bytes written for text: each LF as the platform's line end, CR LF on
// Windows and LF elsewhere.
inline std::string bytes_of(const std::string &text) {
#ifdef _WIN32
    std::string bytes;
    for (char c : text)
        bytes += c == '\n' ? "\r\n" : std::string(1, c);
    return bytes;
#else
    return text;
#endif
}

// One matcher step at position p; true when c completes an occurrence.  A
// breaking character is not tried as the start of a new one.
inline bool step(char c, const std::string &delimiter, std::size_t &p) {
    if (delimiter.empty())
        return false;
    if (c != delimiter[p]) {
        p = 0;
        return false;
    }
    if (++p < delimiter.size())
        return false;
    p = 0;
    return true;
}

inline long long count(const std::string &text, const std::string &delimiter) {
    long long n = 0;
    std::size_t p = 0;
    for (char c : text)
        n += step(c, delimiter, p);
    return n;
}

// What passing n occurrences finds: how many were passed (fewer once the
// text ends) and where the text after the last of them starts.
struct skipped {
    long long passed;
    std::size_t at;
};

inline skipped skip(const std::string &text, const std::string &delimiter,
                    long long n) {
    std::size_t p = 0, i = 0;
    long long passed = 0;
    while (passed < n && i < text.size())
        passed += step(text[i++], delimiter, p);
    return {passed, i};
}

// The text copied from text[at] up to the next occurrence: the characters a
// partial match held back are copied once the match breaks or the text
// ends.
inline std::string copied(const std::string &text, std::size_t at,
                          const std::string &delimiter) {
    std::string copy;
    std::size_t p = 0;
    for (; at < text.size(); ++at) {
        std::size_t held = p;
        if (step(text[at], delimiter, p))
            return copy;
        if (p == 0)
            copy += delimiter.substr(0, held) + text[at];
    }
    return copy + delimiter.substr(0, p);
}

// The text of tagline number no as the program copies it: the skip, the
// leading skip of the delimiter's first character, then the copy.
inline std::string tagline(const std::string &text,
                           const std::string &delimiter, long long no) {
    std::size_t at = skip(text, delimiter, no - 1).at;
    if (!delimiter.empty() && at < text.size() && text[at] == delimiter[0])
        ++at;
    return copied(text, at, delimiter);
}

} // namespace reference

#endif
