// Preloaded into quobrnt2 by a test of its temporary copy of a tag file:
// logs to the file named in QUOBRNT2_TEST_TEMP_LOG the permission bits of
// each file made with no name in the temporary folder, opened by its name
// ("unnamed 600"), and of each file whose name is removed ("unlinked
// 600"); and with QUOBRNT2_TEST_NO_UNNAMED set, it refuses to make any
// file with no name, as some file systems do, so that the program falls
// back to one with a name.  With QUOBRNT2_TEST_ROOM_LOG set, it watches the
// room free in the temporary folder (TMPDIR) while the program writes a
// file with no name there, and logs to that file, at each write to
// standard output, "least L now N": the least room there was after any
// such write, and the room now.  With QUOBRNT2_TEST_USE_LOG set, it logs
// there, at each write to standard output, how many bytes of the temporary
// folder's file system are in use.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "open_hook.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// The room free in the temporary folder, and the least seen yet.
std::uint64_t room_now() {
    const char *folder = std::getenv("TMPDIR");
    struct statvfs vfs;
    if (!folder || statvfs(folder, &vfs) != 0)
        return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}
std::uint64_t least_room = UINT64_MAX;

void watch_room(int fd) {
    const char *log = std::getenv("QUOBRNT2_TEST_ROOM_LOG");
    struct stat st;
    if (!log)
        return;
    if (fd != STDOUT_FILENO) {
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 &&
            room_now() < least_room)
            least_room = room_now();
        return;
    }
    if (FILE *to = std::fopen(log, "a")) {
        std::fprintf(to, "least %llu now %llu\n",
                     static_cast<unsigned long long>(least_room),
                     static_cast<unsigned long long>(room_now()));
        std::fclose(to);
    }
}

} // namespace

extern "C" ssize_t write(int fd, const void *bytes, size_t n) {
    using write_fn = ssize_t (*)(int, const void *, size_t);
    static auto real_write =
        reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    const char *log = std::getenv("QUOBRNT2_TEST_USE_LOG");
    const char *folder = std::getenv("TMPDIR");
    struct statvfs room;
    if (fd == 1 && log && folder && statvfs(folder, &room) == 0)
        if (FILE *to = std::fopen(log, "a")) {
            std::fprintf(
                to,
                "written to the console with %llu bytes of the "
                "temporary folder in use\n",
                static_cast<unsigned long long>(room.f_blocks - room.f_bfree) *
                    room.f_frsize);
            std::fclose(to);
        }
    const ssize_t put = real_write(fd, bytes, n);
    const int error = errno;
    watch_room(fd);
    errno = error;
    return put;
}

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
