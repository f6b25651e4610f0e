// The prefilter of a delimiter longer than the loops mark whole (marks.h):
// the positions of its characters where the loops look first, for its
// candidates, which they then compare whole.  The fewer candidates, the
// less comparing: the positions are those of its rarest characters in
// text, as the best substring searchers pick theirs.
#ifndef QUOBRANT_PREFILTER_H
#define QUOBRANT_PREFILTER_H

#include <cstddef>
#include <string_view>

// Whether the byte b of a text matches the delimiter's character c, as
// the delimiter's kind compares them.
using character_match = bool (*)(char b, char c);

// Writes to rare three positions of the delimiter d, of more than two
// characters, whose characters are rarest in text, each as common as the
// commonest byte it matches: the rarest, then the rarest of another
// character (one that does not match those taken), then the rarest of a
// third; where it has fewer characters, the rarest positions left.
void rare_positions(std::string_view d, character_match matches,
                    std::size_t *rare);

#endif
