// Preloaded into quobrnt2 by a test, for the steps that put a new out file
// in place.  With QUOBRNT2_TEST_FAIL set to write, fsync, fchmod or rename,
// that call fails with EIO where it is made on the new file (one whose name
// holds ".quobrnt2-", or one with no name, as the kernel shows it in
// /proc: "#" and its number, " (deleted)"), fchmod where it gives the out
// file's permission bits.  With QUOBRNT2_TEST_RENAME_LOG set, the rename of the
// new file writes to that file what it found of the new file then, as
// "synced mode owner" for each that already matched: written to the disk,
// and with the permission bits and owner of the file it replaces; and
// "folder synced" once the folder is written to the disk after it.
//
// With QUOBRNT2_TEST_FAIL set to read, one read fails with EIO, as on a
// bad disk: the first read of the file named in QUOBRNT2_TEST_FAIL_READ_OF
// (by what it is, so that any name of it does), or of the first file with
// no name that is read, for "temporary", that starts at or past an offset
// in one of its openings, QUOBRNT2_TEST_FAIL_READ_AT holding "opening
// offset" (the first opening is 1).  The offset of a file that cannot
// seek, such as a FIFO, is what this opening has read of it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool failing(const char *call) {
    const char *fail = std::getenv("QUOBRNT2_TEST_FAIL");
    return fail && std::strcmp(fail, call) == 0;
}

bool is_new_file(const char *name) {
    return name && std::strstr(name, ".quobrnt2-") != nullptr;
}

bool names_new_file(int fd) {
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n <= 0)
        return false;
    name[n] = '\0';
    const std::string shown = name;
    return is_new_file(name) ||
           (shown.find("/#") != shown.npos && shown.ends_with(" (deleted)"));
}

template <typename F> F real(const char *symbol) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

// The new file has been written to the disk; it has been renamed.
bool synced = false, renamed_once = false;

void log_rename(int folder, const char *from, const char *to) {
    const char *log = std::getenv("QUOBRNT2_TEST_RENAME_LOG");
    struct stat a, b;
    if (!log || fstatat(folder, from, &a, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    std::string facts;
    const bool target = fstatat(folder, to, &b, 0) == 0;
    if (synced)
        facts += "synced ";
    if (target && (a.st_mode & 07777) == (b.st_mode & 07777))
        facts += "mode ";
    if (target && a.st_uid == b.st_uid && a.st_gid == b.st_gid)
        facts += "owner";
    if (FILE *out = std::fopen(log, "w")) {
        std::fprintf(out, "%s\n", facts.c_str());
        std::fclose(out);
    }
    renamed_once = true;
}

// A folder written to the disk after the rename: its new entry lasts.
void log_folder_sync(int fd) {
    const char *log = std::getenv("QUOBRNT2_TEST_RENAME_LOG");
    struct stat st;
    if (!log || !renamed_once || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (FILE *out = std::fopen(log, "a")) {
        std::fprintf(out, "folder synced\n");
        std::fclose(out);
    }
}

int renamed(int from_folder, const char *from, int to_folder, const char *to) {
    if (is_new_file(from)) {
        log_rename(from_folder, from, to);
        if (failing("rename")) {
            errno = EIO;
            return -1;
        }
    }
    using renameat_fn = int (*)(int, const char *, int, const char *);
    return real<renameat_fn>("renameat")(from_folder, from, to_folder, to);
}

// The read to fail: the file it is of, while one of its openings is read,
// that opening's descriptor and what it has read, and how many of its
// openings are over.
struct {
    int fd = -1;
    std::uint64_t read = 0;
    int openings_closed = 0;
    bool failed = false;
} reading;

bool of_the_file(int fd) {
    const char *of = std::getenv("QUOBRNT2_TEST_FAIL_READ_OF");
    struct stat open_file, named;
    if (!of || fstat(fd, &open_file) != 0)
        return false;
    if (std::strcmp(of, "temporary") == 0)
        return S_ISREG(open_file.st_mode) && open_file.st_nlink == 0;
    return stat(of, &named) == 0 && named.st_dev == open_file.st_dev &&
           named.st_ino == open_file.st_ino;
}

bool read_fails(int fd) {
    if (!failing("read") || reading.failed)
        return false;
    if (fd != reading.fd) {
        if (reading.fd >= 0 || !of_the_file(fd))
            return false;
        reading.fd = fd;
        reading.read = 0;
    }
    int opening = 0;
    unsigned long long offset = 0;
    const char *at = std::getenv("QUOBRNT2_TEST_FAIL_READ_AT");
    if (!at || std::sscanf(at, "%d %llu", &opening, &offset) != 2)
        return false;
    const off_t now = lseek(fd, 0, SEEK_CUR);
    const std::uint64_t here =
        now >= 0 ? static_cast<std::uint64_t>(now) : reading.read;
    reading.failed = reading.openings_closed + 1 == opening && here >= offset;
    return reading.failed;
}

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t n) {
    if (read_fails(fd)) {
        errno = EIO;
        return -1;
    }
    using read_fn = ssize_t (*)(int, void *, size_t);
    const ssize_t got = real<read_fn>("read")(fd, buffer, n);
    if (fd == reading.fd && got > 0)
        reading.read += static_cast<std::uint64_t>(got);
    return got;
}

// What a fortified build calls in place of read where it knows the
// buffer's size.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t n, size_t) {
    return read(fd, buffer, n);
}

extern "C" int close(int fd) {
    if (fd == reading.fd) {
        reading.fd = -1;
        ++reading.openings_closed;
    }
    using close_fn = int (*)(int);
    return real<close_fn>("close")(fd);
}

extern "C" ssize_t write(int fd, const void *bytes, size_t n) {
    if (failing("write") && names_new_file(fd)) {
        errno = EIO;
        return -1;
    }
    using write_fn = ssize_t (*)(int, const void *, size_t);
    return real<write_fn>("write")(fd, bytes, n);
}

// With QUOBRNT2_TEST_FAIL set to term, the first write in place, once made,
// is followed by SIGTERM to the process, as if it came while the new text
// is copied over the old.
extern "C" ssize_t pwrite64(int fd, const void *bytes, size_t n, off_t at) {
    using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);
    const ssize_t done = real<pwrite_fn>("pwrite64")(fd, bytes, n, at);
    static bool raised = false;
    if (failing("term") && !std::exchange(raised, true))
        kill(getpid(), SIGTERM);
    return done;
}

extern "C" int fsync(int fd) {
    const bool new_file = names_new_file(fd);
    if (failing("fsync") && new_file) {
        errno = EIO;
        return -1;
    }
    using fsync_fn = int (*)(int);
    const int done = real<fsync_fn>("fsync")(fd);
    synced |= new_file && done == 0;
    if (done == 0)
        log_folder_sync(fd);
    return done;
}

// Fails where the new file takes the out file's permission bits, not where
// it is kept readable by its owner only while it is written.
extern "C" int fchmod(int fd, mode_t mode) {
    if (failing("fchmod") && names_new_file(fd) && mode != 0600) {
        errno = EIO;
        return -1;
    }
    using fchmod_fn = int (*)(int, mode_t);
    return real<fchmod_fn>("fchmod")(fd, mode);
}

extern "C" int renameat(int from_folder, const char *from, int to_folder,
                        const char *to) {
    return renamed(from_folder, from, to_folder, to);
}

extern "C" int rename(const char *from, const char *to) {
    return renamed(AT_FDCWD, from, AT_FDCWD, to);
}
