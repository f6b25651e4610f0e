// The copy of a tag file that cannot be read twice, as a pipe cannot: the
// bytes a reading stream reads also go to a temporary file with no name,
// which is read again in its place.
#include "textio.h"

#include "text_stream.h"

#include <cstdint>
#include <limits>

bool copied(text_copy *copy, const unsigned char *bytes, std::size_t n) {
    copy->failed |= n > copy->room;
    if (!copy->failed) {
        copy->room -= n;
        write_all(copy->fd, bytes, n, &copy->failed);
    }
    if (copy->failed && copy->fd != os::no_handle) {
        os::close(copy->fd);
        copy->fd = os::no_handle;
    }
    return !copy->failed;
}

text_copy *text_keep_copy(text_file *stream) {
    text_reader *file = reader(stream);
    os::handle fd = os::temporary_file();
    if (fd == os::no_handle)
        return nullptr;
    // Where the room free cannot be told, the file system's own limit alone
    // holds.
    std::uint64_t free_now = 0;
    const std::uint64_t room = os::free_room(fd, &free_now)
                                   ? free_now / 2
                                   : std::numeric_limits<std::uint64_t>::max();
    return file->copy = new text_copy{fd, room};
}

bool text_copy_whole(const text_copy *copy) { return !copy->failed; }

text_file *text_open_copy(text_copy *copy) {
    os::handle fd = copy->fd;
    delete copy;
    if (!os::seek(fd, 0)) {
        os::close(fd);
        return nullptr;
    }
    return new_reader(fd);
}
