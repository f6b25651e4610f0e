// The passes the program makes over a tag file, through the same calls,
// for the tests and the fuzz target to check against a byte-at-a-time
// reading.
#ifndef QUOBRANT_SCAN_PASSES_H
#define QUOBRANT_SCAN_PASSES_H

#include "scan.h"

#include <string>

// Counts the occurrences in the tag file, noting the places reached.
inline tag_count count_pass(const std::string &tag_fname,
                            const delimiter &delimiter) {
    text_file *file = text_open(tag_fname.c_str(), "r");
    tag_count counted = count_occurrences(file, delimiter);
    text_close(file);
    return counted;
}

// What the second reading found of tagline number no: whether the skip
// passed the no - 1 occurrences before it, resumed from the places counted
// or from the start; the tagline the copy found after the leading skip that
// the program makes between them; and whether the copy took it for whole.
struct tagline_found {
    bool skipped;
    std::string tagline;
    bool whole;
};

inline tagline_found tagline_passes(const std::string &tag_fname,
                                    const delimiter &delimiter, long long no,
                                    const tag_count &counted, bool resumed) {
    text_file *file = text_open(tag_fname.c_str(), "r");
    tag_count from_start;
    from_start.text_end = counted.text_end;
    tagline_found found{
        skip_taglines(file, delimiter, no, resumed ? counted : from_start) ==
            pass_end::done,
        "", false};
    found.whole =
        copy_tagline(file, delimiter, counted, [&](std::string_view t) {
            found.tagline.append(t);
        }) == pass_end::done;
    text_close(file);
    return found;
}

#endif
