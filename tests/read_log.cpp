// Preloaded into quobrnt2 by a test: each read of the file named in
// QUOBRNT2_TEST_READ_FILE is logged to the file named in
// QUOBRNT2_TEST_READ_LOG as a line "offset address asked got", so that the
// test can tell where in memory each part of the file went.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using read_fn = ssize_t (*)(int, void *, size_t);

bool watched(int fd) {
    const char *fname = std::getenv("QUOBRNT2_TEST_READ_FILE");
    struct stat file, open;
    return fname && stat(fname, &file) == 0 && fstat(fd, &open) == 0 &&
           file.st_dev == open.st_dev && file.st_ino == open.st_ino;
}

void log_read(off_t offset, const void *buffer, size_t asked, ssize_t got) {
    const char *log = std::getenv("QUOBRNT2_TEST_READ_LOG");
    if (FILE *to = log ? std::fopen(log, "a") : nullptr) {
        std::fprintf(to, "%lld %llu %zu %zd\n", static_cast<long long>(offset),
                     static_cast<unsigned long long>(
                         reinterpret_cast<std::uintptr_t>(buffer)),
                     asked, got);
        std::fclose(to);
    }
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t n) {
    static auto real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    if (!watched(fd))
        return real_read(fd, buffer, n);
    off_t offset = lseek(fd, 0, SEEK_CUR);
    ssize_t got = real_read(fd, buffer, n);
    int error = errno;
    log_read(offset, buffer, n, got);
    errno = error;
    return got;
}

// What a fortified build calls in place of read where it knows the
// buffer's size.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t n, size_t) {
    return read(fd, buffer, n);
}
