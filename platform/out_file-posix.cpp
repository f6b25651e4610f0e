// The out file as POSIX has it.
//
// A run writes its out file in these steps, each through descriptors, never
// a name opened again:
//
// 1. Find (create_file).  The name is followed as the kernel follows it
//    (paths-posix.h): a folder and a name in it, or an open descriptor of
//    the process.  Nothing is changed.
// 2. Open (create_file).  What stands there is opened to write through the
//    folder, not followed, and checked to be what was found: the kernel's
//    say on whether this user may write it, and the one descriptor of the
//    target that every later step uses.  Nothing is changed.  What is
//    written after depends on what it is:
//    - A FIFO, a device or a descriptor: written directly, as a stream; a
//      FIFO opened only once the run has its turn on it (below).  A failure
//      or a crash leaves what was written so far.
//    - A regular file with one name in a folder this run may write, or none
//      yet: replaced.  A new file with no name (O_TMPFILE) is made in the
//      folder, readable and writable by this user alone, and given what the
//      target carries: owner, group, ACL and extended attributes, each set
//      whole, so that nothing the folder's defaults gave it stays.  Where
//      the file system cannot make a file with no name, the new file has a
//      name of this program's form beside the target (new_file_name); the
//      process removes it when it ends or a signal ends it, and a later run
//      removes those that killed runs left.
//    - Any other regular file (more than one name, a folder this run may
//      not write, an owner or attributes a new file cannot be given):
//      written in place.  The run takes its turn on the target, a lock on a
//      file of this user's own, named by the target's device and number,
//      that no other user can open (turn_on), waiting for it at most
//      longest_wait_seconds, and holds it to the end; the new text goes to
//      a file with no name in the temporary folder, to be copied into the
//      target in step 4.
// 3. Write (the text stream).  The new text goes to the new file.  A
//    failure or a crash up to here leaves the target as it was; a file
//    with no name is gone with the process.
// 4. Put in place (put_in_place).
//    - Replaced: the new file is synced and given the target's permission
//      bits; then, with the signals that would end the run held back, it is
//      linked to a fresh name beside the target and renamed over it, in one
//      step; then the folder is synced.  A crash between the link and the
//      rename leaves the new file whole under its fresh name, the target as
//      it was.  Runs need no turn: each puts a whole file in place, and the
//      last one's stays.  A target that cannot be renamed over (a mount
//      point) is copied into, as below, once the run has its turn on it.
//    - Copied into: the room the new text needs is reserved, the text
//      written over the old, the target cut to its length and synced.
//      Until the room is reserved the target is as it was; the signals
//      that would end the run are held back during the copy, so only a
//      crash then leaves it cut.
#include "os.h"
#include "paths-posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace {

// ---- Signals held back while a new file is put in place or copied

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

struct held_signals {
    sigset_t was;
    held_signals() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : ending_signals)
            sigaddset(&ending, signal);
        ::sigprocmask(SIG_BLOCK, &ending, &was);
    }
    ~held_signals() { ::sigprocmask(SIG_SETMASK, &was, nullptr); }
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;
};

// ---- New files with a name

constexpr std::string_view letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::uint32_t hash_of(std::string_view text) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// The start of a new file's name: the out file's, after a dot, and
// .quobrnt2-; or, where a new file's name would then be longer than a name
// may be, .quobrnt2-, the out file name's hash and a dash.
std::string new_file_form(const std::string &target) {
    if (target.size() + 19 <= NAME_MAX)
        return "." + target + ".quobrnt2-";
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08" PRIx32, hash_of(target));
    return ".quobrnt2-" + std::string(hex) + "-";
}

// A new file's name: its form, six letters or digits, and two more that
// follow from the rest, so that a name a user gave a file of their own
// (.out.quobrnt2-backup) is not taken for one.
std::string new_file_name(const std::string &form, std::string_view six) {
    const std::string name = form + std::string(six);
    const std::uint32_t check = hash_of(name);
    return name + letters[check % letters.size()] +
           letters[check / letters.size() % letters.size()];
}

bool is_new_file_of(const std::string &entry, const std::string &target) {
    const std::string form = new_file_form(target);
    return entry.size() == form.size() + 8 &&
           entry == new_file_name(form, entry.substr(form.size(), 6));
}

// The first fresh name beside target that make(name) takes, trying
// another while the name is taken, up to 100; empty if none was taken.
template <typename Make>
std::string fresh_name(const std::string &target, Make make) {
    static std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        std::string six(6, ' ');
        for (char &c : six)
            c = letters[random() % letters.size()];
        std::string name = new_file_name(new_file_form(target), six);
        if (make(name.c_str()))
            return name;
        if (errno != EEXIST)
            break;
    }
    return "";
}

// The named new file that the process removes if it ends, or a signal
// ends it, before it is in place; known by its folder, name and identity,
// so that no other file of that name goes.  The storage is fixed, for a
// signal handler to read.
struct {
    int folder;
    char name[NAME_MAX + 1];
    dev_t device;
    ino_t number;
    volatile std::sig_atomic_t to_remove;
} named;

void remove_named() {
    struct stat st;
    if (named.to_remove &&
        ::fstatat(named.folder, named.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == named.device && st.st_ino == named.number)
        ::unlinkat(named.folder, named.name, 0);
    named.to_remove = 0;
}

extern "C" void end_on_signal(int signal) {
    remove_named();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Sets the handlers, once: for the signals that end the process, unless
// they were set to be ignored, as nohup sets SIGHUP.
bool watch_signals() {
    static const bool watching = [] {
        for (int signal : ending_signals) {
            struct sigaction was;
            if (::sigaction(signal, nullptr, &was) == 0 &&
                was.sa_handler != SIG_IGN)
                std::signal(signal, end_on_signal);
        }
        return std::atexit(remove_named) == 0;
    }();
    return watching;
}

// Keeps track of the new file fd, named `name` in folder, as the one to
// remove.
bool track_named(int folder, const std::string &name, int fd) {
    struct stat st;
    if (name.size() >= sizeof named.name || ::fstat(fd, &st) != 0 ||
        !watch_signals())
        return false;
    named.folder = folder;
    std::strcpy(named.name, name.c_str());
    named.device = st.st_dev;
    named.number = st.st_ino;
    named.to_remove = 1;
    return true;
}

// Makes a new file with a fresh name beside target, locked so that a run
// that cleans up sees it is in use, and keeps track of it; its name goes
// to *name.  -1 on failure.
int make_named_file(int folder, const std::string &target, std::string *name) {
    const held_signals held;
    int fd = -1;
    const std::string made = fresh_name(target, [&](const char *fresh) {
        fd = ::openat(folder, fresh,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    if (made.empty())
        return -1;
    if (track_named(folder, made, fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        *name = made;
        return fd;
    }
    ::unlinkat(folder, made.c_str(), 0);
    named.to_remove = 0;
    ::close(fd);
    return -1;
}

// Gives the new file fd, which has no name, a fresh one beside target.
// Returns it; empty on failure.
std::string link_new_file(int folder, const std::string &target, int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return fresh_name(target, [&](const char *name) {
        // The link from the descriptor itself needs a privilege that the
        // link from its name in /proc does not.
        return ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ||
               (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), folder,
                                            name, AT_SYMLINK_FOLLOW) == 0);
    });
}

// Removes the named new files of the out file that runs of this user left
// when they were killed: this program's names, this user's regular files
// that no run holds locked and that have not changed for a minute.
void remove_killed_runs_files(int folder, const std::string &target) {
    const int listing =
        ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    const std::time_t minute_ago = std::chrono::system_clock::to_time_t(
        std::chrono::system_clock::now() - std::chrono::minutes(1));
    while (const struct dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!is_new_file_of(name, target))
            continue;
        const int fd = ::openat(folder, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_mtime < minute_ago &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, name.c_str(), 0);
        if (fd >= 0)
            ::close(fd);
    }
    ::closedir(dir);
}

// Makes the new file in folder: one with no name where the file system can
// make it, else a named one, whose name goes to *name.  -1 on failure.
int make_new_file(int folder, const std::string &target, std::string *name) {
#ifdef O_TMPFILE
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
#endif
    remove_killed_runs_files(folder, target);
    return make_named_file(folder, target, name);
}

// ---- What the out file carries

#ifdef __linux__
// The names of the extended attributes of fd, a POSIX ACL among them;
// false if they cannot be had.  A file system without them has none.
bool attribute_names(int fd, std::vector<std::string> *names) {
    std::vector<char> listed(65536);
    const ssize_t n = ::flistxattr(fd, listed.data(), listed.size());
    if (n < 0)
        return errno == ENOTSUP;
    for (ssize_t at = 0; at < n;) {
        names->emplace_back(listed.data() + at);
        at += static_cast<ssize_t>(names->back().size()) + 1;
    }
    return true;
}

// The value of fd's extended attribute `name`; none if it cannot be had.
std::optional<std::string> attribute(int fd, const std::string &name) {
    std::string value(65536, '\0');
    const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n < 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(n));
    return value;
}
#endif

// Gives `to` the extended attributes of `from`, a POSIX ACL among them,
// and no others: what `to` took from its folder's defaults goes.  False if
// that cannot be done.
bool carry_attributes(int from, int to) {
#ifdef __linux__
    std::vector<std::string> wanted, had;
    if (!attribute_names(from, &wanted) || !attribute_names(to, &had))
        return false;
    for (const std::string &name : had)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(to, name.c_str()) != 0)
            return false;
    for (const std::string &name : wanted) {
        const std::optional<std::string> value = attribute(from, name);
        if (!value)
            return false;
        if (value != attribute(to, name) &&
            ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return false;
    }
#else
    (void)from;
    (void)to;
#endif
    return true;
}

// ---- The turn on a target written in place

using deadline = std::chrono::steady_clock::time_point;

// A folder of this user's own, made where missing: taken only where this
// user owns it and no one else may write it or look in it.  -1 if not.
int own_folder(const std::string &path) {
    ::mkdir(path.c_str(), 0700);
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The folder that holds this user's turns: quobrnt2 in the folder the
// system keeps for the user's running programs (/run/user/UID), for root
// /run/quobrnt2; else quobrnt2-UID in the temporary folder.  -1 if none
// is this user's alone.
int turns_folder() {
    const std::string uid = std::to_string(::geteuid());
    int fd = own_folder("/run/user/" + uid + "/quobrnt2");
    if (fd < 0 && ::geteuid() == 0)
        fd = own_folder("/run/quobrnt2");
    if (fd < 0)
        fd = own_folder(temporary_folder() / ("quobrnt2-" + uid));
    return fd;
}

// Takes this run's turn on the file target: a lock on a file of this
// user's own named by its device and number, which no other user can open,
// waited for until the deadline.  Returns the handle that holds it until
// it is closed; -1 if the wait ran out or the lock cannot be had.
int turn_on(const struct stat &target, deadline until) {
    const int folder = turns_folder();
    if (folder < 0)
        return -1;
    const std::string name = "turn-" + std::to_string(target.st_dev) + "-" +
                             std::to_string(target.st_ino);
    const int fd = ::openat(folder, name.c_str(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(folder);
    while (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() > until) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fd;
}

deadline longest_wait() {
    return std::chrono::steady_clock::now() +
           std::chrono::seconds(longest_wait_seconds);
}

// ---- Copying the new text into the target

// Writes what fd holds to the disk; a file that cannot be synced, as a
// pipe or a device, needs none.
bool synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// Reserves the room for the target's first n bytes, so that writing them
// cannot run out of it; where the file system cannot reserve room, true.
bool reserve(int fd, off_t n) {
#ifdef __linux__
    if (n > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, n) != 0)
        return errno == EOPNOTSUPP || errno == ENOSYS;
#else
    (void)fd;
    (void)n;
#endif
    return true;
}

// Copies all of the file `from` into the target `to` through its
// descriptor: room for it reserved first, written over the old text, the
// rest cut off, synced, with the signals that would end the run held back
// meanwhile.  False on any failure: before the room is had, the target is
// as it was.
bool copy_into(int from, int to) {
    struct stat st;
    if (::fstat(from, &st) != 0 || !reserve(to, st.st_size))
        return false;
    const held_signals held;
    std::vector<char> buffer(65536);
    for (off_t at = 0; at < st.st_size;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n <= 0 ||
            ::pwrite(to, buffer.data(), static_cast<std::size_t>(n), at) != n)
            return false;
        at += n;
    }
    return ::ftruncate(to, st.st_size) == 0 && synced(to);
}

// Makes the folder's entries last, where the folder can be opened for it.
void sync_folder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// ---- The steps

// What create_file made ready for text_open to write to: the one value
// that carries the run's out file from its first step to its last.
struct {
    std::string fname;
    int fd = -1;
    os::replacement r;
} ready;

// What a step gives besides a handle: a failure, or a name that changed
// under the run, to be followed again.
constexpr int failed = -1, changed = -2;

// Whether the name p found still leads to the open file fd.
bool still_holds(const place &p, int fd) {
    struct stat now, held;
    return ::fstatat(p.folder, p.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           ::fstat(fd, &held) == 0 && same_identity(now, held);
}

// Opens what p found to write, not followed: a FIFO once its reader has
// come, as it would be written.  The kernel says whether this user may.
int open_target(const place &p) {
    const int waits = S_ISFIFO(p.st.st_mode) ? 0 : O_NONBLOCK;
    const int fd =
        ::openat(p.folder, p.name.c_str(),
                 O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | waits);
    if (fd < 0)
        return errno == ENOENT || errno == ELOOP ? changed : failed;
    if (!still_holds(p, fd)) {
        ::close(fd);
        return changed;
    }
    return fd;
}

// A new file in the folder p found, to take the place of what stands
// there, in *r: the permission bits given where it is the first.  -1 on
// failure, errno saying why.
int new_file_for(place &p, unsigned permissions, os::replacement *r) {
    r->folder = ::fcntl(p.folder, F_DUPFD_CLOEXEC, 3);
    const int fd = r->folder < 0 ? -1
                                 : make_new_file(static_cast<int>(r->folder),
                                                 p.name, &r->name);
    r->target = p.name;
    r->mode = permissions & 07777;
    return fd;
}

// Gives the new file fd what the target (open as `target`, its status
// `want`) carries: owner, group, ACL and extended attributes; its
// permission bits go to *r for put_in_place, and until then it stays
// readable and writable by its owner only.  Where it cannot carry all of
// it, drops the new file.
bool carried(int target, const struct stat &want, int fd, os::replacement *r) {
    struct stat now;
    if (::fstat(fd, &now) == 0 &&
        ((now.st_uid == want.st_uid && now.st_gid == want.st_gid) ||
         ::fchown(fd, want.st_uid, want.st_gid) == 0) &&
        carry_attributes(target, fd) && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0) {
        r->mode = want.st_mode & 07777;
        r->in_place = target;
        return true;
    }
    os::discard(fd, *r);
    *r = {};
    return false;
}

// The target, open as fd, written in place once this run has its turn on
// it: the new text goes first to a file with no name.
int copy_later(const place &p, int fd, deadline until, os::replacement *r) {
    r->in_place = fd;
    r->turn = turn_on(p.st, until);
    if (r->turn < 0)
        return failed;
    if (!still_holds(p, fd))
        return changed;
    r->copies = true;
    return static_cast<int>(os::temporary_file());
}

// Readies the out file that p found, which exists.
int ready_existing(place &p, deadline until, os::replacement *r) {
    if (S_ISFIFO(p.st.st_mode) && (r->turn = turn_on(p.st, until)) < 0)
        return failed;
    const int target = open_target(p);
    struct stat st;
    if (target < 0 || ::fstat(target, &st) != 0 || !S_ISREG(st.st_mode))
        return target;
    if (st.st_nlink == 1) {
        const int fd = new_file_for(p, 0, r);
        if (fd >= 0 && carried(target, st, fd, r))
            return fd;
        // A folder this run may not write, or an owner, group or attributes
        // that a new file cannot be given: written in place.
        if (fd < 0 && errno != EACCES && errno != EPERM) {
            ::close(target);
            return failed;
        }
    }
    return copy_later(p, target, until, r);
}

// Closes what a replacement holds open beside the new file.
void let_go(const os::replacement &r) {
    for (os::handle h : {r.in_place, r.turn, r.folder})
        if (h != os::no_handle)
            ::close(static_cast<int>(h));
}

// Readies the out file that fname names, as the steps above say, in *r,
// which holds nothing once it fails.  Returns the handle to write the new
// text to, failed, or changed.
int ready_out_file(const char *fname, unsigned permissions, deadline until,
                   os::replacement *r) {
    place p;
    if (!find_place(fname, use::to_write, &p))
        return failed;
    int fd = failed;
    if (p.descriptor >= 0) {
        // Written where it stands, so long as it is open for writing.
        const int flags = ::fcntl(p.descriptor, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            fd = ::fcntl(p.descriptor, F_DUPFD_CLOEXEC, 3);
    } else if (p.exists) {
        fd = ready_existing(p, until, r);
    } else {
        fd = new_file_for(p, permissions, r);
    }
    forget(&p);
    if (fd < 0) {
        let_go(*r);
        *r = {};
    }
    return fd;
}

// Puts the new file fd in the target's place: a fresh name for it where it
// has none, then the rename over the target, with the signals that would
// end the run held back, so that no fresh name is left.  A target that
// cannot be renamed over (a mount point) is copied into once this run has
// its turn on it.
bool rename_over(int fd, const os::replacement &r) {
    const int folder = static_cast<int>(r.folder);
    int error = 0;
    {
        const held_signals held;
        const std::string name =
            r.name.empty() ? link_new_file(folder, r.target, fd) : r.name;
        if (name.empty())
            return false;
        if (::renameat(folder, name.c_str(), folder, r.target.c_str()) == 0) {
            named.to_remove = 0;
            return true;
        }
        error = errno;
        if (r.name.empty())
            ::unlinkat(folder, name.c_str(), 0);
    }
    const int target = static_cast<int>(r.in_place);
    struct stat st;
    if ((error != EBUSY && error != EXDEV) || target < 0 ||
        ::fstat(target, &st) != 0)
        return false;
    const int turn = turn_on(st, longest_wait());
    const bool done = turn >= 0 && copy_into(fd, target);
    if (turn >= 0)
        ::close(turn);
    return done;
}

// Makes ready what the out file fname is written to, in `ready`, as
// create_file says.  False on failure.
bool make_ready(const char *fname, unsigned permissions) {
    // A write past the limit on a file's size then fails, and is reported,
    // rather than ending the run with the out file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    if (ready.fd >= 0)
        os::discard(ready.fd, ready.r);
    ready = {};
    const deadline until = longest_wait();
    do
        ready.fd = ready_out_file(fname, permissions, until, &ready.r);
    while (ready.fd == changed && std::chrono::steady_clock::now() < until);
    if (ready.fd < 0)
        return false;
    ready.fname = fname;
    return true;
}

} // namespace

namespace os {

handle open_for_writing(const char *fname, replacement *r) {
    if ((ready.fd < 0 || ready.fname != fname) && !make_ready(fname, 0600))
        return no_handle;
    const int fd = ready.fd;
    *r = std::move(ready.r);
    ready = {};
    return fd;
}

bool put_in_place(handle file, const replacement &r) {
    const int fd = static_cast<int>(file);
    bool done = true;
    if (r.copies) {
        done = copy_into(fd, static_cast<int>(r.in_place));
    } else if (r.folder != no_handle) {
        done = synced(fd) && ::fchmod(fd, static_cast<mode_t>(r.mode)) == 0 &&
               rename_over(fd, r);
        if (done)
            sync_folder(static_cast<int>(r.folder));
    }
    done = close(file) && done;
    // A new file with a name that did not take the target's place goes.
    if (!r.name.empty())
        remove_named();
    let_go(r);
    return done;
}

void discard(handle file, const replacement &r) {
    if (file != no_handle)
        close(file);
    if (!r.name.empty())
        remove_named();
    let_go(r);
}

} // namespace os

int create_file(const char *fname, unsigned permissions) {
    // The caller's own handle on it, which text_open's does not depend on.
    return make_ready(fname, permissions)
               ? ::fcntl(ready.fd, F_DUPFD_CLOEXEC, 3)
               : -1;
}
