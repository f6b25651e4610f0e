// The delimiter a run looks for, as one value, made once from the command
// line's text, which the scan (scan.h), the delimiter search (search.h) and
// the matcher (matcher.h) take: its characters, and its kind, how a
// character of the text is compared with one of them (marks.h, kinds.h),
// for which the CPU loops and the matcher are built.  Exact bytes is the
// only kind the program offers.
#ifndef QUOBRANT_DELIMITER_H
#define QUOBRANT_DELIMITER_H

#include "marks.h"

#include <string>

struct delimiter {
    // Its characters, as the text it is matched in holds them: a CR is no
    // character of a text (textio.h).
    std::string chars;
    delimiter_kind kind = delimiter_kind::exact;
};

#endif
