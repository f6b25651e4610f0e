// Byte-order marks, UTF-16 read as UTF-8, and UTF-8 as UTF-16.
#include "encodings.h"

#include "passes.h"

#include <cstdint>

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u < 0xE000; }

// Writes character c as UTF-8 and returns where it ends.
unsigned char *put_utf8(char32_t c, unsigned char *out) {
    auto byte = [](char32_t bits) { return static_cast<unsigned char>(bits); };
    if (c < 0x80) {
        *out++ = byte(c);
    } else if (c < 0x800) {
        *out++ = byte(0xC0 | c >> 6);
        *out++ = byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = byte(0xE0 | c >> 12);
        *out++ = byte(0x80 | (c >> 6 & 0x3F));
        *out++ = byte(0x80 | (c & 0x3F));
    } else {
        *out++ = byte(0xF0 | c >> 18);
        *out++ = byte(0x80 | (c >> 12 & 0x3F));
        *out++ = byte(0x80 | (c >> 6 & 0x3F));
        *out++ = byte(0x80 | (c & 0x3F));
    }
    return out;
}

char32_t unit_at(const unsigned char *p, bool big) {
    return big ? char32_t{p[0]} << 8 | p[1] : char32_t{p[1]} << 8 | p[0];
}

// What a byte that begins a UTF-8 character says: how many bytes the
// character takes, and the range of the byte after it, which rules out
// overlong forms, surrogates and characters past U+10FFFF; a length of 0
// for a byte that begins none.
struct utf8_lead {
    std::size_t length;
    unsigned char low, high;
};

utf8_lead lead_of(unsigned char lead) {
    if (lead < 0x80)
        return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// How many bytes from s on, at most n, continue the character that lead
// begins; fewer than it needs where one does not.
std::size_t continuing(const unsigned char *s, std::size_t n, utf8_lead lead) {
    std::size_t k = 1;
    for (; k < lead.length && k < n; ++k) {
        const unsigned char low = k == 1 ? lead.low : 0x80,
                            high = k == 1 ? lead.high : 0xBF;
        if (s[k] < low || s[k] > high)
            break;
    }
    return k;
}

void put_utf16(char32_t c, std::u16string &out) {
    if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

} // namespace

byte_order_mark mark_of(const unsigned char *b, std::size_t n) {
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return {encoding::utf8, 3};
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return {encoding::utf16le, 2};
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return {encoding::utf16be, 2};
    return {encoding::bytes, 0};
}

decoded read_utf16(const unsigned char *in, std::size_t n, bool big, bool last,
                   unsigned char *out) {
    const utf16_ascii_fn ascii_run = passes_in_use().utf16_ascii;
    unsigned char *const start = out;
    auto result = [&](std::size_t used, bool at_ctrl_z) {
        return decoded{used, static_cast<std::size_t>(out - start), at_ctrl_z};
    };
    std::size_t i = 0;
    while (i + 2 <= n) {
        // Runs of ASCII a vector at a time; then one character at a time,
        // at least one, and on while they are not ASCII.
        const std::size_t run = ascii_run(in + i, n - i, big, out);
        i += 2 * run;
        out += run;
        for (bool first = true; i + 2 <= n; first = false) {
            char32_t u = unit_at(in + i, big);
            if (!first && u < 0x80 && u != 0x1A)
                break;
            if (u == 0x1A)
                return result(i, true);
            std::size_t used = 2;
            if (is_high_surrogate(u)) {
                if (i + 4 > n && !last)
                    return result(i, false);
                const char32_t v = i + 4 <= n ? unit_at(in + i + 2, big) : 0;
                if (is_low_surrogate(v)) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                    used = 4;
                } else {
                    u = replacement;
                }
            } else if (is_low_surrogate(u)) {
                u = replacement;
            }
            out = put_utf8(u, out);
            i += used;
        }
    }
    if (last && i < n) {
        out = put_utf8(replacement, out);
        i = n;
    }
    return result(i, false);
}

std::size_t utf8_to_utf16(std::string_view bytes, std::u16string &out,
                          code_page_fn not_utf8) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0, stray = 0; // the stretch of bytes that are no UTF-8
    auto hand_on_stray = [&] {
        if (stray < i)
            not_utf8(bytes.substr(stray, i - stray), out);
    };
    while (i < n) {
        const utf8_lead lead = lead_of(s[i]);
        const std::size_t whole = continuing(s + i, n - i, lead);
        if (whole < lead.length && i + whole == n)
            break; // to be completed by bytes to come
        if (whole < lead.length || lead.length == 0) {
            if (!not_utf8)
                put_utf16(replacement, out);
            ++i;
            continue;
        }
        if (not_utf8) {
            hand_on_stray();
            stray = i + lead.length;
        }
        char32_t c = lead.length == 1 ? s[i] : s[i] & (0x7Fu >> lead.length);
        for (std::size_t k = 1; k < lead.length; ++k)
            c = c << 6 | (s[i + k] & 0x3Fu);
        put_utf16(c, out);
        i += lead.length;
    }
    if (not_utf8)
        hand_on_stray();
    return i;
}
