// The delimiter matcher over text in memory: finds where occurrences of a
// delimiter complete.  It knows nothing of files or streams, and never
// prints or exits.
//
// The matching rule.  A delimiter of L characters is matched left to
// right, one character at a time, from the match position m, the number of
// its characters the text read so far ends in (0 to L-1): a character that
// matches the delimiter's character at m, as the delimiter's kind compares
// them (kinds.h; exact bytes: the same byte), moves m on, and completes an
// occurrence where m reaches L, m starting again at 0; any other character sets
// m to 0, and is not tried again as the delimiter's first character.  So "aab"
// holds no "ab", "abab" holds two, and "%%%" one "%%" with m left at 1.  An
// empty delimiter never matches.
//
// The words the matcher and its CPU loops (marks.h) share, for a text
// and its delimiter of L characters:
//
//   start     a position where the whole delimiter stands
//   open      a match under way before a position: the text before it
//             ends in the delimiter's first m characters, m from 1 to L-1
//   sure      a start where no match can be open, so that the occurrence
//             completes there whatever came before
//   in doubt  a start where a match may be open; the matcher settles it
//   clear     a point where no match is open: the start of the text, the
//             end of an occurrence counted, or just after a character that
//             is none of the delimiter's first L-1
//   candidate a position where a delimiter too long to be marked whole
//             has the characters of its prefilter (prefilter.h), which the
//             loops then compare whole
//
// The loops mark starts, and where a match may be open, from the text
// alone: a start where no character of the L-1 before it can leave a match
// open is sure under any rule whose match position means "the text ends in
// the delimiter's first m characters", as this one's does, since a match
// open at a start would have to have begun in those characters.  So a rule
// that differs in what a breaking character does, such as one that tries
// it again as the first, changes the step below and nothing in the loops.
#ifndef QUOBRANT_MATCHER_H
#define QUOBRANT_MATCHER_H

#include "delimiter.h"
#include "marks.h"

#include <cstddef>
#include <string_view>

// Where a match stands at a point of a text: how many occurrences have
// completed before it, and the match position there.
struct match_state {
    long long passed = 0;
    std::size_t matched = 0;
};

// A delimiter, and what the matcher keeps of it.
struct matcher {
    // The matcher for d, which must outlive it, whose loops check the text
    // they mark as `check` says.
    matcher(const delimiter &d, text_check check);
    // The matcher m, whose loops check the text as `check` says.
    matcher(const matcher &m, text_check check);

    std::string_view chars;
    delimiter_kind kind;
    text_check check;
    // The CPU loop's marks for a delimiter of this length, and the
    // delimiter as they take it.
    mark_fn mark;
    marked_delimiter marked{};
};

// Whether the character c matches the first of the delimiter d, which is
// not empty, as its kind compares them.
bool matches_first(const delimiter &d, char c);

// One step of the matcher of a delimiter that is not empty: matches c at
// the match position `matched`, and returns true when c completes an
// occurrence.
bool match_step(const matcher &m, char c, std::size_t &matched);

// Whether the bytes of text[from, to) pass the check, as the loops check
// the positions they mark (marks.h): for text with CR LF line ends, each CR
// right before an LF and each LF right after a CR, in the text.
bool passes_check(std::string_view text, std::size_t from, std::size_t to,
                  text_check check);

// Where find_occurrences stopped: how many occurrences completed, and just
// past the last of them if the limit was reached, else the text's length;
// and whether the text up to there passed the matcher's check (marks.h),
// so that text a stream has not looked at may be taken as it stands.
struct occurrences {
    long long completed;
    std::size_t end;
    bool clean;
};

// Matches text, no match being open at its start, until `limit`
// occurrences have completed or the text ends; `matched` is the match
// position where it stopped.  The text need not be free of what the check
// finds: what it found, the occurrences are no longer to be trusted.
occurrences find_occurrences(const matcher &m, std::string_view text,
                             long long limit, std::size_t &matched);

#endif
