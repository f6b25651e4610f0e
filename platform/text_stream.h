// What the text streams (textio.h) keep of an open stream, for the three
// units that make them: textio.cpp opens and closes them, text_reading.cpp
// reads and text_writing.cpp writes.  Nothing else includes this.
#ifndef QUOBRANT_TEXT_STREAM_H
#define QUOBRANT_TEXT_STREAM_H

#include "encodings.h"
#include "os.h"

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
    bool failed = false;
};

// A reading stream.  Its buffer holds raw bytes from the file, read into it
// from head_room on.  Its text, the bytes cut short at the first Ctrl-Z,
// lies in the same buffer; or, for a file in UTF-16, in a buffer of its
// own, as UTF-8.  Counting passes over its CR bytes; text_fill drops them
// from the text, so that it comes out in one stretch.
struct text_reader : text_file {
    bool at_end = false;             // the file gives no more text
    bool kind_known = false;         // the file's mark has been read
    encoding kind = encoding::bytes; // as its mark says
    std::size_t pos = 0;             // next byte of the text
    std::size_t len = 0;             // end of the text held
    std::size_t held_from = 0;       // where the text held began
    bool held_written = false;       // the pass that read it found it text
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

// Made by textio.cpp: the size of the buffers of streams opened from now
// on, and a new stream over an open file, in the list of open streams.
std::size_t buffer_size_now();
text_reader *new_reader(os::handle fd);
text_writer *new_writer(os::handle fd, os::replacement replacing);

// text_reading.cpp: whether the stream's text begins with a byte-order mark.
bool begins_with_mark(text_reader *file);

// text_writing.cpp: writes all n bytes, unless *failed is or becomes true;
// and writes out what a writing stream holds.
void write_all(os::handle fd, const unsigned char *bytes, std::size_t n,
               bool *failed);
void flush(text_writer *file);

#endif
