// Preloaded into quobrnt2 by a test of its temporary copy of a tag file:
// logs to the file named in QUOBRNT2_TEST_TEMP_LOG the permission bits of
// each file made with no name ("unnamed 600") and of each file whose name
// is removed ("unlinked 600"); and with QUOBRNT2_TEST_NO_UNNAMED set, it
// refuses to make a file with no name, as some file systems do, so that
// the program falls back to one whose name it removes.
// open and open64 are hooked each by its own name.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using open_fn = int (*)(const char *, int, ...);
using unlink_fn = int (*)(const char *);

void log_mode(const char *what, const struct stat &st) {
    const char *log = std::getenv("QUOBRNT2_TEST_TEMP_LOG");
    if (FILE *to = log ? std::fopen(log, "a") : nullptr) {
        std::fprintf(to, "%s %o\n", what,
                     static_cast<unsigned>(st.st_mode & 07777));
        std::fclose(to);
    }
}

int hooked(const char *symbol, const char *fname, int flags, mode_t mode) {
    auto real_open = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, symbol));
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (std::getenv("QUOBRNT2_TEST_NO_UNNAMED")) {
            errno = EOPNOTSUPP;
            return -1;
        }
        int fd = real_open(fname, flags, mode);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0)
            log_mode("unnamed", st);
        return fd;
    }
#endif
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

extern "C" int unlink(const char *fname) {
    static auto real_unlink =
        reinterpret_cast<unlink_fn>(dlsym(RTLD_NEXT, "unlink"));
    struct stat st;
    if (stat(fname, &st) == 0)
        log_mode("unlinked", st);
    return real_unlink(fname);
}
