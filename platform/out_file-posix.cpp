// The out file as POSIX has it: its name followed as the kernel follows it,
// the turn runs take on it, and a new file put in its place by a rename.
//
// Every look-up from the out file's folder on goes through that folder's
// descriptor, so that a name that changes under a run (another user's link
// swapped in) is found changed, not followed.  The links on the way are
// followed here one at a time, with the kernel's protections for shared
// sticky folders applied whatever its switches say.
#include "os.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

// A folder opened only to look things up in it.
#ifdef O_PATH
constexpr int look_only = O_PATH;
#else
constexpr int look_only = O_RDONLY;
#endif

// ---- Names followed as the kernel follows them

// A sticky folder that others may write, such as /tmp: there the kernel,
// with its protections on, follows no link and opens no file or FIFO to
// write that another user owns, unless that user owns the folder.
bool refused_in(const struct stat &folder, const struct stat &entry) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 &&
                        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool others =
        entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
    const bool guarded = S_ISLNK(entry.st_mode) || S_ISREG(entry.st_mode) ||
                         S_ISFIFO(entry.st_mode);
    return shared && others && guarded;
}

// The names of a path, in order, without empty ones.
std::deque<std::string> names_in(std::string_view path) {
    std::deque<std::string> names;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        if (slash != 0)
            names.emplace_back(path.substr(0, slash));
        path.remove_prefix(slash == path.npos ? path.size() : slash + 1);
    }
    return names;
}

// The descriptor that an absolute path with these names stands for:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N; or -1.
int descriptor_named(const std::deque<std::string> &names) {
    auto number = [](const std::string &digits) {
        if (digits.empty() || digits.size() > 6 ||
            digits.find_first_not_of("0123456789") != digits.npos)
            return -1;
        return std::atoi(digits.c_str());
    };
    const std::string self = std::to_string(::getpid());
    if (names.size() == 2 && names[0] == "dev") {
        const char *standard[] = {"stdin", "stdout", "stderr"};
        for (int fd = 0; fd < 3; ++fd)
            if (names[1] == standard[fd])
                return fd;
    }
    if (names.size() == 3 && names[0] == "dev" && names[1] == "fd")
        return number(names[2]);
    if (names.size() == 4 && names[0] == "proc" &&
        (names[1] == "self" || names[1] == self) && names[2] == "fd")
        return number(names[3]);
    return -1;
}

std::string link_text(int folder, const std::string &name) {
    std::string text(4096, '\0');
    const ssize_t n =
        ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
        return "";
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Where an out file's name leads: the folder it is in and its name there,
// with what stands there now; or an open descriptor that it stands for.
struct out_place {
    int folder = -1; // owned
    std::string name;
    bool exists = false;
    struct stat st {};
    int descriptor = -1;
};

void forget(out_place &p) {
    if (p.folder >= 0)
        ::close(p.folder);
    p = {};
}

// What one step of the walk found: go on, done, or refused.
enum class walked { on, done, refused };

// Takes the next name of the walk in p->folder: the out file itself where
// it is the last, a link to follow, or a folder to go into.
walked walk_step(std::deque<std::string> &rest, int &hops, out_place *p) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    struct stat here, st;
    if (::fstat(p->folder, &here) != 0)
        return walked::refused;
    if (::fstatat(p->folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only the last name may be missing, and only for no such file.
        if (errno != ENOENT || !rest.empty())
            return walked::refused;
        p->name = name;
        return walked::done;
    }
    if (refused_in(here, st))
        return walked::refused;
    if (S_ISLNK(st.st_mode)) {
        const std::string to = link_text(p->folder, name);
        if (to.empty() || ++hops > 40)
            return walked::refused;
        std::deque<std::string> more = names_in(to);
        rest.insert(rest.begin(), more.begin(), more.end());
        if (to.front() == '/') {
            ::close(p->folder);
            p->folder = ::open("/", look_only | O_DIRECTORY | O_CLOEXEC);
            p->descriptor = descriptor_named(rest);
            if (p->folder < 0 || p->descriptor >= 0)
                return p->folder < 0 ? walked::refused : walked::done;
        }
        return rest.empty() ? walked::refused : walked::on;
    }
    if (rest.empty()) {
        p->name = name;
        p->exists = true;
        p->st = st;
        return walked::done;
    }
    const int next = ::openat(p->folder, name.c_str(),
                              look_only | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(p->folder);
    p->folder = next;
    return next < 0 ? walked::refused : walked::on;
}

// Follows fname to the out file's place, one name at a time.
bool find_out_place(const char *fname, out_place *p) {
    *p = {};
    const std::string_view path = fname;
    // A name that ends in a slash names a folder.
    if (path.empty() || path.back() == '/')
        return false;
    std::deque<std::string> rest = names_in(path);
    if (path.front() == '/' && (p->descriptor = descriptor_named(rest)) >= 0)
        return true;
    p->folder = ::open(path.front() == '/' ? "/" : ".",
                       look_only | O_DIRECTORY | O_CLOEXEC);
    int hops = 0;
    walked step = p->folder < 0 ? walked::refused : walked::on;
    while (step == walked::on)
        step = walk_step(rest, hops, p);
    if (step == walked::refused)
        forget(*p);
    return step == walked::done;
}

// Whether the place still holds what the turn was taken on, the file the
// handle fd has open, or still none where there was none; and, where it
// holds that file, records it in p.  The name is looked up again and
// compared with the file held open, not with what the name held when
// found: a file the name held then may be gone by now, and its number
// given to the new file that holds the name since, while two files that
// are both open never share one.
bool still_holds(out_place &p, int fd) {
    struct stat now, held;
    if (::fstatat(p.folder, p.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return !p.exists && errno == ENOENT;
    if (!p.exists || ::fstat(fd, &held) != 0 || now.st_dev != held.st_dev ||
        now.st_ino != held.st_ino)
        return false;
    p.st = now;
    return true;
}

// ---- New files beside the out file, and those killed runs left

// A new file's name: the out file's, after a dot, and .quobrnt2- and six
// characters; or, where that would be longer than a name may be,
// .quobrnt2-, the out file name's hash and six characters.
std::string new_file_name(const std::string &target, std::string_view six,
                          bool short_form) {
    if (!short_form)
        return "." + target + ".quobrnt2-" + std::string(six);
    std::uint64_t hash = 0xcbf29ce484222325u; // FNV-1a
    for (std::byte b : std::as_bytes(std::span(target)))
        hash = (hash ^ std::to_integer<std::uint64_t>(b)) * 0x100000001b3u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(hash));
    return ".quobrnt2-" + std::string(hex) + "-" + std::string(six);
}

bool is_new_file_of(const std::string &entry, const std::string &target) {
    for (bool short_form : {false, true}) {
        const std::string pattern = new_file_name(target, "??????", short_form);
        if (entry.size() == pattern.size() &&
            entry.compare(0, pattern.size() - 6, pattern, 0,
                          pattern.size() - 6) == 0)
            return true;
    }
    return false;
}

// Files that the process removes if it ends, or a signal ends it, before
// it is done with them: the new file that is to take an out file's place.
// It is known by its folder, name and identity, so that no other file of
// that name goes; the storage is fixed, for a signal handler to read.
struct leftover {
    int folder;
    char name[256];
    dev_t device;
    ino_t number;
    volatile std::sig_atomic_t to_remove;
};
leftover new_file;

void remove_leftover() {
    struct stat st;
    if (new_file.to_remove &&
        ::fstatat(new_file.folder, new_file.name, &st, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        st.st_dev == new_file.device && st.st_ino == new_file.number)
        ::unlinkat(new_file.folder, new_file.name, 0);
    new_file.to_remove = 0;
}

extern "C" void end_on_signal(int signal) {
    remove_leftover();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Sets the handlers, once, before any file is made: signals that end the
// process, unless they were set to be ignored, as nohup sets SIGHUP.
bool watch_signals() {
    static const bool watching = [] {
        for (int signal : ending_signals) {
            struct sigaction was;
            if (::sigaction(signal, nullptr, &was) == 0 &&
                was.sa_handler != SIG_IGN)
                std::signal(signal, end_on_signal);
        }
        return std::atexit(remove_leftover) == 0;
    }();
    return watching;
}

// Makes a new file beside target in folder, readable and writable by its
// owner only and locked, so that a run that cleans up sees it is in use;
// and keeps track of it as a leftover, with the signals that would end the
// process held back until it does.
int make_new_file(int folder, const std::string &target, std::string *name) {
    static const char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    sigset_t ending, was;
    sigemptyset(&ending);
    for (int signal : ending_signals)
        sigaddset(&ending, signal);
    bool short_form = false;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        char six[6];
        for (char &c : six)
            c = letters[random() % (sizeof letters - 1)];
        *name = new_file_name(target, {six, 6}, short_form);
        ::sigprocmask(SIG_BLOCK, &ending, &was);
        fd = ::openat(folder, name->c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        if (fd >= 0 && watch_signals() && ::fstat(fd, &st) == 0 &&
            name->size() < sizeof new_file.name) {
            new_file.folder = folder;
            std::strcpy(new_file.name, name->c_str());
            new_file.device = st.st_dev;
            new_file.number = st.st_ino;
            new_file.to_remove = 1;
        }
        const int why = errno;
        ::sigprocmask(SIG_SETMASK, &was, nullptr);
        if (fd < 0 && why == ENAMETOOLONG && !short_form) {
            short_form = true;
        } else if (fd < 0 && why != EEXIST) {
            errno = why;
            return -1;
        }
    }
    if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// Removes the new files of this out file that runs of this user left when
// they were killed: this program's names, this user's regular files, which
// no run holds locked.
void remove_killed_runs_files(const out_place &p) {
    const int listing =
        ::openat(p.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const struct dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!is_new_file_of(name, p.name))
            continue;
        int fd = ::openat(p.folder, name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fd = ::openat(p.folder, name.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(p.folder, name.c_str(), 0);
        if (fd >= 0)
            ::close(fd);
    }
    ::closedir(dir);
}

// ---- What the out file carries

// Copies the extended attributes of `from` to `to`, a POSIX ACL among
// them; false if any cannot be given.
bool copy_attributes(int from, int to) {
#ifdef __linux__
    std::string names(65536, '\0');
    const ssize_t listed = ::flistxattr(from, names.data(), names.size());
    if (listed < 0)
        return errno == ENOTSUP;
    names.resize(static_cast<std::size_t>(listed));
    std::string value(65536, '\0'), there(65536, '\0');
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        const ssize_t n = ::fgetxattr(from, name, value.data(), value.size());
        if (n < 0)
            return false;
        const auto size = static_cast<std::size_t>(n);
        const ssize_t m = ::fgetxattr(to, name, there.data(), there.size());
        if (m == n && std::memcmp(value.data(), there.data(), size) == 0)
            continue;
        if (::fsetxattr(to, name, value.data(), size, 0) != 0)
            return false;
    }
#else
    (void)from;
    (void)to;
#endif
    return true;
}

// Gives the new file fd what the target file carries: its owner and
// group, its ACL and extended attributes; its permission bits wait for
// put_in_place, and until then it stays readable by its owner only.
// False if it cannot carry all of it.
bool carry_over(int target, const struct stat &st, int fd) {
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        ::fchown(fd, st.st_uid, st.st_gid) != 0)
        return false;
    return copy_attributes(target, fd) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

// ---- The turn

// What create_file found, which open_for_writing goes on from.
struct {
    std::string fname;
    out_place place;
    unsigned permissions = 0600;
} turn;

// Waits for the lock on fd until the deadline.  False if it ran out; true
// once the lock is held, or where the file system has no locks.
bool lock_by(int fd, std::chrono::steady_clock::time_point deadline) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Opens what the turn is taken on: the out file, for writing, which the
// kernel allows only where this user may write it; or, where there is none
// yet, its folder.  A FIFO opens once a reader has come, as it would to be
// written.  -1 if the out file cannot be written, or the folder not read.
int open_for_the_turn(const out_place &p) {
    if (!p.exists)
        return ::openat(p.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int waits = S_ISFIFO(p.st.st_mode) ? 0 : O_NONBLOCK;
    return ::openat(p.folder, p.name.c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | waits);
}

// Takes the turn on the place fname leads to, which it records.  Returns
// the handle that holds it; -1 on failure, and -2 where what the place
// holds changed meanwhile, to be tried again.
int take_turn(const char *fname,
              std::chrono::steady_clock::time_point deadline) {
    out_place p;
    if (!find_out_place(fname, &p))
        return -1;
    if (p.descriptor >= 0) {
        // Written where it stands, so long as it is open for writing.
        const int flags = ::fcntl(p.descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return -1;
        turn.place = p;
        return ::fcntl(p.descriptor, F_DUPFD_CLOEXEC, 3);
    }
    const int fd = open_for_the_turn(p);
    if (fd < 0 && p.exists) {
        forget(p);
        return -1;
    }
    if (fd >= 0 && !lock_by(fd, deadline)) {
        ::close(fd);
        forget(p);
        return -1;
    }
    // The run before may have put a new file in its place, or another
    // made one where there was none.
    if (!still_holds(p, fd)) {
        if (fd >= 0)
            ::close(fd);
        forget(p);
        return -2;
    }
    if (fd >= 0)
        remove_killed_runs_files(p);
    forget(turn.place);
    turn.place = p;
    // Without a lock, or a readable folder, the run goes on all the same.
    return fd >= 0 ? fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Opens the target in place, emptied, as it stands: no link is followed.
int open_in_place(const out_place &p) {
    return ::openat(p.folder, p.name.c_str(),
                    O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// Opens a new file to replace the regular file at p, with what the target
// carries, setting *written_in_place where the target must be written in
// place instead.  -1 on failure.
int open_replacement(const out_place &p, unsigned permissions,
                     os::replacement *r, bool *written_in_place) {
    int target = -1;
    if (p.exists) {
        // The kernel's say on whether this user may write it.
        target =
            ::openat(p.folder, p.name.c_str(),
                     O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (target < 0 || ::fstat(target, &st) != 0 ||
            st.st_ino != p.st.st_ino || st.st_dev != p.st.st_dev) {
            if (target >= 0)
                ::close(target);
            return -1;
        }
    }
    const int folder = ::fcntl(p.folder, F_DUPFD_CLOEXEC, 3);
    r->folder = folder;
    r->target = p.name;
    r->mode = p.exists ? p.st.st_mode & 07777 : permissions & 07777;
    int fd = folder < 0 ? -1 : make_new_file(folder, p.name, &r->name);
    if (fd >= 0 && p.exists && !carry_over(target, p.st, fd)) {
        ::close(fd);
        ::unlinkat(folder, r->name.c_str(), 0);
        new_file.to_remove = 0;
        fd = -1;
        errno = EPERM;
    }
    const int why = errno;
    if (target >= 0)
        ::close(target);
    // A file in a folder the run may not write, or one whose owner, group
    // or attributes a new file cannot be given, is written in place.
    if (fd < 0 && p.exists && (why == EACCES || why == EPERM))
        *written_in_place = true;
    if (fd < 0) {
        if (folder >= 0)
            ::close(folder);
        *r = {};
    }
    return fd;
}

// Writes the bytes of the new file fd into the target in place.
bool copy_into_target(int fd, const os::replacement &r) {
    const int to =
        ::openat(static_cast<int>(r.folder), r.target.c_str(),
                 O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    bool done = to >= 0;
    char buffer[65536];
    off_t at = 0;
    for (ssize_t n; done && (n = ::pread(fd, buffer, sizeof buffer, at)) != 0;
         at += n)
        done = n > 0 && os::write(to, buffer, static_cast<std::size_t>(n)) == n;
    done = done && ::fsync(to) == 0;
    return to >= 0 && ::close(to) == 0 && done;
}

// Makes the folder's entries last, where the folder can be opened for it.
void sync_folder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

namespace os {

handle open_for_writing(const char *fname, replacement *r) {
    *r = {};
    watch_signals();
    out_place found;
    const bool have_turn = turn.fname == fname;
    if (!have_turn && !find_out_place(fname, &found))
        return no_handle;
    const out_place &p = have_turn ? turn.place : found;
    int fd = -1;
    if (p.descriptor >= 0) {
        fd = ::fcntl(p.descriptor, F_DUPFD_CLOEXEC, 3);
    } else {
        bool in_place =
            p.exists && !(S_ISREG(p.st.st_mode) && p.st.st_nlink == 1);
        if (!in_place)
            fd = open_replacement(p, turn.permissions, r, &in_place);
        if (in_place)
            fd = open_in_place(p);
    }
    if (!have_turn)
        forget(found);
    return fd < 0 ? no_handle : fd;
}

bool put_in_place(handle file, const replacement &r) {
    if (r.name.empty())
        return close(file);
    const int fd = static_cast<int>(file), folder = static_cast<int>(r.folder);
    bool done = (::fsync(fd) == 0 || errno == EINVAL) &&
                ::fchmod(fd, static_cast<mode_t>(r.mode)) == 0;
    if (done &&
        ::renameat(folder, r.name.c_str(), folder, r.target.c_str()) != 0)
        // A target that is a mount point cannot be renamed over.
        done = (errno == EBUSY || errno == EXDEV) && copy_into_target(fd, r) &&
               ::unlinkat(folder, r.name.c_str(), 0) == 0;
    if (done)
        sync_folder(folder);
    else
        ::unlinkat(folder, r.name.c_str(), 0);
    new_file.to_remove = 0;
    done = close(file) && done;
    ::close(folder);
    return done;
}

void discard(handle file, const replacement &r) {
    close(file);
    if (!r.name.empty()) {
        const int folder = static_cast<int>(r.folder);
        ::unlinkat(folder, r.name.c_str(), 0);
        new_file.to_remove = 0;
        ::close(folder);
    }
}

} // namespace os

int create_file(const char *fname, unsigned permissions) {
    watch_signals();
    turn.permissions = permissions;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(longest_wait_seconds);
    int fd;
    while ((fd = take_turn(fname, deadline)) == -2)
        ;
    if (fd >= 0)
        turn.fname = fname;
    return fd;
}
