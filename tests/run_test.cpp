// Runs the built quobrnt2 in a temporary folder over small fixtures, with
// its clock fixed so that the draw is known, and compares bytes: standard
// output, exit status and the out file.  The same cases run the Windows
// program under Wine, and the builds for other CPUs under an emulator, when
// the command line names them (see main).
#include "cpu_loops.h"
#include "run_harness.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

struct run_case {
    std::string name;
    std::vector<std::string> args;       // after the program name
    std::optional<std::string> tag, sig; // file contents; nullopt: no file
    std::uint32_t clock;
    // Standard output after the banner, and the out file afterwards, with LF
    // line ends (see as_written); out nullopt: no file.  On a small drive
    // the out file holds as much of `out` as fits.
    std::string console;
    int status;
    std::optional<std::string> out;
    std::optional<std::string> old_out = {}; // out file before the run
    std::string input = {};                  // standard input
    cannot_run not_here = {};
    bool small_drive = false;   // the out file is small/out, on a full drive
    std::uint64_t hole = 0;     // bytes of hole before the tag file's text
    std::uint64_t numbered = 0; // lines numbered from 1 before the hole
    bool tag_fifo = false;      // the tag file is a FIFO fed with `tag`
    bool small_temp = false;    // the temporary folder is on a full drive
    // The CPU loop the program is told to use (see program_under_test), or
    // empty: the one it picks.
    std::string loop = {};
};

// Tagline number `no` of a tag file with `numbered` lines before its hole:
// the number, in 15 digits.
std::string numbered_line(std::uint64_t no) {
    std::string digits = std::to_string(no);
    return std::string(15 - digits.size(), '0') + digits;
}

// The lines that fill 64 MiB, and then a hole up to 32 MiB past 4 GiB:
// places the count notes lie on both sides of 4 GiB.
constexpr std::uint64_t lines_in_64_mib = (64 << 20) / 16;
constexpr std::uint64_t hole_to_past_4_gib =
    (4ull << 30) + (32 << 20) - 16 * lines_in_64_mib;

// UTF-16 bytes of the code units given, little-endian, as Windows
// PowerShell 5.1 writes them for > and Out-File, and Notepad for "UTF-16
// LE", or big-endian; with the byte-order mark first unless told not to.
std::string utf16(const std::u16string &units, bool big = false,
                  bool marked = true) {
    std::string bytes = !marked ? "" : big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        const char low = static_cast<char>(u & 0xFF),
                   high = static_cast<char>(u >> 8);
        bytes += big ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// clang-format off
const run_case table[] = {
    // name, arguments, tag file, signature, clock,
    //     console after the banner, status, out file[, out file before, stdin]

    // Arguments.
    {"no arguments", {}, "one\n", "Sig\n", 0,
        usage, 1, "old", "old"},
    {"two arguments", {"tag", "sig"}, "one\n", "Sig\n", 0,
        usage, 1, {}},
    {"five arguments", {"tag", "sig", "out", "%", "x"}, "one\n", "Sig\n", 0,
        usage, 1, {}},

    // The default delimiter: one tagline a line.
    {"first of three", files, "one\ntwo\nthree\n", "Sig\n", clock_for(3, 1),
        picked(3, 1, "one"), 0, "Sig\none\n"},
    {"last of three", files, "one\ntwo\nthree\n", "Sig\n", clock_for(3, 3),
        picked(3, 3, "three"), 0, "Sig\nthree\n"},
    {"seed 1 draws 9 of 10", files, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n", "", 1,
        picked(10, 9, "8"), 0, "8\n"},
    {"seed 2 draws 6 of 10", files, "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n", "", 2,
        picked(10, 6, "5"), 0, "5\n"},
    {"CR LF lines count alike", files, "one\r\ntwo\r\nthree\r\n", "Sig\r\n", clock_for(3, 2),
        picked(3, 2, "two"), 0, "Sig\ntwo\n"},
    {"blank line brings out the next", files, "a\n\nb\n", "S\n", clock_for(3, 2),
        picked(3, 2, "b"), 0, "S\nb\n"},
    {"second of two blank lines is empty", files, "a\n\n\nb\n", "S\n", clock_for(4, 2),
        picked(4, 2, ""), 0, "S\n\n"},
    {"leading skip reaches an uncounted last line", files, "a\n\nlast", "S\n", clock_for(2, 2),
        picked(2, 2, "last"), 0, "S\nlast\n"},
    {"only an unterminated line", files, "lonely", "S\n", 0,
        picked(0, 1, "lonely"), 0, "S\nlonely\n"},
    // The copy of an empty last tagline rightly ends where the text ends.
    {"empty last tagline", files, "a\nb\n\n", "S\n", clock_for(3, 3),
        picked(3, 3, ""), 0, "S\n\n"},
    {"empty last CR LF tagline", files, "a\r\nb\r\n\r\n", "S\n", clock_for(3, 3),
        picked(3, 3, ""), 0, "S\n\n"},
    {"empty last tagline of LF % LF", delimited("\n%\n"), "a\n%\n\n%\n", "S\n", clock_for(2, 2),
        picked(2, 2, "%\n"), 0, "S\n%\n\n"},
    {"empty last CR LF tagline of LF % LF", delimited("\n%\n"), "a\r\n%\r\n\r\n%\r\n", "S\n", clock_for(2, 2),
        picked(2, 2, "%\n"), 0, "S\n%\n\n"},
    // A stray CR at the end of the text, which one reading may keep back
    // for its next read while the other drops it: the last tagline drawn
    // from the unchanged file is whole.
    {"stray CR after a blank last line", files, "a\nb\nc\n\n\r", "Sig\n", clock_for(4, 4),
        picked(4, 4, ""), 0, "Sig\n\n"},
    {"stray CR before a Ctrl-Z", files, "a\nb\n\n\r\x1atail\n", "Sig\n", clock_for(3, 3),
        picked(3, 3, ""), 0, "Sig\n\n"},
    {"stray CR after CR LF lines", files, "a\r\nb\r\n\r\n\r", "Sig\n", clock_for(3, 3),
        picked(3, 3, ""), 0, "Sig\n\n"},
    {"last line ended by a lone CR", files, "a\nb\n\nc\r", "Sig\n", clock_for(3, 3),
        picked(3, 3, "c"), 0, "Sig\nc\n"},
    {"empty tag file", files, "", "S\n", 0,
        picked(0, 1, ""), 0, "S\n\n"},
    {"single empty line", files, "\n", "S\n", 0,
        picked(1, 1, ""), 0, "S\n\n"},
    {"Ctrl-Z ends the tag file", files, "one\ntwo\n\x1athree\nfour\n", "S\n", clock_for(2, 2),
        picked(2, 2, "two"), 0, "S\ntwo\n"},
    {"NUL and high bytes are text", files, "a\0b\n\xe4\xff\n"s, "S\n", clock_for(2, 1),
        picked(2, 1, "a\0b"s), 0, "S\na\0b\n"s},

    // The signature, copied as read.
    {"empty signature", files, "one\n", "", 0,
        picked(1, 1, "one"), 0, "one\n"},
    {"signature without final line feed", files, "one\n", "-- \nSig", 0,
        picked(1, 1, "one"), 0, "-- \nSigone\n"},
    {"signature ends at Ctrl-Z", files, "one\n", "Sig\n\x1ajunk\n", 0,
        picked(1, 1, "one"), 0, "Sig\none\n"},
    {"existing out file is replaced", files, "one\n", "Sig\n", 0,
        picked(1, 1, "one"), 0, "Sig\none\n", std::string(1000, 'x')},

    // Other delimiters.
    {"%% between lines, first", delimited("%%"), "one\n%%\ntwo\n%%\n", "S\n", clock_for(2, 1),
        picked(2, 1, "one\n"), 0, "S\none\n\n"},
    {"%% between lines, second", delimited("%%"), "one\n%%\ntwo\n%%\n", "S\n", clock_for(2, 2),
        picked(2, 2, "\ntwo\n"), 0, "S\n\ntwo\n\n"},
    {"%%% holds one %%", delimited("%%"), "x%%%y%%", "", clock_for(2, 1),
        picked(2, 1, "x"), 0, "x\n"},
    {"leading skip drops a %", delimited("%%"), "x%%%y%%", "", clock_for(2, 2),
        picked(2, 2, "y"), 0, "y\n"},
    {"no restart inside a broken match", delimited("ab"), "aabxabyab", "", clock_for(2, 2),
        picked(2, 2, "y"), 0, "y\n"},
    {"leading skip of a partial delimiter", delimited("ab"), "abX", "", 0,
        picked(1, 1, "bX"), 0, "bX\n"},
    {"LF % LF records", delimited("\n%\n"), "one\nline\n%\ntwo\n%\n", "S\n", clock_for(2, 1),
        picked(2, 1, "one\nline"), 0, "S\none\nline\n"},
    {"long delimiter", delimited("<<END>>"), "first<<END>>second<<END>>", "", clock_for(2, 2),
        picked(2, 2, "second"), 0, "second\n"},
    {"UTF-8 delimiter", delimited("\xc2\xa7"), "eins\xc2\xa7zwei\xc2\xa7", "", clock_for(2, 2),
        picked(2, 2, "zwei"), 0, "zwei\n"},
    {"high byte delimiter", delimited("\xa7"), "a\xa7" "b\xa7", "", clock_for(2, 2),
        picked(2, 2, "b"), 0, "b\n", {}, "",
        posix_only("Windows arguments are Unicode, taken as UTF-8: a lone byte 0xA7 is not one")},
    {"empty delimiter copies the whole file", delimited(""), "one\r\ntwo\n", "S\n", 0,
        picked(0, 1, "one\ntwo\n"), 0, "S\none\ntwo\n\n"},
    {"empty delimiter keeps a leading NUL", delimited(""), "\0one\n"s, "", 0,
        picked(0, 1, "\0one\n"s), 0, "\0one\n\n"s},
    // A delimiter is text too: its CRs are dropped, as the text's are.
    {"CR LF delimiter is LF", delimited("\r\n"), "one\r\ntwo\r\n", "", clock_for(2, 2),
        picked(2, 2, "two"), 0, "two\n"},
    {"CR LF % CR LF delimiter, as PowerShell writes it", delimited("\r\n%\r\n"),
        "one\r\nline\r\n%\r\ntwo\r\n%\r\n", "S\n", clock_for(2, 1),
        picked(2, 1, "one\nline"), 0, "S\none\nline\n"},
    // Quote files as users' tools leave them: UTF-8 with CR LF ends, a
    // stray CR, one in a delimiter's line too, and after the text a Ctrl-Z
    // and what an old editor left after it; the same with LF ends.
    {"UTF-8 CR LF quotes, stray CRs, a Ctrl-Z and what follows it", delimited("\r\n%\r\n"),
        "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n%\r\nzwei\rdrei\r\n%\r\r\n\x1a%\r\nold\r\n%\r\nolder\r\n%\r\n",
        "S\n",
        clock_for(2, 1), picked(2, 1, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"), 0,
        "S\nGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n"},
    {"UTF-8 LF quotes, a Ctrl-Z and what follows it", delimited("\n%\n"),
        "caf\xc3\xa9\n%\n\xe2\x82\xac 5\n%\n\x1aold\n%\n", "S\n", clock_for(2, 2),
        picked(2, 2, "\xe2\x82\xac 5"), 0, "S\n\xe2\x82\xac 5\n"},
    {"delimiter of CRs alone is empty", delimited("\r\r"), "one\r\ntwo\n", "S\n", 0,
        picked(0, 1, "one\ntwo\n"), 0, "S\none\ntwo\n\n"},

    // UTF-16 text, as Windows PowerShell 5.1 and Notepad save it, read as
    // the UTF-8 it stands for.
    {"UTF-16 quotes between % lines", delimited("\n%\n"),
        utf16(u"one\r\nline\r\n%\r\ntwo\r\n%\r\n"), "S\n", clock_for(2, 1),
        picked(2, 1, "one\nline"), 0, "S\none\nline\n"},
    {"UTF-8 delimiter in UTF-16 text", delimited("\xc2\xa7"),
        utf16(u"eins\u00a7zwei\u00a7", true), "", clock_for(2, 2),
        picked(2, 2, "zwei"), 0, "zwei\n"},
    {"UTF-16 surrogate pair", files, utf16(u"a\n\U0001F600 smile\n"), "", clock_for(2, 2),
        picked(2, 2, "\xf0\x9f\x98\x80 smile"), 0, "\xf0\x9f\x98\x80 smile\n"},
    {"UTF-16 lone surrogate", files, utf16(u"a\n\xD800" "b\n"), "", clock_for(2, 2),
        picked(2, 2, "\xef\xbf\xbd" "b"), 0, "\xef\xbf\xbd" "b\n"},
    {"UTF-16 odd last byte", delimited(""), utf16(u"a\nb") + "x", "", 0,
        picked(0, 1, "a\nb\xef\xbf\xbd"), 0, "a\nb\xef\xbf\xbd\n"},
    {"U+001A ends UTF-16 text", files, utf16(u"one\ntwo\n\x001athree\n"), "", clock_for(2, 2),
        picked(2, 2, "two"), 0, "two\n"},
    {"UTF-16 without a mark is bytes", files, utf16(u"a\nb\n", false, false), "", clock_for(2, 2),
        picked(2, 2, "\0b\0"s), 0, "\0b\0\n"s},
    {"UTF-16 through a pipe", {"/dev/stdin", "sig", "out"}, {}, "S\n", clock_for(2, 2),
        picked(2, 2, "zwei"), 0, "S\nzwei\n", {}, utf16(u"eins\r\nzwei\r\n"),
        posix_only("a Windows program cannot open its standard input by a name")},

    // Characters held back by a partial match are not lost.
    {"50% off", delimited("%%"), "50% off%%", "", 0,
        picked(1, 1, "50% off"), 0, "50% off\n"},
    {"broken match before the delimiter", delimited("ab"), "1a2ab", "", 0,
        picked(1, 1, "1a2"), 0, "1a2\n"},
    {"broken match right after the leading skip", delimited("ab"), "aaxab", "", 0,
        picked(1, 1, "ax"), 0, "ax\n"},
    {"file ends inside a match", delimited("xy"), "zx", "", 0,
        picked(0, 1, "zx"), 0, "zx\n"},

    // Failures.
    {"missing tag file", files, {}, "S\n", 0,
        no_tags, 1, {}},
    {"tag file is a folder", {".", "sig", "out"}, {}, "S\n", 0,
        no_tags, 1, {}},
    {"missing signature leaves the out file", files, "one\n", {}, 0,
        count_line(1, 1) + no_sig, 1, "old", "old"},
    {"signature is a folder", {"tag", ".", "out"}, "one\n", {}, 0,
        count_line(1, 1) + no_sig, 1, {}},
    {"out file in a missing folder", {"tag", "sig", "no/out"}, "one\n", "S\n", 0,
        count_line(1, 1) + no_create, 1, {}},
    {"out file is a folder", {"tag", "sig", "."}, "one\n", "S\n", 0,
        count_line(1, 1) + no_create, 1, {}},
    {"out file is the tag file", {"tag", "sig", "./tag"}, "one\n", "S\n", 0,
        count_line(1, 1) + same_file, 1, {}},
    {"out file is the signature", {"tag", "sig", "sig"}, "one\n", "S\n", 0,
        count_line(1, 1) + same_file, 1, {}},
    {"out file is the tag file in capitals", {"tag", "sig", "TAG"}, "one\n", "S\n", 0,
        count_line(1, 1) + same_file, 1, {}, {}, "",
        windows_only("names that differ in case name different files")},
    {"out file is the signature with back slashes", {"tag", "sig", ".\\sig"}, "one\n", "S\n", 0,
        count_line(1, 1) + same_file, 1, {}, {}, "",
        windows_only("a back slash is part of a file name")},
    {"out file on a full device", {"tag", "sig", "/dev/full"}, "one\n", "S\n", 0,
        picked(1, 1, "one") + no_write, 1, {}, {}, "",
        posix_only("Windows has no full device")},
    // A run that fails to write keeps the signature the out file held.
    {"signature overflows a small drive", to_small_drive, "one\n", std::string(300000, 'S'), 0,
        count_line(1, 1) + no_write, 1, "OLD GOOD SIGNATURE\n", "OLD GOOD SIGNATURE\n", "", {}, true},
    {"tagline overflows a small drive", to_small_drive, std::string(300000, 't') + "\n", "Sig\n", 0,
        count_line(1, 1) + "Using Tagline:\n" + no_write, 1,
        "OLD GOOD SIGNATURE\n", "OLD GOOD SIGNATURE\n", "", {}, true},
    {"new out file overflows a small drive", to_small_drive, "one\n", std::string(300000, 'S'), 0,
        count_line(1, 1) + no_write, 1, {}, {}, "", {}, true},

    // Taglines past a hole of over 4 GiB, which takes no room on the disk:
    // file offsets and sizes beyond 32 bits.  Tagline 1 is the hole.
    {"taglines after a hole past 4 GiB", files, "one\ntwo\nthree\n", "S\n", clock_for(3, 3),
        picked(3, 3, "three"), 0, "S\nthree\n", {}, "", {}, false, (4ull << 30) + (1 << 20) + 7},

    // Places past 4 GiB, beside taglines before it: the second reading goes on
    // from the last place before the tagline drawn, on either side.
    {.name = "taglines on both sides of 4 GiB, the last", .args = files,
        .tag = "one\ntwo\nthree\n", .sig = "S\n",
        .clock = clock_for(lines_in_64_mib + 3, lines_in_64_mib + 3),
        .console = picked(lines_in_64_mib + 3, lines_in_64_mib + 3, "three"),
        .status = 0, .out = "S\nthree\n",
        .hole = hole_to_past_4_gib, .numbered = lines_in_64_mib},
    {.name = "taglines on both sides of 4 GiB, one before", .args = files,
        .tag = "one\ntwo\nthree\n", .sig = "S\n",
        .clock = clock_for(lines_in_64_mib + 3, lines_in_64_mib - 1),
        .console = picked(lines_in_64_mib + 3, lines_in_64_mib - 1,
                          numbered_line(lines_in_64_mib - 1)),
        .status = 0, .out = "S\n" + numbered_line(lines_in_64_mib - 1) + "\n",
        .hole = hole_to_past_4_gib, .numbered = lines_in_64_mib},

    // Tag files that can be read only once: the second reading reads a copy
    // of what the count read.
    {"tag file through a pipe", {"/dev/stdin", "sig", "out"}, {}, "S\n", clock_for(3, 3),
        picked(3, 3, "c"), 0, "S\nc\n", {}, "a\nb\nc\n",
        posix_only("a Windows program cannot open its standard input by a name")},
    {"CR LF and Ctrl-Z through a pipe", {"/dev/stdin", "sig", "out"}, {}, "S\n", clock_for(2, 2),
        picked(2, 2, "two"), 0, "S\ntwo\n", {}, "one\r\ntwo\r\n\x1athree\n",
        posix_only("a Windows program cannot open its standard input by a name")},
    {"long pipe, its last tagline", {"/dev/stdin", "sig", "out", "%%"}, {}, "S\n", clock_for(40001, 40001),
        picked(40001, 40001, "last"), 0, "S\nlast\n", {},
        [] { std::string tag; for (int k = 0; k < 40000; ++k) tag += "a tagline%%"; return tag + "last%%"; }(),
        posix_only("a Windows program cannot open its standard input by a name")},
    {.name = "FIFO as the tag file", .args = files, .tag = "one\ntwo\n", .sig = "S\n",
        .clock = clock_for(2, 2), .console = picked(2, 2, "two"), .status = 0,
        .out = "S\ntwo\n",
        .not_here = posix_only("Windows has no FIFO that a file name opens"),
        .tag_fifo = true},
    {.name = "no room for the copy", .args = {"/dev/stdin", "sig", "out"}, .tag = {}, .sig = "S\n",
        .clock = 0, .console = no_copy, .status = 1, .out = "old", .old_out = "old",
        .input = std::string(300000, 'x') + "\n",
        .not_here = posix_only("Windows takes its temporary folder from its own settings"),
        .small_temp = true},
    {.name = "endless tag file, no room for its copy", .args = {"/dev/zero", "sig", "out"}, .tag = {}, .sig = "S\n",
        .clock = 0, .console = no_copy, .status = 1, .out = "old", .old_out = "old",
        .not_here = posix_only("Windows takes its temporary folder from its own settings"),
        .small_temp = true},

    // A read that fails, as each read of /proc/self/mem at its start does, is
    // no end of the file: the run fails.
    {.name = "signature whose read fails", .args = {"tag", "/proc/self/mem", "out"}, .tag = "one\n", .sig = {},
        .clock = 0, .console = count_line(1, 1) + no_read_sig, .status = 1, .out = "old", .old_out = "old",
        .not_here = posix_only("Windows has no /proc")},
    {.name = "tag file whose read fails", .args = {"/proc/self/mem", "sig", "out"}, .tag = {}, .sig = "S\n",
        .clock = 0, .console = no_read_tags, .status = 1, .out = "old", .old_out = "old",
        .not_here = posix_only("Windows has no /proc")},
};
// clang-format on

// Tag files whose chosen tagline, a blank line or one that begins with the
// delimiter's first character, begins two bytes before, one before, right
// at or one past the end of one of the program's reads of the file, which
// take 128 KiB: the end of the first read, and of the first after the skip
// has gone on from the place the count reached there.  The leading skip of
// that character must take it wherever a read ends, and bring out what
// follows it.  Records of filler come before it.
std::vector<run_case> at_read_edges() {
    const std::size_t read_size = 128 * 1024;
    const std::size_t edges[] = {
        read_size - 2,     read_size - 1,     read_size,     read_size + 1,
        2 * read_size - 2, 2 * read_size - 1, 2 * read_size, 2 * read_size + 1};
    const struct {
        std::string kind, delimiter, record_end, chosen, shown;
    } kinds[] = {
        {"blank line", "\n", "\n", "\n", "next"},
        {"blank CR LF line", "\n", "\r\n", "\r\n", "next"},
        {"%y between %%", "%%", "%%", "%y%%", "y"},
    };
    std::vector<run_case> cases;
    for (const auto &k : kinds)
        for (std::size_t at : edges) {
            std::string tag;
            long long no = 2; // of the chosen tagline, after the last filler
            for (; tag.size() + 100 < at; ++no)
                tag += std::string(60, 'x') + k.record_end;
            tag += std::string(at - tag.size() - k.record_end.size(), 'x') +
                   k.record_end;
            tag += k.chosen + "next" + k.record_end + "after" + k.record_end;
            const long long count = no + 2;
            cases.push_back({k.kind + " at " + std::to_string(at),
                             {"tag", "sig", "out", k.delimiter},
                             tag,
                             "S\n",
                             clock_for(count, no),
                             picked(count, no, k.shown),
                             0,
                             "S\n" + k.shown + "\n"});
        }
    return cases;
}

// Tag and signature files saved as Windows and its editors save text: a
// UTF-8 byte-order mark, UTF-16 little- and big-endian with their marks,
// or none, in each pairing.  They are read as the text they hold, and the
// out file is UTF-8, which on Windows starts with the UTF-8 mark where the
// signature started with one of any kind (see out_file_of).
std::vector<run_case> encoded_files() {
    const std::string tagline = "Zweite Zeile f\xc3\xbcr", // in UTF-8
        sig = "-- \nA. M\xc3\xbcller\n";
    const struct {
        const char *name;
        std::string tag, sig;
    } kinds[] = {
        {"no mark", tagline + "\r\nSecond\r\n", "-- \r\nA. M\xc3\xbcller\r\n"},
        {"UTF-8 mark", "\xEF\xBB\xBF" + tagline + "\r\nSecond\r\n",
         "\xEF\xBB\xBF-- \r\nA. M\xc3\xbcller\r\n"},
        {"UTF-16 LE", utf16(u"Zweite Zeile f\u00fcr\r\nSecond\r\n"),
         utf16(u"-- \r\nA. M\u00fcller\r\n")},
        {"UTF-16 BE", utf16(u"Zweite Zeile f\u00fcr\r\nSecond\r\n", true),
         utf16(u"-- \r\nA. M\u00fcller\r\n", true)},
    };
    std::vector<run_case> cases;
    for (const auto &t : kinds)
        for (const auto &g : kinds)
            cases.push_back(
                {std::string("tag file ") + t.name + ", signature " + g.name,
                 files, t.tag, g.sig, clock_for(2, 1), picked(2, 1, tagline), 0,
                 sig + tagline + "\n"});
    return cases;
}

// The text of a UTF-16 tag file whose characters straddle the end of the
// program's first read of 128 KiB, and the place the second reading goes
// on from: a surrogate pair split by it, in the tagline drawn, and the
// tagline after it.  Records of filler come before them.
std::vector<run_case> utf16_at_a_read_edge() {
    const std::size_t read_size = 128 * 1024;
    std::u16string units;
    long long no = 1; // of the chosen tagline, after the last filler
    const std::u16string filler = std::u16string(60, u'x') + u"\r\n";
    // The mark takes 2 bytes, each unit 2: the pair's high surrogate is the
    // last unit of the read, and 4 units of the tagline come before it.
    const std::size_t high = (read_size - 2) / 2 - 1;
    for (; units.size() + 2 * filler.size() < high - 4; ++no)
        units += filler;
    units += std::u16string(high - 4 - units.size() - 2, u'y') + u"\r\n";
    ++no;
    units += u"abcd\U0001F600 smile\r\nnext\r\nlast\r\n";
    const long long count = no + 2;
    const std::string chosen = "abcd\xf0\x9f\x98\x80 smile";
    return {
        {"UTF-16 pair split by a read", files, utf16(units), "S\n",
         clock_for(count, no), picked(count, no, chosen), 0,
         "S\n" + chosen + "\n"},
        {"UTF-16 tagline after a split pair", files, utf16(units), "S\n",
         clock_for(count, no + 1), picked(count, no + 1, "next"), 0,
         "S\nnext\n"},
    };
}

// Writes a new tag file: `numbered` numbered lines, a hole of the given
// size, and then bytes.
void put_tag_file(const fs::path &name, std::uint64_t numbered,
                  std::uint64_t hole, const std::string &bytes) {
    {
        std::ofstream lines(name, std::ios::binary);
        for (std::uint64_t no = 1; no <= numbered; ++no)
            lines << numbered_line(no) << '\n';
    }
    fs::resize_file(name, 16 * numbered + hole);
    std::ofstream(name, std::ios::binary | std::ios::app) << bytes;
}

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }

// The out file a run that succeeds writes, given its text: with the
// platform's line ends, and on Windows the UTF-8 mark first where the
// signature began with a mark of any kind.
std::string out_file_of(const std::optional<std::string> &sig,
                        const std::string &text) {
    const bool marked = windows && sig && reference::marked(*sig);
    return (marked ? "\xEF\xBB\xBF" : "") + as_written(text);
}

std::string name_of(const ::testing::TestParamInfo<run_case> &info) {
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Runs each row under its loop, if it names one, where the CPU runs it.
class RunCases : public RunTest,
                 public ::testing::WithParamInterface<run_case> {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        const std::string &loop = GetParam().loop;
        if (loop.empty())
            return;
        if (!cpu_runs_loop(loop))
            GTEST_SKIP() << "this CPU does not run the " << loop << " loops";
        under_test.loop = loop;
    }
    void TearDown() override {
        under_test.loop.clear();
        RunTest::TearDown();
    }

    // Whether this CPU runs the loops of that name.
    static bool cpu_runs_loop(const std::string &name) {
        const auto all = all_cpu_loops();
        return std::any_of(all.begin(), all.end(), [&](const cpu_loops *l) {
            return l->name == name && l->cpu_runs();
        });
    }
};

TEST_P(RunCases, Bytes) {
    const run_case &c = GetParam();
    if (c.not_here.here())
        GTEST_SKIP() << c.not_here.here();
    std::optional<small_drive> drive;
    if (c.small_drive || c.small_temp) {
        drive.emplace(dir / "small");
        if (!drive->why_not().empty())
            GTEST_SKIP() << "a tmpfs cannot be mounted here: "
                         << drive->why_not();
    }
    std::optional<temporary_folder> temp;
    if (c.small_temp)
        temp.emplace(dir / "small");
    const fs::path out = dir / (c.small_drive ? "small/out" : "out");
    const fs::path tag = dir / "tag";
    std::optional<pid_t> feeder;
    if (c.tag && c.tag_fifo) {
        ASSERT_EQ(mkfifo(tag.c_str(), 0600), 0);
        feeder = feed(-1, *c.tag, [&] { return open(tag.c_str(), O_WRONLY); });
    } else if (c.tag) {
        put_tag_file(tag, c.numbered, c.hole, *c.tag);
    }
    if (c.sig)
        put_file(dir / "sig", *c.sig);
    if (c.old_out)
        put_file(out, *c.old_out);

    result r = run(dir, c.args, c.clock, c.input, user::self,
                   c.hole ? length::long_run : length::usual);
    if (feeder)
        stop(*feeder);

    EXPECT_EQ(r.out, as_written(banner + c.console));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    if (c.out) {
        // A file the run did not write whole is as it was.
        EXPECT_EQ(file_bytes(out),
                  c.status == 0 ? out_file_of(c.sig, *c.out) : *c.out);
    } else {
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(new_files_left(out.parent_path()), "");
    if (c.tag && c.hole) {
        EXPECT_EQ(fs::file_size(dir / "tag"),
                  16 * c.numbered + c.hole + c.tag->size());
    } else if (c.tag && !c.tag_fifo) {
        EXPECT_EQ(file_bytes(dir / "tag"), *c.tag) << "tag file changed";
    }
    if (c.sig) {
        EXPECT_EQ(file_bytes(dir / "sig"), *c.sig) << "signature changed";
    }
}

// The tagline numbers worth drawing from a row's tag file besides the one
// the row draws: every one where there are few, else the first, those near
// the row's, and the last.  None where the row's run fails or reads
// anything but a plain tag file of its own.
std::vector<long long> other_draws(const run_case &c, long long count,
                                   long long drawn) {
    std::vector<long long> draws;
    if (c.status != 0 || !c.tag || c.tag_fifo || c.hole || c.small_drive ||
        c.args.size() < 3 || c.args[0] != "tag")
        return draws;
    for (long long no = 1; no <= std::max(count, 1LL); ++no)
        if (no != drawn && (count <= 40 || no == 1 || no > count - 3 ||
                            (no > drawn - 3 && no < drawn + 3)))
            draws.push_back(no);
    return draws;
}

// The tagline number that the draw from a clock reading picks.
long long drawn_by(std::uint32_t clock, long long count) {
    return count == 0 ? 1
                      : static_cast<long long>(
                            ((clock * 22695477u + 1u) & 0x7FFFFFFFu) %
                            static_cast<std::uint64_t>(count)) +
                            1;
}

// An unchanged tag file never fails: every tagline drawn from a row's
// file is whole, and as a plain reading of the file finds it.
TEST_P(RunCases, EveryTaglineOfTheFileIsWhole) {
    const run_case &c = GetParam();
    if (c.not_here.here())
        GTEST_SKIP() << c.not_here.here();
    // A delimiter loses its CRs, as the text does.
    std::string delimiter = c.args.size() > 3 ? c.args[3] : "\n";
    std::erase(delimiter, '\r');
    const std::string text = c.tag ? reference::text_of(*c.tag) : "";
    const long long count = reference::count(text, delimiter);
    const std::vector<long long> draws =
        other_draws(c, count, drawn_by(c.clock, count));
    if (draws.empty())
        GTEST_SKIP() << "the row draws no other tagline from a file";
    put_file(dir / "tag", *c.tag);
    put_file(dir / "sig", c.sig.value_or(""));
    const std::string sig = reference::text_of(c.sig.value_or(""));
    for (long long no : draws) {
        SCOPED_TRACE("tagline " + std::to_string(no));
        const std::string tagline = reference::tagline(text, delimiter, no);
        result r = run(dir, c.args, clock_for(count, no));
        EXPECT_EQ(r.out, as_written(banner + picked(count, no, tagline)));
        EXPECT_EQ(r.status, 0) << "standard error: " << r.err;
        EXPECT_EQ(file_bytes(dir / "out"),
                  out_file_of(c.sig, sig + tagline + "\n"));
    }
}

// The rows a function makes, made once in a test process for every
// instantiation that takes them: some are large, and each process makes
// every row.
template <std::vector<run_case> (*make)()>
const std::vector<run_case> &made_once() {
    static const std::vector<run_case> rows = make();
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, RunCases, ::testing::ValuesIn(table), name_of);
INSTANTIATE_TEST_SUITE_P(Encodings, RunCases,
                         ::testing::ValuesIn(made_once<encoded_files>()),
                         name_of);
INSTANTIATE_TEST_SUITE_P(Utf16ReadEdge, RunCases,
                         ::testing::ValuesIn(made_once<utf16_at_a_read_edge>()),
                         name_of);
INSTANTIATE_TEST_SUITE_P(ReadEdges, RunCases,
                         ::testing::ValuesIn(made_once<at_read_edges>()),
                         name_of);

// Every row above again under each other loop that this CPU runs than the
// one the program picks, the widest: a fault in a narrower loop shows in
// the program's bytes too.  Each is named after its loop first.  Left out,
// for the time they take and the memory each test process would spend on
// them: the files past 4 GiB, which no loop sees as more than its buffers,
// and the edges of the second read, where the first read's stand in.  Only
// this machine's own build can be told its loop: none under another.
std::vector<run_case> under_other_loops() {
    std::vector<run_case> rows;
    if (under_test.program != QUOBRNT2)
        return rows;
    const std::vector<run_case> table_rows(std::begin(table), std::end(table));
    for (const cpu_loops *l : all_cpu_loops()) {
        if (!l->cpu_runs() || l == &cpu_loops_in_use())
            continue;
        for (const auto *set :
             {&table_rows, &made_once<encoded_files>(),
              &made_once<utf16_at_a_read_edge>(), &made_once<at_read_edges>()})
            for (const run_case &row : *set) {
                if (row.hole || (row.tag && row.tag->size() > 200 * 1024))
                    continue;
                rows.push_back(row);
                rows.back().name = std::string(l->name) + " " + row.name;
                rows.back().loop = l->name;
            }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(OtherLoops, RunCases,
                         ::testing::ValuesIn(under_other_loops()), name_of);

TEST_F(RunTest, EveryTaglineCanBeDrawn) {
    put_file(dir / "tag", "a\nbb\nccc\n");
    put_file(dir / "sig", "");
    const char *taglines[] = {"a", "bb", "ccc"};
    for (int no = 1; no <= 3; ++no) {
        result r = run(dir, files, clock_for(3, no));
        EXPECT_EQ(r.out, as_written(banner + picked(3, no, taglines[no - 1])));
        EXPECT_EQ(file_bytes(dir / "out"),
                  as_written(taglines[no - 1] + "\n"s));
    }
}

// Permission bits that deny the run its files.  Each case must end in its
// message, with no file changed.
TEST_F(RunTest, UnreadableOrUnwritableFiles) {
    if (windows)
        GTEST_SKIP() << "permission bits are the POSIX kind";
    if (!can_become_unprivileged())
        GTEST_SKIP() << "running as root, and cannot become the user nobody, "
                        "for whom permission bits would bind";
    fs::copy_file(under_test.program, dir / "quobrnt2");
    fs::permissions(dir, fs::perms::all);
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked",
                    fs::perms::owner_read | fs::perms::owner_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    const auto readable = fs::perms::owner_read | fs::perms::others_read;
    struct {
        const char *name;
        fs::perms tag, sig, out;
        const char *out_fname;
        std::string console;
    } cases[] = {
        {"unreadable tag file", fs::perms::none, readable, readable, "out",
         no_tags},
        {"unreadable signature", readable, fs::perms::none, readable, "out",
         count_line(1, 1) + no_sig},
        {"unwritable out file", readable, readable, readable, "out",
         count_line(1, 1) + no_create},
        {"out file in an unwritable folder", readable, readable, readable,
         "locked/out", count_line(1, 1) + no_create},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"tag", "sig", "out"})
            fs::remove(dir / name);
        put_file(dir / "tag", "one\n");
        put_file(dir / "sig", "Sig\n");
        put_file(dir / "out", "old");
        fs::permissions(dir / "tag", c.tag);
        fs::permissions(dir / "sig", c.sig);
        fs::permissions(dir / "out", c.out);

        result r =
            run(dir, {"tag", "sig", c.out_fname}, 0, "", user::unprivileged);

        EXPECT_EQ(r.out, as_written(banner + c.console));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file_bytes(dir / "tag"), "one\n");
        EXPECT_EQ(file_bytes(dir / "sig"), "Sig\n");
        EXPECT_EQ(file_bytes(dir / "out"), "old");
        EXPECT_FALSE(fs::exists(dir / "locked/out"));
    }
}

TEST_F(RunTest, FileNamesAreTakenAsGiven) {
    struct {
        std::string tag, sig, out;
        cannot_run not_here;
    } cases[] = {
        {"my tags", "my sig", "my out", {}},
        {"-tag", "--sig", "-", {}},
        {"Zitate f\xc3\xbcr K\xc3\xb6ln.txt",
         "\xc2\xa7 sig",
         "\xe2\x82\xac",
         {}},
        {"tag\xff\xfe", "sig\x80", "out\xc3\x28",
         posix_only("Windows file names are Unicode: bytes that are not UTF-8 "
                    "cannot name a file")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        if (c.not_here.here()) {
            std::cout << "skipped " << c.out << ": " << c.not_here.here()
                      << "\n";
            continue;
        }
        put_file(dir / c.tag, "one\ntwo\n");
        put_file(dir / c.sig, "Sig\n");
        result r = run(dir, {c.tag, c.sig, c.out}, clock_for(2, 2));
        EXPECT_EQ(r.out, as_written(banner + picked(2, 2, "two")));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file_bytes(dir / c.out), as_written("Sig\ntwo\n"));
        EXPECT_EQ(file_bytes(dir / c.tag), "one\ntwo\n");
        EXPECT_EQ(file_bytes(dir / c.sig), "Sig\n");
    }
}

// A delimiter of 100,000 characters, and a tagline that matches all but its
// last: the held-back characters are copied once the match breaks.  Sizes
// are compared first, to keep a failure's report short.
TEST_F(RunTest, DelimiterOfAHundredThousandCharacters) {
    if (windows)
        GTEST_SKIP() << "a Windows command line holds at most 32,767 "
                        "characters";
    const std::string delimiter = std::string(99999, 'x') + "y";
    const std::string near_miss = "a" + std::string(99999, 'x') + "z";
    put_file(dir / "tag", "one" + delimiter + near_miss + delimiter + "rest");
    put_file(dir / "sig", "");
    for (int no : {1, 2}) {
        const std::string tagline = no == 1 ? "one" : near_miss;
        result r = run(dir, delimited(delimiter), clock_for(2, no));
        std::string out = file_bytes(dir / "out");
        const std::string expected = as_written(tagline + "\n");
        ASSERT_EQ(out.size(), expected.size()) << "tagline " << no;
        EXPECT_TRUE(out == expected) << "tagline " << no;
        EXPECT_TRUE(r.out == as_written(banner + picked(2, no, tagline)))
            << "tagline " << no;
        EXPECT_EQ(r.status, 0);
    }
}

// A tag file rewritten in place between the count and the second reading,
// with its modification time kept, as coarse time stamps or a tool that
// restores them leave it.  Places noted in the old file must not be
// trusted: a new file that holds the tagline drawn gives it, read from its
// start, and one that holds fewer taglines ends the run with a message.
TEST_F(RunTest, TagFileRewrittenBetweenTheReadings) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the rewrite is made by a preload, which only this "
                        "machine's own build takes";
    auto lines = [](std::size_t n, std::size_t width) {
        std::string text;
        for (std::size_t no = 1; no <= n; ++no) {
            std::string line = std::to_string(no);
            text += line + std::string(width - line.size(), '.') + "\n";
        }
        return text;
    };
    // Over two of the program's reads of 128 KiB, so that the count notes
    // places past the start.
    const std::string old_tag = lines(1024, 199);
    struct {
        const char *name;
        std::string new_tag, console, out;
        int status;
    } cases[] = {
        {"shorter lines, as many", lines(1024, 99),
         picked(1024, 1000, lines(1000, 99).substr(99900, 99)),
         "S\n" + lines(1000, 99).substr(99900, 99) + "\n", 0},
        {"fewer lines", lines(10, 99), count_line(1024, 1000) + changed, "old",
         1},
        // One line fewer than the skip passes, and the rest no line: the
        // text still ends where it did.
        {"fewer lines, as long", lines(998, 199) + std::string(5200, 'x'),
         count_line(1024, 1000) + changed, "old", 1},
        // The drawn tagline is not there to be copied whole: the text ends
        // at its start or inside it, in a file that got shorter, kept its
        // size or got longer, or it runs on past where the text ended.
        {"ends where the drawn tagline starts", lines(999, 199),
         count_line(1024, 1000) + "Using Tagline:\n" + changed, "old", 1},
        {"ends inside the drawn tagline", lines(999, 199) + "1000...",
         count_line(1024, 1000) + "Using Tagline:\n1000..." + changed, "old",
         1},
        {"as long, ends where the drawn tagline starts",
         lines(999, 199) + "\x1a" + std::string(4999, '.'),
         count_line(1024, 1000) + "Using Tagline:\n" + changed, "old", 1},
        {"as long, ends inside the drawn tagline",
         lines(999, 199) + "1000\x1a" + std::string(4995, '.'),
         count_line(1024, 1000) + "Using Tagline:\n1000" + changed, "old", 1},
        {"longer, ends where the drawn tagline starts",
         lines(999, 199) + "\x1a" + std::string(9999, '.'),
         count_line(1024, 1000) + "Using Tagline:\n" + changed, "old", 1},
        {"longer, the drawn tagline runs on",
         lines(999, 199) + std::string(6000, 'b'),
         count_line(1024, 1000) + "Using Tagline:\n" + std::string(6000, 'b') +
             changed,
         "old", 1},
        {"ends right after the drawn tagline", lines(1000, 199),
         picked(1024, 1000, lines(1000, 199).substr(999 * 200, 199)),
         "S\n" + lines(1000, 199).substr(999 * 200, 199) + "\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put_file(dir / "tag", old_tag);
        put_file(dir / "new", c.new_tag);
        put_file(dir / "sig", "S\n");
        put_file(dir / "out", "old");
        setenv("QUOBRNT2_TEST_REWRITE", "tag", 1);
        setenv("QUOBRNT2_TEST_REWRITE_WITH", "new", 1);
        also_preload = REWRITE_ON_REOPEN;
        result r = run(dir, files, clock_for(1024, 1000));
        also_preload.clear();
        unsetenv("QUOBRNT2_TEST_REWRITE");
        unsetenv("QUOBRNT2_TEST_REWRITE_WITH");
        EXPECT_EQ(file_bytes(dir / "tag"), c.new_tag) << "no rewrite made";
        EXPECT_EQ(r.out, banner + c.console);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(file_bytes(dir / "out"), c.out);
    }
}

// A tag file that changes while it is counted, after the first of the
// program's reads, and whose size and time are back as they were when it
// is read again: the places the count noted in it must not be trusted,
// and the tagline drawn is the one the file now holds there, read from
// its start.
TEST_F(RunTest, TagFileChangedWhileCounted) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the rewrite is made by a preload, which only this "
                        "machine's own build takes";
    auto lines = [](std::size_t n, std::size_t width) {
        std::string text;
        for (std::size_t no = 1; no <= n; ++no) {
            std::string line = std::to_string(no);
            text += line + std::string(width - line.size(), '.') + "\n";
        }
        return text;
    };
    const std::size_t read_size = 128 * 1024;
    const std::string old_tag = lines(1024, 199), new_tag = lines(2048, 99);
    ASSERT_EQ(old_tag.size(), new_tag.size());
    const long long count = reference::count(
        old_tag.substr(0, read_size) + new_tag.substr(read_size), "\n");
    put_file(dir / "tag", old_tag);
    put_file(dir / "new", new_tag);
    put_file(dir / "sig", "S\n");
    setenv("QUOBRNT2_TEST_REWRITE", "tag", 1);
    setenv("QUOBRNT2_TEST_REWRITE_WITH", "new", 1);
    setenv("QUOBRNT2_TEST_REWRITE_AT", "count", 1);
    also_preload = REWRITE_ON_REOPEN;
    result r = run(dir, files, clock_for(count, 1000));
    also_preload.clear();
    unsetenv("QUOBRNT2_TEST_REWRITE");
    unsetenv("QUOBRNT2_TEST_REWRITE_WITH");
    unsetenv("QUOBRNT2_TEST_REWRITE_AT");
    const std::string tagline = new_tag.substr(999 * 100, 99);
    EXPECT_EQ(file_bytes(dir / "tag"), new_tag) << "no rewrite made";
    EXPECT_EQ(r.out, banner + picked(count, 1000, tagline));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "out"), "S\n" + tagline + "\n");
}

// Each read of the tag file goes to a place in memory in step with its
// place in the file, whole pages from an offset of whole pages, the last
// read alone short: on some CPUs the kernel copies a file out of step
// several times more slowly.  Here a CR LF stands across the end of every
// read, and the skip goes on from a place the count noted, which does not
// lie on a page.
TEST_F(RunTest, ReadsStayInStepWithTheFile) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "reads are logged by a preload, which only this "
                        "machine's own build takes";
    constexpr std::uint64_t page = 4096, read_size = 128 * 1024;
    // Lines of 64 bytes after one of 65 put a CR at 64k + 63 and its LF
    // right after it: each 128 KiB's last byte is a CR.
    std::string tag = std::string(63, 'x') + "\r\n";
    const long long count = 10 * read_size / 64;
    for (long long no = 2; no <= count; ++no) {
        std::string line = std::to_string(no);
        tag += line + std::string(62 - line.size(), '.') + "\r\n";
    }
    ASSERT_EQ(tag[read_size - 1], '\r');
    put_file(dir / "tag", tag);
    put_file(dir / "sig", "S\n");
    const long long no = count - 10;
    const std::string chosen =
        std::to_string(no) + std::string(62 - std::to_string(no).size(), '.');
    setenv("QUOBRNT2_TEST_READ_FILE", (dir / "tag").c_str(), 1);
    setenv("QUOBRNT2_TEST_READ_LOG", (dir / "reads").c_str(), 1);
    also_preload = READ_LOG;
    result r = run(dir, files, clock_for(count, no));
    also_preload.clear();
    unsetenv("QUOBRNT2_TEST_READ_FILE");
    unsetenv("QUOBRNT2_TEST_READ_LOG");
    EXPECT_EQ(r.out, banner + picked(count, no, chosen));
    EXPECT_EQ(file_bytes(dir / "out"), "S\n" + chosen + "\n");

    std::ifstream log(dir / "reads");
    std::uint64_t offset, address, asked;
    long long got;
    int reads = 0;
    bool resumed = false;
    while (log >> offset >> address >> asked >> got) {
        SCOPED_TRACE("read of " + std::to_string(asked) + " at " +
                     std::to_string(offset));
        ++reads;
        // The last may find the end: it copies nothing.
        if (got == 0) {
            EXPECT_EQ(offset, tag.size());
            continue;
        }
        EXPECT_EQ(offset % page, 0u);
        EXPECT_EQ(address % page, 0u);
        EXPECT_EQ(asked % page, 0u);
        // Short only at the end of the file.
        if (static_cast<std::uint64_t>(got) < asked) {
            EXPECT_EQ(offset + static_cast<std::uint64_t>(got), tag.size());
        }
        resumed |= offset > 0 && offset < 9 * read_size && reads > 11;
    }
    EXPECT_GT(reads, 11) << "the count and the skip read the file";
    EXPECT_TRUE(resumed) << "the skip went on from a place past the start";
}

// The copy of a tag file that can be read only once is gone from the disk
// when the run ends, made with no name or, where the file system cannot
// make one, with a name that goes at once; and only its owner can read it,
// whatever the umask.
TEST_F(RunTest, TemporaryCopyIsGoneAndOwnerOnly) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the copy is watched by a preload, which only this "
                        "machine's own build takes";
    put_file(dir / "sig", "S\n");
    fs::create_directory(dir / "tmp");
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "with no name" : "with a name that goes");
        const fs::path tag = dir / "tag", log = dir / "temp.log";
        fs::remove(tag);
        fs::remove(log);
        ASSERT_EQ(mkfifo(tag.c_str(), 0600), 0);
        pid_t feeder =
            feed(-1, "one\ntwo\n", [&] { return open(tag.c_str(), O_WRONLY); });
        setenv("QUOBRNT2_TEST_TEMP_LOG", log.c_str(), 1);
        if (!unnamed)
            setenv("QUOBRNT2_TEST_NO_UNNAMED", "1", 1);
        temporary_folder temp(dir / "tmp");
        also_preload = TEMP_WATCH;
        mode_t mask = umask(0);
        result r = run(dir, files, clock_for(2, 2));
        umask(mask);
        also_preload.clear();
        unsetenv("QUOBRNT2_TEST_TEMP_LOG");
        unsetenv("QUOBRNT2_TEST_NO_UNNAMED");
        stop(feeder);
        EXPECT_EQ(r.out, banner + picked(2, 2, "two"));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a copy was left behind";
        EXPECT_EQ(file_bytes(log),
                  unnamed ? "unnamed 600\n" : "unlinked 600\n");
    }
}

// A read that fails, as on a bad disk, wherever it comes, fails the run
// with its message, and leaves the out file as it was: of the tag file
// while it is counted (the first read, a later one, the one that would
// find its end), in the skip to the tagline drawn (the first read of the
// second opening, a later one) and in the copy of it; of the signature
// (the first read, a later one); of a tag file through a pipe while it is
// counted, and of the copy kept of it (the first read, a later one).
TEST_F(RunTest, FailedReadsFailTheRun) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the reads are made to fail by a preload, which only "
                        "this machine's own build takes";
    // 3000 lines of 100 bytes, over three of the program's reads of 128
    // KiB: line 2622 holds the end of the second, at 262144, after its
    // first 44 bytes.
    std::string tag;
    for (int no = 1; no <= 3000; ++no) {
        const std::string line = std::to_string(no);
        tag += line + std::string(99 - line.size(), '.') + "\n";
    }
    const std::string drawn = tag.substr(2621 * 100, 99);
    std::string sig;
    while (sig.size() < 300000)
        sig += "signature line " + std::to_string(sig.size()) + "\n";
    put_file(dir / "tag", tag);
    put_file(dir / "sig", sig);
    put_file(dir / "one", "one\n");
    const std::string second_reading = count_line(3000, 2622);
    const struct {
        const char *name, *tag, *sig, *of, *at;
        std::string console;
    } cases[] = {
        {"count, first read", "tag", "sig", "tag", "1 0", no_read_tags},
        {"count, a later read", "tag", "sig", "tag", "1 131072", no_read_tags},
        {"count, the read that would find the end", "tag", "sig", "tag",
         "1 300000", no_read_tags},
        {"skip, first read", "tag", "sig", "tag", "2 0",
         second_reading + no_read_tags},
        {"skip, a later read", "tag", "sig", "tag", "2 131072",
         second_reading + no_read_tags},
        {"copy of the tagline", "tag", "sig", "tag", "2 262144",
         second_reading + "Using Tagline:\n" + drawn.substr(0, 44) +
             no_read_tags},
        {"signature, first read", "one", "sig", "sig", "1 0",
         count_line(1, 1) + no_read_sig},
        {"signature, a later read", "one", "sig", "sig", "1 131072",
         count_line(1, 1) + no_read_sig},
        {"pipe, a read while counted", "/dev/stdin", "sig", "/dev/stdin",
         "1 131072", no_read_tags},
        {"pipe's copy, first read", "/dev/stdin", "sig", "temporary", "1 0",
         second_reading + no_read_tags},
        {"pipe's copy, a later read", "/dev/stdin", "sig", "temporary",
         "1 131072", second_reading + no_read_tags},
    };
    also_preload = FAIL_CALL;
    setenv("QUOBRNT2_TEST_FAIL", "read", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put_file(dir / "out", "old");
        const std::string of = c.of[0] == '/' || c.of == "temporary"s
                                   ? c.of
                                   : (dir / c.of).string();
        setenv("QUOBRNT2_TEST_FAIL_READ_OF", of.c_str(), 1);
        setenv("QUOBRNT2_TEST_FAIL_READ_AT", c.at, 1);
        const bool piped = c.tag == "/dev/stdin"s;
        const std::uint32_t clock =
            c.tag == "one"s ? clock_for(1, 1) : clock_for(3000, 2622);
        result r = run(dir, {c.tag, c.sig, "out"}, clock, piped ? tag : "");
        EXPECT_EQ(r.out, banner + c.console);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(file_bytes(dir / "out"), "old");
        EXPECT_EQ(new_files_left(dir), "");
    }
    unsetenv("QUOBRNT2_TEST_FAIL");
    unsetenv("QUOBRNT2_TEST_FAIL_READ_OF");
    unsetenv("QUOBRNT2_TEST_FAIL_READ_AT");
    also_preload.clear();
    EXPECT_EQ(file_bytes(dir / "tag"), tag);
    EXPECT_EQ(file_bytes(dir / "sig"), sig);
}

// The copy of an endless tag file takes at most half the room its
// temporary folder had free when it began; then the run fails, and the
// room is free again before the run says so.
TEST_F(RunTest, CopyOfAnEndlessTagFileTakesAtMostHalfTheRoom) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the room is watched by a preload, which only this "
                        "machine's own build takes";
    small_drive drive(dir / "small", 4 << 20);
    if (!drive.why_not().empty())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << drive.why_not();
    struct statvfs vfs;
    ASSERT_EQ(statvfs((dir / "small").c_str(), &vfs), 0);
    const std::uint64_t room = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
    put_file(dir / "sig", "S\n");
    put_file(dir / "out", "old");
    const fs::path log = dir / "room.log";
    setenv("QUOBRNT2_TEST_ROOM_LOG", log.c_str(), 1);
    also_preload = TEMP_WATCH;
    result r = [&] {
        temporary_folder temp(dir / "small");
        return run(dir, {"/dev/zero", "sig", "out"}, 0);
    }();
    also_preload.clear();
    unsetenv("QUOBRNT2_TEST_ROOM_LOG");
    EXPECT_EQ(r.out, banner + no_copy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_bytes(dir / "out"), "old");
    std::ifstream watched(log);
    std::string least, now;
    std::uint64_t least_room = 0, room_now = 0;
    ASSERT_TRUE(watched >> least >> least_room >> now >> room_now)
        << "nothing written to the console";
    EXPECT_LT(least_room, room) << "no copy was written";
    EXPECT_GE(least_room, room / 2) << "the copy took more than half";
    EXPECT_EQ(room_now, room) << "the copy's room was not free at once";
    EXPECT_TRUE(fs::is_empty(dir / "small"));
}

// A console whose reader has gone costs nothing: the run writes its whole
// out file and ends as it would have, though no console output arrives.
TEST_F(RunTest, ConsoleReaderGoneLeavesTheOutFileWhole) {
    const std::string tagline(300000, 't');
    put_file(dir / "tag", tagline + "\n");
    put_file(dir / "sig", "Sig\n");
    int console[2];
    ASSERT_EQ(pipe(console), 0);
    close(console[0]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(console[1], 1);
        exec_quobrnt2(dir, files, 0);
    }
    close(console[1]);
    EXPECT_EQ(status_of(pid), 0);
    std::string out = file_bytes(dir / "out");
    const std::string expected = as_written("Sig\n" + tagline + "\n");
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

} // namespace

// --under-test=PROGRAM runs the cases against another build, which sets its
// clock itself: the Windows program with --wine=WINE and
// --wine-prefix=FOLDER, or one for another CPU with --emulator=EMULATOR.
// They are read before GoogleTest makes the cases, which depend on the
// build under test; GoogleTest's own options are its to read.
int main(int argc, char **argv) {
    const std::pair<std::string_view, std::string *> options[] = {
        {"--under-test=", &under_test.program},
        {"--wine=", &under_test.wine},
        {"--wine-prefix=", &under_test.wine_prefix},
        {"--emulator=", &under_test.emulator},
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto known = std::find_if(
            std::begin(options), std::end(options),
            [&](const auto &o) { return arg.starts_with(o.first); });
        if (known != std::end(options)) {
            *known->second = arg.substr(known->first.size());
        } else if (!arg.starts_with("--gtest_")) {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }
    windows = !under_test.wine.empty();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
