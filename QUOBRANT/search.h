// The search for a delimiter through the text of a stream: the one place
// that finds it.  Of three ways, which all pass the same occurrences, the
// one that costs least for the delimiter is chosen once:
//
//   byte     a delimiter of one character completes wherever it stands:
//            its occurrences are counted in the bytes the stream holds, by
//            the pass the stream makes over them anyway, and the one wanted
//            found with memchr;
//   written  a longer one, where no text between occurrences is wanted, is
//            looked for in the bytes a file with CR LF line ends holds,
//            where the stream holds such bytes, as the matcher (matcher.h)
//            finds the delimiter as written in them, the match position
//            going between the two forms;
//   text     else the matcher runs over the text.
//
// It never prints, exits or opens a file.
#ifndef QUOBRANT_SEARCH_H
#define QUOBRANT_SEARCH_H

#include "matcher.h"
#include "textio.h"

#include <cstddef>
#include <functional>
#include <string_view>

// Takes pieces of text, in order.
using text_sink = std::function<void(std::string_view)>;

struct delimiter_search {
    // The search for delimiter, the text between its occurrences wanted or
    // not; it views the delimiter, which must outlive it.
    delimiter_search(std::string_view delimiter, bool text_wanted);
    delimiter_search(const delimiter_search &) = delete;

    // Passes the occurrences in what the stream holds of its text, or in
    // what it reads next, until `wanted` have been passed in all, from
    // where `at` says the match stands, and moves `at` on; hands `text`,
    // given, what lies between them.  Returns false once the text has
    // ended: the characters of a match left open have gone to `text` then,
    // so that no text is lost.
    bool search_next(text_file *file, match_state &at, long long wanted,
                     const text_sink &text) const;

  private:
    enum class way { byte, written, text };
    static way way_for(std::string_view delimiter, bool text_wanted);

    // The written way over bytes the stream has not looked at: as text as
    // written or as text, as they seem, checked as the matcher goes.
    // Returns false, having taken none, if they fail the check.
    bool search_unlooked(std::string_view bytes, text_file *file,
                         match_state &at, long long wanted) const;

    way chosen;
    matcher in_text;
    // The written way's delimiter as written, and its matcher.
    written_text written;
    matcher as_written;
    // The same over bytes the stream has not looked at, which they check.
    matcher unlooked_text, unlooked_written;
};

#endif
