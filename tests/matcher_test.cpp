// The matcher over strings in memory, with no stream: a table of one-line
// cases of the matching rule, and random text against a byte-at-a-time
// reading, under each CPU loop this CPU runs.
#include "cpu_loops.h"
#include "each_loop.h"
#include "matcher.h"
#include "reference.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using MatcherTest = EachLoopTest;

TEST_P(MatcherTest, Cases) {
    const struct {
        std::string text, delimiter;
        long long limit, completed;
        std::size_t end, matched;
    } cases[] = {
        // text, delimiter, limit, completed, end, matched at the end
        {"aab", "ab", 9, 0, 3, 0},        // a breaking a does not start one
        {"abab", "ab", 9, 2, 4, 0},       //
        {"xabyab", "ab", 9, 2, 6, 0},     //
        {"xabyab", "ab", 1, 1, 3, 0},     // stops right after the limit-th
        {"%%%", "%%", 9, 1, 3, 1},        // the third % is left open
        {"%%%%", "%%", 9, 2, 4, 0},       //
        {"x%%%y%%", "%%", 9, 2, 7, 0},    //
        {"one\ntwo\n", "\n", 9, 2, 8, 0}, //
        {"a\n%\nb", "\n%\n", 9, 1, 5, 0}, //
        {"a\n%", "\n%\n", 9, 0, 3, 2},    // a match left open at the end
        {"abc", "", 9, 0, 3, 0},          // an empty delimiter never matches
        {"", "ab", 9, 0, 0, 0},           //
    };
    for (const auto &c : cases) {
        const delimiter searched = delimiter_of(c.delimiter);
        matcher m(searched, text_check::none);
        std::size_t matched;
        const occurrences found = find_occurrences(m, c.text, c.limit, matched);
        EXPECT_EQ(found.completed, c.completed)
            << c.text << " / " << c.delimiter;
        EXPECT_EQ(found.end, c.end) << c.text << " / " << c.delimiter;
        EXPECT_EQ(matched, c.matched) << c.text << " / " << c.delimiter;
    }
}

// Where each of the first `limit` occurrences ends, and how much of the
// delimiter is matched where the matcher stops, read a byte at a time.
occurrences plain_find(const std::string &text, const std::string &d,
                       long long limit, std::size_t &matched,
                       delimiter_kind kind) {
    occurrences found{0, text.size(), true};
    matched = 0;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (reference::step(text[at], d, matched, kind) &&
            ++found.completed == limit)
            return {found.completed, at + 1, true};
    return found;
}

TEST_P(MatcherTest, AgreesWithAByteAtATimeReading) {
    std::mt19937 rng(4);
    for (int round = 0; round < 3000; ++round) {
        std::string d;
        const std::size_t length = 1 + rng() % (round % 3 == 0 ? 20 : 5);
        for (std::size_t k = 0; k < length; ++k)
            d += "ab%\n\xe9"
                 "A"[rng() % 6];
        // Its characters, and the same but for the bit a letter's case
        // changes, and for the top bit.
        std::string other_case = d, flipped = d;
        for (char &c : other_case)
            c = static_cast<char>(c ^ '\x20');
        for (char &c : flipped)
            c = static_cast<char>(c ^ '\x80');
        const std::string alphabet = d + d + other_case + flipped + "x\xe9\n";
        std::string text;
        for (std::size_t n = rng() % 1200; text.size() < n;)
            text += rng() % 20 == 0
                        ? d
                        : std::string(1, alphabet[rng() % alphabet.size()]);
        const long long limit = 1 + static_cast<long long>(rng() % 40);
        const delimiter searched = delimiter_of(d);
        matcher m(searched, text_check::none);
        std::size_t stopped;
        const occurrences found = find_occurrences(m, text, limit, stopped);
        std::size_t matched;
        const occurrences want = plain_find(text, d, limit, matched, kind());
        ASSERT_EQ(found.completed, want.completed) << "round " << round;
        ASSERT_EQ(found.end, want.end) << "round " << round;
        // At the limit, the last occurrence has just completed.
        ASSERT_EQ(stopped, matched) << "round " << round;
    }
}

// Whether the first n bytes of text are text, or text with CR LF line
// ends, as a stream reads them.
bool plain_clean(const std::string &text, std::size_t n, text_check check) {
    return reference::clean_length(text, check == text_check::crlf) >= n;
}

// Over bytes that may hold CR, LF and Ctrl-Z anywhere, as a stream reads
// them before it has looked: a matcher that checks them finds them clean
// wherever the text is, and never finds clean what is not; where it finds
// them clean, it finds what a byte at a time reading finds.
TEST_P(MatcherTest, CheckedTextIsCleanExactlyWhereTheStreamWouldSaySo) {
    std::mt19937 rng(6);
    for (int round = 0; round < 4000; ++round) {
        const bool written = round % 2 == 1;
        const text_check check = written ? text_check::crlf : text_check::text;
        std::string d = round % 3 == 0   ? "-=-=-=-=-=-="
                        : round % 3 == 1 ? "%"
                                         : "%%";
        d = (written ? "\r\n" : "\n") + d + (written ? "\r\n" : "\n");
        std::string text;
        for (std::size_t n = rng() % 3000; text.size() < n;) {
            const unsigned pick = static_cast<unsigned>(rng() % 40);
            text += pick == 0   ? d
                    : pick == 1 ? std::string(written ? "\r\n" : "\n")
                    : pick == 2 && rng() % 8 == 0
                        ? std::string(1, "\r\n\x1a"[rng() % 3])
                        : std::string(1, "ab %-="[rng() % 6]);
        }
        const long long limit =
            rng() % 2 ? 1LL << 40 : 1 + static_cast<long long>(rng() % 10);
        const delimiter searched = delimiter_of(d);
        matcher m(searched, check);
        std::size_t stopped, matched;
        const occurrences found = find_occurrences(m, text, limit, stopped);
        const occurrences want = plain_find(text, d, limit, matched, kind());
        SCOPED_TRACE("round " + std::to_string(round));
        if (plain_clean(text, text.size(), check)) {
            ASSERT_TRUE(found.clean);
        }
        if (!found.clean)
            continue;
        ASSERT_TRUE(plain_clean(text, found.end, check))
            << "found clean up to " << found.end;
        ASSERT_EQ(found.completed, want.completed);
        ASSERT_EQ(found.end, want.end);
        ASSERT_EQ(stopped, matched);
    }
}

// A delimiter of over 8 characters is compared whole, eight bytes at a
// time: a candidate that differs from it in one byte, at any place, is no
// occurrence, and the delimiter itself after it is one.
TEST_P(MatcherTest, LongCandidateDifferingInOneByteIsNone) {
    for (std::size_t length = 9; length <= 40; ++length) {
        std::string d;
        for (std::size_t k = 0; k < length; ++k)
            d += static_cast<char>('A' + k);
        for (std::size_t at = 0; at < length; ++at) {
            std::string candidate = d;
            candidate[at] = '.';
            const std::string text = std::string(200, '.') + candidate +
                                     std::string(100, '.') + d + "..";
            const delimiter searched = delimiter_of(d);
            matcher m(searched, text_check::none);
            std::size_t matched;
            const occurrences found = find_occurrences(m, text, 9, matched);
            EXPECT_EQ(found.completed, 1)
                << "length " << length << ", differing at " << at;
        }
    }
}

// Texts a little longer than a block of positions, whose last positions
// the matcher counts by the marks of a block that ends where they end:
// such a block must start where the loops can look at the characters
// before it.  Each text has a heap block of its own, so that a sanitized
// build sees any read before it.
TEST_P(MatcherTest, TextsJustOverABlock) {
    std::mt19937 rng(5);
    for (std::size_t length = 1; length <= 20; ++length) {
        std::string d;
        for (std::size_t k = 0; k < length; ++k)
            d += "ab%"[rng() % 3];
        for (std::size_t n = block_positions; n < block_positions + 3 * length;
             ++n) {
            std::string text;
            while (text.size() < n)
                text += rng() % 8 == 0 ? d : std::string(1, "ab%."[rng() % 4]);
            text.resize(n);
            const auto own = std::make_unique<char[]>(n);
            std::copy(text.begin(), text.end(), own.get());
            const delimiter searched = delimiter_of(d);
            matcher m(searched, text_check::none);
            std::size_t stopped;
            const occurrences found = find_occurrences(
                m, std::string_view(own.get(), n), 1000, stopped);
            std::size_t matched;
            const occurrences want = plain_find(text, d, 1000, matched, kind());
            ASSERT_EQ(found.completed, want.completed)
                << "delimiter " << d << ", length " << n;
            ASSERT_EQ(stopped, matched)
                << "delimiter " << d << ", length " << n;
        }
    }
}

// Debian's quote files (the fortunes and fortunes-min packages), joined
// in the order of their names up to about a MiB, or "" where none is
// installed.  The test that reads them is labelled quotes, not unit: a
// package build, which need not have them, does not run it.
std::string real_quotes() {
    const std::filesystem::path folder = "/usr/share/games/fortunes";
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && !entry.path().has_extension())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto &file : files) {
        text += file_bytes(file);
        if (text.size() > (1 << 20))
            break;
    }
    return text;
}

// Text as people keep it: real quotes, UTF-8 and all, between % lines, as
// saved on Windows (CR LF), and between lines of a long delimiter; each
// found as a byte at a time reading finds it, to the end and up to an
// occurrence in the middle.
TEST_P(MatcherTest, RealQuotesAgreeWithAByteAtATimeReading) {
    const std::string lf = real_quotes();
    ASSERT_FALSE(lf.empty())
        << "Debian's quote files, from its fortunes and fortunes-min "
           "packages, are missing: tests/install-deps installs them";
    const std::string crlf = reference::with_cr_lf(lf);
    std::string dashes;
    const std::string long_line = "\n-=-=-=-=-=-=-=-=-=\n";
    for (std::size_t at = 0; at < lf.size(); ++at) {
        if (lf.compare(at, 3, "\n%\n") == 0) {
            dashes += long_line;
            at += 2;
        } else {
            dashes += lf[at];
        }
    }
    const struct {
        const std::string &text;
        std::string delimiter;
    } cases[] = {{lf, "\n%\n"},       {lf, "\n"},          {lf, "%"},
                 {lf, "\n\n"},        {crlf, "\r\n%\r\n"}, {crlf, "\r\n"},
                 {dashes, long_line}, {crlf, "\xc3\xa9"}};
    for (const auto &c : cases) {
        const delimiter searched = delimiter_of(c.delimiter);
        matcher m(searched, text_check::none);
        std::size_t stopped, matched;
        const occurrences all =
            plain_find(c.text, c.delimiter, 1LL << 40, matched, kind());
        ASSERT_GT(all.completed, 0) << c.delimiter;
        for (long long limit : {1LL << 40, all.completed / 2 + 1}) {
            const occurrences found =
                find_occurrences(m, c.text, limit, stopped);
            const occurrences want =
                plain_find(c.text, c.delimiter, limit, matched, kind());
            EXPECT_EQ(found.completed, want.completed) << c.delimiter;
            EXPECT_EQ(found.end, want.end) << c.delimiter;
            EXPECT_EQ(stopped, matched) << c.delimiter;
        }
    }
}

INSTANTIATE_UNDER_EACH_LOOP(MatcherTest);

} // namespace
