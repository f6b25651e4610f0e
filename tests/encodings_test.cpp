// Byte-order marks, UTF-16 read as UTF-8 text against a plain reading, and
// UTF-8 written as UTF-16.
#include "cpu_loops.h"
#include "each_loop.h"
#include "encodings.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace std::string_literals;

namespace {

// UTF-16 LE bytes of the code units given.
std::string le(std::u16string units) {
    std::string bytes;
    for (char16_t u : units)
        bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return bytes;
}

std::string be(std::u16string units) {
    std::string bytes;
    for (char16_t u : units)
        bytes += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    return bytes;
}

const auto *bytes_of(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Decodes in pieces of `piece` bytes, each taking what the one before left
// unused, as reads of that size would.
std::string decoded_in_pieces(const std::string &bytes, bool big,
                              std::size_t piece) {
    std::string text, held;
    for (std::size_t at = 0; at <= bytes.size(); at += piece) {
        held += bytes.substr(at, piece);
        const bool last = at + piece >= bytes.size();
        std::string out(held.size() / 2 * 3 + 80, '\0');
        const decoded d =
            read_utf16(bytes_of(held), held.size(), big, last,
                       reinterpret_cast<unsigned char *>(out.data()));
        text += out.substr(0, d.written);
        if (d.at_ctrl_z)
            return text + "\x1a";
        held.erase(0, d.used);
        if (last)
            break;
    }
    return text;
}

TEST(EncodingsTest, MarkSaysTheEncoding) {
    const struct {
        std::string bytes;
        encoding kind;
        std::size_t length;
    } cases[] = {
        {"\xEF\xBB\xBFtext", encoding::utf8, 3},
        {"\xFF\xFEt\0"s, encoding::utf16le, 2},
        {"\xFE\xFF\0t"s, encoding::utf16be, 2},
        {"\xEF\xBB", encoding::bytes, 0},
        {"\xEF\xBBx", encoding::bytes, 0},
        {"\xFF", encoding::bytes, 0},
        {"text", encoding::bytes, 0},
        {"", encoding::bytes, 0},
    };
    for (const auto &c : cases) {
        const byte_order_mark mark = mark_of(bytes_of(c.bytes), c.bytes.size());
        EXPECT_EQ(mark.kind, c.kind) << c.bytes;
        EXPECT_EQ(mark.length, c.length) << c.bytes;
    }
}

// The reading of UTF-16 takes runs of ASCII a vector at a time, so each
// test of it runs under each CPU loop that this CPU runs.
using Utf16Test = EachLoopTest;

TEST_P(Utf16Test, ReadsAsUtf8) {
    const struct {
        std::u16string units;
        std::string text;
    } cases[] = {
        {u"First\r\nZweite Zeile f\u00fcr", "First\r\nZweite Zeile f\xc3\xbcr"},
        {u"\u20ac \u00a7", "\xe2\x82\xac \xc2\xa7"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"}, // a pair
        {u"a\xD800"
         "b",
         "a\xef\xbf\xbd"
         "b"}, // lone high
        {u"a\xDC00"
         "b",
         "a\xef\xbf\xbd"
         "b"},                                         // lone low
        {u"\xDC00\xD800", "\xef\xbf\xbd\xef\xbf\xbd"}, // the wrong way
        {u"one\x001atwo", "one\x1a"},                  // Ctrl-Z ends
        {u"\0nul"s, "\0nul"s},                         //
        {u"abcdefghijklmnopq", "abcdefghijklmnopq"},   // ASCII words
        {u"abc\x001a"
         "defghij",
         "abc\x1a"}, // in a word
    };
    for (const auto &c : cases)
        for (bool big : {false, true})
            for (std::size_t piece : {1u, 2u, 3u, 5u, 8u, 64u}) {
                const std::string bytes = big ? be(c.units) : le(c.units);
                EXPECT_EQ(decoded_in_pieces(bytes, big, piece), c.text)
                    << (big ? "BE" : "LE") << ", pieces of " << piece;
            }
}

// An odd last byte and a high surrogate at the end are U+FFFD, nothing
// being dropped, once no bytes are to come; till then they wait.
TEST_P(Utf16Test, IncompleteEndWaitsThenIsReplaced) {
    const std::string odd = le(u"ab") + "x", high = le(u"a\xD83D");
    unsigned char out[128];
    for (const std::string &bytes : {odd, high}) {
        decoded d =
            read_utf16(bytes_of(bytes), bytes.size(), false, false, out);
        EXPECT_EQ(d.used, bytes.size() / 2 * 2 - (bytes == high ? 2 : 0));
        d = read_utf16(bytes_of(bytes), bytes.size(), false, true, out);
        EXPECT_EQ(d.used, bytes.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), d.written)
                      .substr(d.written - 3),
                  "\xef\xbf\xbd");
    }
}

// Random code units, rich in surrogates, ASCII and U+001A, read in pieces
// of every size as a plain reading reads them.
TEST_P(Utf16Test, AgreesWithAPlainReading) {
    std::mt19937 rng(7);
    const char16_t some[] = {u'a',   u'\n',  u'\r',  0x1A,   0xE9,
                             0x20AC, 0xD83D, 0xDE00, 0xDC00, 0};
    for (int round = 0; round < 500; ++round) {
        std::u16string units;
        for (auto n = rng() % (round % 2 == 0 ? 40 : 400); n > 0; --n)
            units += rng() % 3 == 0 ? some[rng() % std::size(some)]
                                    : static_cast<char16_t>('a' + rng() % 26);
        for (bool big : {false, true}) {
            std::string bytes = big ? be(units) : le(units);
            if (rng() % 4 == 0)
                bytes += 'x';
            std::string text;
            for (char c : reference::utf8_of_utf16(bytes, big))
                if (text.find('\x1a') == std::string::npos)
                    text += c;
            const std::size_t piece = 1 + rng() % 12;
            ASSERT_EQ(decoded_in_pieces(bytes, big, piece), text)
                << "round " << round << ", pieces of " << piece;
        }
    }
}

// The UTF-16 code units of character c, by the standard's definition.
std::u16string utf16_of(char32_t c) {
    if (c < 0x10000)
        return {static_cast<char16_t>(c)};
    return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
            static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c < 0xE000; }

// Where two texts first differ, to keep a failure's report short: the
// offset and a few bytes of each from there.
std::string first_difference(const std::string &got,
                             const std::string &expected) {
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    if (at == got.size() && at == expected.size())
        return "";
    auto some = [at](const std::string &s) {
        std::string hex;
        for (std::size_t k = at; k < s.size() && k < at + 6; ++k)
            hex += std::to_string(static_cast<unsigned char>(s[k])) + " ";
        return hex;
    };
    return "at byte " + std::to_string(at) + ": " + some(got) +
           "where the standard has " + some(expected);
}

// Every Unicode scalar value, in order, read from UTF-16 of either order
// as the standard's UTF-8 of it; every lone surrogate as U+FFFD.  U+001A
// ends a text, and stands last.
TEST_P(Utf16Test, EveryCharacterReadsAsItsUtf8) {
    std::u16string units;
    std::string text;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (!is_surrogate(c) && c != 0x1A) {
            units += utf16_of(c);
            text += reference::utf8(c);
        }
    for (char16_t lone = 0xD800; lone < 0xE000; ++lone) {
        units += {lone, u'x'};
        text += "\xef\xbf\xbd"
                "x";
    }
    units += u"\x001A";
    for (bool big : {false, true}) {
        const std::string bytes = big ? be(units) : le(units);
        std::string out(bytes.size() / 2 * 3 + 64, '\0');
        const decoded d =
            read_utf16(bytes_of(bytes), bytes.size(), big, true,
                       reinterpret_cast<unsigned char *>(&out[0]));
        EXPECT_TRUE(d.at_ctrl_z);
        EXPECT_EQ(d.used, bytes.size() - 2);
        out.resize(d.written);
        EXPECT_EQ(first_difference(out, text), "") << (big ? "BE" : "LE");
    }
}

INSTANTIATE_UNDER_EACH_LOOP(Utf16Test);

// Every Unicode scalar value, in order, written from UTF-8 as the
// standard's UTF-16 of it, the bytes split at every place that a write may
// end inside a character.
TEST(EncodingsTest, EveryCharacterWritesAsItsUtf16) {
    std::string bytes;
    std::u16string units;
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (!is_surrogate(c)) {
            bytes += reference::utf8(c);
            units += utf16_of(c);
        }
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
        std::u16string out;
        std::string waiting;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            waiting += bytes.substr(at, piece);
            waiting.erase(0, utf8_to_utf16(waiting, out));
        }
        EXPECT_EQ(waiting, "") << "pieces of " << piece;
        ASSERT_EQ(out.size(), units.size()) << "pieces of " << piece;
        const auto differ =
            std::mismatch(out.begin(), out.end(), units.begin());
        EXPECT_TRUE(differ.first == out.end())
            << "pieces of " << piece << ": unit " << differ.first - out.begin()
            << " is " << int{*differ.first} << " where the standard has "
            << int{*differ.second};
    }
}

TEST(EncodingsTest, Utf8WritesAsUtf16) {
    const struct {
        std::string bytes;
        std::u16string units;
        std::size_t used;
    } cases[] = {
        {"Zitate f\xc3\xbcr K\xc3\xb6ln", u"Zitate f\u00fcr K\u00f6ln", 17},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", u"\u20ac\U0001F600", 7},
        {"ab\xc3", u"ab", 2},             // completed by bytes to come
        {"ab\xf0\x9f\x98", u"ab", 2},     //
        {"\x80z", u"\xFFFDz", 2},         // begins no character
        {"\xc3z", u"\xFFFDz", 2},         // broken
        {"\xc0\xaf", u"\xFFFD\xFFFD", 2}, // overlong
        {"\xed\xa0\x80", u"\xFFFD\xFFFD\xFFFD", 3},           // a surrogate
        {"\xf4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", 4}, // past U+10FFFF
    };
    for (const auto &c : cases) {
        std::u16string units;
        EXPECT_EQ(utf8_to_utf16(c.bytes, units), c.used) << c.bytes;
        EXPECT_EQ(units, c.units) << c.bytes;
    }
}

// A plain reading of UTF-8 by the standard's definition, one byte sequence
// at a time: a lead byte's high bits say how many bytes a character takes,
// each after it is 10xxxxxx, and the value they make must need that many
// (no overlong form), be no surrogate and be at most U+10FFFF.  What a
// sequence at `at` is: a character of `length` bytes; a byte that is no
// UTF-8 (length 0); or the start of a character that bytes to come may
// complete, at the end.
struct utf8_step {
    char32_t c = 0;
    std::size_t length = 0;
    bool waits = false;
};

bool is_scalar_of_length(char32_t c, std::size_t length) {
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    return c >= least[length] && !is_surrogate(c) && c <= 0x10FFFF;
}

utf8_step plain_utf8_step(const std::string &s, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(s[at + k]);
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, false};
    const std::size_t length = lead >= 0xF8   ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
    if (length == 0)
        return {};
    // The value of the bytes there are, and of the least and the most
    // that those to come could make of them.
    char32_t c = lead & (0x7Fu >> length), least = c, most = c;
    for (std::size_t k = 1; k < length; ++k) {
        const bool there = at + k < s.size();
        if (there && (byte(k) & 0xC0) != 0x80)
            return {};
        c = c << 6 | (there ? byte(k) & 0x3Fu : 0);
        least = least << 6 | (there ? byte(k) & 0x3Fu : 0x00);
        most = most << 6 | (there ? byte(k) & 0x3Fu : 0x3F);
    }
    if (at + length > s.size())
        return {0, 0,
                is_scalar_of_length(least, length) ||
                    is_scalar_of_length(most, length)};
    if (!is_scalar_of_length(c, length))
        return {};
    return {c, length, false};
}

// The UTF-16 of the bytes by the plain reading, a byte that is no UTF-8
// given to not_utf8 or taken for U+FFFD, and how many bytes it used.
std::pair<std::u16string, std::size_t> plain_utf16(const std::string &s,
                                                   code_page_fn not_utf8) {
    std::u16string units;
    std::size_t at = 0;
    while (at < s.size()) {
        const utf8_step step = plain_utf8_step(s, at);
        if (step.waits)
            break;
        if (step.length == 0) {
            if (not_utf8)
                not_utf8(s.substr(at, 1), units);
            else
                units += u'\xFFFD';
            ++at;
        } else {
            units += utf16_of(step.c);
            at += step.length;
        }
    }
    return {units, at};
}

// Each byte of a code page here is U+0100 above itself.
const code_page_fn each_byte_shifted = [](std::string_view bytes,
                                          std::u16string &out) {
    for (char c : bytes)
        out += static_cast<char16_t>(0x100 + static_cast<unsigned char>(c));
};

std::string hex_of(const std::string &bytes) {
    std::string hex;
    const unsigned char *b = bytes_of(bytes);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        for (int nibble : {b[k] >> 4, b[k] & 15})
            hex += "0123456789ABCDEF"[nibble];
        hex += ' ';
    }
    return hex;
}

// Every sequence that a byte of 80 to FF begins, with every byte after it
// and two more that stand on each side of the continuing bytes' range,
// then an ASCII byte or the end: every overlong form, every surrogate, all
// past U+10FFFF, each lead byte's bounds (E0 A0..BF, ED 80..9F, F0 90..BF,
// F4 80..8F), the lead bytes that begin nothing (C0, C1, F5..FF) and every
// character cut short, written as the plain reading has them, with a code
// page for what is no UTF-8 and without.  E0 81 82 is no B.
TEST(EncodingsTest, EveryFormWritesAsAPlainReadingHasIt) {
    const unsigned char edges[] = {0x7F, 0x80, 0xBF, 0xC0};
    int wrong = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
        for (unsigned second = 0; second <= 0xFF; ++second)
            for (unsigned char third : edges)
                for (unsigned char fourth : edges)
                    for (const char *after : {"z", ""}) {
                        const std::string bytes =
                            std::string{static_cast<char>(lead),
                                        static_cast<char>(second),
                                        static_cast<char>(third),
                                        static_cast<char>(fourth)} +
                            after;
                        for (std::size_t length :
                             {std::size_t{2}, std::size_t{3}, bytes.size()})
                            for (code_page_fn page :
                                 {code_page_fn{}, each_byte_shifted}) {
                                const std::string some =
                                    bytes.substr(0, length);
                                std::u16string units;
                                const std::size_t used =
                                    utf8_to_utf16(some, units, page);
                                const auto plain = plain_utf16(some, page);
                                if ((units != plain.first ||
                                     used != plain.second) &&
                                    ++wrong <= 10)
                                    ADD_FAILURE()
                                        << hex_of(some)
                                        << (page ? "with" : "without")
                                        << " a code page: used " << used
                                        << " bytes where the plain reading "
                                           "uses "
                                        << plain.second
                                        << (units == plain.first
                                                ? ""
                                                : ", and other units");
                            }
                    }
    EXPECT_EQ(wrong, 0);
    std::u16string units;
    EXPECT_EQ(utf8_to_utf16("\xE0\x81\x82", units), 3u);
    EXPECT_EQ(units, u"\xFFFD\xFFFD\xFFFD");
}

// Text from an old code page, such as a quote collection from DOS or early
// Windows, is handed on where it is no UTF-8, a stretch at a time, in
// order with the UTF-8 around it; a byte that could begin a character
// waits for the bytes to come.  Here each byte of the code page is
// U+0100 above itself.
TEST(EncodingsTest, BytesThatAreNoUtf8GoToTheCodePage) {
    const code_page_fn shifted = [](std::string_view bytes,
                                    std::u16string &out) {
        for (char c : bytes)
            out += static_cast<char16_t>(0x100 + static_cast<unsigned char>(c));
    };
    const struct {
        std::string bytes;
        std::u16string units;
        std::size_t used;
    } cases[] = {
        {"Gr\xfc\xdf"
         "e aus K\xf6ln",
         u"Gr\u01fc\u01df"
         "e aus K\u01f6ln",
         14},
        {"\xe4 \xc3\xa4 \x84", u"\u01e4 \u00e4 \u0184", 6},
        {"\xc0\xaf\xed\xa0\x80", u"\u01c0\u01af\u01ed\u01a0\u0180", 5},
        {"ok\xc3", u"ok", 2},
        {"\xff\xf0\x9f\x98", u"\u01ff", 1},
    };
    for (const auto &c : cases) {
        std::u16string units;
        EXPECT_EQ(utf8_to_utf16(c.bytes, units, shifted), c.used) << c.bytes;
        EXPECT_EQ(units, c.units) << c.bytes;
    }
}

} // namespace
