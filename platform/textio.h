// Text streams, file creation, the clock and process end, as quobrnt2
// expects them of its platform.
//
// A text stream reads a file as text: every CR byte is dropped wherever it
// stands, and the first Ctrl-Z (byte 26) ends the data for good.  Writing
// turns each LF into CR LF, for files and standard output alike.  Every
// stream still open when the process ends, standard output included, is
// written out then, whichever way the process ends through std::exit or a
// return from main.
#ifndef QUOBRANT_TEXTIO_H
#define QUOBRANT_TEXTIO_H

#include <cstdint>

struct text_file;

// The end-of-file indicator; distinct from every byte value 0 to 255.
constexpr int text_eof = -1;

// Opens fname as a text stream: "r" reads an existing file that is not a
// directory, "w" creates or empties it.  Returns nullptr on any failure.
text_file *text_open(const char *fname, const char *mode);

// Returns the next byte of the text (0 to 255), or text_eof at its end or on
// a read error.
int text_getc(text_file *file);

// Writes byte c (LF as CR LF).  Returns c, or text_eof once any write to the
// stream has failed.
int text_putc(int c, text_file *file);

// Writes out and closes the stream.  Returns 0, or text_eof if any write to it
// or the close itself failed.
int text_close(text_file *file);

// Writes byte c to standard output (LF as CR LF).
void text_putchar(int c);

// printf to standard output, with each LF written as CR LF.
void text_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Creates fname with the given permission bits, or empties it if it exists.
// Returns a handle that stays open until the process ends, or -1 on failure.
int create_file(const char *fname, unsigned permissions);

// The calendar clock: whole seconds since 1970-01-01 00:00:00 UTC, modulo
// 2^32.
std::uint32_t clock_seconds();

#endif
