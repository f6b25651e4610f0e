// The text streams' own storage: the streams made over open files, the
// list of those open, whose writing streams are written out at the end of
// the process, and the writes that pass on what a stream holds.
#include "text_stream.h"

#include <algorithm>
#include <cstdlib>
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

} // namespace

void set_text_buffer_size(std::size_t size) {
    buffer_size = size > 0 ? size : default_buffer_size;
}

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

void forget_stream(text_file *file) {
    text_file **link = &open_files;
    while (*link != file)
        link = &(*link)->next;
    *link = file->next;
}

void write_all(os::handle fd, const unsigned char *bytes, std::size_t n,
               bool *failed) {
    std::size_t done = 0;
    while (done < n && !*failed) {
        std::ptrdiff_t put = os::write(fd, bytes + done, n - done);
        if (put > 0)
            done += static_cast<std::size_t>(put);
        else if (put < 0)
            *failed = true;
    }
}

void flush(text_writer *file) {
    write_all(file->fd, file->buffer.get(), file->held, &file->failed);
    file->held = 0;
}
