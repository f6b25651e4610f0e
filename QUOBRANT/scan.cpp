// The delimiter scan.  A delimiter of one character is counted by the text
// stream itself.  A longer one is looked for 128 positions at a time, by
// its first and last characters, or on a CPU with AVX2 by all of them, up
// to 8; the one character-at-a-time matcher runs only where an occurrence
// may be in doubt, or where a pass must stop right after one.
#include "scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A CPU that may have AVX2, and a compiler that can build a loop for it
// alone and check for it at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QUOBRNT2_AVX2 1
#endif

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

template <typename T> T load(const unsigned char *text) {
    T value;
    std::memcpy(&value, text, sizeof value);
    return value;
}

// The n bytes at text (n from 1 to 8) in a word, read as two overlapping
// halves, so that equal bytes give equal words.
template <std::size_t n> std::uint64_t word_of(const unsigned char *text) {
    if constexpr (n == 1)
        return text[0];
    else if constexpr (n <= 4)
        return load<std::uint16_t>(text) |
               std::uint64_t{load<std::uint16_t>(text + n - 2)} << 16;
    else
        return load<std::uint32_t>(text) |
               std::uint64_t{load<std::uint32_t>(text + n - 4)} << 32;
}

// Whether any of the 8 bytes of word is zero.
bool has_zero_byte(std::uint64_t word) {
    return (word - 0x0101010101010101u) & ~word & 0x8080808080808080u;
}

// What text holds where a delimiter of L characters could start: 0 no
// occurrence, 1 one that surely completes, 2 one where a match may be open.
// None can be open right after an occurrence (`adjacent`), nor where none
// of the L-1 characters before is the delimiter's first.
template <std::size_t L>
unsigned judge(const unsigned char *text, bool adjacent, std::uint64_t whole,
               unsigned char first) {
    unsigned full = word_of<L>(text) == whole;
    unsigned open = 0;
    if constexpr (L > 1)
        open = !adjacent & has_zero_byte(word_of<L - 1>(text - (L - 1)) ^
                                         0x0101010101010101u * first);
    return full + (full & open);
}

// The same for a delimiter of more than 8 characters, where a match may be
// open if the character before can leave one open.
unsigned judge_long(const unsigned char *text, bool adjacent,
                    std::string_view delimiter, const bool *in_prefix) {
    auto d = reinterpret_cast<const unsigned char *>(delimiter.data());
    const std::size_t length = delimiter.size();
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k + 8 < length; k += 8)
        differ |= load<std::uint64_t>(text + k) ^ load<std::uint64_t>(d + k);
    differ |= load<std::uint64_t>(text + length - 8) ^
              load<std::uint64_t>(d + length - 8);
    unsigned full = differ == 0;
    return full + (full & !adjacent & in_prefix[text[-1]]);
}

// Bit k of the result is flag k of the 64 flags, each 0 or all ones.  Eight
// flags at a time are read as one word and gathered into one byte by a
// multiplication, which puts the flag of the word's lowest byte into the
// byte's lowest bit.
std::uint64_t bits_of(const unsigned char *flags) {
    std::uint64_t bits = 0;
    for (int w = 0; w < 8; ++w) {
        std::uint64_t byte =
            ((load<std::uint64_t>(flags + 8 * w) & 0x0101010101010101u) *
             0x0102040810204080u) >>
            56;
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

// Positions looked at together by count_blocks.
constexpr std::size_t block = 128;

// Counts the occurrences of a delimiter of L characters (0: of its length,
// over 8), block by block of positions from `at`, as long as the count
// stays below `limit`.  Returns where it stopped: at the block that would
// reach the limit, or less than a block before `end`.  `clear` is a point no
// later than `at` where no match is open, and what comes before it does not
// matter; it moves to the end of each occurrence counted.  The text must
// hold L-1 characters before `at` and L-1 after `end`.
//
// A loop that the compiler vectorizes finds the positions in a block that
// hold the delimiter's first and last characters at their distance: how
// many, the lowest and the highest.  Usually there are at most two, and
// those two are judged without branching, so that the cost does not grow
// with how often the delimiter's characters occur.  Where there are more,
// or one may follow a match left open, each is judged in turn, and one in
// doubt is settled by the matcher run from the last point before it where
// no match can be open.
template <std::size_t L>
std::size_t count_blocks(const char *text, std::size_t at, std::size_t end,
                         std::string_view delimiter, const bool *in_prefix,
                         long long limit, long long &completed_total,
                         std::size_t &clear_total) {
    auto bytes = reinterpret_cast<const unsigned char *>(text);
    const std::size_t length = L > 0 ? L : delimiter.size();
    const auto first = static_cast<unsigned char>(delimiter[0]),
               final = static_cast<unsigned char>(delimiter[length - 1]);
    std::uint64_t whole = 0;
    if constexpr (L > 0)
        whole = word_of<L>(
            reinterpret_cast<const unsigned char *>(delimiter.data()));
    // Kept apart from the caller's, which the text could alias.
    long long completed = completed_total;
    std::size_t clear = clear_total;
    matcher_run doubt{text, delimiter, in_prefix, clear};
    for (; at + block <= end; at += block) {
        const unsigned char *t = bytes + at;
        unsigned char count = 0, low = 255, high = 0, flags[block];
        for (unsigned char j = 0; j < block; ++j) {
            unsigned char hit =
                -((t[j] == first) & (t[j + length - 1] == final));
            flags[j] = hit;
            count -= hit;
            low = std::min<unsigned char>(low, j | ~hit);
            high = std::max<unsigned char>(high, j & hit);
        }
        unsigned sure = 0, unsure = 0;
        std::size_t cleared = clear;
        auto judge_at = [&](std::size_t j, bool adjacent) {
            if constexpr (L > 0)
                return judge<L>(t + j, adjacent, whole, first);
            else
                return judge_long(t + j, adjacent, delimiter, in_prefix);
        };
        auto add = [&](unsigned found, std::size_t j) {
            sure += found == 1;
            unsure |= found == 2;
            cleared = found == 1 ? at + j + length : cleared;
        };
        if (count <= 2) {
            // Without branching.  With none, position 0 holds none either.
            low = count > 0 ? low : 0;
            add(judge_at(low, false), low);
            unsigned second = judge_at(high, false);
            add(count > 1 ? second : 0, high);
        }
        if (count > 2 || unsure) {
            // One at a time: one that overlaps an occurrence counted is
            // none, and right after one no match is open.
            sure = 0;
            cleared = clear;
            for (std::size_t half = 0; half < block; half += 64)
                for (std::uint64_t bits = bits_of(flags + half); bits;
                     bits &= bits - 1) {
                    std::size_t j =
                        half + static_cast<unsigned>(std::countr_zero(bits));
                    if (at + j < cleared)
                        continue;
                    unsigned found = judge_at(j, at + j == cleared);
                    if (found == 2)
                        found = doubt.completes(at + j, cleared);
                    add(found, j);
                }
        }
        if (completed + sure >= limit)
            break;
        completed += sure;
        clear = cleared;
    }
    completed_total = completed;
    clear_total = clear;
    return at;
}

using count_blocks_fn = std::size_t (*)(const char *, std::size_t, std::size_t,
                                        std::string_view, const bool *,
                                        long long, long long &, std::size_t &);

#ifdef QUOBRNT2_AVX2
// Flags the 32 bytes at text that equal c.
__attribute__((target("avx2"))) inline __m256i equal_avx2(const char *text,
                                                          __m256i c) {
    return _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text)), c);
}

// Bit k of the result is flag k of the 32.
__attribute__((target("avx2"))) inline std::uint32_t bits_avx2(__m256i flags) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(flags));
}

// Bit k of the result: a match may be open at position k of the 64 at t.
// One is only if the text right before holds the delimiter's first m
// characters, for some m below L; for m over 2 this takes only the first
// and the m-th, so that it can only err towards doubt, which the matcher
// settles.
template <std::size_t L>
__attribute__((target("avx2"))) std::uint64_t open_bits_avx2(const char *t,
                                                             const __m256i *d) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < 2; ++q, t += 32) {
        __m256i open = _mm256_setzero_si256();
        for (std::size_t m = 1; m < L; ++m) {
            __m256i begins = equal_avx2(t - m, d[0]);
            if (m > 1)
                begins = _mm256_and_si256(begins, equal_avx2(t - 1, d[m - 1]));
            open = _mm256_or_si256(open, begins);
        }
        bits |= std::uint64_t{bits_avx2(open)} << (32 * q);
    }
    return bits;
}

// The same count on a CPU with AVX2, 32 positions at a time, taking the
// delimiter's characters whole instead of its first and last: each
// position gets a bit for an occurrence that starts there, and, where one
// does, a bit for a match that may be open there (open_bits_avx2).  Where
// none is, each occurrence completes, so a block is usually counted from
// its bits alone, however many occurrences it holds.
template <std::size_t L>
__attribute__((target("avx2"))) std::size_t
count_blocks_avx2(const char *text, std::size_t at, std::size_t end,
                  std::string_view delimiter, const bool *in_prefix,
                  long long limit, long long &completed_total,
                  std::size_t &clear_total) {
    __m256i d[L];
    for (std::size_t k = 0; k < L; ++k)
        d[k] = _mm256_set1_epi8(delimiter[k]);
    long long completed = completed_total;
    std::size_t clear = clear_total;
    matcher_run doubt{text, delimiter, in_prefix, clear};
    // Where the delimiter's first character stands in the L-1 positions
    // before the block, in the top bits, for the check of a longer
    // delimiter below.  Without a block to count, the text need not run
    // back so far.
    std::uint64_t firsts_before = 0;
    for (std::size_t m = 1; L > 3 && m < L && at + block <= end; ++m)
        firsts_before |= std::uint64_t{text[at - m] == delimiter[0]}
                         << (64 - m);
    for (; at + block <= end; at += block) {
        std::uint64_t starts[2], firsts[2], doubts[2] = {};
        for (std::size_t h = 0; h < 2; ++h) {
            std::uint32_t half_starts[2], half_firsts[2] = {};
            for (std::size_t q = 0; q < 2; ++q) {
                const char *t = text + at + 64 * h + 32 * q;
                __m256i first = equal_avx2(t, d[0]), whole = first;
                for (std::size_t k = 1; k < L; ++k)
                    whole = _mm256_and_si256(whole, equal_avx2(t + k, d[k]));
                half_starts[q] = bits_avx2(whole);
                if constexpr (L > 3)
                    half_firsts[q] = bits_avx2(first);
            }
            starts[h] = half_starts[0] | std::uint64_t{half_starts[1]} << 32;
            firsts[h] = half_firsts[0] | std::uint64_t{half_firsts[1]} << 32;
        }
        bool look = true;
        if constexpr (L > 3) {
            // A match can be open only in the L-1 positions after the
            // delimiter's first character.  Finding those costs less than
            // the check for a longer delimiter, which looks only there.
            std::uint64_t near[2] = {};
            for (std::size_t m = 1; m < L; ++m) {
                near[0] |= firsts[0] << m | firsts_before >> (64 - m);
                near[1] |= firsts[1] << m | firsts[0] >> (64 - m);
            }
            firsts_before = firsts[1];
            look = (starts[0] & near[0]) | (starts[1] & near[1]);
        }
        if (look)
            for (std::size_t h = 0; h < 2; ++h)
                doubts[h] =
                    starts[h] & open_bits_avx2<L>(text + at + 64 * h, d);
        unsigned sure;
        std::size_t cleared;
        if (!(doubts[0] | doubts[1])) {
            // From the bits alone: each completes, the last one clears.
            sure = static_cast<unsigned>(std::popcount(starts[0]) +
                                         std::popcount(starts[1]));
            int last = starts[1] ? 127 - std::countl_zero(starts[1])
                                 : 63 - std::countl_zero(starts[0]);
            cleared = last < 0 ? clear : at + static_cast<unsigned>(last) + L;
        } else {
            sure = 0;
            cleared = clear;
            for (std::size_t h = 0; h < 2; ++h)
                for (std::uint64_t bits = starts[h]; bits; bits &= bits - 1) {
                    auto j = static_cast<unsigned>(std::countr_zero(bits));
                    std::size_t p = at + 64 * h + j;
                    // One that overlaps an occurrence counted is none.
                    if (p < cleared || ((doubts[h] >> j & 1) != 0 &&
                                        !doubt.completes(p, cleared)))
                        continue;
                    ++sure;
                    cleared = p + L;
                }
        }
        if (completed + sure >= limit)
            break;
        completed += sure;
        clear = cleared;
    }
    completed_total = completed;
    clear_total = clear;
    return at;
}
#endif

// Which loop counts blocks; tests choose each in turn.
scan_loop loop_chosen = scan_loop::widest;

// The count for a delimiter of `length` characters.
count_blocks_fn count_blocks_for(std::size_t length) {
#ifdef QUOBRNT2_AVX2
    static const count_blocks_fn avx2_by_length[] = {
        count_blocks_avx2<1>, count_blocks_avx2<2>, count_blocks_avx2<3>,
        count_blocks_avx2<4>, count_blocks_avx2<5>, count_blocks_avx2<6>,
        count_blocks_avx2<7>, count_blocks_avx2<8>};
    if (loop_chosen == scan_loop::widest && __builtin_cpu_supports("avx2") &&
        length > 0 && length <= std::size(avx2_by_length))
        return avx2_by_length[length - 1];
#endif
    static const count_blocks_fn by_length[] = {
        count_blocks<0>, count_blocks<1>, count_blocks<2>,
        count_blocks<3>, count_blocks<4>, count_blocks<5>,
        count_blocks<6>, count_blocks<7>, count_blocks<8>};
    return by_length[length < std::size(by_length) ? length : 0];
}

// Whether the text starts with the delimiter, whose first and last
// characters it is known to hold.  A loop, not memcmp: the delimiter is
// usually a few characters.
bool same_as_delimiter(const char *text, std::string_view delimiter) {
    for (std::size_t k = 1; k + 1 < delimiter.size(); ++k)
        if (text[k] != delimiter[k])
            return false;
    return true;
}

constexpr std::size_t chunk = 64;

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
    // Whole chunks first, in a loop simple enough for the compiler to
    // vectorize, so that the cost does not grow with how often the
    // delimiter's characters occur.
    unsigned char found[chunk];
    for (; at + chunk <= end; at += chunk) {
        unsigned char any = 0;
        for (std::size_t k = 0; k < chunk; ++k) {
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
    count_blocks_fn count_blocks = count_blocks_for(delimiter.size());

    search(std::string_view d, const scan_sink &s, const scan_place &from)
        : delimiter(d), sink(s), passed(from.passed), matched(from.matched) {
        for (std::size_t k = 0; k + 1 < delimiter.size(); ++k)
            in_prefix[static_cast<unsigned char>(delimiter[k])] = true;
    }
};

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
            std::size_t clear = m.known - m.matched;
            at = s.count_blocks(text, at, end, delimiter, s.in_prefix, limit,
                                completed, clear);
            m.clear_to(clear);
            if (at + block > end)
                break;
            if (each_candidate(text, at, at + block, delimiter, visit) <
                at + block)
                return m.known;
            at += block;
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

void scan_use(scan_loop loop) { loop_chosen = loop; }

bool scan_has_wide_loop() {
#ifdef QUOBRNT2_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

scan_place resume(text_file *file, const scan_places &places,
                  long long wanted) {
    if (!(text_stamp(file) == places.stamp))
        return {};
    scan_place from = places.before(wanted);
    return from.offset > 0 && text_seek(file, from.offset) ? from
                                                           : scan_place{};
}
