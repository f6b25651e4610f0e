// The delimiter matcher over text in memory: finds where occurrences of a
// delimiter complete.  It knows nothing of files or streams, and never
// prints or exits.
//
// The matching rule: a delimiter is matched left to right, and a character
// that breaks a partial match is not tried again as the start of a new one,
// so "aab" holds no "ab".  An empty delimiter never matches.
#ifndef QUOBRANT_MATCHER_H
#define QUOBRANT_MATCHER_H

#include "kernels.h"

#include <cstddef>
#include <string_view>

// A delimiter, and how much of it the text matched so far ends in.
struct matcher {
    explicit matcher(std::string_view d);

    std::string_view delimiter;
    std::size_t matched = 0;
    // The CPU loop's marks for a delimiter of this length.
    mark_fn mark;
    // The delimiter's first L-1 characters: the ones that can leave a
    // match open.
    bool in_prefix[256] = {};
};

// One step of the matcher: matches c at m.matched, and returns true when c
// completes an occurrence.
bool match_step(matcher &m, char c);

// Where find_occurrences stopped: how many occurrences completed, and just
// past the last of them if the limit was reached, else the text's length.
struct occurrences {
    long long completed;
    std::size_t end;
};

// Matches text, no match being open at its start (m.matched is 0), until
// `limit` occurrences have completed or the text ends; m.matched is left
// where it stopped.
occurrences find_occurrences(matcher &m, std::string_view text,
                             long long limit);

#endif
