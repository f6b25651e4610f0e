// The marks of where a delimiter starts, which the delimiter matcher
// (matcher.h) counts occurrences from: what the CPU loops (cpu_loops.h)
// mark in a block of positions, for each kind of delimiter, and the marks
// of the loops in use.  matcher.h explains the words used here.
#ifndef QUOBRANT_MARKS_H
#define QUOBRANT_MARKS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The longest delimiter that the loops mark by looking at all its
// characters at every position; a longer one is looked for at three of its
// positions, its candidates, and compared whole only there.
constexpr std::size_t longest_marked_whole = 8;

// Positions taken together: the delimiter matcher counts a block of them at
// a time, and its loops mark them a word of bits at a time.
constexpr std::size_t block_positions = 128;
constexpr std::size_t word_positions = 64;
constexpr std::size_t words_per_block = block_positions / word_positions;

// What the loops mark in a block of positions, bit k of its words for its
// position k: where an occurrence of the delimiter starts, and those of
// the starts where a match left open by the characters before may still be
// under way (which errs towards doubt); and how many starts it holds.
struct block_marks {
    std::uint64_t starts[words_per_block];
    std::uint64_t doubts[words_per_block];
    std::uint8_t count;
};

// What the marks also check, in the same loop, of the bytes at the
// positions they mark, so that bytes a text stream has not yet looked at
// need no pass of their own: nothing, where the stream has; that they are
// text, with no CR and no Ctrl-Z; or that they are text as written with CR
// LF line ends, with no Ctrl-Z, each CR right before an LF and each LF
// right after a CR (the byte after the last position is looked at, and the
// one before the first is not).
enum class text_check { none, text, crlf };
constexpr std::size_t text_checks = 3;

// What the loops found in all the blocks they marked: whether no start is
// in doubt, whether every position passed the check, how many starts
// there are, and one past the last, from the text, or 0.
struct marks_total {
    bool all_sure;
    bool clean;
    std::size_t count;
    std::size_t last;
};

// A delimiter as the loops mark it.  For one longer than
// longest_marked_whole, `rare` holds three of its positions whose
// characters are rarest in text, where the loops look first, for the
// candidates they then compare whole: the prefilter.
// `in_prefix` tells the delimiter's first L-1 characters: a match may be
// open just after one of them.
struct marked_delimiter {
    std::string_view text;
    std::size_t rare[3];
    bool in_prefix[256];
};

// Marks `blocks` blocks of positions from text on, and checks the bytes at
// those positions.  The text must hold L-1 characters before text and L-1
// after its last position.
using mark_fn = marks_total (*)(const char *text, std::size_t blocks,
                                const marked_delimiter &delimiter,
                                block_marks *marks);

// The kinds of delimiter the loops are built for: how a character of the
// text is compared with one of the delimiter (kinds.h does it).  Exact
// bytes is the only kind the program offers.
enum class delimiter_kind { exact };
constexpr std::size_t delimiter_kinds = 1;

// The marks the loops make for one kind of delimiter, with each check:
// for a delimiter of 1 to longest_marked_whole characters, at L-1, and
// for a longer one.
struct kind_marks {
    mark_fn short_ones[text_checks][longest_marked_whole];
    mark_fn long_ones[text_checks];
};

// The mark_fn for a delimiter of `length` characters with the check, or
// nullptr for an empty one, which never matches.
inline mark_fn mark_for(const kind_marks &marks, std::size_t length,
                        text_check check) {
    const auto c = static_cast<std::size_t>(check);
    if (length == 0)
        return nullptr;
    return length <= longest_marked_whole ? marks.short_ones[c][length - 1]
                                          : marks.long_ones[c];
}

// The marks of the CPU loops in use for a kind of delimiter.
const kind_marks &marks_in_use(delimiter_kind kind);

#endif
