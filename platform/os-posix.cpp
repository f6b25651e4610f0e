// The operating system as POSIX has it: descriptors, flock, stat and
// rename.
#include "os.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8,
              "off_t is narrower than 64 bits, so files of 2 GiB and more "
              "would not open: build with -D_FILE_OFFSET_BITS=64");

namespace {

// Files that the process removes if it ends, or a signal ends it, before
// it is done with them: the new file that is to take an out file's place,
// and an out file that create_file made where there was none, while it is
// still empty.  Each is known by its name and its identity, so that no
// other file of that name goes; the storage is fixed, for a signal handler
// to read.
struct leftover {
    char name[PATH_MAX];
    dev_t device;
    ino_t number;
    bool only_if_empty;
    volatile std::sig_atomic_t to_remove;
};
leftover new_file, made_out_file;

void remove_leftovers() {
    for (leftover *l : {&new_file, &made_out_file}) {
        struct stat st;
        if (l->to_remove && ::lstat(l->name, &st) == 0 &&
            st.st_dev == l->device && st.st_ino == l->number &&
            (!l->only_if_empty || st.st_size == 0))
            ::unlink(l->name);
        l->to_remove = 0;
    }
}

extern "C" void end_on_signal(int signal) {
    remove_leftovers();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Keeps track of fd, named fname, as a leftover until forgotten.
void track_leftover(leftover &l, const char *fname, int fd,
                    bool only_if_empty) {
    static const bool watching = [] {
        // Signals that end the process, unless they were set to be ignored,
        // as nohup sets SIGHUP.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction was;
            if (::sigaction(signal, nullptr, &was) == 0 &&
                was.sa_handler != SIG_IGN)
                std::signal(signal, end_on_signal);
        }
        return std::atexit(remove_leftovers) == 0;
    }();
    struct stat st;
    l.to_remove = 0;
    if (!watching || std::strlen(fname) >= sizeof l.name ||
        ::fstat(fd, &st) != 0)
        return;
    std::strcpy(l.name, fname);
    l.device = st.st_dev;
    l.number = st.st_ino;
    l.only_if_empty = only_if_empty;
    l.to_remove = 1;
}

// The file that fname names once every symbolic link on the way is
// followed, whether it exists or not.
std::string file_linked_to(const char *fname) {
    std::filesystem::path name = fname;
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(name, error);
         ++hops) {
        std::filesystem::path to = std::filesystem::read_symlink(name, error);
        if (error)
            break;
        name = to.is_absolute() ? to : name.parent_path() / to;
    }
    return name.string();
}

// Makes a new file beside target, named after it so that it is plainly
// this program's, readable and writable by its owner only.
int new_file_beside(const std::string &target, std::string *name) {
    const std::filesystem::path path = target;
    const std::string base = path.filename().string();
    *name = (path.parent_path() /
             ((base.starts_with(".") ? "" : ".") + base + ".quobrnt2-XXXXXX"))
                .string();
    return ::mkostemp(name->data(), O_CLOEXEC);
}

} // namespace

namespace os {

const std::string_view line_end = "\n";

handle open_for_reading(const char *fname) {
    int fd = ::open(fname, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return no_handle;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    if (fd >= 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd < 0 ? no_handle : fd;
}

handle open_for_writing(const char *fname, replacement *r) {
    struct stat st;
    const bool exists = ::stat(fname, &st) == 0;
    *r = {file_linked_to(fname), ""};
    if (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1)) {
        int fd = new_file_beside(r->target, &r->name);
        if (fd >= 0) {
            track_leftover(new_file, r->name.c_str(), fd, false);
            return fd;
        }
        r->name.clear();
        // A file in a folder the run may not write is written in place.
        if (!exists || (errno != EACCES && errno != EPERM))
            return no_handle;
    }
    int fd = ::open(fname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                    0666);
    return fd < 0 ? no_handle : fd;
}

bool put_in_place(handle file, const replacement &r) {
    if (r.name.empty())
        return close(file);
    const int fd = static_cast<int>(file);
    bool done = ::fsync(fd) == 0 || errno == EINVAL;
    struct stat st;
    if (done && ::stat(r.target.c_str(), &st) == 0) {
        // The owner and group first, which may clear the permission bits.
        (void)!::fchown(fd, st.st_uid, st.st_gid);
        done = ::fchmod(fd, st.st_mode & 07777) == 0;
    }
    done = close(file) && done;
    done = done && ::rename(r.name.c_str(), r.target.c_str()) == 0;
    if (!done)
        ::unlink(r.name.c_str());
    new_file.to_remove = 0;
    return done;
}

void discard(handle file, const replacement &r) {
    close(file);
    if (!r.name.empty()) {
        ::unlink(r.name.c_str());
        new_file.to_remove = 0;
    }
}

handle temporary_file() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Where the file system cannot make a file with no name, one that
    // loses its name at once.
    std::string name = (folder / "quobrnt2.XXXXXX").string();
    int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0)
        return no_handle;
    ::unlink(name.c_str());
    return named;
}

std::ptrdiff_t read(handle file, void *buffer, std::size_t n) {
    ssize_t got;
    do
        got = ::read(static_cast<int>(file), buffer, n);
    while (got < 0 && errno == EINTR);
    return got;
}

std::ptrdiff_t write(handle file, const void *bytes, std::size_t n) {
    ssize_t put;
    do
        put = ::write(static_cast<int>(file), bytes, n);
    while (put < 0 && errno == EINTR);
    return put;
}

bool seek(handle file, std::uint64_t offset) {
    return ::lseek(static_cast<int>(file), static_cast<off_t>(offset),
                   SEEK_SET) >= 0;
}

bool stamp(handle file, file_stamp *stamp) {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0)
        return false;
#ifdef __APPLE__
    const struct timespec &modified = st.st_mtimespec;
#else
    const struct timespec &modified = st.st_mtim;
#endif
    stamp->device = static_cast<std::uint64_t>(st.st_dev);
    stamp->number = static_cast<std::uint64_t>(st.st_ino);
    stamp->size = static_cast<std::uint64_t>(st.st_size);
    stamp->modified = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 +
                      modified.tv_nsec;
    stamp->seekable = S_ISREG(st.st_mode);
    return true;
}

bool close(handle file) {
    return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

handle standard_output(bool *console) {
    std::signal(SIGPIPE, SIG_IGN);
    *console = ::isatty(STDOUT_FILENO);
    return STDOUT_FILENO;
}

} // namespace os

int create_file(const char *fname, unsigned permissions) {
    const auto mode = static_cast<mode_t>(permissions);
    for (;;) {
        int fd = ::open(
            fname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0)
            track_leftover(made_out_file, fname, fd, true);
        else if (errno == EEXIST)
            fd = ::open(fname, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0)
            return -1;
        // Another run on the same file goes first.  Where the file system
        // has no locks, the run goes on without.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
            ;
        // The run before may have put a new file in fname's place, or
        // removed the one it made: the turn is on the file fname names now.
        struct stat held, named;
        if (::fstat(fd, &held) != 0) {
            ::close(fd);
            return -1;
        }
        if (::stat(fname, &named) == 0
                ? named.st_dev == held.st_dev && named.st_ino == held.st_ino
                : errno != ENOENT)
            return fd;
        ::close(fd);
    }
}

bool same_file(const char *fname, const char *other_fname) {
    struct stat a, b;
    return ::stat(fname, &a) == 0 && ::stat(other_fname, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
