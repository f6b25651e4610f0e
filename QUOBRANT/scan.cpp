// The delimiter scan: the stream driver over the matcher (matcher.h).  A
// delimiter of one character is counted by the text stream itself; a
// longer one is found by the matcher in each stretch of text the stream
// holds, which is handed out as it stands where the text is as written
// with CR LF line ends.
#include "scan.h"

#include "matcher.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace {

void emit(const scan_sink &sink, std::string_view text) {
    if (sink.text && !text.empty())
        sink.text(text);
}

// What a scan carries from one stretch of text to the next.
struct search {
    const scan_sink &sink;
    long long passed; // occurrences passed
    matcher m;

    search(std::string_view delimiter, const scan_sink &s,
           const scan_place &from)
        : sink(s), passed(from.passed), m(delimiter) {
        m.matched = from.matched;
    }
};

// Scans one stretch of text, handing the sink the text outside the
// occurrences it passes.  Returns how much of the stretch it used.
std::size_t scan_text(std::string_view text, search &s) {
    const std::string_view delimiter = s.m.delimiter;
    if (delimiter.empty()) {
        emit(s.sink, text);
        return text.size();
    }
    std::size_t i = 0;
    while (i < text.size() && s.passed < s.sink.wanted) {
        if (s.m.matched > 0) {
            // A match left open by the stretch before: a character at a time.
            std::size_t held = s.m.matched;
            if (match_step(s.m, text[i])) {
                ++s.passed;
            } else if (s.m.matched == 0) {
                emit(s.sink, delimiter.substr(0, held));
                emit(s.sink, text.substr(i, 1));
            }
            ++i;
            continue;
        }
        // Where no text is wanted, all the occurrences wanted at once; else
        // one, to hand over the text before it.
        long long limit = s.sink.text ? 1 : s.sink.wanted - s.passed;
        occurrences found = find_occurrences(s.m, text.substr(i), limit);
        s.passed += found.completed;
        if (found.completed < limit) {
            // The characters of a match left open are held back.
            emit(s.sink, text.substr(i, text.size() - i - s.m.matched));
            return text.size();
        }
        emit(s.sink, text.substr(i, found.end - delimiter.size()));
        i += found.end;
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
    written_text delimiter;
    search s;

    // The search views the delimiter held here, so it stays where it is.
    written_search(const written_search &) = delete;
    written_search(written_text written, const scan_sink &sink)
        : delimiter(std::move(written)), s(delimiter.bytes, sink, {}) {}

    // The match position in the delimiter as written, for one in the text.
    std::size_t written(std::size_t matched) const {
        return delimiter.taken[matched];
    }
    // The match position in the text, for one in the delimiter as written:
    // text as written never ends inside a line end, so a match there stops
    // where a character of the text ends.
    std::size_t in_text(std::size_t matched) const {
        return static_cast<std::size_t>(
            std::lower_bound(delimiter.taken.begin(), delimiter.taken.end(),
                             matched) -
            delimiter.taken.begin());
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
        if (std::optional<written_text> written = text_written_as(delimiter))
            w.emplace(std::move(*written), sink);
    const char *text;
    while (s.passed < sink.wanted) {
        std::size_t n;
        if (w && (n = text_fill_written(file, &text)) > 0) {
            // Held in the same state, in the delimiter's written form.
            w->s.passed = s.passed;
            w->s.m.matched = w->written(s.m.matched);
            text_consume(file, scan_text({text, n}, w->s));
            s.passed = w->s.passed;
            s.m.matched = w->in_text(w->s.m.matched);
        } else if ((n = text_fill(file, &text)) > 0) {
            text_consume(file, scan_text({text, n}, s));
        } else {
            emit(sink, delimiter.substr(0, s.m.matched));
            break;
        }
        if (sink.places)
            sink.places->note({text_tell(file), s.passed, s.m.matched});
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

tag_count count_occurrences(text_file *file, std::string_view delimiter) {
    tag_count counted;
    counted.occurrences =
        scan(file, delimiter,
             {std::numeric_limits<long long>::max(), nullptr, &counted.places});
    // The count reads until the text ends.
    counted.text_end = text_end_offset(file).value_or(0);
    return counted;
}

bool skip_taglines(text_file *file, std::string_view delimiter, long long no,
                   const tag_count &counted) {
    return scan(file, delimiter, {no - 1},
                resume(file, counted.places, no - 1)) == no - 1;
}

bool copy_tagline(text_file *file, std::string_view delimiter,
                  const tag_count &counted,
                  const std::function<void(std::string_view)> &text) {
    // So an empty line brings out the line after it.
    const char *held;
    if (!delimiter.empty() && text_fill(file, &held) > 0 &&
        held[0] == delimiter[0])
        text_consume(file, 1);
    return scan(file, delimiter, {1, text}) == 1 ||
           text_end_offset(file) == counted.text_end;
}
