// Preloaded into quobrnt2 by a test: rewrites the file named in
// QUOBRNT2_TEST_REWRITE in place with the bytes of the one named in
// QUOBRNT2_TEST_REWRITE_WITH, and leaves its modification time as it was,
// as coarse time stamps or a tool that restores them leave a file that
// changed.  The rewrite comes the second time the program opens the file;
// or, with QUOBRNT2_TEST_REWRITE_AT set to "count", right after the
// program's first read of it, the time being put back only when the
// program opens it again: the file changed while it was counted, and
// looks unchanged once it is read again.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <cstdlib>
#include <cstring>

#include "open_hook.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using read_fn = ssize_t (*)(int, void *, size_t);

const char *watched() { return std::getenv("QUOBRNT2_TEST_REWRITE"); }

bool during_count() {
    const char *at = std::getenv("QUOBRNT2_TEST_REWRITE_AT");
    return at && std::strcmp(at, "count") == 0;
}

// The watched file's times before the rewrite, and its descriptor while
// the first opening reads it.
struct timespec times_before[2];
int first_fd = -1;

void rewrite(const char *fname) {
    const char *with = std::getenv("QUOBRNT2_TEST_REWRITE_WITH");
    struct stat st;
    if (!with || stat(fname, &st) != 0)
        return;
    times_before[0] = st.st_atim;
    times_before[1] = st.st_mtim;
    int from = real_open("open", AT_FDCWD, with, O_RDONLY, 0);
    int to = real_open("open", AT_FDCWD, fname, O_WRONLY | O_TRUNC, 0);
    char buffer[65536];
    ssize_t n;
    while ((n = read(from, buffer, sizeof buffer)) > 0)
        if (write(to, buffer, static_cast<std::size_t>(n)) != n)
            std::abort();
    if (!during_count())
        futimens(to, times_before);
    close(from);
    close(to);
}

void put_times_back(const char *fname) {
    utimensat(AT_FDCWD, fname, times_before, 0);
}

} // namespace

int hooked(const char *symbol, int folder, const char *fname, int flags,
           mode_t mode) {
    static int opened = 0;
    if (!watched() || std::strcmp(fname, watched()) != 0)
        return real_open(symbol, folder, fname, flags, mode);
    if (++opened == 2) {
        if (during_count())
            put_times_back(fname);
        else
            rewrite(fname);
    }
    int fd = real_open(symbol, folder, fname, flags, mode);
    if (opened == 1)
        first_fd = fd;
    return fd;
}

extern "C" ssize_t read(int fd, void *buffer, size_t n) {
    static auto real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    ssize_t got = real_read(fd, buffer, n);
    if (fd == first_fd && during_count()) {
        first_fd = -1;
        rewrite(watched());
    }
    return got;
}

// What a fortified build calls in place of read where it knows the
// buffer's size.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t n, size_t) {
    return read(fd, buffer, n);
}
