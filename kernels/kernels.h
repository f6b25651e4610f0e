// The CPU loops: the few loops over a tag file's bytes that the text
// streams and the delimiter matcher spend their time in, built once for each
// instruction set (vector_loops.h holds them, written once over a small
// vector type).  The first table that the CPU runs is chosen once per run;
// tests and the benchmark can choose another.  The loops never print,
// exit or open a file.
#ifndef QUOBRANT_KERNELS_H
#define QUOBRANT_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What a pass over a buffer's bytes found: how many are the byte counted
// before the first Ctrl-Z, where that Ctrl-Z stands (or the length, if
// none does), whether a CR stands before it, and, of the pass that tells
// it, whether the bytes are text as written with CR LF line ends.
struct byte_count {
    std::size_t count;
    std::size_t end;
    bool has_cr;
    bool written = false;
};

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
enum class text_check { none, text, written };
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
// characters are rarest in text, where the loops look for candidates.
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

// One pass over n bytes: counts the byte c, finds the first Ctrl-Z and
// tells whether a CR comes before it.
using count_byte_fn = byte_count (*)(const unsigned char *bytes, std::size_t n,
                                     unsigned char c);

// The same pass, counting nothing.
using text_end_fn = byte_count (*)(const unsigned char *bytes, std::size_t n);

// The same pass over n bytes, at least one, telling whether they are text
// as written with CR LF line ends: each CR right before an LF, and each LF
// right after a CR, with no Ctrl-Z.
using written_end_fn = byte_count (*)(const unsigned char *bytes,
                                      std::size_t n);

// From the n bytes of UTF-16 text at in, little-endian or, where big,
// big-endian, writes the characters up to the first that is not ASCII or
// is Ctrl-Z to out as one byte each, a vector of them at a time while a
// whole vector and one byte more are left; and returns how many it wrote.
// out must have room for a vector more than that.
using utf16_ascii_fn = std::size_t (*)(const unsigned char *in, std::size_t n,
                                       bool big, unsigned char *out);

// The loops built for one instruction set.
struct kernel {
    const char *name;
    std::size_t lanes; // bytes to a vector
    bool (*cpu_runs)();
    count_byte_fn count_byte;
    text_end_fn text_end;
    written_end_fn written_end;
    utf16_ascii_fn utf16_ascii;
    // For each check, for a delimiter of 1 to longest_marked_whole
    // characters, at L-1, and for a longer one.
    mark_fn mark_short[text_checks][longest_marked_whole];
    mark_fn mark_long[text_checks];
};

// The loops' mark_fn for a delimiter of `length` characters with the
// check, or nullptr for an empty one, which never matches.
inline mark_fn mark_for(const kernel &loops, std::size_t length,
                        text_check check) {
    const auto c = static_cast<std::size_t>(check);
    if (length == 0)
        return nullptr;
    return length <= longest_marked_whole ? loops.mark_short[c][length - 1]
                                          : loops.mark_long[c];
}

// Every table built for this CPU's kind, the widest first and the portable
// one, which every CPU runs, last.
std::span<const kernel *const> kernels();

// The table in use: the first that this CPU runs, chosen once, or the one
// kernel_use set.
const kernel &kernel_in_use();

// Uses the table of that name from now on.  Returns false, and changes
// nothing, if there is none or this CPU cannot run it.
bool kernel_use(std::string_view name);

#endif
