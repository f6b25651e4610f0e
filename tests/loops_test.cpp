// Checks each CPU loop's passes over bytes against a plain reading, over
// buffers of every length up to a few words, with CR, LF and Ctrl-Z at
// every place and on both sides of each word's edges; and each loop's
// marks of a delimiter's starts against a plain model, for delimiters of
// every length from 1 to 32 and longer ones up to 100, over text rich in the
// delimiter's characters, the same characters with their top bit flipped, and
// UTF-8 text.
#include "each_loop.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

namespace {

pass_result plain_count(const std::string &bytes, unsigned char c) {
    pass_result found{0, bytes.size(), false};
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b == 26)
            return {found.count, at, found.has_cr};
        found.count += b == c;
        found.has_cr |= b == 13;
    }
    return found;
}

bool plain_written(const std::string &bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const bool cr_before = at > 0 && bytes[at - 1] == '\r';
        const bool lf_after = at + 1 < bytes.size() && bytes[at + 1] == '\n';
        if ((bytes[at] == '\n' && !cr_before) ||
            (bytes[at] == '\r' && !lf_after))
            return false;
    }
    return true;
}

// Bytes mostly text as written with CR LF ends, or mostly with LF ends,
// with now and then a lone CR or LF and a Ctrl-Z.
std::string random_bytes(std::mt19937 &rng) {
    const bool written = rng() % 2 == 0;
    const std::size_t n = 1 + rng() % 260;
    std::string bytes;
    while (bytes.size() < n) {
        const unsigned pick = static_cast<unsigned>(rng() % 100);
        if (pick < 8)
            bytes += written ? "\r\n" : "\n";
        else if (pick == 8)
            bytes += "\r\n\x1a\r"[rng() % 4];
        else
            bytes += 'a';
    }
    bytes.resize(n);
    return bytes;
}

using LoopTest = EachLoopTest;

// What utf16_ascii takes of n bytes of UTF-16 with `lanes` characters to
// a vector: the characters before the first that is not ASCII or is
// Ctrl-Z, but no more than the whole vectors that fit with a byte to spare.
std::size_t plain_ascii_run(const std::string &bytes, bool big,
                            std::size_t lanes) {
    const std::size_t fit =
        bytes.empty() ? 0 : (bytes.size() - 1) / 2 / lanes * lanes;
    for (std::size_t k = 0; k < fit; ++k) {
        const auto first = static_cast<unsigned char>(bytes[2 * k]),
                   second = static_cast<unsigned char>(bytes[2 * k + 1]);
        const unsigned unit = big ? first << 8 | second : second << 8 | first;
        if (unit >= 0x80 || unit == 26)
            return k;
    }
    return fit;
}

// Runs of ASCII in UTF-16, with characters of every other kind at every
// place of a vector and on both sides of its edges: what the loop takes,
// and the bytes it writes for them.
TEST_P(LoopTest, Utf16AsciiRunsAgreeWithAPlainReading) {
    const text_passes &loop = loops().passes;
    std::mt19937 rng(9);
    const char16_t others[] = {0x0D,   0x0D,   0x1A,   0x80,   0x100, 0xE9,
                               0x0A00, 0xD83D, 0x20AC, 0x7F00, 0x0180};
    for (int round = 0; round < 20000; ++round) {
        const bool big = round % 2 == 1;
        std::string bytes;
        std::u16string units;
        for (auto n = rng() % 300; n > 0; --n)
            units += rng() % 40 == 0 ? others[rng() % std::size(others)]
                                     : static_cast<char16_t>(rng() % 0x80);
        for (char16_t u : units) {
            const char low = static_cast<char>(u & 0xFF),
                       high = static_cast<char>(u >> 8);
            bytes += big ? std::string{high, low} : std::string{low, high};
        }
        if (rng() % 2 == 0)
            bytes += 'x';
        std::string out(bytes.size() + 64, '\0');
        const std::size_t took = loop.utf16_ascii(
            reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
            big, reinterpret_cast<unsigned char *>(out.data()));
        ASSERT_EQ(took, plain_ascii_run(bytes, big, loops().lanes))
            << "round " << round;
        for (std::size_t k = 0; k < took; ++k)
            ASSERT_EQ(out[k], static_cast<char>(units[k])) << "round " << round;
    }
}

TEST_P(LoopTest, PassesOverBytesAgreeWithAPlainReading) {
    const text_passes &loop = loops().passes;
    std::mt19937 rng(1);
    for (int round = 0; round < 40000; ++round) {
        const std::string bytes = random_bytes(rng);
        SCOPED_TRACE("round " + std::to_string(round));
        auto data = reinterpret_cast<const unsigned char *>(bytes.data());
        const pass_result want = plain_count(bytes, '\n');
        const pass_result got = loop.count_byte(data, bytes.size(), '\n');
        ASSERT_EQ(got.count, want.count);
        ASSERT_EQ(got.end, want.end);
        ASSERT_EQ(got.has_cr, want.has_cr);
        const pass_result end = loop.text_end(data, bytes.size());
        ASSERT_EQ(end.end, want.end);
        ASSERT_EQ(end.has_cr, want.has_cr);
        const pass_result written = loop.crlf_end(data, bytes.size());
        ASSERT_EQ(written.end, want.end);
        ASSERT_EQ(written.has_cr, want.has_cr);
        ASSERT_EQ(written.crlf,
                  want.end == bytes.size() && plain_written(bytes));
    }
}

// A Ctrl-Z ends the text before it is counted, also when it is the byte
// counted.
TEST_P(LoopTest, CtrlZIsNotCountedAsTheByteCounted) {
    for (std::size_t n = 1; n < 200; ++n)
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::string bytes(n, '\x1a');
            bytes.replace(0, at, at, 'a');
            auto data = reinterpret_cast<const unsigned char *>(bytes.data());
            const pass_result got = loops().passes.count_byte(data, n, 26);
            EXPECT_EQ(got.count, 0u) << "length " << n << ", Ctrl-Z at " << at;
            EXPECT_EQ(got.end, at) << "length " << n;
        }
}

// What the loops must mark in the blocks of positions from text on, by the
// meaning of their marks: see cpu_loops.h.
std::vector<block_marks> model_marks(const char *text, std::size_t blocks,
                                     const std::string &d,
                                     delimiter_kind kind) {
    const std::size_t L = d.size();
    auto at = [&](std::size_t p, std::ptrdiff_t k) {
        return text[static_cast<std::ptrdiff_t>(p) + k];
    };
    std::vector<block_marks> marks(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        block_marks &m = marks[b];
        m = {};
        for (std::size_t k = 0; k < block_positions; ++k) {
            const std::size_t p = b * block_positions + k;
            auto same = [&](std::ptrdiff_t off, char c) {
                return reference::same(at(p, off), c, kind);
            };
            bool start = true, open = false;
            for (std::size_t j = 0; j < L; ++j)
                start &= same(static_cast<std::ptrdiff_t>(j), d[j]);
            // A longer delimiter is in doubt just after any of its first L-1
            // characters.
            for (std::size_t j = 0; j + 1 < L && L > 8; ++j)
                open |= same(-1, d[j]);
            for (std::size_t n = 1; n < L && L <= 8; ++n)
                open |= same(-static_cast<std::ptrdiff_t>(n), d[0]) &&
                        same(-1, d[n - 1]);
            const std::uint64_t bit = std::uint64_t{1} << (k % word_positions);
            if (start)
                m.starts[k / word_positions] |= bit;
            if (start && open)
                m.doubts[k / word_positions] |= bit;
        }
    }
    return marks;
}

// Whether the n positions from text on pass the check (cpu_loops.h).
bool model_clean(const char *text, std::size_t n, text_check check) {
    for (std::size_t p = 0; p < n && check != text_check::none; ++p) {
        if (text[p] == '\x1a' ||
            (check == text_check::text && text[p] == '\r') ||
            (check == text_check::crlf &&
             (text[p] == '\r') != (text[p + 1] == '\n')))
            return false;
    }
    return true;
}

// The delimiter as the loops take it, with three positions of a long one
// picked at random for its candidates: the loops must find the same starts
// whichever they are given.
marked_delimiter marked(const std::string &d, delimiter_kind kind,
                        unsigned seed) {
    marked_delimiter m{};
    m.text = d;
    for (std::size_t k = 0; k + 1 < d.size(); ++k)
        for (int b = 0; b < 256; ++b)
            m.in_prefix[b] |= reference::same(static_cast<char>(b), d[k], kind);
    for (std::size_t k = 0; k < 3 && d.size() > longest_marked_whole; ++k)
        m.rare[k] = (seed + 7 * k) % d.size();
    return m;
}

// Characters for a delimiter: ASCII, bytes of UTF-8 text, CR and LF.
const std::string delimiter_bytes = "a%-\n\r\xc3\xa9\xd1\x8d\x7f";

// Bytes the checks look for, now and then in the text.
const std::string checked_bytes = "\r\n\x1a";

// Text around a delimiter: its characters, the same with their top bit
// flipped, or the bit a letter's case changes, runs of its first
// character, UTF-8 text, and the delimiter itself now and then, whole or
// but for one byte.
std::string text_for(const std::string &d, std::size_t n, std::mt19937 &rng) {
    const std::string utf8 =
        "caf\xc3\xa9 \xd1\x8d\xd1\x82\xd0\xbe \xe2\x82\xac ";
    std::string text;
    while (text.size() < n) {
        const unsigned pick = static_cast<unsigned>(rng() % 10);
        const char c = d[rng() % d.size()];
        if (pick < 4)
            text += c;
        else if (pick == 4)
            text += static_cast<char>(c ^ '\x80');
        else if (pick == 5) // the other case, of a letter
            text += static_cast<char>(c ^ '\x20');
        else if (pick == 6)
            text += std::string(1 + rng() % 9, d[0]);
        else if (pick == 7)
            text += utf8.substr(rng() % utf8.size(), 3);
        else if (rng() % 64 == 0)
            text += checked_bytes[rng() % checked_bytes.size()];
        else if (pick == 8)
            text += d;
        else // the delimiter but for one byte
            text += std::string(d).replace(rng() % d.size(), 1, 1, '\x01');
    }
    text.resize(n);
    return text;
}

// Names each position of word h of a block where the marks differ.
void report_differences(const char *mark, std::uint64_t got, std::uint64_t want,
                        std::size_t h, const std::string &where) {
    for (std::uint64_t differ = got ^ want; differ; differ &= differ - 1)
        ADD_FAILURE() << mark << " at position "
                      << h * word_positions +
                             static_cast<std::size_t>(std::countr_zero(differ))
                      << ", " << where;
}

void expect_marks(const kind_marks &loop, delimiter_kind kind,
                  const std::string &text, std::size_t before,
                  std::size_t blocks, const std::string &d) {
    const char *from = text.data() + before;
    const std::vector<block_marks> want = model_marks(from, blocks, d, kind);
    for (text_check check :
         {text_check::none, text_check::text, text_check::crlf}) {
        const std::string how = "length " + std::to_string(d.size()) +
                                ", check " +
                                std::to_string(static_cast<int>(check));
        std::vector<block_marks> got(blocks);
        const marks_total total = mark_for(loop, d.size(), check)(
            from, blocks, marked(d, kind, static_cast<unsigned>(text.size())),
            got.data());
        marks_total model{
            true, model_clean(from, blocks * block_positions, check), 0, 0};
        for (std::size_t b = 0; b < blocks; ++b)
            for (std::size_t h = 0; h < words_per_block; ++h) {
                const std::string where = how + ", block " + std::to_string(b);
                report_differences("start", got[b].starts[h], want[b].starts[h],
                                   h, where);
                report_differences("doubt", got[b].doubts[h], want[b].doubts[h],
                                   h, where);
                model.all_sure &= want[b].doubts[h] == 0;
                model.count +=
                    static_cast<std::size_t>(std::popcount(want[b].starts[h]));
                if (want[b].starts[h] != 0)
                    model.last = b * block_positions + h * word_positions +
                                 static_cast<std::size_t>(
                                     std::bit_width(want[b].starts[h]));
            }
        EXPECT_EQ(total.all_sure, model.all_sure) << how;
        EXPECT_EQ(total.clean, model.clean) << how;
        EXPECT_EQ(total.count, model.count) << how;
        EXPECT_EQ(total.last, model.last) << how;
    }
}

TEST_P(LoopTest, MarksAgreeWithAPlainModel) {
    const kind_marks &loop = loops().marks[static_cast<std::size_t>(kind())];
    std::mt19937 rng(2);
    // Every length a short delimiter has, and long ones compared a word of
    // 8 bytes at a time, up to 64 characters, and byte by byte beyond.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length <= 32; ++length)
        lengths.push_back(length);
    for (std::size_t length : {40u, 47u, 56u, 63u, 64u, 65u, 100u})
        lengths.push_back(length);
    for (std::size_t length : lengths) {
        for (int round = 0; round < 60; ++round) {
            std::string d;
            for (std::size_t k = 0; k < length; ++k)
                d += delimiter_bytes[rng() % delimiter_bytes.size()];
            // The first character also the last, now and then.
            if (round % 4 == 0)
                d.back() = d[0];
            const std::size_t blocks = 1 + rng() % 3;
            const std::size_t before = length - 1 + rng() % 3;
            const std::size_t n = before + blocks * block_positions + length;
            SCOPED_TRACE(std::string(loops().name) + ", round " +
                         std::to_string(round));
            expect_marks(loop, kind(), text_for(d, n, rng), before, blocks, d);
            if (round > 0)
                continue;
            // One whole delimiter at each position of a block, in text of
            // its characters with their top bit flipped.
            for (std::size_t p = 0; p < block_positions; ++p) {
                std::string text;
                for (std::size_t k = 0; k < n; ++k)
                    text += static_cast<char>(d[k % length] ^ '\x80');
                text.replace(before + p, length, d);
                SCOPED_TRACE("planted at " + std::to_string(p));
                expect_marks(loop, kind(), text, before, 1, d);
            }
        }
    }
}

INSTANTIATE_UNDER_EACH_LOOP(LoopTest);

} // namespace
