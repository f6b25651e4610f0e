// Preloaded into quobrnt2 by a test of its temporary copy of a tag file:
// logs to the file named in QUOBRNT2_TEST_TEMP_LOG the permission bits of
// each file made with no name in the temporary folder, opened by its name
// ("unnamed 600"), and of each file whose name is removed ("unlinked
// 600"); and with QUOBRNT2_TEST_NO_UNNAMED set, it refuses to make any
// file with no name, as some file systems do, so that the program falls
// back to one with a name.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "open_hook.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using unlink_fn = int (*)(const char *);

void log_mode(const char *what, const struct stat &st) {
    const char *log = std::getenv("QUOBRNT2_TEST_TEMP_LOG");
    if (FILE *to = log ? std::fopen(log, "a") : nullptr) {
        std::fprintf(to, "%s %o\n", what,
                     static_cast<unsigned>(st.st_mode & 07777));
        std::fclose(to);
    }
}

} // namespace

extern "C" int unlink(const char *fname) {
    static auto real_unlink =
        reinterpret_cast<unlink_fn>(dlsym(RTLD_NEXT, "unlink"));
    struct stat st;
    if (stat(fname, &st) == 0)
        log_mode("unlinked", st);
    return real_unlink(fname);
}

int hooked(const char *symbol, int folder, const char *fname, int flags,
           mode_t mode) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        if (std::getenv("QUOBRNT2_TEST_NO_UNNAMED")) {
            errno = EOPNOTSUPP;
            return -1;
        }
        int fd = real_open(symbol, folder, fname, flags, mode);
        struct stat st;
        if (fd >= 0 && folder == AT_FDCWD && fstat(fd, &st) == 0)
            log_mode("unnamed", st);
        return fd;
    }
#endif
    return real_open(symbol, folder, fname, flags, mode);
}
