// The search for a delimiter: its three ways (search.h).
#include "search.h"

#include <algorithm>
#include <cstring>

namespace {

void emit(const text_sink &sink, std::string_view piece) {
    if (sink && !piece.empty())
        sink(piece);
}

// The text way, over one stretch of text: hands the sink the text outside
// the occurrences it passes.  Returns how much of the stretch it used.
std::size_t search_text(const matcher &m, std::string_view text,
                        match_state &at, long long wanted,
                        const text_sink &sink) {
    const std::string_view delimiter = m.delimiter;
    if (delimiter.empty()) {
        emit(sink, text);
        return text.size();
    }
    std::size_t i = 0;
    while (i < text.size() && at.passed < wanted) {
        if (at.matched > 0) {
            // A match left open by the stretch before: a character at a time.
            const std::size_t held = at.matched;
            if (match_step(m, text[i], at.matched)) {
                ++at.passed;
            } else if (at.matched == 0) {
                emit(sink, delimiter.substr(0, held));
                emit(sink, text.substr(i, 1));
            }
            ++i;
            continue;
        }
        // Where no text is wanted, all the occurrences wanted at once; else
        // one, to hand over the text before it.
        const long long limit = sink ? 1 : wanted - at.passed;
        const occurrences found =
            find_occurrences(m, text.substr(i), limit, at.matched);
        at.passed += found.completed;
        if (found.completed < limit) {
            // The characters of a match left open are held back.
            emit(sink, text.substr(i, text.size() - i - at.matched));
            return text.size();
        }
        emit(sink, text.substr(i, found.end - delimiter.size()));
        i += found.end;
    }
    return i;
}

// The byte way: passes occurrences of c in what the stream holds.
bool search_byte(text_file *file, unsigned char c, match_state &at,
                 long long wanted) {
    const long long left = wanted - at.passed;
    const char *held;
    std::size_t count = 0;
    // The count pays off unless only the next occurrence is wanted.
    const std::size_t n =
        text_fill_held(file, &held, c, left > 1 ? &count : nullptr);
    if (n == 0)
        return false;
    if (left > 1 && static_cast<long long>(count) < left) {
        at.passed += static_cast<long long>(count);
        text_consume(file, n);
        return true;
    }
    const char *from = held, *const end = held + n;
    for (; at.passed < wanted; ++at.passed) {
        const void *hit =
            std::memchr(from, c, static_cast<std::size_t>(end - from));
        if (!hit) {
            from = end;
            break;
        }
        from = static_cast<const char *>(hit) + 1;
    }
    text_consume(file, static_cast<std::size_t>(from - held));
    return true;
}

// Whether bytes a stream has not looked at seem to be text as written, by
// their first line end: the search checks them as that and, if they are
// not, leaves them to the stream.
bool seems_written(std::string_view bytes) {
    constexpr std::size_t looked_at = 4096;
    const std::size_t lf = bytes.substr(0, looked_at).find('\n');
    return lf != bytes.npos && lf > 0 && bytes[lf - 1] == '\r';
}

} // namespace

delimiter_search::way delimiter_search::way_for(std::string_view delimiter,
                                                bool text_wanted) {
    if (text_wanted || delimiter.empty())
        return way::text;
    if (delimiter.size() == 1 &&
        text_may_hold(static_cast<unsigned char>(delimiter[0])))
        return way::byte;
    return text_written_as(delimiter) ? way::written : way::text;
}

delimiter_search::delimiter_search(std::string_view delimiter, bool text_wanted)
    : chosen(way_for(delimiter, text_wanted)),
      in_text(delimiter, text_check::none),
      written(chosen == way::written ? *text_written_as(delimiter)
                                     : written_text{}),
      as_written(written.bytes, text_check::none),
      unlooked_text(delimiter, text_check::text),
      unlooked_written(written.bytes, text_check::written) {}

bool delimiter_search::search_unlooked(std::string_view bytes, text_file *file,
                                       match_state &at,
                                       long long wanted) const {
    const bool as_text_written = seems_written(bytes);
    const matcher &m = as_text_written ? unlooked_written : unlooked_text;
    match_state there{at.passed,
                      as_text_written ? written.taken[at.matched] : at.matched};
    // A match left open by the bytes before, a character at a time, then
    // the rest at once.
    std::size_t used = 0;
    for (; used < bytes.size() && there.matched > 0 && there.passed < wanted;
         ++used)
        there.passed += match_step(m, bytes[used], there.matched);
    bool clean = passes_check(bytes, 0, used, m.check);
    if (used < bytes.size() && there.passed < wanted) {
        const occurrences found = find_occurrences(
            m, bytes.substr(used), wanted - there.passed, there.matched);
        clean &= found.clean;
        there.passed += found.completed;
        used += found.end;
    }
    if (!clean)
        return false;
    text_consume(file, used);
    at.passed = there.passed;
    at.matched =
        as_text_written
            ? static_cast<std::size_t>(std::lower_bound(written.taken.begin(),
                                                        written.taken.end(),
                                                        there.matched) -
                                       written.taken.begin())
            : there.matched;
    return true;
}

bool delimiter_search::search_next(text_file *file, match_state &at,
                                   long long wanted,
                                   const text_sink &text) const {
    if (chosen == way::byte)
        return search_byte(
            file, static_cast<unsigned char>(in_text.delimiter[0]), at, wanted);
    const char *stretch;
    std::size_t n;
    // Where the stream has not looked at what it reads, the search checks
    // it as it goes, the one pass over it; else the stream looks first.
    if (chosen == way::written &&
        (n = text_fill_unlooked(file, &stretch)) > 0 &&
        search_unlooked({stretch, n}, file, at, wanted))
        return true;
    if (chosen == way::written && (n = text_fill_written(file, &stretch)) > 0) {
        // The match position as written, and back: text as written never
        // ends inside a line end, so a match there stops where a character
        // of the text ends.
        match_state there{at.passed, written.taken[at.matched]};
        text_consume(file,
                     search_text(as_written, {stretch, n}, there, wanted, {}));
        at.passed = there.passed;
        at.matched = static_cast<std::size_t>(
            std::lower_bound(written.taken.begin(), written.taken.end(),
                             there.matched) -
            written.taken.begin());
        return true;
    }
    if ((n = text_fill(file, &stretch)) == 0) {
        emit(text, in_text.delimiter.substr(0, at.matched));
        return false;
    }
    text_consume(file, search_text(in_text, {stretch, n}, at, wanted, text));
    return true;
}
