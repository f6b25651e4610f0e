// Opening and closing the text streams, and the mark a written stream
// begins with.
#include "textio.h"

#include "text_stream.h"

#include <cstring>
#include <utility>

// Opens a reader or a writer by mode, and closes each by its writing flag. A writer carries its
// os::replacement from opening to closing, which puts the new file in place or discards it.
text_file *text_open(const char *fname, const char *mode) {
    if (std::strcmp(mode, "r") == 0) {
        os::handle fd = os::open_for_reading(fname);
        return fd == os::no_handle ? nullptr : new_reader(fd);
    }
    // Any other mode, such as "rb", fails before a file is touched.
    if (std::strcmp(mode, "w") != 0)
        return nullptr;
    os::replacement replacing;
    os::handle fd = os::open_for_writing(fname, &replacing);
    return fd == os::no_handle ? nullptr : new_writer(fd, std::move(replacing));
}

int text_close(text_file *file) {
    forget_stream(file);
    if (!file->writing) {
        const bool closed = os::close(file->fd);
        delete reader(file);
        return closed ? 0 : text_eof;
    }
    text_writer *out = writer(file);
    flush(out);
    // Read after the flush, since those last bytes can fail too; a failed stream never replaces
    // the file.
    const bool done = !out->failed && os::put_in_place(out->fd, out->replacing);
    if (out->failed)
        os::discard(out->fd, out->replacing);
    delete out;
    return done ? 0 : text_eof;
}

int text_write_mark_of(text_file *in, text_file *out) {
    if (os::marks_utf8_text && begins_with_mark(reader(in)))
        return text_write("\xEF\xBB\xBF", 3, out);
    // With no mark to write, an earlier failure of out is still reported.
    return writer(out)->failed ? text_eof : 0;
}
