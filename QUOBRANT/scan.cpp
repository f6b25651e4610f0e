// The delimiter scan.  A delimiter of one character is counted by the text
// stream itself.  A longer one is looked for a block of positions at a
// time by the CPU loops (kernels.h), which mark where it starts and where a
// match may be open there; the one character-at-a-time matcher runs only
// where an occurrence is in doubt, or where a pass must stop right after
// one.  The words the loops and the scan share are explained in
// vector_loops.h.
#include "scan.h"

#include "kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

void scan_places::note(const scan_place &reached) {
    if (reached.offset < next)
        return;
    if (size == most) {
        for (std::size_t k = 0; k < most / 2; ++k)
            at[k] = at[2 * k];
        size = most / 2;
        gap *= 2;
        if (reached.offset < at[size - 1].offset + gap) {
            next = at[size - 1].offset + gap;
            return;
        }
    }
    at[size++] = reached;
    next = reached.offset + gap;
}

scan_place scan_places::before(long long wanted) const {
    const scan_place *end = at + size;
    const scan_place *after = std::partition_point(
        at, end, [&](const scan_place &p) { return p.passed < wanted; });
    return after == at ? scan_place{} : after[-1];
}

namespace {

constexpr bool little_endian = std::endian::native == std::endian::little;

// One step of the matcher: matches c against the delimiter at position
// `matched` and returns true when c completes an occurrence.
bool match(char c, std::string_view delimiter, std::size_t &matched) {
    if (delimiter.empty())
        return false;
    if (c != delimiter[matched]) {
        matched = 0;
        return false;
    }
    if (++matched < delimiter.size())
        return false;
    matched = 0;
    return true;
}

void emit(const scan_sink &sink, std::string_view text) {
    if (sink.text && !text.empty())
        sink.text(text);
}

// Bit k of the result is flag k of the 64 flags, each 0 or all ones.  Eight
// flags at a time are read as one word and gathered into one byte by a
// multiplication, which puts the flag of the word's lowest byte into the
// byte's lowest bit.
std::uint64_t bits_of(const unsigned char *flags) {
    std::uint64_t bits = 0;
    for (int w = 0; w < 8; ++w) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + 8 * w, sizeof eight);
        std::uint64_t byte =
            ((eight & 0x0101010101010101u) * 0x0102040810204080u) >> 56;
        if constexpr (!little_endian) // the flags came in the other order
            byte = (byte * 0x0202020202u & 0x010884422010u) % 1023;
        bits |= byte << (8 * w);
    }
    return bits;
}

// The matcher, run over a stretch of text only where an occurrence may
// complete, and never twice over a character: it goes on from where it
// stopped, or starts afresh from a later point where no match is open.
struct matcher_run {
    const char *text;
    std::string_view delimiter;
    const bool *in_prefix;
    std::size_t known;       // how far it has run
    std::size_t matched = 0; // of the delimiter, there

    // Starts afresh from `clear`, where no match is open, if that lies past
    // where it stopped.
    void clear_to(std::size_t clear) {
        if (clear > known) {
            known = clear;
            matched = 0;
        }
    }

    // The same from the last point before p where no match can be open:
    // just after a character that cannot leave one open.
    void clear_before(std::size_t p) {
        std::size_t from = p;
        while (from > known &&
               in_prefix[static_cast<unsigned char>(text[from - 1])])
            --from;
        clear_to(from);
    }

    // Matches one more character; true when it completes an occurrence.
    bool step() { return match(text[known++], delimiter, matched); }

    // Whether the occurrence at p completes.  `clear` is a point no later
    // than p where no match is open, such as the end of the last occurrence
    // counted; occurrences are asked about in order.
    bool completes(std::size_t p, std::size_t clear) {
        clear_to(clear);
        clear_before(p);
        // None can complete before the end of this one: it would have been
        // counted, and `clear` would lie past it.
        bool completed = false;
        while (known < p + delimiter.size())
            completed = step();
        return completed;
    }
};

// Whether the text starts with the delimiter, whose first and last
// characters it is known to hold.  No call to memcmp, which costs more than
// the few characters: a short delimiter a character at a time, a longer
// one eight bytes at a time, the last eight overlapping those before.
bool same_as_delimiter(const char *text, std::string_view delimiter) {
    const std::size_t n = delimiter.size();
    if (n < 8) {
        for (std::size_t k = 1; k + 1 < n; ++k)
            if (text[k] != delimiter[k])
                return false;
        return true;
    }
    std::uint64_t x, y, differ = 0;
    for (std::size_t k = 0; k + 8 < n; k += 8) {
        std::memcpy(&x, text + k, 8);
        std::memcpy(&y, delimiter.data() + k, 8);
        differ |= x ^ y;
    }
    std::memcpy(&x, text + n - 8, 8);
    std::memcpy(&y, delimiter.data() + n - 8, 8);
    return (differ | (x ^ y)) == 0;
}

// Calls visit(at) for each position from `at` on, below `end`, where the
// text holds the delimiter's first and last characters at their distance,
// which is where an occurrence of the delimiter can start, in order, until
// visit returns true.  Returns that position, or `end`.  The text must run
// on for L-1 characters past `end`.
template <typename Visit>
std::size_t each_candidate(const char *text, std::size_t at, std::size_t end,
                           std::string_view delimiter, Visit visit) {
    const std::size_t last = delimiter.size() - 1;
    const auto first = static_cast<unsigned char>(delimiter[0]),
               final = static_cast<unsigned char>(delimiter[last]);
    auto bytes = reinterpret_cast<const unsigned char *>(text);
    auto candidate = [&](std::size_t k) -> unsigned char {
        return -((bytes[k] == first) & (bytes[k + last] == final));
    };
    // A word of positions at a time first, in a loop simple enough for the
    // compiler to vectorize, so that the cost does not grow with how often the
    // delimiter's characters occur.
    unsigned char found[word_positions];
    for (; at + word_positions <= end; at += word_positions) {
        unsigned char any = 0;
        for (std::size_t k = 0; k < word_positions; ++k) {
            found[k] = candidate(at + k);
            any |= found[k];
        }
        for (std::uint64_t bits = any ? bits_of(found) : 0; bits;
             bits &= bits - 1) {
            std::size_t hit =
                at + static_cast<unsigned>(std::countr_zero(bits));
            if (visit(hit))
                return hit;
        }
    }
    for (; at < end; ++at)
        if (candidate(at) && visit(at))
            return at;
    return end;
}

// What a scan carries from one stretch of text to the next.
struct search {
    std::string_view delimiter;
    const scan_sink &sink;
    long long passed;         // occurrences passed
    std::size_t matched;      // of the delimiter, where the text read ends
    bool in_prefix[256] = {}; // one of the delimiter's first L-1 characters:
                              // can leave a match open
    mark_fn mark = mark_for(kernel_in_use(), delimiter.size());

    search(std::string_view d, const scan_sink &s, const scan_place &from)
        : delimiter(d), sink(s), passed(from.passed), matched(from.matched) {
        for (std::size_t k = 0; k + 1 < delimiter.size(); ++k)
            in_prefix[static_cast<unsigned char>(delimiter[k])] = true;
    }
};

// What the block count carries from one call to the next: occurrences
// completed, and a point where no match is open, no later than where it
// goes on, before which the text does not matter.
struct block_count {
    long long completed;
    std::size_t clear;
};

// What a start the loops marked turns out to be.
enum class start_is { none, sure, in_doubt };

// Whether the start at p that the loops marked for a delimiter of over 8
// characters by a few of them is the whole delimiter, and whether a match
// may be open there: only after one of the delimiter's first L-1
// characters.
start_is judge_long_start(const char *text, std::size_t p, const search &s) {
    const std::string_view delimiter = s.delimiter;
    if (!same_as_delimiter(text + p, delimiter))
        return start_is::none;
    return s.in_prefix[static_cast<unsigned char>(text[p - 1])]
               ? start_is::in_doubt
               : start_is::sure;
}

// For a delimiter of over 8 characters, of the starts the loops marked by a
// few of its characters in the block at `at`: keeps the whole ones, puts
// in doubt those where a match may be open, and counts the sure ones.
void judge_long_starts(const char *text, std::size_t at, const search &s,
                       block_marks &marks) {
    for (std::size_t h = 0; h < words_per_block; ++h)
        for (std::uint64_t bits = marks.starts[h]; bits; bits &= bits - 1) {
            const auto j = static_cast<unsigned>(std::countr_zero(bits));
            const std::uint64_t bit = std::uint64_t{1} << j;
            switch (judge_long_start(text, at + h * word_positions + j, s)) {
            case start_is::none:
                marks.starts[h] &= ~bit;
                break;
            case start_is::in_doubt:
                marks.doubts[h] |= bit;
                break;
            case start_is::sure:
                ++marks.count;
                marks.last =
                    static_cast<std::uint8_t>(h * word_positions + j + 1);
                break;
            }
        }
}

// Counts the occurrences from `at`, a block of positions at a time, as long
// as the count stays below `limit`.  Returns where it stopped: at the block
// that would reach the limit, or less than a block before `end`.  The text
// must hold L-1 characters before `at` and L-1 after `end`.
//
// The loops mark each block's starts, and those in doubt.  A block with
// none in doubt is counted from its marks alone, however many occurrences
// it holds: each completes.  In another, each start is taken in turn: one
// that overlaps an occurrence counted is none, and one in doubt is settled
// by the matcher, run from the last point before it where no match can be
// open.
std::size_t count_blocks(const char *text, std::size_t at, std::size_t end,
                         const search &s, long long limit, block_count &count) {
    constexpr std::size_t most_blocks = 16; // marked at once
    const std::string_view delimiter = s.delimiter;
    const std::size_t length = delimiter.size();
    block_marks marked[most_blocks];
    // Kept apart from the caller's, which the text could alias.
    block_count counted = count;
    matcher_run doubt{text, delimiter, s.in_prefix, counted.clear};
    while (at + block_positions <= end) {
        const std::size_t blocks =
            std::min((end - at) / block_positions, most_blocks);
        const marks_total all = s.mark(text + at, blocks, delimiter, marked);
        // Most often the blocks are counted whole from the totals.
        if (all.all_sure &&
            counted.completed + static_cast<long long>(all.count) < limit) {
            counted.completed += static_cast<long long>(all.count);
            if (all.last > 0)
                counted.clear = at + all.last - 1 + length;
            at += blocks * block_positions;
            continue;
        }
        for (block_marks *m = marked; m < marked + blocks;
             ++m, at += block_positions) {
            if (length > 8)
                judge_long_starts(text, at, s, *m);
            long long sure = m->count;
            std::size_t cleared =
                m->last > 0 ? at + m->last - 1 + length : counted.clear;
            if ((m->doubts[0] | m->doubts[1]) != 0) {
                sure = 0;
                cleared = counted.clear;
                for (std::size_t h = 0; h < words_per_block; ++h)
                    for (std::uint64_t bits = m->starts[h]; bits;
                         bits &= bits - 1) {
                        const auto j =
                            static_cast<unsigned>(std::countr_zero(bits));
                        const std::size_t p = at + h * word_positions + j;
                        if (p < cleared || ((m->doubts[h] >> j & 1) != 0 &&
                                            !doubt.completes(p, cleared)))
                            continue;
                        ++sure;
                        cleared = p + length;
                    }
            }
            if (counted.completed + sure >= limit) {
                count = counted;
                return at;
            }
            counted.completed += sure;
            counted.clear = cleared;
        }
    }
    count = counted;
    return at;
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

// Runs the matcher through text[from, n), no match being open at from,
// until `limit` occurrences have completed.  Returns the position just past
// the last of them, or none if fewer completed, leaving s.matched where the
// text ends.  `completed` says how many did.
//
// An occurrence can only complete where the text could hold one.  Only
// there does the matcher run, from where it stopped or from a later point
// where no match can be open.
std::size_t find_completions(const char *text, std::size_t from, std::size_t n,
                             long long limit, long long &completed, search &s) {
    const std::string_view delimiter = s.delimiter;
    matcher_run m{text, delimiter, s.in_prefix, from};
    completed = 0;
    auto run_matcher = [&](std::size_t start, std::size_t end) {
        m.clear_before(start);
        // A whole delimiter where no match is open completes at its end,
        // as the matcher would find a character at a time.
        if (m.known == start && m.matched == 0 &&
            end - start == delimiter.size() &&
            same_as_delimiter(text + start, delimiter)) {
            m.known = end;
            return ++completed == limit;
        }
        while (m.known < end)
            if (m.step())
                return ++completed == limit;
        return false;
    };
    const std::size_t length = delimiter.size();
    auto visit = [&](std::size_t at) { return run_matcher(at, at + length); };
    if (n - from >= length) {
        const std::size_t end = n - length + 1;
        // Blocks are counted whole while the count stays below the limit.
        // The matcher takes the block that reaches it, brought first past
        // the last occurrence counted so, and the first L-1 positions.
        std::size_t at = std::min(from + length - 1, end);
        if (each_candidate(text, from, at, delimiter, visit) < at)
            return m.known;
        while (true) {
            block_count count{completed, m.known - m.matched};
            at = count_blocks(text, at, end, s, limit, count);
            completed = count.completed;
            m.clear_to(count.clear);
            if (at + block_positions > end)
                break;
            if (each_candidate(text, at, at + block_positions, delimiter,
                               visit) < at + block_positions)
                return m.known;
            at += block_positions;
        }
        if (each_candidate(text, at, end, delimiter, visit) < end)
            return m.known;
    }
    if (run_matcher(n, n))
        return m.known;
    s.matched = m.matched;
    return none;
}

// Scans one stretch of text, handing the sink the text outside the
// occurrences it passes.  Returns how much of the stretch it used.
std::size_t scan_text(std::string_view text, search &s) {
    const std::string_view delimiter = s.delimiter;
    if (delimiter.empty()) {
        emit(s.sink, text);
        return text.size();
    }
    std::size_t i = 0;
    while (i < text.size() && s.passed < s.sink.wanted) {
        if (s.matched > 0) {
            // A match left open by the stretch before: a character at a time.
            std::size_t held = s.matched;
            if (match(text[i], delimiter, s.matched)) {
                ++s.passed;
            } else if (s.matched == 0) {
                emit(s.sink, delimiter.substr(0, held));
                emit(s.sink, text.substr(i, 1));
            }
            ++i;
            continue;
        }
        // Where no text is wanted, all the occurrences wanted at once; else
        // one, to hand over the text before it.
        long long limit = s.sink.text ? 1 : s.sink.wanted - s.passed;
        long long completed;
        std::size_t end =
            find_completions(text.data(), i, text.size(), limit, completed, s);
        s.passed += completed;
        if (end == none) {
            // The characters of a match left open are held back.
            emit(s.sink, text.substr(i, text.size() - i - s.matched));
            return text.size();
        }
        emit(s.sink, text.substr(i, end - delimiter.size() - i));
        i = end;
    }
    return i;
}

// Every occurrence of a one-character delimiter completes one, so the
// stream counts them itself.
long long skip_bytes(text_file *file, unsigned char c, const scan_sink &sink,
                     long long passed) {
    while (passed < sink.wanted) {
        long long more = text_skip_held(file, c, sink.wanted - passed);
        if (more < 0)
            break;
        passed += more;
        if (sink.places)
            sink.places->note({text_tell(file), passed, 0});
    }
    return passed;
}

// The delimiter as written, to look for in text as written, which the
// stream hands out without first moving its bytes to drop what the text
// does not hold.  It completes at the same places there as the delimiter
// does in the text: the first byte of a written line end is no character
// of the delimiter, so it breaks a partial match wherever the line end's
// LF would, and the LF after it cannot start the delimiter as written.
struct written_search {
    std::string delimiter;
    // How many bytes the first k characters of the delimiter take as
    // written; text as written never ends inside a line end, so a match
    // there stops at one of these.
    std::vector<std::size_t> written_at;
    search s;

    written_search(std::string_view text_delimiter, std::string written,
                   const scan_sink &sink)
        : delimiter(std::move(written)), s(delimiter, sink, {}) {
        written_at.push_back(0);
        for (std::size_t k = 0; k < text_delimiter.size(); ++k)
            written_at.push_back(
                written_at.back() +
                text_written_as(text_delimiter.substr(k, 1))->size());
    }

    // The match position in the delimiter as written, for one in the text.
    std::size_t written(std::size_t matched) const {
        return written_at[matched];
    }
    // The match position in the text, for one in the delimiter as written.
    std::size_t in_text(std::size_t matched) const {
        return static_cast<std::size_t>(
            std::lower_bound(written_at.begin(), written_at.end(), matched) -
            written_at.begin());
    }
};

long long scan_stretches(text_file *file, std::string_view delimiter,
                         const scan_sink &sink, const scan_place &from) {
    if (delimiter.size() == 1 && !sink.text)
        return skip_bytes(file, static_cast<unsigned char>(delimiter[0]), sink,
                          from.passed);
    search s(delimiter, sink, from);
    std::optional<written_search> w;
    if (!sink.text && !delimiter.empty())
        if (std::optional<std::string> written = text_written_as(delimiter))
            w.emplace(delimiter, std::move(*written), sink);
    const char *text;
    while (s.passed < sink.wanted) {
        std::size_t n;
        if (w && (n = text_fill_written(file, &text)) > 0) {
            // Held in the same state, in the delimiter's written form.
            w->s.passed = s.passed;
            w->s.matched = w->written(s.matched);
            text_consume(file, scan_text({text, n}, w->s));
            s.passed = w->s.passed;
            s.matched = w->in_text(w->s.matched);
        } else if ((n = text_fill(file, &text)) > 0) {
            text_consume(file, scan_text({text, n}, s));
        } else {
            emit(sink, delimiter.substr(0, s.matched));
            break;
        }
        if (sink.places)
            sink.places->note({text_tell(file), s.passed, s.matched});
    }
    return s.passed;
}

} // namespace

long long scan(text_file *file, std::string_view delimiter,
               const scan_sink &sink, const scan_place &from) {
    if (!sink.places)
        return scan_stretches(file, delimiter, sink, from);
    *sink.places = scan_places{};
    file_stamp stamp = text_stamp(file);
    long long passed = scan_stretches(file, delimiter, sink, from);
    // A file that changed while it was scanned leaves no places to trust.
    if (text_stamp(file) == stamp)
        sink.places->stamp = stamp;
    return passed;
}

scan_place resume(text_file *file, const scan_places &places,
                  long long wanted) {
    if (!(text_stamp(file) == places.stamp))
        return {};
    scan_place from = places.before(wanted);
    return from.offset > 0 && text_seek(file, from.offset) ? from
                                                           : scan_place{};
}

long long skip_taglines(text_file *file, std::string_view delimiter,
                        long long no, const scan_places &places) {
    return scan(file, delimiter, {no - 1}, resume(file, places, no - 1));
}

bool copy_tagline(text_file *file, std::string_view delimiter,
                  const std::function<void(std::string_view)> &text) {
    // So an empty line brings out the line after it.
    const char *held;
    if (!delimiter.empty() && text_fill(file, &held) > 0 &&
        held[0] == delimiter[0])
        text_consume(file, 1);
    return scan(file, delimiter, {1, text}) == 1;
}
