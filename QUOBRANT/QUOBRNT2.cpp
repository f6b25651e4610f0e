// quobrnt2: puts a randomly chosen tagline under a signature.
//
// usage: quobrnt2 tagfile sigfile outfile [delimiter]
//
// The tag file holds taglines, each ended by the delimiter (a line feed
// unless a fourth argument gives another).  The out file becomes the
// signature file followed by one tagline drawn at random and a line feed.
#include "QUOBRNT2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

std::uint32_t seed = 1;

namespace {

[[noreturn]] void fail(const char *message) {
    text_printf("%s", message);
    std::exit(1);
}

// One step of the delimiter matcher: matches c against the delimiter at
// position delimeter_count and returns true when c completes an occurrence.
// A character that breaks a partial match is not tried again as the start
// of a new one, so "aab" holds no "ab".
bool match_delimeter(char c, const std::string &delimeter,
                     std::size_t &delimeter_count) {
    if (delimeter.empty())
        return false;
    if (c != delimeter[delimeter_count]) {
        delimeter_count = 0;
        return false;
    }
    if (++delimeter_count < delimeter.size())
        return false;
    delimeter_count = 0;
    return true;
}

void write_out(const char *text, std::size_t n, text_file *o_file) {
    if (text_write(text, n, o_file) == text_eof)
        fail("Unable to Write Out file!\n\n");
}

// Writes n characters of text to the out file and the console; does nothing
// when there is no out file, as when a pass only reads.
void copy_out(const char *text, std::size_t n, text_file *o_file) {
    if (!o_file)
        return;
    write_out(text, n, o_file);
    text_write(text, n, text_stdout());
}

bool names_an_input(const char *o_fname, const char *tag_fname,
                    const char *sig_fname) {
    return same_file(o_fname, tag_fname) || same_file(o_fname, sig_fname);
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

// A place in the tag file that a pass reached: where in the file, how many
// occurrences it had read through, and the match position there.
struct place {
    std::uint64_t offset = 0;
    long long passed = 0;
    std::size_t delimeter_count = 0;
};

// Places the counting pass reached, so that the skip pass over the same,
// unchanged file can start near the tagline drawn instead of at the start.
// The table has a fixed size, whatever the file's: when it is full, every
// other place goes and the gap between places doubles.
struct places_table {
    static constexpr std::size_t most = 1024;
    file_stamp stamp; // of the tag file counted; matches nothing if unknown
    place at[most];
    std::size_t size = 0;
    std::uint64_t gap = 1;  // in bytes of the file, between places noted
    std::uint64_t next = 0; // where the next place may be noted

    void note(const place &reached) {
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

    // The last place before occurrence number `wanted` completes, or the
    // start of the file.
    place before(long long wanted) const {
        const place *end = at + size;
        const place *after = std::partition_point(
            at, end, [&](const place &p) { return p.passed < wanted; });
        return after == at ? place{} : after[-1];
    }
};

places_table counted;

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
                    const std::string &delimeter, const bool *in_prefix) {
    auto d = reinterpret_cast<const unsigned char *>(delimeter.data());
    const std::size_t length = delimeter.size();
    std::uint64_t differ = 0;
    for (std::size_t k = 0; k + 8 < length; k += 8)
        differ |= load<std::uint64_t>(text + k) ^ load<std::uint64_t>(d + k);
    differ |= load<std::uint64_t>(text + length - 8) ^
              load<std::uint64_t>(d + length - 8);
    unsigned full = differ == 0;
    return full + (full & !adjacent & in_prefix[text[-1]]);
}

// Positions looked at together by count_sure.
constexpr std::size_t block = 128;

// Counts the occurrences of a delimiter of L characters (0: of its length,
// over 8) that surely complete, block by block of positions from `at`, as
// long as a block holds no occurrence that might not and the count stays
// below `limit`.  Returns where it stopped: at the block the matcher must
// take, or less than a block before `end`.  `clear` is a point no later
// than `at` where no match is open, and what comes before it does not
// matter; it moves to the end of each occurrence counted.  The text must
// hold L-1 characters before `at` and L-1 after `end`.
//
// A loop that the compiler vectorizes finds the positions in a block that
// hold the delimiter's first and last characters at their distance: how
// many, the lowest and the highest.  Usually there are at most two, and
// those two are judged without branching, so that the cost does not grow
// with how often the delimiter's characters occur.
template <std::size_t L>
std::size_t count_sure(const char *text, std::size_t at, std::size_t end,
                       const std::string &delimeter, const bool *in_prefix,
                       long long limit, long long &completed_total,
                       std::size_t &clear_total) {
    auto bytes = reinterpret_cast<const unsigned char *>(text);
    const std::size_t length = L > 0 ? L : delimeter.size();
    const auto first = static_cast<unsigned char>(delimeter[0]),
               final = static_cast<unsigned char>(delimeter[length - 1]);
    std::uint64_t whole = 0;
    if constexpr (L > 0)
        whole = word_of<L>(
            reinterpret_cast<const unsigned char *>(delimeter.data()));
    // Kept apart from the caller's, which the text could alias.
    long long completed = completed_total;
    std::size_t clear = clear_total;
    for (; at + block <= end; at += block) {
        const unsigned char *t = bytes + at;
        unsigned char count = 0, low = 255, high = 0;
        for (unsigned char j = 0; j < block; ++j) {
            unsigned char hit =
                -((t[j] == first) & (t[j + length - 1] == final));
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
                return judge_long(t + j, adjacent, delimeter, in_prefix);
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
            sure = unsure = 0;
            cleared = clear;
            for (std::size_t j = low; j <= high; ++j)
                if (t[j] == first && t[j + length - 1] == final &&
                    at + j >= cleared)
                    add(judge_at(j, at + j == cleared), j);
        }
        if (unsure || completed + sure >= limit)
            break;
        completed += sure;
        clear = cleared;
    }
    completed_total = completed;
    clear_total = clear;
    return at;
}

using count_sure_fn = std::size_t (*)(const char *, std::size_t, std::size_t,
                                      const std::string &, const bool *,
                                      long long, long long &, std::size_t &);

// The count for a delimiter of `length` characters.
count_sure_fn count_sure_for(std::size_t length) {
    static const count_sure_fn by_length[] = {
        count_sure<0>, count_sure<1>, count_sure<2>,
        count_sure<3>, count_sure<4>, count_sure<5>,
        count_sure<6>, count_sure<7>, count_sure<8>};
    return by_length[length < std::size(by_length) ? length : 0];
}

// What a pass over the tag file carries from one stretch of its text to the
// next.
struct scan_state {
    const std::string &delimeter;
    long long wanted;                // occurrences to read through
    text_file *o_file;               // where text is copied; none if null
    long long passed = 0;            // occurrences read through
    std::size_t delimeter_count = 0; // the match position
    bool in_prefix[256] = {};        // one of the delimiter's first L-1
                                     // characters: can leave a match open
    count_sure_fn count_sure = nullptr;
};

scan_state start_scan(const std::string &delimeter, long long wanted,
                      text_file *o_file, const place &from) {
    scan_state scan{delimeter, wanted, o_file, from.passed,
                    from.delimeter_count};
    for (std::size_t k = 0; k + 1 < delimeter.size(); ++k)
        scan.in_prefix[static_cast<unsigned char>(delimeter[k])] = true;
    scan.count_sure = count_sure_for(delimeter.size());
    return scan;
}

// Whether a word read from memory has its first byte lowest.
const bool little_endian = [] {
    const std::uint64_t one = 1;
    unsigned char low;
    std::memcpy(&low, &one, 1);
    return low == 1;
}();

// Bit k of the result is flag k of the 64 flags, each 0 or all ones.  Eight
// flags at a time are read as one word and gathered into one byte by a
// multiplication, which puts the flag of the word's lowest byte into the
// byte's lowest bit.
std::uint64_t bits_of(const unsigned char *flags) {
    std::uint64_t bits = 0;
    for (int w = 0; w < 8; ++w) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + 8 * w, 8);
        std::uint64_t byte =
            ((eight & 0x0101010101010101u) * 0x0102040810204080u) >> 56;
        if (!little_endian) // the flags came in the other order
            byte = (byte * 0x0202020202u & 0x010884422010u) % 1023;
        bits |= byte << (8 * w);
    }
    return bits;
}

// The number of the lowest set bit of bits, which must not be 0.
int lowest_bit(std::uint64_t bits) {
    static const unsigned char position[64] = {
        0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,
        62, 55, 59, 36, 53, 51, 43, 22, 45, 39, 33, 30, 24, 18, 12, 5,
        63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21, 44, 32, 23, 11,
        46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
    return position[((bits & (~bits + 1)) * 0x03f79d71b4cb0a89u) >> 58];
}

// Whether the text starts with the delimiter, whose first and last
// characters it is known to hold.  A loop, not memcmp: the delimiter is
// usually a few characters.
bool same_as_delimeter(const char *text, const std::string &delimeter) {
    for (std::size_t k = 1; k + 1 < delimeter.size(); ++k)
        if (text[k] != delimeter[k])
            return false;
    return true;
}

constexpr std::size_t chunk = 64;

// Calls visit(at) for each position from `at` on, below `end`, where the
// text holds the delimiter's first and last characters at their distance,
// which is where an occurrence of the delimiter can start, in
// order, until visit returns true.  Returns that position, or `end`.  The
// text must run on for L-1 characters past `end`.
template <typename Visit>
std::size_t each_candidate(const char *text, std::size_t at, std::size_t end,
                           const std::string &delimeter, Visit visit) {
    const std::size_t last = delimeter.size() - 1;
    const auto first = static_cast<unsigned char>(delimeter[0]),
               final = static_cast<unsigned char>(delimeter[last]);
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
            std::size_t hit = at + static_cast<std::size_t>(lowest_bit(bits));
            if (visit(hit))
                return hit;
        }
    }
    for (; at < end; ++at)
        if (candidate(at) && visit(at))
            return at;
    return end;
}

// Runs the matcher through text[from, n), no match being open at from,
// until `limit` occurrences have completed.  Returns the position just past
// the last of them, or none if fewer completed, leaving delimeter_count
// where the text ends.  `completed` says how many did.
//
// An occurrence can only complete where the text could hold one.  There
// the matcher runs exactly, from the last point before it where no match
// can be open: from, or just after a character that cannot leave one open.
// `known` is how far the matcher has run, so no character is matched
// twice.
std::size_t find_completions(const char *text, std::size_t from, std::size_t n,
                             long long limit, long long &completed,
                             scan_state &scan) {
    const std::string &delimeter = scan.delimeter;
    std::size_t known = from, delimeter_count = 0;
    completed = 0;
    auto run_matcher = [&](std::size_t start, std::size_t end) {
        std::size_t clear = start;
        while (clear > known &&
               scan.in_prefix[static_cast<unsigned char>(text[clear - 1])])
            --clear;
        if (clear > known) {
            known = clear;
            delimeter_count = 0;
        }
        // A whole delimiter where no match is open completes at its end,
        // as the matcher would find a character at a time.
        if (known == start && delimeter_count == 0 &&
            end - start == delimeter.size() &&
            same_as_delimeter(text + start, delimeter)) {
            known = end;
            return ++completed == limit;
        }
        while (known < end)
            if (match_delimeter(text[known++], delimeter, delimeter_count))
                return ++completed == limit;
        return false;
    };
    const std::size_t length = delimeter.size();
    auto visit = [&](std::size_t at) { return run_matcher(at, at + length); };
    if (n - from >= length) {
        const std::size_t end = n - length + 1;
        // Blocks whose occurrences all surely complete are counted without
        // visiting them.  The matcher takes the others, brought first past
        // the last occurrence counted so, and the first L-1 positions.
        std::size_t at = std::min(from + length - 1, end);
        if (each_candidate(text, from, at, delimeter, visit) < at)
            return known;
        while (true) {
            std::size_t clear = known - delimeter_count;
            at = scan.count_sure(text, at, end, delimeter, scan.in_prefix,
                                 limit, completed, clear);
            if (clear > known) {
                known = clear;
                delimeter_count = 0;
            }
            if (at + block > end)
                break;
            if (each_candidate(text, at, at + block, delimeter, visit) <
                at + block)
                return known;
            at += block;
        }
        if (each_candidate(text, at, end, delimeter, visit) < end)
            return known;
    }
    if (run_matcher(n, n))
        return known;
    scan.delimeter_count = delimeter_count;
    return none;
}

// Scans one stretch of tag file text for the pass, copying the text outside
// the occurrences it reads through.  Returns how much of the stretch it
// used.
std::size_t scan_text(const char *text, std::size_t n, scan_state &scan) {
    const std::string &delimeter = scan.delimeter;
    if (delimeter.empty()) {
        copy_out(text, n, scan.o_file);
        return n;
    }
    std::size_t i = 0;
    while (i < n && scan.passed < scan.wanted) {
        if (scan.delimeter_count > 0) {
            // A match left open by the stretch before: a character at a time.
            std::size_t held = scan.delimeter_count;
            char c = text[i++];
            if (match_delimeter(c, delimeter, scan.delimeter_count)) {
                ++scan.passed;
            } else if (scan.delimeter_count == 0) {
                copy_out(delimeter.data(), held, scan.o_file);
                copy_out(&c, 1, scan.o_file);
            }
            continue;
        }
        // Without copying, all the occurrences wanted at once; else one,
        // to copy the text before it.
        long long limit = scan.o_file ? 1 : scan.wanted - scan.passed;
        long long completed;
        std::size_t end = find_completions(text, i, n, limit, completed, scan);
        scan.passed += completed;
        if (end == none) {
            // The characters of a match left open are held back.
            copy_out(text + i, n - i - scan.delimeter_count, scan.o_file);
            return n;
        }
        copy_out(text + i, end - delimeter.size() - i, scan.o_file);
        i = end;
    }
    return i;
}

// The one scan behind the counting, skip and copy passes: reads the tag file
// from place `from` through the next delimiter occurrences until `wanted`
// have been read through, or to the end of its text, and returns how many
// it read through.  Given an out file, it copies the text it reads outside
// the occurrences; characters held back by a partial match are copied too
// once the match breaks or the text ends, so no text of a tagline is lost.
// Given a table, it notes the places it reaches there.
long long scan_taglines(text_file *tag_file, const std::string &delimeter,
                        long long wanted, text_file *o_file,
                        const place &from = {},
                        places_table *places = nullptr) {
    // Every occurrence of a one-character delimiter completes one.
    if (delimeter.size() == 1 && !o_file) {
        long long passed = from.passed;
        while (passed < wanted) {
            long long more = text_skip_held(
                tag_file, static_cast<unsigned char>(delimeter[0]),
                wanted - passed);
            if (more < 0)
                break;
            passed += more;
            if (places)
                places->note({text_tell(tag_file), passed, 0});
        }
        return passed;
    }
    scan_state scan = start_scan(delimeter, wanted, o_file, from);
    const char *text;
    while (scan.passed < wanted) {
        std::size_t n = text_fill(tag_file, &text);
        if (n == 0) {
            copy_out(delimeter.data(), scan.delimeter_count, o_file);
            break;
        }
        text_consume(tag_file, scan_text(text, n, scan));
        if (places)
            places->note(
                {text_tell(tag_file), scan.passed, scan.delimeter_count});
    }
    return scan.passed;
}

// Moves the tag file, opened again, to the last place the counting pass
// noted before occurrence number `wanted`, if the file is the one counted
// and unchanged since.  Returns the place it is at.
place resume(text_file *tag_file, long long wanted) {
    if (!(text_stamp(tag_file) == counted.stamp))
        return {};
    place from = counted.before(wanted);
    return from.offset > 0 && text_seek(tag_file, from.offset) ? from : place{};
}

} // namespace

void randomize() { seed = clock_seconds(); }

long long random(long long num) {
    if (num == 0)
        return 0;
    seed = seed * 22695477u + 1u;
    return (seed & 0x7FFFFFFFu) % num;
}

long long count_taglines(text_file *temp_tag_file, const char *temp_tag_fname,
                         const std::string &temp_delimeter) {
    temp_tag_file = text_open(temp_tag_fname, "r");
    if (!temp_tag_file)
        fail("Taglines file does not exist!\n\n");
    counted = places_table{};
    file_stamp stamp = text_stamp(temp_tag_file);
    long long temp_tag_count = scan_taglines(
        temp_tag_file, temp_delimeter, std::numeric_limits<long long>::max(),
        nullptr, {}, &counted);
    // A file that changed while it was counted leaves no places to trust.
    if (text_stamp(temp_tag_file) == stamp)
        counted.stamp = stamp;
    text_close(temp_tag_file);
    return temp_tag_count;
}

void write_tagline(text_file *temp_tag_file, const char *temp_tag_fname,
                   text_file *temp_sig_file, const char *temp_sig_fname,
                   text_file *temp_o_file, const char *temp_o_fname,
                   long long temp_taglineno,
                   const std::string &temp_delimeter) {
    temp_sig_file = text_open(temp_sig_fname, "r");
    if (!temp_sig_file)
        fail("Signature file does not exist!\n\n");
    if (names_an_input(temp_o_fname, temp_tag_fname, temp_sig_fname))
        fail("Out file must not be the taglines or signature file!\n\n");

    // The handle only proves the file could be made with these permissions;
    // it stays open until the process ends.
    int handle = create_file(temp_o_fname, 0600);
    if (handle < 0 || !(temp_o_file = text_open(temp_o_fname, "w")))
        fail("Unable to Create Out file!\n\n");

    const char *text;
    while (std::size_t n = text_fill(temp_sig_file, &text)) {
        write_out(text, n, temp_o_file);
        text_consume(temp_sig_file, n);
    }
    text_close(temp_sig_file);

    temp_tag_file = text_open(temp_tag_fname, "r");
    if (!temp_tag_file)
        fail("Taglines file does not exist!\n\n");
    scan_taglines(temp_tag_file, temp_delimeter, temp_taglineno - 1, nullptr,
                  resume(temp_tag_file, temp_taglineno - 1));

    text_printf("Using Tagline:\n");
    // A tagline that begins with the delimiter's first character loses it,
    // so an empty line brings out the line after it.
    if (!temp_delimeter.empty() && text_fill(temp_tag_file, &text) > 0 &&
        text[0] == temp_delimeter[0])
        text_consume(temp_tag_file, 1);
    scan_taglines(temp_tag_file, temp_delimeter, 1, temp_o_file);

    write_out("\n", 1, temp_o_file);
    text_printf("\n");
    if (text_close(temp_o_file) != 0)
        fail("Unable to Write Out file!\n\n");
    text_close(temp_tag_file);
}

int main(int argc, char *argv[]) {
    // Each operation opens its own streams into these; main opens none.
    text_file *tag_file = nullptr, *sig_file = nullptr, *o_file = nullptr;

    randomize();
    text_printf("\nQuobrant/2 Random Tagline Generator Ver 1.1\n\n");
    if (argc != 4 && argc != 5) {
        text_printf("\nUsage: quobrnt2 <tagfile> <sigfile> <outfile> "
                    "<optional: delimter>");
        std::exit(1);
    }
    const std::string delimeter = argc == 5 ? argv[4] : "\n";
    const char *tag_fname = argv[1];
    const char *sig_fname = argv[2];
    const char *o_fname = argv[3];

    long long tag_count = count_taglines(tag_file, tag_fname, delimeter);
    long long taglineno = random(tag_count) + 1;
    text_printf("Number of Taglines: %lld Tagline Picked: %lld\n\n", tag_count,
                taglineno);
    write_tagline(tag_file, tag_fname, sig_file, sig_fname, o_file, o_fname,
                  taglineno, delimeter);
    return 0;
}
