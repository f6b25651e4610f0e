// What the text streams (textio.h) keep of an open stream, for the units
// that make them, each of which uses only those listed before it:
// text_stream.cpp makes the streams and writes out what writing streams
// hold; text_copy.cpp keeps the copy of a file read once;
// text_reading.cpp reads, text_views.cpp gives the search its views of
// what a reading stream holds, text_writing.cpp writes; textio.cpp opens
// and closes them.  Nothing else includes this.
#ifndef QUOBRANT_TEXT_STREAM_H
#define QUOBRANT_TEXT_STREAM_H

#include "encodings.h"
#include "os.h"
#include "passes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

constexpr unsigned char cr = 13;

// Reads of a file go to a place in memory in step with their place in the
// file: a read area that starts on a page, reads of whole pages from
// offsets that are whole pages, the only short one the last.  On some CPUs
// the kernel copies a file into memory out of step with it several times
// more slowly.  What a buffer holds before its read area, a CR kept back
// from the read before or the bytes of a character left incomplete, lies
// in the head room in front of it.
constexpr std::size_t page_size = 4096;
constexpr std::size_t head_room = page_size;
// The longest byte-order mark.
constexpr std::size_t mark_room = 3;

struct page_delete {
    void operator()(unsigned char *buffer) const {
        ::operator delete[](buffer, std::align_val_t{page_size});
    }
};
// Left uninitialised: a small file touches little of it.
using page_buffer = std::unique_ptr<unsigned char[], page_delete>;
inline page_buffer new_page_buffer(std::size_t bytes) {
    return page_buffer(new (std::align_val_t{page_size}) unsigned char[bytes]);
}

// What every stream keeps.
struct text_file {
    os::handle fd = os::no_handle;
    bool writing = false;
    std::size_t size = 0; // of the buffer, or of its read area when reading
    page_buffer buffer;
    text_file *next = nullptr; // the stream opened before it
};

struct text_copy {
    os::handle fd;
    std::uint64_t room; // bytes it may take yet
    bool failed = false;
};

// A reading stream.  Its buffer holds raw bytes from the file, read into it
// from head_room on.  Its text, the bytes cut short at the first Ctrl-Z,
// lies in the same buffer; or, for a file in UTF-16, in a buffer of its
// own, as UTF-8.  Counting passes over its CR bytes; text_fill drops them
// from the text, so that it comes out in one stretch.
struct text_reader : text_file {
    bool at_end = false;             // the file gives no more text
    bool read_failed = false;        // a read of the file failed: the text
                                     // ended there, short
    bool kind_known = false;         // the file's mark has been read
    encoding kind = encoding::bytes; // as its mark says
    std::size_t pos = 0;             // next byte of the text
    std::size_t len = 0;             // end of the text held
    std::size_t held_from = 0;       // where the text held began
    bool held_crlf = false;          // the pass that read it found it text
                                     // as written with CR LF line ends
    bool unlooked = false;           // what is held was handed out as read,
                                     // before any pass looked at it
    std::size_t next_cr = 0;  // first CR at or after pos, or len; looked up
                              // again once pos has reached it
    std::size_t squeezed = 0; // where CR bytes were dropped from the text,
                              // or past its end if none were
    std::size_t dropped = 0;  // how many were
    std::size_t cr_kept = 0;  // 1 if the buffer's last byte read, a CR, waits
                              // for the next read
    std::size_t carried = 0;  // UTF-16: bytes of a character that the next
                              // read completes, kept in carry
    unsigned char carry[4] = {};
    std::uint64_t start = 0;       // file offset of the read area
    std::uint64_t next_read = 0;   // file offset of the next read
    std::uint64_t unwanted = 0;    // bytes to pass over in the next reads,
                                   // which a seek starts on a page
    std::uint64_t text_end = 0;    // once at_end, the file offset where the
                                   // text ends
    text_copy *copy = nullptr;     // where the bytes read also go
    page_buffer decoded;           // UTF-16: the text, as UTF-8
    unsigned char *text = nullptr; // the buffer the text is in
};

// A writing stream.  Its buffer holds the bytes written and not yet passed
// on.
struct text_writer : text_file {
    bool unbuffered = false;   // standard output on a terminal
    bool failed = false;       // a write has failed
    std::size_t held = 0;      // bytes in the buffer
    os::replacement replacing; // the file it is written to
};

inline text_reader *reader(text_file *file) {
    return static_cast<text_reader *>(file);
}
inline text_writer *writer(text_file *file) {
    return static_cast<text_writer *>(file);
}

// text_stream.cpp: a new stream over an open file, in the list of open
// streams, and out of it; writes all n bytes, unless *failed is or becomes
// true; and writes out what a writing stream holds.
text_reader *new_reader(os::handle fd);
text_writer *new_writer(os::handle fd, os::replacement replacing);
void forget_stream(text_file *file);
void write_all(os::handle fd, const unsigned char *bytes, std::size_t n,
               bool *failed);
void flush(text_writer *file);

// text_copy.cpp: writes the n bytes read to the copy.  Once a write fails,
// as in a full temporary folder, or the copy would take more room than it
// may, it is given up, and its room freed, at once: false, and the reading
// ends there, whatever the file holds yet.
bool copied(text_copy *copy, const unsigned char *bytes, std::size_t n);

// text_reading.cpp, for text_views.cpp.
//
// What the pass over a buffer's bytes looks for besides where the text
// ends and whether it holds a CR: nothing more, how many bytes c it holds,
// or whether it is text with CR LF line ends.
struct pass_for {
    enum { text, counting, crlf } kind = text;
    unsigned char c = 0;
};
// Reads the next bytes of the file that give text, which the stream then
// holds from *from to the end it returns, not yet looked at; 0 once the
// file has given all it holds or a read of it has failed.
std::size_t read_more(text_reader *file, std::size_t *from);
// Makes the bytes from `from` to `len` what the stream holds, none of them
// dropped, and whether they are text with CR LF line ends.  next_cr starts
// the stream's search for a CR: `from` to look for the first one, `len` for
// none, as for bytes handed out unlooked, which are looked over before any
// of their text is taken.
void hold(text_reader *file, std::size_t from, std::size_t len,
          std::size_t next_cr, bool crlf);
// Looks at the bytes from `from` to `len` that the stream holds, read and
// not yet looked at, and holds the text they give; false if they give
// none.  One pass over them finds the first Ctrl-Z, tells whether a CR is
// there, and makes what `what` asks for, which goes to *found.
bool look_over(text_reader *file, std::size_t from, std::size_t len,
               pass_for what = {}, pass_result *found = nullptr);
// Reads the next bytes and looks at them, as look_over does; false once the
// text has ended.
bool fill(text_reader *file, pass_for what = {}, pass_result *found = nullptr);
// Where the stream holds bytes that it handed out unlooked at, and of
// which the taker left some: looks at those left, as look_over does.  True
// if it looked at some.
bool look_over_left(text_reader *file, pass_for what = {},
                    pass_result *found = nullptr);
// Where the first CR at or after pos stands in the text held, or its end.
std::size_t next_cr(text_reader *file);
// Whether the stream's text begins with a byte-order mark.
bool begins_with_mark(text_reader *file);

#endif
