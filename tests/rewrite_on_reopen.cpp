// Preloaded into quobrnt2 by a test: the second time the program opens the
// file named in QUOBRNT2_TEST_REWRITE, that file first gets the bytes of
// the one named in QUOBRNT2_TEST_REWRITE_WITH, written in place, with its
// modification time kept, as coarse time stamps or a tool that restores
// them leave a file that changed.
// open and open64 are hooked each by its own name.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using open_fn = int (*)(const char *, int, ...);

void rewrite(open_fn real_open, const char *fname, const char *with) {
    struct stat st;
    if (stat(fname, &st) != 0)
        return;
    int from = real_open(with, O_RDONLY);
    int to = real_open(fname, O_WRONLY | O_TRUNC);
    char buffer[65536];
    ssize_t n;
    while ((n = read(from, buffer, sizeof buffer)) > 0)
        if (write(to, buffer, static_cast<std::size_t>(n)) != n)
            std::abort();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(to, times);
    close(from);
    close(to);
}

int hooked(const char *symbol, const char *fname, int flags, mode_t mode) {
    static int opened = 0;
    auto real_open = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, symbol));
    const char *watched = std::getenv("QUOBRNT2_TEST_REWRITE");
    const char *with = std::getenv("QUOBRNT2_TEST_REWRITE_WITH");
    if (watched && with && std::strcmp(fname, watched) == 0 && ++opened == 2)
        rewrite(real_open, fname, with);
    return real_open(fname, flags, mode);
}

mode_t mode_of(int flags, va_list args) {
    bool has_mode = (flags & O_CREAT) != 0;
#ifdef O_TMPFILE
    has_mode |= (flags & O_TMPFILE) == O_TMPFILE;
#endif
    return has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" int open(const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("open", fname, flags, mode);
}

extern "C" int open64(const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("open64", fname, flags, mode);
}
