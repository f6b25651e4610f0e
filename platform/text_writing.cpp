// Writing text streams: each LF as the platform's line end, through a
// buffer, with every failure kept; standard output and formatted output.
#include "textio.h"

#include "text_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void put_bytes(std::string_view bytes, text_writer *file) {
    while (!bytes.empty()) {
        // Flushing only when full leaves room for at least one byte per pass. With size 4 and 3
        // held, 6 bytes go in as 1, 4 and 1, with a flush before the second and third.
        if (file->held == file->size)
            flush(file);
        std::size_t room = std::min(bytes.size(), file->size - file->held);
        std::memcpy(file->buffer.get() + file->held, bytes.data(), room);
        file->held += room;
        bytes.remove_prefix(room);
    }
}

} // namespace

int text_write(const char *text, std::size_t n, text_file *stream) {
    text_writer *file = writer(stream);
    std::string_view rest(text, n);
    while (!rest.empty()) {
        std::size_t lf = rest.find('\n');
        // Without a further LF, lf is npos and substr takes all that is left.
        put_bytes(rest.substr(0, lf), file);
        if (lf == rest.npos)
            break;
        put_bytes(os::line_end, file);
        rest.remove_prefix(lf + 1);
    }
    if (file->unbuffered)
        flush(file);
    return file->failed ? text_eof : 0;
}

text_file *text_stdout() {
    // What cannot be written, as when the reader has gone, is dropped.
    static text_file *file = [] {
        bool console;
        // Made on the first call, with the buffer size set by then; new_writer also lists it for
        // the flush at exit.
        text_writer *out = new_writer(os::standard_output(&console), {});
        out->unbuffered = console;
        return out;
    }();
    return file;
}

void text_printf(const char *format, ...) {
    std::va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    va_end(args);
    text_write(text.data(), text.size(), text_stdout());
}
