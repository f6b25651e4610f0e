// The passes the program makes over a tag file, made through the scan
// alone, for the tests and the fuzz target to check against a
// byte-at-a-time reading.
#ifndef QUOBRANT_SCAN_PASSES_H
#define QUOBRANT_SCAN_PASSES_H

#include "scan.h"

#include <limits>
#include <string>

// Counts the occurrences in the tag file, noting the places reached.
inline long long count_pass(const std::string &tag_fname,
                            const std::string &delimiter, scan_places &places) {
    text_file *file = text_open(tag_fname.c_str(), "r");
    long long counted =
        scan(file, delimiter,
             {std::numeric_limits<long long>::max(), nullptr, &places});
    text_close(file);
    return counted;
}

// What a skip past no - 1 occurrences found, resumed from `places` or from
// the start, and what a copy of the next tagline found after the leading
// skip that the program makes between them.
struct tagline_found {
    long long passed;
    std::string tagline;
};

inline tagline_found tagline_passes(const std::string &tag_fname,
                                    const std::string &delimiter, long long no,
                                    const scan_places &places, bool resumed) {
    text_file *file = text_open(tag_fname.c_str(), "r");
    scan_place from = resumed ? resume(file, places, no - 1) : scan_place{};
    tagline_found found{scan(file, delimiter, {no - 1}, from), ""};
    const char *text;
    if (!delimiter.empty() && text_fill(file, &text) > 0 &&
        text[0] == delimiter[0])
        text_consume(file, 1);
    scan(file, delimiter,
         {1, [&](std::string_view t) { found.tagline.append(t); }});
    text_close(file);
    return found;
}

#endif
