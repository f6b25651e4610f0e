// quobrnt2: puts a randomly chosen tagline under a signature.
#ifndef QUOBRANT_QUOBRNT2_H
#define QUOBRANT_QUOBRNT2_H

#include <cstdint>
#include <string>

#include "textio.h"

// The random source's whole state; 1 until randomize() runs.
extern std::uint32_t seed;

// Seeds the random source from the clock in whole seconds.
void randomize();

// Returns a draw from 0 to num-1, or 0 without drawing when num is 0.  Not
// POSIX random(): this one takes a bound.
long long random(long long num);

// count_taglines and write_tagline keep the interfaces they have, a count
// and no more; what the count leaves for the second reading they share in
// QUOBRNT2.cpp: what it found (the count, the places it reached, where the
// text ended: scan.h's tag_count), and, where the tag file cannot be read
// twice, as a pipe cannot, the copy of the bytes it read, which the second
// reading reads instead.  Each makes the delimiter (delimiter.h) from the
// text it is given.

// Returns the number of complete delimiter occurrences in the tag file, or
// ends the process with status 1 if it cannot be opened, read or copied.
long long count_taglines(text_file *temp_tag_file, const char *temp_tag_fname,
                         const std::string &temp_delimeter);

// Writes the out file: the signature file, then tagline number
// temp_taglineno (counted from 1) of the tag file, then a line feed; echoes
// the tagline on standard output.  Ends the process with status 1 on failure.
void write_tagline(text_file *temp_tag_file, const char *temp_tag_fname,
                   text_file *temp_sig_file, const char *temp_sig_fname,
                   text_file *temp_o_file, const char *temp_o_fname,
                   long long temp_taglineno, const std::string &temp_delimeter);

#endif
