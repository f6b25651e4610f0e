// The search for a delimiter: its three ways (search.h).
#include "search.h"

#include <algorithm>
#include <cstring>

namespace {

void emit(text_out *out, std::string_view piece) {
    if (out && !piece.empty())
        out->sink(piece);
}

// Steps the matcher over the character c of the text, where a match is
// open, keeping the characters of the match still open held back: those
// that can no longer be part of it go out.  True if c completed it.
bool step_held(const matcher &m, char c, match_state &state, text_out *out) {
    const bool completed = match_step(m, c, state.matched);
    state.passed += completed;
    if (out) {
        out->held += c;
        if (completed)
            out->held.clear();
        const std::size_t gone = out->held.size() - state.matched;
        emit(out, std::string_view(out->held).substr(0, gone));
        out->held.erase(0, gone);
    }
    return completed;
}

// The text way, over one stretch of text: hands `out` the text outside
// the occurrences it passes.  Returns how much of the stretch it used.
std::size_t search_text(const matcher &m, std::string_view text,
                        match_state &state, long long wanted, text_out *out) {
    const std::size_t length = m.chars.size();
    if (length == 0) {
        emit(out, text);
        return text.size();
    }
    std::size_t i = 0;
    while (i < text.size() && state.passed < wanted) {
        if (state.matched > 0) {
            // A match left open by the stretch before: a character at a time.
            step_held(m, text[i++], state, out);
            continue;
        }
        // Where no text is wanted, all the occurrences wanted at once; else
        // one, to hand over the text before it.
        const long long limit = out ? 1 : wanted - state.passed;
        const occurrences found =
            find_occurrences(m, text.substr(i), limit, state.matched);
        state.passed += found.completed;
        if (found.completed < limit) {
            // The characters of a match left open are held back.
            const std::size_t open = text.size() - state.matched;
            emit(out, text.substr(i, open - i));
            if (out)
                out->held = text.substr(open);
            return text.size();
        }
        emit(out, text.substr(i, found.end - length));
        i += found.end;
    }
    return i;
}

// The byte way: passes occurrences of c in what the stream holds.
bool search_byte(text_file *file, unsigned char c, match_state &state,
                 long long wanted) {
    const long long left = wanted - state.passed;
    const char *held;
    std::size_t count = 0;
    // The count pays off unless only the next occurrence is wanted.
    const std::size_t n =
        text_fill_held(file, &held, c, left > 1 ? &count : nullptr);
    if (n == 0)
        return false;
    if (left > 1 && static_cast<long long>(count) < left) {
        state.passed += static_cast<long long>(count);
        text_consume(file, n);
        return true;
    }
    const char *from = held, *const end = held + n;
    for (; state.passed < wanted; ++state.passed) {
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

// Whether bytes a stream has not looked at seem to be text with CR LF line
// ends, by their first line end: the search checks them as that and, if
// they are not, leaves them to the stream.
bool seems_crlf(std::string_view bytes) {
    constexpr std::size_t looked_at = 4096;
    const std::size_t lf = bytes.substr(0, looked_at).find('\n');
    return lf != bytes.npos && lf > 0 && bytes[lf - 1] == '\r';
}

// The match position of the text for the position `matched` in its CR LF
// form: CR LF text never ends inside a line end, so a match there stops
// where a character of the text ends.
std::size_t text_position(const crlf_text &form, std::size_t matched) {
    return static_cast<std::size_t>(
        std::lower_bound(form.taken.begin(), form.taken.end(), matched) -
        form.taken.begin());
}

} // namespace

delimiter_search::way delimiter_search::way_for(const delimiter &d,
                                                bool text_wanted) {
    if (text_wanted || d.chars.empty())
        return way::text;
    if (d.chars.size() == 1 && d.kind == delimiter_kind::exact &&
        text_may_hold(static_cast<unsigned char>(d.chars[0])))
        return way::byte;
    return text_as_crlf(d.chars) ? way::crlf : way::text;
}

delimiter_search::delimiter_search(const delimiter &d, bool text_wanted)
    : chosen(way_for(d, text_wanted)), in_text(d, text_check::none),
      crlf_form(chosen == way::crlf ? *text_as_crlf(d.chars) : crlf_text{}),
      as_crlf{crlf_form.bytes, d.kind}, in_crlf(as_crlf, text_check::none),
      unlooked_text(d, text_check::text),
      unlooked_crlf(as_crlf, text_check::crlf) {}

bool delimiter_search::search_unlooked(std::string_view bytes, text_file *file,
                                       match_state &state,
                                       long long wanted) const {
    const bool crlf = seems_crlf(bytes);
    const matcher &m = crlf ? unlooked_crlf : unlooked_text;
    match_state there{state.passed,
                      crlf ? crlf_form.taken[state.matched] : state.matched};
    // A match left open by the bytes before, a character at a time, then
    // the rest at once.
    std::size_t used = 0;
    for (; used < bytes.size() && there.matched > 0 && there.passed < wanted;
         ++used)
        step_held(m, bytes[used], there, nullptr);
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
    state.passed = there.passed;
    state.matched =
        crlf ? text_position(crlf_form, there.matched) : there.matched;
    return true;
}

void delimiter_search::search_crlf(std::string_view bytes, text_file *file,
                                   match_state &state, long long wanted) const {
    match_state there{state.passed, crlf_form.taken[state.matched]};
    text_consume(file, search_text(in_crlf, bytes, there, wanted, nullptr));
    state.passed = there.passed;
    state.matched = text_position(crlf_form, there.matched);
}

bool delimiter_search::search_next(text_file *file, match_state &state,
                                   long long wanted, text_out *out) const {
    if (chosen == way::byte)
        return search_byte(file, static_cast<unsigned char>(in_text.chars[0]),
                           state, wanted);
    const char *stretch;
    std::size_t n;
    if (chosen == way::crlf) {
        // Where the stream has not looked at what it reads, the search
        // checks it as it goes, the one pass over it; else the stream looks
        // first.
        if ((n = text_fill_unlooked(file, &stretch)) > 0 &&
            search_unlooked({stretch, n}, file, state, wanted))
            return true;
        if ((n = text_fill_crlf(file, &stretch)) > 0) {
            search_crlf({stretch, n}, file, state, wanted);
            return true;
        }
    }
    if ((n = text_fill(file, &stretch)) == 0) {
        if (out)
            emit(out, out->held);
        return false;
    }
    text_consume(file, search_text(in_text, {stretch, n}, state, wanted, out));
    return true;
}
