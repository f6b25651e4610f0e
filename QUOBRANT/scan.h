// The delimiter scan: the stream driver.  It reads the text of a tag file
// through a text stream, a stretch at a time, has the delimiter search
// (search.h) pass the occurrences in each, notes the places it reaches and
// goes on from one; and it makes the program's three passes over a tag
// file: the count, and the second reading's skip to the tagline drawn and
// copy of it.  It never prints, exits or opens a file.
#ifndef QUOBRANT_SCAN_H
#define QUOBRANT_SCAN_H

#include "delimiter.h"
#include "places.h"
#include "search.h"
#include "textio.h"
#include <cstddef>
#include <cstdint>

// What a scan is asked to do: how far to go, and what to report.
struct scan_request {
    // The scan stops once this many occurrences have been passed in all.
    long long wanted;
    // Given, it receives the text outside the occurrences passed, in order,
    // and the characters of a partial match once it breaks or the text ends,
    // so that no text is lost.
    text_sink text = nullptr;
    // Given, it is emptied and then notes the places the scan reaches; only
    // a scan from the start may be given one.
    scan_places *places = nullptr;
};

// Reads the text of file from `from` on (a place a scan of it reached, the
// stream being there; by default the start) through the occurrences of
// the delimiter d, until asked.wanted have been passed or the text ends.
// Returns how many have been passed, those before `from` included.
long long scan(text_file *file, const delimiter &d, const scan_request &asked,
               const scan_place &from = {});

// Moves file, opened again, to the last place in `places` before occurrence
// number `wanted`, if it is the file they were noted in, unchanged since.
// Returns the place it is at: that one, or the start.
scan_place resume(text_file *file, const scan_places &places, long long wanted);

// What the count of a tag file found, which its second reading relies on:
// how many occurrences the whole text holds, the places the count reached,
// and the file offset where the text ended.
struct tag_count {
    long long occurrences = 0;
    scan_places places;
    std::uint64_t text_end = 0;
};

// Counts the occurrences of delimiter in the whole text of file, read
// from its start; a read of the file that failed cut it short
// (text_error).
tag_count count_occurrences(text_file *file, const delimiter &d);

// How a pass of the second reading went: as asked; the text ended first,
// or where the count did not find its end, as in a file that changed since
// it was counted; or a read of the file failed.
enum class pass_end { done, changed, unreadable };

// The second reading of a tag file, up to tagline number `no` (counted
// from 1): moves file, opened again, past the first no - 1 occurrences,
// from the last place the count reached before them if the file is the
// one counted, unchanged since, else from the start.  The text may end
// first, as in a file that lost taglines since it was counted.
pass_end skip_taglines(text_file *file, const delimiter &d, long long no,
                       const tag_count &counted);

// Hands `text` the tagline the file is at, up to the next occurrence or
// the end of the text; a tagline that begins with the delimiter's first
// character loses that character.  Done if the tagline is whole: an
// occurrence ended it, or the end of the text where the count found it.
// A text that now ends elsewhere is one that changed since it was
// counted, and may have cut the tagline short.
pass_end copy_tagline(text_file *file, const delimiter &d,
                      const tag_count &counted, const text_sink &text);

#endif
