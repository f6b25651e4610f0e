// The text streams, the same on every platform: opening and closing them,
// and writing out at the end of the process what those left open hold.
// text_reading.cpp reads them, text_writing.cpp writes them; os.h is what
// they need of the operating system.
#include "textio.h"

#include "text_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t default_buffer_size = std::size_t{128} * 1024;
std::size_t buffer_size = default_buffer_size;

// The streams open, the last opened first.
text_file *open_files = nullptr;

void flush_open_files() {
    for (text_file *file = open_files; file; file = file->next)
        if (file->writing)
            flush(writer(file));
}

void track(text_file *file) {
    static bool registered = false;
    if (!registered)
        registered = std::atexit(flush_open_files) == 0;
    file->next = open_files;
    open_files = file;
}

void untrack(text_file *file) {
    text_file **link = &open_files;
    while (*link != file)
        link = &(*link)->next;
    *link = file->next;
}

} // namespace

std::size_t buffer_size_now() { return buffer_size; }

text_reader *new_reader(os::handle fd) {
    auto *file = new text_reader;
    file->fd = fd;
    file->size = buffer_size;
    // Room for a byte-order mark, however small the buffer.
    file->buffer =
        new_page_buffer(head_room + std::max(buffer_size, mark_room));
    file->text = file->buffer.get();
    file->pos = file->len = head_room;
    track(file);
    return file;
}

text_writer *new_writer(os::handle fd, os::replacement replacing) {
    auto *file = new text_writer;
    file->fd = fd;
    file->writing = true;
    file->size = buffer_size;
    file->buffer = new_page_buffer(buffer_size);
    file->replacing = std::move(replacing);
    track(file);
    return file;
}

void set_text_buffer_size(std::size_t size) {
    buffer_size = size > 0 ? size : default_buffer_size;
}

text_file *text_open(const char *fname, const char *mode) {
    if (std::strcmp(mode, "r") == 0) {
        os::handle fd = os::open_for_reading(fname);
        return fd == os::no_handle ? nullptr : new_reader(fd);
    }
    if (std::strcmp(mode, "w") != 0)
        return nullptr;
    os::replacement replacing;
    os::handle fd = os::open_for_writing(fname, &replacing);
    return fd == os::no_handle ? nullptr : new_writer(fd, std::move(replacing));
}

int text_close(text_file *file) {
    bool failed = false;
    untrack(file);
    if (!file->writing) {
        failed = !os::close(file->fd);
        delete reader(file);
        return failed ? text_eof : 0;
    }
    text_writer *out = writer(file);
    flush(out);
    if (out->failed)
        os::discard(out->fd, out->replacing);
    else
        failed = !os::put_in_place(out->fd, out->replacing);
    failed = failed || out->failed;
    delete out;
    return failed ? text_eof : 0;
}
