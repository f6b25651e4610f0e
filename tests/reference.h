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

// The bytes written for text: each LF as CR LF.
inline std::string bytes_of(const std::string &text) {
    std::string bytes;
    for (char c : text)
        bytes += c == '\n' ? "\r\n" : std::string(1, c);
    return bytes;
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

// The text copied for tagline number no: the skip pass, the leading skip,
// then the copy pass, which writes the characters a partial match held back
// once the match breaks or the text ends.
inline std::string tagline(const std::string &text,
                           const std::string &delimiter, long long no) {
    std::size_t i = 0;
    auto next = [&]() -> int {
        return i < text.size() ? static_cast<unsigned char>(text[i++]) : -1;
    };
    std::size_t p = 0;
    int c = next();
    for (long long passed = 0; passed < no - 1 && c != -1; c = next())
        passed += step(static_cast<char>(c), delimiter, p);
    if (!delimiter.empty() && c == static_cast<unsigned char>(delimiter[0]))
        c = next();
    std::string copied;
    for (p = 0;; c = next()) {
        std::size_t held = p;
        if (c == -1) {
            copied += delimiter.substr(0, held);
            return copied;
        }
        if (step(static_cast<char>(c), delimiter, p))
            return copied;
        if (p == 0)
            copied += delimiter.substr(0, held) + static_cast<char>(c);
    }
}

} // namespace reference

#endif
