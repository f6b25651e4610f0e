// The operating system as POSIX has it: descriptors, stat and the
// temporary folder.  out_file-posix.cpp has the out file.
#include "os.h"
#include "paths-posix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static_assert(sizeof(off_t) >= 8,
              "off_t is narrower than 64 bits, so files of 2 GiB and more "
              "would not open: build with -D_FILE_OFFSET_BITS=64");

namespace {

// Descriptors 0, 1 and 2 are open before the program opens anything, on
// /dev/null where they were closed, so that no file it opens takes the
// place of standard output.
[[maybe_unused]] const bool standard_descriptors_open = [] {
    for (int fd = 0; fd < 3; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    return true;
}();

} // namespace

namespace os {

const std::string_view line_end = "\n";
const bool marks_utf8_text = false;

handle open_for_reading(const char *fname) {
    place p;
    if (!find_place(fname, use::to_read, &p))
        return no_handle;
    // A descriptor's name opens what it has open, as the kernel opens it.
    // The flags are constant in each call, so that a fortified build calls
    // openat itself, which the tests' preloads see.
    const int fd = p.descriptor >= 0
                       ? ::openat(p.folder, p.name.c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY)
                       : ::openat(p.folder, p.name.c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    struct stat st;
    // What was opened must be what the name led to.
    const bool found = fd >= 0 && ::fstat(fd, &st) == 0 &&
                       !S_ISDIR(st.st_mode) &&
                       (!p.exists || same_identity(st, p.st));
    forget(&p);
    if (!found) {
        if (fd >= 0)
            ::close(fd);
        return no_handle;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

handle temporary_file() {
    const std::filesystem::path folder = temporary_folder();
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Where the file system cannot make a file with no name, one that
    // loses its name at once.
    std::string name = (folder / "quobrnt2.XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0)
        return no_handle;
    ::unlink(name.c_str());
    return named;
}

bool free_room(handle file, std::uint64_t *room) {
    struct statvfs vfs;
    if (::fstatvfs(static_cast<int>(file), &vfs) != 0)
        return false;
    *room = static_cast<std::uint64_t>(vfs.f_bavail) *
            static_cast<std::uint64_t>(vfs.f_frsize);
    return true;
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

bool same_file(const char *fname, const file_stamp &file) {
    place p;
    if (!find_place(fname, use::to_write, &p))
        return false;
    struct stat st = p.st;
    const bool found =
        p.descriptor >= 0 ? ::fstat(p.descriptor, &st) == 0 : p.exists;
    forget(&p);
    return found && static_cast<std::uint64_t>(st.st_dev) == file.device &&
           static_cast<std::uint64_t>(st.st_ino) == file.number;
}
