// Text streams, as quobrnt2 expects them of its platform; os.h holds the
// rest of what it expects: file creation, names and the clock.
//
// A text stream reads a file as text: every CR byte is dropped wherever it
// stands, and the first Ctrl-Z (byte 26) ends the data for good, on every
// platform.  A file that begins with a byte-order mark is read as the text
// it holds (encodings.h): the mark is no text, and UTF-16 is read as UTF-8.
// Writing gives each LF the platform's own line end, for files and standard
// output alike: LF on POSIX, CR LF on Windows.  A file opened for writing is
// replaced whole: what is written goes to a new file, which takes its place
// when the stream is closed (os.h says where a file is written in place
// instead).  Standard output, and a file written in place, still open when the
// process ends is written out then, whichever way the process ends through
// std::exit or a return from main; a new file not yet in place by then goes,
// and leaves the file as it was.
#ifndef QUOBRANT_TEXTIO_H
#define QUOBRANT_TEXTIO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"

struct text_file;

// The end-of-file indicator; distinct from every byte value 0 to 255.
constexpr int text_eof = -1;

// Sets the buffer size in bytes of streams opened from now on; 0 restores
// the default.  Tests make it small so that text straddles buffer edges.
void set_text_buffer_size(std::size_t size);

// Opens fname as a text stream: "r" reads an existing file that is not a
// directory, "w" writes the file that takes its place (or, where none can,
// fname itself, emptied).  Returns nullptr on any failure.
text_file *text_open(const char *fname, const char *mode);

// Points *text at the next stretch of text held for the stream, reading
// more of the file when none is held, and returns its length: 0 once the
// text has ended.  Nothing is taken until text_consume says so; the stretch
// stays valid until the next call on the stream.
std::size_t text_fill(text_file *file, const char **text);

// Takes the first n bytes (at most the length) of the stretch text_fill,
// text_fill_held, text_fill_crlf or text_fill_unlooked gave.
void text_consume(text_file *file, std::size_t n);

// The CR LF view: points *bytes at all that the stream holds, reading more
// of the file when it holds nothing, if it holds CR bytes and those bytes
// are text with CR LF line ends (see text_as_crlf), and returns their
// length; else returns 0, and text_fill hands out the text.  What is held
// is left as the file has it, so this costs no more than a look.
std::size_t text_fill_crlf(text_file *file, const char **bytes);

// Points *bytes at the bytes the file gives next, as the stream reads them,
// before it has looked at them for where the text ends or for CR bytes,
// and returns their length, if the stream holds nothing: else, or once the
// file has given all, returns 0, and the other views serve.  The taker
// takes what it has checked to be text, or text with CR LF line ends (see
// text_as_crlf), with text_consume; what it leaves, the stream looks
// at as it would have, for whichever view is asked next.  So a search that
// checks the bytes as it goes makes the only pass over them.
std::size_t text_fill_unlooked(text_file *file, const char **bytes);

// Text as a file with CR LF line ends holds it, its CR LF form: the bytes,
// which read back as the text, each LF as CR LF; and, at k, how many of
// them the first k characters of the text take.  Such text holds each of
// its line ends as two bytes, the first of which stands nowhere else and is
// no character of any text; none starts with the second, an LF.
struct crlf_text {
    std::string bytes;
    std::vector<std::size_t> taken;
};

// The CR LF form of a text; none if no bytes read back as the text, as
// when it holds a CR.
std::optional<crlf_text> text_as_crlf(std::string_view text);

// Points *bytes at what the stream holds of its text, reading more of the
// file when it holds none, and returns its length: 0 once the text has
// ended.  Its CR bytes may or may not have been dropped yet.  Given count,
// sets *count to how many of the bytes are c, counted in the pass the
// stream makes over what it reads anyway, where it has just read them.
std::size_t text_fill_held(text_file *file, const char **bytes, unsigned char c,
                           std::size_t *count);

// Whether byte c can stand in a text: every byte but CR.
bool text_may_hold(unsigned char c);

// The text that the bytes of an argument, such as a delimiter, stand for,
// as a text stream reads text: each CR dropped.  So a delimiter written
// with CR LF line ends is the one that matches text read from a file with
// them.
std::string text_as_read(std::string_view bytes);

// The file offset of the next byte the stream reads, counting the CR bytes
// it has dropped.  Once text_fill has dropped CR bytes from the text held,
// only their number is kept: the offset is then known where the stream has
// taken all that text.
std::uint64_t text_tell(text_file *file);

// Where the text ends, once the stream has found its end: the file offset
// of the first Ctrl-Z, or else the length of the file.  CR bytes dropped
// at the end make no difference, so two readings of one unchanged file
// find the same end, however their reads fell.
std::optional<std::uint64_t> text_end_offset(const text_file *file);

// Moves a reading stream to a file offset that text_tell gave for the same
// file, as if it had read up to there.  Returns false if the file cannot
// seek.
bool text_seek(text_file *file, std::uint64_t offset);

// What the file was when the stream had it open (see file_stamp).
file_stamp text_stamp(text_file *file);

// Whether a read of a reading stream's file has failed, as on a bad disk:
// its text then ended there, cut short, for good.
bool text_error(const text_file *file);

// Whether the stream's file can be read again from its start by its name:
// a regular file, unlike a pipe, a FIFO or a terminal.
bool text_rereadable(text_file *file);

// A copy of the bytes a reading stream reads, in a temporary file that has
// no name and that only its owner can read; it is gone when the process
// ends, however it ends.  Memory stays the same whatever its size.  It
// takes at most half the room its file system had free when it began, so
// that an endless file, such as a device, never fills the temporary folder
// that others share.
struct text_copy;

// Starts a copy of every byte that the reading stream reads from now on.
// Returns nullptr if no temporary file can be made.
text_copy *text_keep_copy(text_file *file);

// Whether the copy holds every byte the stream read: false once a write to
// it has failed, as on a full disk, or it would have taken more than its
// half of the room; the stream's text ended there, and the copy's room was
// freed at once.
bool text_copy_whole(const text_copy *copy);

// Opens the copy as a text stream read from its start, once the stream it
// copies has been closed.  The copy goes with the stream, which owns it
// from now on.  Returns nullptr if the copy cannot be read from its start.
text_file *text_open_copy(text_copy *copy);

// Begins what is written to `out` with the UTF-8 byte-order mark where the
// text of `in`, a reading stream that nothing has been taken from, began
// with a byte-order mark of any kind, so that a program that reads by the
// mark reads it right; on Windows alone (os::marks_utf8_text).  Returns 0,
// or text_eof once any write to out has failed.
int text_write_mark_of(text_file *in, text_file *out);

// Writes the n bytes at text (each LF as the platform's line end).  Returns 0,
// or text_eof once any write to the stream has failed.
int text_write(const char *text, std::size_t n, text_file *file);

// Writes out and closes the stream; a new file written for it then takes
// the place of the file it was opened by.  Returns 0, or text_eof if any
// write to it or the close itself failed, which leaves that file as it was.
int text_close(text_file *file);

// Standard output as a text stream: unbuffered on a terminal, else buffered.
// Output that cannot be written, as to a pipe whose reader has gone, is
// dropped without ending the process.
text_file *text_stdout();

// printf to standard output, with each LF written as the platform's line
// end.
void text_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
