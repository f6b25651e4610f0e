// Checks the delimiter scan against a plain byte-at-a-time reading, over
// random tag files rich in delimiter bytes, CR and Ctrl-Z, with buffers
// small enough that matches straddle their edges: a count that notes its
// places, then for each tagline wanted a skip, both resumed from a place
// the count noted and from the start, and a copy of the tagline.
#include "each_loop.h"
#include "reference.h"
#include "scan_passes.h"
#include "temp_folder.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string escaped(const std::string &bytes) {
    std::string shown;
    for (char c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x",
                      static_cast<unsigned char>(c));
        shown += c >= ' ' && c < 127 && c != '\\' ? std::string(1, c) : hex;
    }
    return shown;
}

class ScanTest : public EachLoopTestOf<TempFolderTest> {
  protected:
    void TearDown() override {
        set_text_buffer_size(0);
        EachLoopTestOf<TempFolderTest>::TearDown();
    }

    std::string path(const char *name) { return (dir / name).string(); }

    long long count(const std::string &delimiter) {
        count_found = count_pass(path("tag"), delimiter_of(delimiter));
        return count_found.occurrences;
    }

    tagline_found tagline(long long no, const std::string &delimiter,
                          bool resumed) {
        return tagline_passes(path("tag"), delimiter_of(delimiter), no,
                              count_found, resumed);
    }

    // Counts the occurrences, then draws taglines from the unchanged file,
    // each reached by a skip, resumed and from the start, then copied: every
    // one where there are few, else the first and last few and some
    // between, and the text after the last occurrence.  Each must be whole,
    // and as a plain reading finds it.  Two past the last finds the text
    // ended early, as when the file shrinks between the passes.
    void check_passes(const std::string &text, const std::string &delimiter,
                      long long counted, std::mt19937 &rng) {
        ASSERT_EQ(count(delimiter), counted);
        std::vector<long long> draws;
        const long long last = counted + 1;
        for (long long no = 1; no <= last; ++no)
            if (last <= 40 || no <= 5 || no > last - 5)
                draws.push_back(no);
        for (int k = 0; last > 40 && k < 10; ++k)
            draws.push_back(
                std::uniform_int_distribution<long long>(6, last - 5)(rng));
        for (long long no : draws)
            for (bool resumed : {true, false}) {
                SCOPED_TRACE("tagline " + std::to_string(no) +
                             (resumed ? ", resumed" : ""));
                tagline_found f = tagline(no, delimiter, resumed);
                EXPECT_TRUE(f.skipped);
                EXPECT_TRUE(f.whole);
                EXPECT_EQ(f.tagline,
                          reference::tagline(text, delimiter, no, kind()));
            }
        EXPECT_FALSE(tagline(counted + 2, delimiter, true).skipped);
        EXPECT_FALSE(tagline(counted + 2, delimiter, false).skipped);
    }

    tag_count count_found;
};

// Random bytes drawn mostly from the delimiter, its characters but for the
// bit a letter's case changes and for the top bit, and LF and CR, with a
// rare Ctrl-Z.
std::string random_bytes(std::mt19937 &rng, const std::string &delimiter,
                         std::size_t length) {
    std::string alphabet = delimiter + delimiter + "x\r\n";
    for (char c : delimiter)
        alphabet +=
            {static_cast<char>(c ^ '\x20'), static_cast<char>(c ^ '\x80')};
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += rng() % 200 == 0 ? '\x1a' : alphabet[rng() % alphabet.size()];
    return bytes;
}

// Long text with the delimiter now and then, and rarer pieces of it: its
// beginnings; its first character shortly before it, which could leave a
// match open there; and the delimiter again from its second character on,
// which overlaps the one before when it ends as it begins.  CR is rarer still,
// and there is at most one Ctrl-Z, so that the text runs on in long stretches.
std::string sparse_bytes(std::mt19937 &rng, const std::string &delimiter,
                         std::size_t length) {
    std::string bytes;
    while (bytes.size() < length) {
        auto r = rng() % 3000;
        if (r < 100)
            bytes += delimiter;
        else if (r < 110)
            bytes += delimiter.substr(0, rng() % (delimiter.size() + 1));
        else if (r < 113)
            bytes += delimiter.substr(0, 1) + "x" + delimiter;
        else if (r < 116 && !delimiter.empty())
            bytes += delimiter + delimiter.substr(1);
        else if (r < 117)
            bytes += '\r';
        else
            bytes += "xyz \n"[rng() % 5];
    }
    if (!bytes.empty() && rng() % 4 == 0)
        bytes[rng() % bytes.size()] = '\x1a';
    return bytes;
}

// The bytes with each LF written as CR LF, as a Windows editor saves text,
// but for a rare LF left bare; the CR bytes already there stay.
std::string with_cr_lf_ends(std::mt19937 &rng, const std::string &bytes) {
    std::string written;
    for (char c : bytes) {
        if (c == '\n' && rng() % 200 != 0)
            written += '\r';
        written += c;
    }
    return written;
}

TEST_P(ScanTest, PassesAgreeWithByteAtATimeReading) {
    const std::string delimiter_bytes = "ab\n%\x80";
    const std::size_t buffer_sizes[] = {1, 2, 3, 4, 5, 8, 13, 64, 0};
    for (unsigned seed = 0; seed < 800; ++seed) {
        std::mt19937 rng(seed);
        // One case in four is long and sparse, with a longer delimiter,
        // read in large buffers: text that is mostly read in bulk.
        const bool sparse = seed % 4 == 3;
        std::string delimiter;
        for (auto n = rng() % (sparse ? 12 : 5); n > 0; --n)
            delimiter += rng() % 25 == 0 ? "\r\x1a"[rng() % 2]
                                         : delimiter_bytes[rng() % 5];
        std::string tag;
        if (sparse)
            tag = sparse_bytes(rng, delimiter, rng() % 20000);
        else
            tag = random_bytes(rng, delimiter,
                               rng() % 5 == 0 ? rng() % 5000 : rng() % 100);
        std::size_t buffer = sparse
                                 ? std::size_t{1500} * (seed % 3)
                                 : buffer_sizes[seed % std::size(buffer_sizes)];
        // Half the sparse cases have CR LF ends, counted without dropping
        // the CR bytes wherever a buffer holds only CR LF pairs.  Buffers
        // of all sizes put the odd bare LF or lone CR, and the two bytes of
        // a line end, on every side of their edges.
        if (seed % 8 == 7) {
            tag = with_cr_lf_ends(rng, tag);
            const std::size_t written_buffers[] = {5, 13, 64, 200, 1500, 0};
            buffer = written_buffers[seed / 8 % std::size(written_buffers)];
        }
        put_file(dir / "tag", tag);
        set_text_buffer_size(buffer);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", buffer " +
                     std::to_string(buffer) + ", delimiter \"" +
                     escaped(delimiter) + "\", tag file \"" + escaped(tag) +
                     "\"");

        std::string text = reference::text_of(tag);
        long long counted = reference::count(text, delimiter, kind());
        check_passes(text, delimiter, counted, rng);
        if (HasFailure())
            return;
    }
}

// Text saved in UTF-16, little- and big-endian, with its byte-order mark,
// is scanned as its UTF-8, never as its bytes, though U+0A0D's are CR LF: a
// delimiter of ASCII or of other characters given as UTF-8, over buffers whose
// edges split characters and surrogate pairs, the skip resuming from places the
// count noted between them.
TEST_P(ScanTest, Utf16FilesScanAsTheirText) {
    const std::u16string pieces[] = {u"\n",         u"\r\n",   u"%",  u"\u00a7",
                                     u"\U0001F600", u"\u20ac", u"ab", u"\n%\n",
                                     u"z",          u"\u0a0d"};
    const std::string delimiters[] = {"\n", "\n%\n", "\xc2\xa7", "%%",
                                      "\xf0\x9f\x98\x80"};
    const std::size_t buffer_sizes[] = {1, 3, 7, 64, 1501, 0};
    for (unsigned seed = 0; seed < 120; ++seed) {
        std::mt19937 rng(seed);
        std::u16string units;
        for (auto n = rng() % (seed % 4 == 3 ? 6000 : 300); n > 0; --n)
            units += pieces[rng() % std::size(pieces)];
        if (rng() % 8 == 0)
            units[rng() % (units.size() + 1)] = 0x1A;
        const bool big = seed % 2 == 1;
        std::string tag = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t u : units) {
            const char low = static_cast<char>(u & 0xFF),
                       high = static_cast<char>(u >> 8);
            tag += big ? std::string{high, low} : std::string{low, high};
        }
        const std::string &delimiter = delimiters[seed % std::size(delimiters)];
        const std::size_t buffer =
            buffer_sizes[seed / 2 % std::size(buffer_sizes)];
        put_file(dir / "tag", tag);
        set_text_buffer_size(buffer);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", buffer " +
                     std::to_string(buffer) + ", delimiter \"" +
                     escaped(delimiter) + "\"");
        const std::string text = reference::text_of(tag);
        check_passes(text, delimiter, reference::count(text, delimiter, kind()),
                     rng);
        if (HasFailure())
            return;
    }
}

// Stretches of text that begin at every place near occurrences and partial
// matches.  A piece of delimiter characters is put from L before to L
// after the start of the second buffer, whose stretch holds a whole block
// of positions, so that the block count starts right after what it takes
// from the stretch's first characters.  The pieces are the first k
// characters of the delimiter, which leave a match open, before one
// occurrence and before two, for every k, and a few drawn at random from
// its characters.
TEST_P(ScanTest, StretchesBeginAtEveryPlaceNearAnOccurrence) {
    const std::string delimiters[] = {
        "%%",    "aba",   "aaaa",   "abca",     "abab",
        "\n%\n", "abcab", "aabaab", "abcdefga", "abcabcabcab"};
    const std::size_t buffer = 160;
    std::mt19937 rng(1);
    for (const std::string &delimiter : delimiters) {
        const std::size_t length = delimiter.size();
        std::vector<std::string> pieces;
        for (std::size_t k = 0; k < length; ++k) {
            pieces.push_back(delimiter.substr(0, k) + delimiter);
            pieces.push_back(delimiter.substr(0, k) + delimiter + delimiter);
        }
        for (int n = 0; n < 2; ++n) {
            std::string piece;
            for (std::size_t k = 0; k < 3 * length; ++k)
                piece += (delimiter + ".")[rng() % (length + 1)];
            pieces.push_back(piece);
        }
        for (const std::string &piece : pieces)
            for (std::size_t offset = 0; offset <= 2 * length; ++offset) {
                const std::string tag =
                    std::string(buffer + offset - length, '.') + piece +
                    std::string(2 * buffer, '.');
                put_file(dir / "tag", tag);
                set_text_buffer_size(buffer);
                SCOPED_TRACE("delimiter \"" + escaped(delimiter) +
                             "\", tag file \"" + escaped(tag) + "\"");
                const long long counted =
                    reference::count(tag, delimiter, kind());
                check_passes(tag, delimiter, counted, rng);
                if (HasFailure())
                    return;
            }
    }
}

// Runs of the delimiter's characters longer than any count kept in a byte,
// a block or a buffer: blank lines, with LF and with CR LF ends, and runs of
// % or a.
TEST_P(ScanTest, LongRunsOfTheDelimiterCountEveryOccurrence) {
    const struct {
        std::string delimiter, unit;
    } runs[] = {
        {"\n", "\n"}, {"\n", "\r\n"}, {"%", "%"}, {"%%", "%"}, {"aaa", "a"}};
    const std::size_t sizes[] = {255,   256,    257,    65535, 65536,
                                 65537, 131072, 131073, 300000};
    std::mt19937 rng(1);
    for (const auto &run : runs)
        for (std::size_t n : sizes) {
            std::string tag;
            for (std::size_t k = 0; k < n; ++k)
                tag += run.unit;
            put_file(dir / "tag", tag);
            SCOPED_TRACE(std::to_string(n) + " of \"" + escaped(run.unit) +
                         "\", delimiter \"" + escaped(run.delimiter) + "\"");
            const std::string text = reference::text_of(tag);
            const long long counted =
                reference::count(text, run.delimiter, kind());
            check_passes(text, run.delimiter, counted, rng);
            if (HasFailure())
                return;
        }
}

// A delimiter of over 8 characters that ends as it begins, twice, the
// second beginning with the last character of the first: the matcher takes
// that character as the end of the first, so only the first counts.  The
// pair stands at every place across the edge of one of the blocks the
// scan counts at a time, and the delimiter has a character for each of the
// eight bytes of every word it is compared in.
TEST_P(ScanTest, LongDelimiterThatEndsAsItBeginsOverlapsItself) {
    std::mt19937 rng(3);
    for (std::size_t length : {9u, 16u, 17u, 24u, 25u, 32u}) {
        std::string delimiter = "x";
        for (std::size_t k = 1; k + 1 < length; ++k)
            delimiter += static_cast<char>('a' + k % 26);
        delimiter += 'x';
        for (std::size_t at = 100; at < 300; ++at) {
            const std::string text =
                std::string(at, '.') + delimiter + delimiter.substr(1) + "\n";
            put_file(dir / "tag", text);
            SCOPED_TRACE("length " + std::to_string(length) + " at " +
                         std::to_string(at));
            check_passes(text, delimiter, 1, rng);
            if (HasFailure())
                return;
        }
    }
}

// A skip resumes from the places a count noted only in the same file with
// the same size and time.  Here the first line end becomes an x after the
// count, which shifts every later tagline by one: a resumed skip still
// finds the tagline where the count saw it, one from the start finds the
// file as it is now.
TEST_P(ScanTest, SkipResumesOnlyWhileTheFileIsUnchanged) {
    std::string tag;
    for (int i = 0; i < 2000; ++i)
        tag += "line " + std::to_string(i) + "\n";
    put_file(dir / "tag", tag);
    set_text_buffer_size(64);
    // Set once before the count, since MinGW's library keeps only whole
    // seconds of a file's time, and the test must set it back exactly.
    auto counted_time = std::filesystem::last_write_time(dir / "tag");
    std::filesystem::last_write_time(dir / "tag", counted_time);
    ASSERT_EQ(count("\n"), 2000);

    std::string changed = tag;
    changed[changed.find('\n')] = 'x';
    put_file(dir / "tag", changed);
    std::filesystem::last_write_time(dir / "tag", counted_time);
    EXPECT_EQ(tagline(1900, "\n", true).tagline, "line 1899")
        << "same size and time: resumed";

    std::filesystem::last_write_time(dir / "tag",
                                     counted_time + std::chrono::seconds(1));
    EXPECT_EQ(tagline(1900, "\n", true).tagline, "line 1900")
        << "another time: from the start";
}

INSTANTIATE_UNDER_EACH_LOOP(ScanTest);

} // namespace
