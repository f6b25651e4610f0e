// The search for a delimiter through the text of a stream: the one place
// that finds it.  Of three ways, which all pass the same occurrences, the
// one that costs least for the delimiter is chosen once:
//
//   byte     a delimiter of one character, of exact bytes, completes
//            wherever it stands: its occurrences are counted in the bytes
//            the stream holds, by the pass the stream makes over them
//            anyway, and the one wanted found with memchr;
//   CR LF    a longer one, where no text between occurrences is wanted, is
//            looked for in the bytes a file with CR LF line ends holds, as
//            the file has them (the CR LF view, textio.h), as the matcher
//            (matcher.h) finds its CR LF form in them, the match position
//            going between the two forms; and in the bytes as read, before
//            the stream has looked at them, which the matcher's loops
//            check as they mark them, as text or as text with CR LF line
//            ends, as they seem: the one pass over them;
//   text     else the matcher runs over the text.
//
// The text between the occurrences, where it is wanted, goes out in order.
// The characters of a match still open wait, held back, until the match
// completes, and they are no text, or breaks, and they are: the text's own
// characters, kept as they came, which match the delimiter's but, under a
// kind of delimiter other than exact bytes, need not be the same bytes.
//
// It never prints, exits or opens a file.
#ifndef QUOBRANT_SEARCH_H
#define QUOBRANT_SEARCH_H

#include "delimiter.h"
#include "matcher.h"
#include "textio.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Takes pieces of text, in order.
using text_sink = std::function<void(std::string_view)>;

// Where the text between the occurrences goes: to `sink`, and meanwhile
// the characters of a match still open, held back.
struct text_out {
    text_sink sink;
    std::string held;
};

struct delimiter_search {
    // The search for d, which must outlive it, the text between its
    // occurrences wanted or not.
    delimiter_search(const delimiter &d, bool text_wanted);
    delimiter_search(const delimiter_search &) = delete;

    // Passes the occurrences in what the stream holds of its text, or in
    // what it reads next, until `wanted` have been passed in all, from
    // where `state` says the match stands, and moves `state` on; hands
    // `out`, given, what lies between them.  Returns false once the text
    // has ended: the characters of a match left open have gone to `out`
    // then, so that no text is lost.
    bool search_next(text_file *file, match_state &state, long long wanted,
                     text_out *out) const;

  private:
    enum class way { byte, crlf, text };
    static way way_for(const delimiter &d, bool text_wanted);

    way chosen;
    // The matchers of the delimiter and of its CR LF form: over text the
    // stream has looked at, and over bytes it has not, which they check.
    matcher in_text, unlooked_text;
    crlf_text crlf_form;
    delimiter as_crlf;
    matcher in_crlf, unlooked_crlf;
};

#endif
