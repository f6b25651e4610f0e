// Reading text streams: reads in step with the file, the byte-order mark,
// UTF-16 read as UTF-8, the first Ctrl-Z, CR bytes dropped, and the text
// handed out.
#include "textio.h"

#include "passes.h"
#include "text_stream.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

bool decoding(const text_reader *file) {
    return file->kind == encoding::utf16le || file->kind == encoding::utf16be;
}

// Reads up to n bytes of the file into the read area, at `at`.  Returns
// how many, 0 at the end of the file, or -1 on an error, which the stream
// keeps.
std::ptrdiff_t read_into_area(text_reader *file, std::size_t at,
                              std::size_t n) {
    const std::ptrdiff_t got =
        os::read(file->fd, file->buffer.get() + head_room + at, n);
    file->read_failed |= got < 0;
    return got;
}

// After the first bytes of the file, n of them read into the read area:
// reads more, where those could begin a byte-order mark, until they tell
// it, as from a pipe that gives a byte at a time.  Returns how many it
// holds now.
std::size_t read_up_to_mark(text_reader *file, std::size_t n) {
    const unsigned char *bytes = file->buffer.get() + head_room;
    while (n < mark_room && mark_of(bytes, n).kind == encoding::bytes &&
           (bytes[0] == 0xEF || bytes[0] == 0xFE || bytes[0] == 0xFF)) {
        const std::ptrdiff_t got =
            read_into_area(file, n, std::max(file->size, mark_room) - n);
        if (got <= 0)
            break;
        n += static_cast<std::size_t>(got);
    }
    return n;
}

// Reads into the read area, passing over the bytes a seek does not want,
// and moves *from past them.  Returns how many bytes it read, 0 at the end
// of the file or on an error, which the stream keeps.
std::size_t read_area(text_reader *file, std::size_t *from) {
    while (true) {
        file->start = file->next_read;
        const std::ptrdiff_t got = read_into_area(file, 0, file->size);
        if (got <= 0)
            return 0;
        auto n = static_cast<std::size_t>(got);
        if (!file->kind_known && file->start == 0)
            n = read_up_to_mark(file, n);
        file->next_read += n;
        if (file->unwanted < n) {
            *from += static_cast<std::size_t>(file->unwanted);
            file->unwanted = 0;
            return n;
        }
        file->unwanted -= n;
    }
}

// Takes the encoding the first bytes of the file say, n of them in the
// read area, and moves *from past its mark.
void take_mark(text_reader *file, std::size_t n, std::size_t *from) {
    const byte_order_mark mark = mark_of(file->buffer.get() + head_room, n);
    file->kind = mark.kind;
    file->kind_known = true;
    *from += mark.length;
    if (decoding(file)) {
        // Each 2 bytes of UTF-16 take at most 3 of UTF-8, and the loop that
        // writes them may write a vector more.
        file->decoded = new_page_buffer(head_room + file->size / 2 * 3 + 80);
        file->text = file->decoded.get();
    }
}

// Reads UTF-16 text: the bytes read from *from to `end`, after those of a
// character that the read before left incomplete, go into the text as
// UTF-8, from head_room to the end it returns, up to the first U+001A.
std::size_t decode(text_reader *file, std::size_t from, std::size_t end) {
    unsigned char *bytes = file->buffer.get();
    from -= file->carried;
    std::memcpy(bytes + from, file->carry, file->carried);
    const decoded d =
        read_utf16(bytes + from, end - from, file->kind == encoding::utf16be,
                   file->at_end, file->text + head_room);
    file->carried = d.at_ctrl_z ? 0 : end - from - d.used;
    std::memcpy(file->carry, bytes + from + d.used, file->carried);
    if (d.at_ctrl_z) {
        file->at_end = true;
        file->text_end = file->start + from + d.used - head_room;
    }
    return head_room + d.written;
}

// Reads the next bytes of the file, and puts the text they hold from *from
// to the end it returns in file->text, which the first Ctrl-Z may cut
// short yet.
std::size_t read_text(text_reader *file, std::size_t *from) {
    // A CR kept back from the end of the last read comes first, so that no
    // buffer ends between the two bytes of a written line end.
    *from = head_room - file->cr_kept;
    if (file->cr_kept > 0)
        file->buffer[*from] = cr;
    file->cr_kept = 0;
    std::size_t n = read_area(file, from);
    if (n > 0 && file->copy &&
        !copied(file->copy, file->buffer.get() + head_room, n))
        n = 0;
    if (n == 0) {
        file->at_end = true;
        file->text_end = file->next_read;
    }
    if (!file->kind_known)
        take_mark(file, n, from);
    if (!decoding(file))
        return head_room + n;
    const std::size_t end = decode(file, *from, head_room + n);
    *from = head_room;
    return end;
}

// Moves the bytes of buffer[in, end) that are not CR down to out, one at a
// time, and returns where they end.
std::size_t keep_non_cr(unsigned char *buffer, std::size_t in, std::size_t end,
                        std::size_t out) {
    for (; in < end; ++in) {
        unsigned char c = buffer[in];
        buffer[out] = c;
        out += c != cr;
    }
    return out;
}

// Moves the bytes of buffer[from, len) that are not CR down to from, in
// order, and returns where they end.  Eight bytes with at most one CR, the
// usual case, move as one word, without branching on where the CR is,
// where a word's first byte is its lowest.
std::size_t drop_cr_bytes(unsigned char *buffer, std::size_t from,
                          std::size_t len) {
    constexpr std::uint64_t ones = 0x0101010101010101u, high = ones * 0x80;
    std::size_t out = from, in = from;
    if constexpr (std::endian::native != std::endian::little)
        return keep_non_cr(buffer, in, len, out);
    for (; in + 8 <= len; in += 8) {
        std::uint64_t word;
        std::memcpy(&word, buffer + in, 8);
        // 1 in each byte that is a CR, 0 in the others.
        std::uint64_t crs = word ^ ones * cr;
        crs = ~(((crs & ~high) + ~high) | crs | ~high) >> 7;
        if ((crs & (crs - 1)) == 0) {
            // The bytes above the CR move down over it.
            std::uint64_t below = crs - 1;
            word = (word & below) | ((word >> 8) & ~below);
            std::memcpy(buffer + out, &word, 8);
            out += 8 - (crs != 0);
        } else {
            out = keep_non_cr(buffer, in, in + 8, out);
        }
    }
    return keep_non_cr(buffer, in, len, out);
}

// Drops the CR bytes from the text held, from the first of them on, so
// that the text comes out in one stretch rather than one between each two
// CR bytes.
void squeeze(text_reader *file) {
    std::size_t len = drop_cr_bytes(file->text, file->next_cr, file->len);
    file->squeezed = file->next_cr;
    file->dropped = file->len - len;
    file->len = file->next_cr = len;
}

} // namespace

std::size_t read_more(text_reader *file, std::size_t *from) {
    std::size_t len = 0;
    *from = 0;
    while (len == *from) {
        if (file->at_end)
            return 0;
        len = read_text(file, from);
    }
    return len;
}

void hold(text_reader *file, std::size_t from, std::size_t len,
          std::size_t next_cr, bool crlf) {
    file->pos = file->held_from = from;
    file->len = len;
    file->next_cr = next_cr;
    file->held_crlf = crlf;
    file->squeezed = SIZE_MAX;
    file->dropped = 0;
}

bool look_over(text_reader *file, std::size_t from, std::size_t len,
               pass_for what, pass_result *found) {
    file->unlooked = false;
    // A CR at the end of a read waits for the next, so that no buffer ends
    // between the two bytes of a written line end; the Ctrl-Z found may
    // stand before it, and end the text there.
    const bool keep = !file->at_end && !decoding(file) && len - from > 1 &&
                      file->text[len - 1] == cr;
    len -= keep;
    const text_passes &loops = passes_in_use();
    unsigned char *text = file->text + from;
    const pass_result pass = what.kind == pass_for::counting
                                 ? loops.count_byte(text, len - from, what.c)
                             : what.kind == pass_for::crlf
                                 ? loops.crlf_end(text, len - from)
                                 : loops.text_end(text, len - from);
    file->cr_kept = keep && from + pass.end == len;
    if (from + pass.end < len) {
        len = from + pass.end;
        file->at_end = true;
        file->text_end = file->start + len - head_room;
    }
    // The first CR is looked up when the text is wanted, if there is one.
    hold(file, from, len, pass.has_cr ? from : len, pass.crlf);
    if (found)
        *found = pass;
    return len > from;
}

bool fill(text_reader *file, pass_for what, pass_result *found) {
    std::size_t from;
    const std::size_t len = read_more(file, &from);
    return len > 0 && look_over(file, from, len, what, found);
}

bool look_over_left(text_reader *file, pass_for what, pass_result *found) {
    const bool left = file->unlooked && file->pos < file->len;
    file->unlooked = false;
    if (left)
        look_over(file, file->pos, file->len, what, found);
    return left;
}

std::size_t next_cr(text_reader *file) {
    if (file->next_cr <= file->pos) {
        const auto *hit = static_cast<const unsigned char *>(
            std::memchr(file->text + file->pos, cr, file->len - file->pos));
        file->next_cr =
            hit ? static_cast<std::size_t>(hit - file->text) : file->len;
    }
    return file->next_cr;
}

bool begins_with_mark(text_reader *file) {
    if (!file->kind_known)
        fill(file);
    return file->kind != encoding::bytes;
}

std::size_t text_fill(text_file *stream, const char **text) {
    text_reader *file = reader(stream);
    look_over_left(file);
    do {
        if (file->pos == file->len && !fill(file))
            return 0;
        if (next_cr(file) < file->len)
            squeeze(file);
    } while (file->pos == file->len);
    *text = reinterpret_cast<const char *>(file->text + file->pos);
    return file->len - file->pos;
}

void text_consume(text_file *stream, std::size_t n) {
    reader(stream)->pos += n;
}

std::uint64_t text_tell(text_file *stream) {
    text_reader *file = reader(stream);
    // Decoded text, which is shorter or longer than its bytes, is told
    // where all of it has been taken: past the bytes of whole characters.
    if (decoding(file))
        return file->at_end ? file->text_end : file->next_read - file->carried;
    return file->start + file->pos +
           (file->pos > file->squeezed ? file->dropped : 0) - head_room;
}

bool text_seek(text_file *stream, std::uint64_t offset) {
    text_reader *file = reader(stream);
    // The mark at the start says how to read what follows.
    if (!file->kind_known) {
        if (!os::seek(file->fd, 0))
            return false;
        const std::ptrdiff_t got =
            read_into_area(file, 0, std::min(page_size, file->size));
        std::size_t from = head_room;
        take_mark(file,
                  got > 0 ? read_up_to_mark(file, static_cast<std::size_t>(got))
                          : 0,
                  &from);
    }
    // From the start of the page, so that the reads stay in step.
    const std::uint64_t page_start = offset - offset % page_size;
    if (!os::seek(file->fd, page_start))
        return false;
    file->start = file->next_read = page_start;
    file->unwanted = offset - page_start;
    file->pos = file->len = file->next_cr = head_room;
    file->dropped = file->cr_kept = file->carried = 0;
    file->at_end = file->unlooked = false;
    return true;
}

std::optional<std::uint64_t> text_end_offset(const text_file *stream) {
    const auto *file = static_cast<const text_reader *>(stream);
    return file->at_end ? std::optional(file->text_end) : std::nullopt;
}

file_stamp text_stamp(text_file *stream) {
    text_reader *file = reader(stream);
    file_stamp stamp;
    if (!os::stamp(file->fd, &stamp))
        stamp.seekable = false;
    return stamp;
}

bool text_rereadable(text_file *stream) { return text_stamp(stream).seekable; }

bool text_error(const text_file *stream) {
    return static_cast<const text_reader *>(stream)->read_failed;
}
