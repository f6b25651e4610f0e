#include "textio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char cr = 13;
constexpr unsigned char ctrl_z = 26;
constexpr std::size_t buffer_size = 64 * 1024;

} // namespace

struct text_file {
    int fd = -1;
    bool writing = false;
    bool unbuffered = false; // standard output on a terminal
    bool at_end = false;     // reading: no more data will be delivered
    bool failed = false;     // writing: a write has failed
    std::size_t pos = 0;     // reading: next byte; writing: bytes held
    std::size_t len = 0;     // reading: bytes in the buffer
    text_file *next = nullptr;
    unsigned char buffer[buffer_size];
};

namespace {

text_file *open_files = nullptr;

void flush(text_file *file) {
    std::size_t done = 0;
    while (done < file->pos && !file->failed) {
        ssize_t n = ::write(file->fd, file->buffer + done, file->pos - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            file->failed = true;
    }
    file->pos = 0;
}

void flush_open_files() {
    for (text_file *file = open_files; file; file = file->next)
        if (file->writing)
            flush(file);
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

text_file *adopt(int fd, bool writing) {
    text_file *file = new text_file;
    file->fd = fd;
    file->writing = writing;
    track(file);
    return file;
}

text_file *standard_output() {
    static text_file *file = [] {
        text_file *out = adopt(STDOUT_FILENO, true);
        out->unbuffered = ::isatty(STDOUT_FILENO);
        return out;
    }();
    return file;
}

bool fill(text_file *file) {
    if (file->at_end)
        return false;
    ssize_t n;
    do
        n = ::read(file->fd, file->buffer, buffer_size);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        file->at_end = true;
        return false;
    }
    file->pos = 0;
    file->len = static_cast<std::size_t>(n);
    return true;
}

void put_byte(unsigned char byte, text_file *file) {
    if (file->pos == buffer_size)
        flush(file);
    file->buffer[file->pos++] = byte;
}

void put_text_byte(unsigned char c, text_file *file) {
    if (c == '\n')
        put_byte(cr, file);
    put_byte(c, file);
}

int open_for_reading(const char *fname) {
    int fd = ::open(fname, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

text_file *text_open(const char *fname, const char *mode) {
    bool writing = std::strcmp(mode, "w") == 0;
    if (!writing && std::strcmp(mode, "r") != 0)
        return nullptr;
    int fd =
        writing
            ? ::open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                     0666)
            : open_for_reading(fname);
    return fd < 0 ? nullptr : adopt(fd, writing);
}

int text_getc(text_file *file) {
    for (;;) {
        if (file->pos == file->len && !fill(file))
            return text_eof;
        unsigned char c = file->buffer[file->pos++];
        if (c == ctrl_z) {
            file->at_end = true;
            file->pos = file->len;
            return text_eof;
        }
        if (c != cr)
            return c;
    }
}

int text_putc(int c, text_file *file) {
    put_text_byte(static_cast<unsigned char>(c), file);
    if (file->unbuffered)
        flush(file);
    return file->failed ? text_eof : c;
}

int text_close(text_file *file) {
    if (file->writing)
        flush(file);
    bool failed = file->failed;
    if (::close(file->fd) != 0 && errno != EINTR)
        failed = true;
    untrack(file);
    delete file;
    return failed ? text_eof : 0;
}

void text_putchar(int c) { text_putc(c, standard_output()); }

void text_printf(const char *format, ...) {
    char small[256];
    std::va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::string large;
    const char *text = small;
    if (static_cast<std::size_t>(n) >= sizeof small) {
        large.resize(static_cast<std::size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(&large[0], large.size(), format, args);
        va_end(args);
        text = large.data();
    }
    text_file *out = standard_output();
    for (int i = 0; i < n; ++i)
        put_text_byte(static_cast<unsigned char>(text[i]), out);
    if (out->unbuffered)
        flush(out);
}

int create_file(const char *fname, unsigned permissions) {
    return ::open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                  static_cast<mode_t>(permissions));
}

std::uint32_t clock_seconds() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}
