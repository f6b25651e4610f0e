// The text streams, the same on every platform; os.h is what they need of
// the operating system.
#include "textio.h"

#include "encodings.h"
#include "kernels.h"
#include "os.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr unsigned char cr = 13;

constexpr std::size_t default_buffer_size = 128 * 1024;
std::size_t buffer_size = default_buffer_size;

// Reads of a file go to a place in memory in step with their place in the
// file: a read area that starts on a page, reads of whole pages from
// offsets that are whole pages, the only short one the last.  On some CPUs
// the kernel copies a file into memory out of step with it several times
// more slowly.  What a buffer holds before its read area, a CR kept back
// from the read before, lies in the head room in front of it.
constexpr std::size_t page_size = 4096;
constexpr std::align_val_t page{page_size};
constexpr std::size_t head_room = page_size;
// The longest byte-order mark.
constexpr std::size_t mark_room = 3;

struct page_delete {
    void operator()(unsigned char *buffer) const {
        ::operator delete[](buffer, page);
    }
};

} // namespace

struct text_copy {
    os::handle fd;
    bool failed = false;
};

// A reading stream's buffer holds raw bytes from the file, read into it
// from head_room on.  Its text, the bytes cut short at the first Ctrl-Z,
// lies in the same buffer; or, for a file in UTF-16, in a buffer of its
// own, as UTF-8.  Counting passes over its CR bytes; text_fill drops them
// from the text, so that it comes out in one stretch.  Writing streams use
// the buffer from its start.
struct text_file {
    os::handle fd = os::no_handle;
    bool writing = false;
    bool unbuffered = false;         // standard output on a terminal
    bool at_end = false;             // reading: the file gives no more text
    bool failed = false;             // writing: a write has failed
    bool kind_known = false;         // reading: the file's mark has been read
    encoding kind = encoding::bytes; // reading: as its mark says
    std::size_t pos = 0;             // reading: next byte of the text; writing:
                                     // bytes held
    std::size_t len = 0;             // reading: end of the text held
    std::size_t next_cr = 0;  // reading: first CR at or after pos, or len;
                              // looked up again once pos has reached it
    std::size_t squeezed = 0; // reading: where CR bytes were dropped from
                              // the text, or past its end if none were
    std::size_t dropped = 0;  // reading: how many were
    std::size_t cr_kept = 0;  // reading: 1 if the buffer's last byte read,
                              // a CR, waits for the next read
    std::size_t carried = 0;  // reading UTF-16: bytes of a character that
                              // the next read completes, kept in carry
    unsigned char carry[4] = {};
    std::uint64_t start = 0;     // reading: file offset of the read area
    std::uint64_t next_read = 0; // reading: file offset of the next read
    std::uint64_t unwanted = 0;  // reading: bytes to pass over in the next
                                 // reads, which a seek starts on a page
    std::uint64_t text_end = 0;  // reading: once at_end, the file offset
                                 // where the text ends
    text_copy *copy = nullptr;   // reading: where the bytes read also go
    os::replacement replacing;   // writing: the file it is written to
    text_file *next = nullptr;
    std::size_t size = 0; // of the buffer, or of its read area when reading
    // Left uninitialised: a small file touches little of it.
    std::unique_ptr<unsigned char[], page_delete> buffer, decoded;
    unsigned char *text = nullptr; // reading: the buffer the text is in
};

namespace {

text_file *open_files = nullptr;

// Writes all n bytes, unless *failed is or becomes true.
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

void flush(text_file *file) {
    write_all(file->fd, file->buffer.get(), file->pos, &file->failed);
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

text_file *adopt(os::handle fd, bool writing) {
    text_file *file = new text_file;
    file->fd = fd;
    file->writing = writing;
    file->size = buffer_size;
    // Room for a byte-order mark, however small the buffer.
    file->buffer.reset(
        new (page) unsigned char[head_room + std::max(buffer_size, mark_room)]);
    file->text = file->buffer.get();
    file->pos = file->len = writing ? 0 : head_room;
    track(file);
    return file;
}

const unsigned char *find(const unsigned char *from, std::size_t n, int c) {
    return static_cast<const unsigned char *>(std::memchr(from, c, n));
}

bool decoding(const text_file *file) {
    return file->kind == encoding::utf16le || file->kind == encoding::utf16be;
}

// After the first bytes of the file, n of them read into the read area:
// reads more, where those could begin a byte-order mark, until they tell
// it, as from a pipe that gives a byte at a time.  Returns how many it
// holds now.
std::size_t read_up_to_mark(text_file *file, std::size_t n) {
    const unsigned char *bytes = file->buffer.get() + head_room;
    while (n < mark_room && mark_of(bytes, n).kind == encoding::bytes &&
           (bytes[0] == 0xEF || bytes[0] == 0xFE || bytes[0] == 0xFF)) {
        std::ptrdiff_t got =
            os::read(file->fd, file->buffer.get() + head_room + n,
                     std::max(file->size, mark_room) - n);
        if (got <= 0)
            break;
        n += static_cast<std::size_t>(got);
    }
    return n;
}

// Reads into the read area, passing over the bytes a seek does not want,
// and moves *from past them.  Returns how many bytes it read, 0 at the end
// of the file or on an error.
std::size_t read_area(text_file *file, std::size_t *from) {
    while (true) {
        file->start = file->next_read;
        std::ptrdiff_t got =
            os::read(file->fd, file->buffer.get() + head_room, file->size);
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
void take_mark(text_file *file, std::size_t n, std::size_t *from) {
    const byte_order_mark mark = mark_of(file->buffer.get() + head_room, n);
    file->kind = mark.kind;
    file->kind_known = true;
    *from += mark.length;
    if (decoding(file)) {
        // Each 2 bytes of UTF-16 take at most 3 of UTF-8, and the loop that
        // writes them may write a vector more.
        file->decoded.reset(
            new (page) unsigned char[head_room + file->size / 2 * 3 + 80]);
        file->text = file->decoded.get();
    }
}

// Reads UTF-16 text: the bytes read from *from to `end`, after those of a
// character that the read before left incomplete, go into the text as
// UTF-8, from head_room to the end it returns, up to the first U+001A.
std::size_t decode(text_file *file, std::size_t from, std::size_t end) {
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
std::size_t read_text(text_file *file, std::size_t *from) {
    // A CR kept back from the end of the last read comes first, so that no
    // buffer ends between the two bytes of a written line end.
    *from = head_room - file->cr_kept;
    if (file->cr_kept > 0)
        file->buffer[*from] = cr;
    file->cr_kept = 0;
    const std::size_t n = read_area(file, from);
    if (n == 0) {
        file->at_end = true;
        file->text_end = file->next_read;
    } else if (file->copy) {
        write_all(file->copy->fd, file->buffer.get() + head_room, n,
                  &file->copy->failed);
    }
    if (!file->kind_known)
        take_mark(file, n, from);
    if (!decoding(file))
        return head_room + n;
    const std::size_t end = decode(file, *from, head_room + n);
    *from = head_room;
    return end;
}

// Refills the buffer of a reading stream; false once the text has ended.
// The one pass over the text read that finds the first Ctrl-Z and tells
// whether a CR is there also counts the byte c in the text, given counted.
bool fill(text_file *file, unsigned char c = 0,
          std::size_t *counted = nullptr) {
    std::size_t from = 0, len = 0;
    while (len == from) {
        if (file->at_end)
            return false;
        len = read_text(file, &from);
    }
    const kernel &loops = kernel_in_use();
    unsigned char *text = file->text + from;
    const byte_count found = counted ? loops.count_byte(text, len - from, c)
                                     : loops.text_end(text, len - from);
    if (from + found.end < len) {
        len = from + found.end;
        file->at_end = true;
        file->text_end = file->start + len - head_room;
    } else if (!file->at_end && !decoding(file) && len - from > 1 &&
               file->text[len - 1] == cr) {
        file->cr_kept = 1;
        --len;
    }
    file->pos = from;
    file->len = len;
    // Looked up when the text is wanted, if there is one.
    file->next_cr = found.has_cr ? from : len;
    file->squeezed = SIZE_MAX;
    file->dropped = 0;
    if (counted)
        *counted = found.count;
    return len > from;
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
void squeeze(text_file *file) {
    std::size_t len = drop_cr_bytes(file->text, file->next_cr, file->len);
    file->squeezed = file->next_cr;
    file->dropped = file->len - len;
    file->len = file->next_cr = len;
}

std::size_t next_cr(text_file *file) {
    if (file->next_cr <= file->pos) {
        const unsigned char *from = file->text + file->pos;
        const unsigned char *hit = find(from, file->len - file->pos, cr);
        file->next_cr =
            hit ? static_cast<std::size_t>(hit - file->text) : file->len;
    }
    return file->next_cr;
}

void put_bytes(std::string_view bytes, text_file *file) {
    while (!bytes.empty()) {
        if (file->pos == file->size)
            flush(file);
        std::size_t room = std::min(bytes.size(), file->size - file->pos);
        std::memcpy(file->buffer.get() + file->pos, bytes.data(), room);
        file->pos += room;
        bytes.remove_prefix(room);
    }
}

} // namespace

void set_text_buffer_size(std::size_t size) {
    buffer_size = size > 0 ? size : default_buffer_size;
}

text_file *text_open(const char *fname, const char *mode) {
    bool writing = std::strcmp(mode, "w") == 0;
    if (!writing && std::strcmp(mode, "r") != 0)
        return nullptr;
    os::replacement replacing;
    os::handle fd = writing ? os::open_for_writing(fname, &replacing)
                            : os::open_for_reading(fname);
    if (fd == os::no_handle)
        return nullptr;
    text_file *file = adopt(fd, writing);
    file->replacing = std::move(replacing);
    return file;
}

std::size_t text_fill(text_file *file, const char **text) {
    do {
        if (file->pos == file->len && !fill(file))
            return 0;
        if (next_cr(file) < file->len)
            squeeze(file);
    } while (file->pos == file->len);
    *text = reinterpret_cast<const char *>(file->text + file->pos);
    return file->len - file->pos;
}

void text_consume(text_file *file, std::size_t n) { file->pos += n; }

std::size_t text_fill_written(text_file *file, const char **bytes) {
    if (file->pos == file->len && !fill(file))
        return 0;
    // Without a CR, the text is handed out as it stands anyway.
    if (next_cr(file) == file->len ||
        !kernel_in_use().written(file->text + file->pos, file->len - file->pos))
        return 0;
    *bytes = reinterpret_cast<const char *>(file->text + file->pos);
    return file->len - file->pos;
}

std::optional<written_text> text_written_as(std::string_view text) {
    if (text.find('\r') != text.npos)
        return std::nullopt;
    written_text written{"", {0}};
    for (char c : text) {
        written.bytes +=
            c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
        written.taken.push_back(written.bytes.size());
    }
    return written;
}

long long text_skip_held(text_file *file, unsigned char c, long long n) {
    std::size_t counted = 0;
    bool known = false;
    if (file->pos == file->len) {
        if (!fill(file, c, &counted))
            return -1;
        known = true;
    }
    if (c == cr) {
        // No CR is text, so the whole text held is passed.
        if (n > 0)
            file->pos = file->len;
        return 0;
    }
    const unsigned char *from = file->text + file->pos;
    const unsigned char *end = file->text + file->len;
    // The count pays off, where the fill has not made it already, unless
    // only the next occurrence is wanted.  The raw bytes hold as many c as
    // the text does, CR not being c.
    if (!known && n > 1) {
        counted = kernel_in_use()
                      .count_byte(from, static_cast<std::size_t>(end - from), c)
                      .count;
        known = true;
    }
    if (known && static_cast<long long>(counted) < n) {
        file->pos = file->len;
        return static_cast<long long>(counted);
    }
    long long passed = 0;
    for (; passed < n; ++passed) {
        const unsigned char *hit =
            find(from, static_cast<std::size_t>(end - from), c);
        if (!hit) {
            from = end;
            break;
        }
        from = hit + 1;
    }
    file->pos = static_cast<std::size_t>(from - file->text);
    return passed;
}

long long text_skip(text_file *file, unsigned char c, long long n) {
    long long passed = 0;
    while (passed < n) {
        long long more = text_skip_held(file, c, n - passed);
        if (more < 0)
            break;
        passed += more;
    }
    return passed;
}

std::uint64_t text_tell(text_file *file) {
    // Decoded text, which is shorter or longer than its bytes, is told
    // where all of it has been taken: past the bytes of whole characters.
    if (decoding(file))
        return file->at_end ? file->text_end : file->next_read - file->carried;
    return file->start + file->pos +
           (file->pos > file->squeezed ? file->dropped : 0) - head_room;
}

bool text_seek(text_file *file, std::uint64_t offset) {
    // The mark at the start says how to read what follows.
    if (!file->kind_known) {
        if (!os::seek(file->fd, 0))
            return false;
        std::ptrdiff_t got = os::read(file->fd, file->buffer.get() + head_room,
                                      std::min(page_size, file->size));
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
    file->at_end = false;
    return true;
}

std::optional<std::uint64_t> text_end_offset(const text_file *file) {
    if (!file->at_end)
        return std::nullopt;
    return file->text_end;
}

file_stamp text_stamp(text_file *file) {
    file_stamp stamp;
    if (!os::stamp(file->fd, &stamp))
        stamp.seekable = false;
    return stamp;
}

bool text_rereadable(text_file *file) { return text_stamp(file).seekable; }

text_copy *text_keep_copy(text_file *file) {
    os::handle fd = os::temporary_file();
    if (fd == os::no_handle)
        return nullptr;
    return file->copy = new text_copy{fd};
}

bool text_copy_whole(const text_copy *copy) { return !copy->failed; }

text_file *text_open_copy(text_copy *copy) {
    os::handle fd = copy->fd;
    delete copy;
    if (!os::seek(fd, 0)) {
        os::close(fd);
        return nullptr;
    }
    return adopt(fd, false);
}

int text_write_mark_of(text_file *in, text_file *out) {
    if (!in->kind_known)
        fill(in);
    if (in->kind == encoding::bytes)
        return out->failed ? text_eof : 0;
    put_bytes("\xEF\xBB\xBF", out);
    return out->failed ? text_eof : 0;
}

int text_putc(int c, text_file *file) {
    char byte = static_cast<char>(c);
    return text_write(&byte, 1, file) == 0 ? c : text_eof;
}

int text_write(const char *text, std::size_t n, text_file *file) {
    std::string_view rest(text, n);
    while (!rest.empty()) {
        std::size_t lf = rest.find('\n');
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

int text_close(text_file *file) {
    if (file->writing)
        flush(file);
    bool failed = file->failed;
    if (!file->writing)
        failed = !os::close(file->fd) || failed;
    else if (failed)
        os::discard(file->fd, file->replacing);
    else
        failed = !os::put_in_place(file->fd, file->replacing);
    untrack(file);
    delete file;
    return failed ? text_eof : 0;
}

text_file *text_stdout() {
    // What cannot be written, as when the reader has gone, is dropped.
    static text_file *file = [] {
        bool console;
        text_file *out = adopt(os::standard_output(&console), true);
        out->unbuffered = console;
        return out;
    }();
    return file;
}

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
    text_write(text, static_cast<std::size_t>(n), text_stdout());
}
