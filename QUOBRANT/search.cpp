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

// What a way that runs the matcher used of a stretch, and whether the bytes
// it looked at passed the matcher's check (matcher.h).
struct used_of {
    std::size_t used;
    bool clean;
};

// The matcher over one stretch: hands `out` the text outside the
// occurrences it passes.
used_of search_stretch(const matcher &m, std::string_view text,
                       match_state &state, long long wanted, text_out *out) {
    const std::size_t length = m.chars.size();
    if (length == 0) {
        emit(out, text);
        return {text.size(), true};
    }
    // A match left open by the stretch before: a character at a time.  An
    // occurrence found below leaves none open.
    std::size_t i = 0;
    while (i < text.size() && state.matched > 0 && state.passed < wanted)
        step_held(m, text[i++], state, out);
    bool clean = passes_check(text, 0, i, m.check);
    while (i < text.size() && state.passed < wanted) {
        // Where no text is wanted, all the occurrences wanted at once; else
        // one, to hand over the text before it.
        const long long limit = out ? 1 : wanted - state.passed;
        const occurrences found =
            find_occurrences(m, text.substr(i), limit, state.matched);
        state.passed += found.completed;
        clean &= found.clean;
        if (found.completed < limit) {
            // The characters of a match left open are held back.
            const std::size_t open = text.size() - state.matched;
            emit(out, text.substr(i, open - i));
            if (out)
                out->held = text.substr(open);
            return {text.size(), clean};
        }
        emit(out, text.substr(i, found.end - length));
        i += found.end;
    }
    return {i, clean};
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

// The matcher m over a stretch of the stream, from where `state` says the
// match stands, in the match positions of the CR LF form `crlf` where
// given: the CR LF text never ends inside a line end, so a match there
// stops where a character of the text ends.  Takes what it used, and
// returns true, unless the stretch failed m's check: then it takes none,
// and so it is given `out` only with a matcher that checks nothing.
bool take(const matcher &m, const crlf_text *crlf, std::string_view stretch,
          text_file *file, match_state &state, long long wanted,
          text_out *out) {
    match_state there{state.passed,
                      crlf ? crlf->taken[state.matched] : state.matched};
    const used_of searched = search_stretch(m, stretch, there, wanted, out);
    if (!searched.clean)
        return false;
    text_consume(file, searched.used);
    if (crlf)
        there.matched = static_cast<std::size_t>(
            std::lower_bound(crlf->taken.begin(), crlf->taken.end(),
                             there.matched) -
            crlf->taken.begin());
    state = there;
    return true;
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
      unlooked_text(in_text, text_check::text),
      crlf_form(chosen == way::crlf ? *text_as_crlf(d.chars) : crlf_text{}),
      as_crlf{crlf_form.bytes, d.kind}, in_crlf(as_crlf, text_check::none),
      unlooked_crlf(in_crlf, text_check::crlf) {}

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
        if ((n = text_fill_unlooked(file, &stretch)) > 0) {
            const bool crlf = seems_crlf({stretch, n});
            if (take(crlf ? unlooked_crlf : unlooked_text,
                     crlf ? &crlf_form : nullptr, {stretch, n}, file, state,
                     wanted, nullptr))
                return true;
        }
        if ((n = text_fill_crlf(file, &stretch)) > 0)
            return take(in_crlf, &crlf_form, {stretch, n}, file, state, wanted,
                        nullptr);
    }
    if ((n = text_fill(file, &stretch)) == 0) {
        if (out)
            emit(out, out->held);
        return false;
    }
    return take(in_text, nullptr, {stretch, n}, file, state, wanted, out);
}
