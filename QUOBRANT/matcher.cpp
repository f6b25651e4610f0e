// The delimiter matcher.  The delimiter is looked for a block of positions
// at a time by the CPU loops (marks.h), which mark where it starts and
// where a match may be open there; the character-at-a-time matcher runs
// only where an occurrence is in doubt, at the first L-1 positions of the
// text, and where the text ends.  matcher.h explains the words used here.
#include "matcher.h"

#include "kinds.h"
#include "prefilter.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// The matcher's step: matches c against the delimiter, which is not
// empty, at position `matched`, and returns true when c completes an
// occurrence.  Inlined into the loops that step, where it runs for every
// character in doubt.
template <typename K>
inline bool step_over(char c, std::string_view delimiter,
                      std::size_t &matched) {
    if (!same<K>(c, delimiter[matched])) {
        matched = 0;
        return false;
    }
    if (++matched < delimiter.size())
        return false;
    matched = 0;
    return true;
}

// Calls f.template operator()<K>(), K being the type of the kind of
// delimiter (kinds.h): the matcher is built over each kind, and chosen by
// the delimiter's once a call, not once a character.
template <typename F> decltype(auto) by_kind(delimiter_kind kind, F &&f) {
    static_assert(delimiter_kinds == 1, "a case for each kind of delimiter");
    switch (kind) {
    case delimiter_kind::exact:
        break;
    }
    return f.template operator()<exact_bytes>();
}

} // namespace

matcher::matcher(const delimiter &d, text_check check_by)
    : chars(d.chars), kind(d.kind), check(check_by),
      mark(mark_for(marks_in_use(d.kind), d.chars.size(), check_by)) {
    marked.text = chars;
    by_kind(kind, [&]<typename K>() {
        // The bytes that can leave a match open: those that match one of
        // the delimiter's first L-1 characters, as its kind compares them.
        for (std::size_t k = 0; k + 1 < chars.size(); ++k)
            for (int b = 0; b < 256; ++b)
                marked.in_prefix[b] |= same<K>(static_cast<char>(b), chars[k]);
        // The prefilter's positions, its bytes ranked as its kind compares
        // them too.
        if (chars.size() > longest_marked_whole)
            rare_positions(
                chars, [](char b, char c) { return same<K>(b, c); },
                marked.rare);
    });
}

matcher::matcher(const matcher &m, text_check check_by) : matcher(m) {
    check = check_by;
    mark = mark_for(marks_in_use(kind), chars.size(), check);
}

bool matches_first(const delimiter &d, char c) {
    return by_kind(d.kind,
                   [&]<typename K>() { return same<K>(c, d.chars[0]); });
}

bool match_step(const matcher &m, char c, std::size_t &matched) {
    return by_kind(m.kind, [&]<typename K>() {
        return step_over<K>(c, m.chars, matched);
    });
}

bool passes_check(std::string_view text, std::size_t from, std::size_t to,
                  text_check check) {
    const std::size_t n = text.size();
    if (check == text_check::none)
        return true;
    constexpr char cr = '\r', lf = '\n', ctrl_z = '\x1a';
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] == ctrl_z)
            return false;
        if (check == text_check::text) {
            if (text[i] == cr)
                return false;
        } else if ((text[i] == cr && (i + 1 == n || text[i + 1] != lf)) ||
                   (text[i] == lf && (i == 0 || text[i - 1] != cr))) {
            return false;
        }
    }
    return true;
}

namespace {

// The matcher, run over the text only where an occurrence may complete,
// and never twice over a character: it goes on from where it stopped, or
// starts afresh from a later point where no match is open.
template <typename K> struct stepper {
    const char *text;
    const matcher &m;
    std::size_t known = 0;   // how far it has run
    std::size_t matched = 0; // the match position there

    // Starts afresh from a point where no match is open, if that lies past
    // where it stopped: the last such point before p, which is `clear`
    // (such as the end of the last occurrence counted) or one after it,
    // just after a character that cannot leave a match open.
    void clear_before(std::size_t p, std::size_t clear) {
        std::size_t from = p;
        while (from > std::max(known, clear) &&
               m.marked.in_prefix[static_cast<unsigned char>(text[from - 1])])
            --from;
        if (from > known) {
            known = from;
            matched = 0;
        }
    }

    // Matches one more character; true when it completes an occurrence.
    bool step() { return step_over<K>(text[known++], m.chars, matched); }

    // Whether the occurrence that starts at p completes.  `clear` is a
    // point no later than p where no match is open, such as the end of the
    // last occurrence counted; starts are asked about in order.
    bool completes(std::size_t p, std::size_t clear) {
        clear_before(p, clear);
        // None can complete before the end of this one: it would have been
        // counted, and `clear` would lie past it.
        // The text's characters may alias the members, which would then be
        // stored at every step: the run keeps its place in locals.
        const std::string_view delimiter = m.chars;
        std::size_t at = known, match = matched;
        bool completed = false;
        while (at < p + delimiter.size())
            completed = step_over<K>(text[at++], delimiter, match);
        known = at;
        matched = match;
        return completed;
    }
};

// What one find_occurrences knows as it goes.
template <typename K> struct count_state {
    const char *text;
    std::size_t length; // of the delimiter
    long long limit;
    stepper<K> doubt;
    long long completed = 0;
    // A point, no later than where the search goes on, where no match is
    // open, and before which the text does not matter.
    std::size_t clear = 0;
    std::size_t end = 0; // just past the limit-th occurrence, once found
    // The text up to here passed the check, where the matcher has one.
    std::size_t checked = 0;
    bool clean = true; // no text looked at failed it

    // Notes that the text from no later than where it was checked up to,
    // to `to`, passed the check, or that it failed.
    void checked_up_to(std::size_t to, bool passed) {
        clean &= passed;
        checked = std::max(checked, to);
    }

    // Counts an occurrence that completes at `at`; true at the limit.
    bool completed_at(std::size_t at) {
        clear = at;
        if (++completed < limit)
            return false;
        end = at;
        return true;
    }

    // Counts `count` starts that complete, too few to reach the limit, in
    // the text from `at`; `last` is one past the position of the last of
    // them, or 0.
    void completed_sure(std::size_t at, std::size_t count, std::size_t last) {
        completed += static_cast<long long>(count);
        if (last > 0)
            clear = at + last - 1 + length;
    }
};

// Whether the loops put any start of a block in doubt.
bool any_in_doubt(const block_marks &marks) {
    std::uint64_t doubts = 0;
    for (std::uint64_t word : marks.doubts)
        doubts |= word;
    return doubts != 0;
}

// One past the position of the last start marked in a block, or 0.
std::size_t last_of(const block_marks &marks) {
    for (std::size_t h = words_per_block; h-- > 0;)
        if (marks.starts[h] != 0)
            return h * word_positions +
                   static_cast<std::size_t>(std::bit_width(marks.starts[h]));
    return 0;
}

// Runs the matcher through the text up to `to`, from where it stopped,
// counting what completes there.  No occurrence counted may end past where
// it stopped.  True at the limit.
template <typename K> bool step_to(count_state<K> &s, std::size_t to) {
    while (s.doubt.known < to)
        if (s.doubt.step() && s.completed_at(s.doubt.known))
            return true;
    return false;
}

// Counts the starts the loops marked in the block at `at`, one at a time
// and in order: one that overlaps an occurrence counted is none, and one in
// doubt is settled by the matcher.  True at the limit.  Starts already
// looked at, as where blocks overlap, count no more: they lie before the
// end of the last occurrence counted, or the matcher has run past them.
template <typename K>
bool count_each(count_state<K> &s, std::size_t at, const block_marks &marks) {
    for (std::size_t h = 0; h < words_per_block; ++h)
        for (std::uint64_t bits = marks.starts[h]; bits; bits &= bits - 1) {
            const auto j = static_cast<unsigned>(std::countr_zero(bits));
            const std::size_t p = at + h * word_positions + j;
            if (p < s.clear)
                continue;
            if ((marks.doubts[h] >> j & 1) != 0 &&
                !s.doubt.completes(p, s.clear))
                continue;
            if (s.completed_at(p + s.length))
                return true;
        }
    return false;
}

// Counts the starts in the blocks of positions from `at` on, as long as
// whole blocks fit before `end`, the last position a start can have.
// Blocks with no start in doubt are counted from their marks alone, others
// one start at a time.  Returns where it stopped, or a point past `end` at
// the limit.  The text holds L-1 characters before `at`.
template <typename K>
std::size_t count_blocks(count_state<K> &s, const matcher &m, std::size_t at,
                         std::size_t end) {
    constexpr std::size_t most_blocks = 16; // marked at once
    block_marks marked[most_blocks];
    while (at + block_positions <= end) {
        const std::size_t blocks =
            std::min((end - at) / block_positions, most_blocks);
        const marks_total all = m.mark(s.text + at, blocks, m.marked, marked);
        // Marks of text that failed the check are not to be trusted.
        s.checked_up_to(at + blocks * block_positions, all.clean);
        if (!s.clean)
            return end + 1;
        // Most often the blocks are counted whole from the totals.
        if (all.all_sure &&
            s.completed + static_cast<long long>(all.count) < s.limit) {
            s.completed_sure(at, all.count, all.last);
            at += blocks * block_positions;
            continue;
        }
        for (block_marks *b = marked; b < marked + blocks;
             ++b, at += block_positions) {
            if (!any_in_doubt(*b) && s.completed + b->count < s.limit) {
                s.completed_sure(at, b->count, last_of(*b));
            } else if (count_each(s, at, *b)) {
                return end + 1;
            }
        }
    }
    return at;
}

// Counts the starts from `at` to `end`, fewer than a block, by the marks of
// a block that ends where they end.  Where the text is too short to hold
// one after the L-1 characters the loops look at before it, no block has
// been counted, and the matcher goes on over them from where it stopped.
template <typename K>
bool count_tail(count_state<K> &s, const matcher &m, std::size_t at,
                std::size_t end) {
    if (at >= end)
        return false;
    if (end < block_positions + s.length - 1)
        return step_to(s, end + s.length - 1);
    const std::size_t block = end - block_positions;
    block_marks marks;
    s.checked_up_to(end, m.mark(s.text + block, 1, m.marked, &marks).clean);
    return count_each(s, block, marks);
}

// find_occurrences for the kind of delimiter K.
template <typename K>
occurrences find_of_kind(const matcher &m, std::string_view text,
                         long long limit, std::size_t &matched) {
    const std::size_t n = text.size(), length = m.chars.size();
    const char *t = text.data();
    count_state<K> s{t, length, limit, {t, m}};
    // Where the loops marked no position, the check is made here, from
    // just before where they checked up to (a CR there waits for its LF).
    const auto checked_to = [&](std::size_t to) {
        s.checked_up_to(
            to,
            passes_check(text, s.checked > 0 ? s.checked - 1 : 0, to, m.check));
        return s.clean;
    };
    // At the limit, an occurrence has just completed: no match is open.
    const auto at_limit = [&] {
        matched = 0;
        return occurrences{s.completed, s.end,
                           s.clean && checked_to(std::max(s.checked, s.end))};
    };
    matched = 0;
    if (length == 0 || limit <= 0)
        return {0, n, checked_to(n)};
    if (n >= length) {
        // The first L-1 starts a character at a time: the loops look at L-1
        // characters before a position.
        const std::size_t end = n - length + 1; // past the last start
        const std::size_t at = std::min(length - 1, end);
        if (step_to(s, at + length - 1))
            return at_limit();
        // The loops check no LF at the first position they mark.
        checked_to(std::min(n, at + 1));
        const std::size_t stopped = count_blocks(s, m, at, end);
        if (stopped > end || count_tail(s, m, stopped, end))
            return at_limit();
    }
    // Where the text ends, a match may be left open: the matcher goes on
    // from the last point where none can be.
    s.doubt.clear_before(n, s.clear);
    if (step_to(s, n))
        return at_limit();
    matched = s.doubt.matched;
    return {s.completed, n, checked_to(n)};
}

} // namespace

occurrences find_occurrences(const matcher &m, std::string_view text,
                             long long limit, std::size_t &matched) {
    return by_kind(m.kind, [&]<typename K>() {
        return find_of_kind<K>(m, text, limit, matched);
    });
}
