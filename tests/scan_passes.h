// The passes the program makes over a tag file, through the same calls,
// for the tests and the fuzz target to check against a byte-at-a-time
// reading.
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
    tagline_found found{
        skip_taglines(file, delimiter, no, resumed ? places : scan_places{}),
        ""};
    copy_tagline(file, delimiter,
                 [&](std::string_view t) { found.tagline.append(t); });
    text_close(file);
    return found;
}

#endif
