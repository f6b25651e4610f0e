// The delimiter scan: reads the text of a tag file through a text stream,
// finds the occurrences of a delimiter in it and tells a sink what lies
// between them.  It never prints, exits or opens a file.
//
// The matching rule: a delimiter is matched left to right, and a character
// that breaks a partial match is not tried again as the start of a new one,
// so "aab" holds no "ab".  An empty delimiter never matches.
#ifndef QUOBRANT_SCAN_H
#define QUOBRANT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "places.h"
#include "textio.h"

// What a scan reports to, and when it stops.
struct scan_sink {
    // The scan stops once this many occurrences have been passed in all.
    long long wanted;
    // Given, it receives the text outside the occurrences passed, in order,
    // and the characters of a partial match once it breaks or the text ends,
    // so that no text is lost.
    std::function<void(std::string_view)> text = nullptr;
    // Given, it is emptied and then notes the places the scan reaches; only
    // a scan from the start may be given one.
    scan_places *places = nullptr;
};

// Reads the text of file from `from` on (a place a scan of it reached, the
// stream being there; by default the start) through the occurrences of
// delimiter, until sink.wanted have been passed or the text ends.  Returns
// how many have been passed, those before `from` included.
long long scan(text_file *file, std::string_view delimiter,
               const scan_sink &sink, const scan_place &from = {});

// Moves file, opened again, to the last place in `places` before occurrence
// number `wanted`, if it is the file they were noted in, unchanged since.
// Returns the place it is at: that one, or the start.
scan_place resume(text_file *file, const scan_places &places, long long wanted);

// The second reading of a tag file, up to tagline number `no` (counted
// from 1): moves file, opened again, past the first no - 1 occurrences,
// from the last place in `places` before them if it is the file they were
// noted in, unchanged since, else from the start.  Returns how many it
// passed, fewer if the text ended first.
long long skip_taglines(text_file *file, std::string_view delimiter,
                        long long no, const scan_places &places);

// Hands `text` the tagline the file is at, up to the next occurrence or
// the end of the text; a tagline that begins with the delimiter's first
// character loses that character.  Returns true if an occurrence ended
// it, false if the end of the text did.
bool copy_tagline(text_file *file, std::string_view delimiter,
                  const std::function<void(std::string_view)> &text);

#endif
