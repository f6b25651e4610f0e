// For the benchmark: what reading a file costs, the floor for quobrnt2's
// count: reads it as quobrnt2 reads a tag file, in reads of 128 KiB into a
// buffer that starts on a page, and makes one pass of the widest CPU loop
// over each read, counting its line feeds, which it prints.
#include "passes.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0)
        return 1;
    constexpr std::size_t size = 128 * 1024, page = 4096;
    auto *buffer = static_cast<unsigned char *>(
        ::operator new (size, std::align_val_t{page}));
    const text_passes &loops = passes_in_use();
    std::size_t lines = 0;
    for (ssize_t n; (n = read(fd, buffer, size)) > 0;)
        lines +=
            loops.count_byte(buffer, static_cast<std::size_t>(n), '\n').count;
    std::printf("%zu\n", lines);
    ::operator delete (buffer, std::align_val_t{page});
    return 0;
}
