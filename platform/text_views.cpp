// The views of what a reading text stream holds besides its text, for the
// delimiter search: the bytes as they stand, with a count of one byte in
// them; the bytes as read, before the stream has looked at them; and the
// bytes of text with CR LF line ends, as the file has them.
#include "textio.h"

#include "passes.h"
#include "text_stream.h"

#include <optional>
#include <string>
#include <string_view>

std::size_t text_fill_crlf(text_file *stream, const char **bytes) {
    text_reader *file = reader(stream);
    look_over_left(file, {pass_for::crlf});
    if (file->pos == file->len) {
        if (!fill(file, {pass_for::crlf}))
            return 0;
    } else if (file->pos != file->held_from) {
        // What is left of a stretch is not told; the text serves for it.
        return 0;
    }
    // Without a CR, the text is handed out as it stands anyway.
    if (!file->held_crlf || next_cr(file) == file->len)
        return 0;
    *bytes = reinterpret_cast<const char *>(file->text + file->pos);
    return file->len - file->pos;
}

std::optional<crlf_text> text_as_crlf(std::string_view text) {
    if (text.find('\r') != text.npos)
        return std::nullopt;
    crlf_text crlf{"", {0}};
    for (char c : text) {
        crlf.bytes +=
            c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
        crlf.taken.push_back(crlf.bytes.size());
    }
    return crlf;
}

std::size_t text_fill_held(text_file *stream, const char **bytes,
                           unsigned char c, std::size_t *count) {
    text_reader *file = reader(stream);
    const pass_for what = count ? pass_for{pass_for::counting, c} : pass_for{};
    pass_result found{};
    const bool looked = look_over_left(file, what, &found);
    if (file->pos < file->len) {
        if (count && !looked)
            found = passes_in_use().count_byte(file->text + file->pos,
                                               file->len - file->pos, c);
    } else if (!fill(file, what, &found)) {
        return 0;
    }
    if (count)
        *count = found.count;
    *bytes = reinterpret_cast<const char *>(file->text + file->pos);
    return file->len - file->pos;
}

std::size_t text_fill_unlooked(text_file *stream, const char **bytes) {
    text_reader *file = reader(stream);
    if (file->pos < file->len)
        return 0;
    std::size_t from;
    const std::size_t len = read_more(file, &from);
    if (len == 0)
        return 0;
    hold(file, from, len, len, false);
    file->unlooked = true;
    *bytes = reinterpret_cast<const char *>(file->text + from);
    return len - from;
}

bool text_may_hold(unsigned char c) { return c != cr; }

std::string text_as_read(std::string_view bytes) {
    std::string text(bytes);
    std::erase(text, '\r');
    return text;
}
