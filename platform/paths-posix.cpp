// Names followed as the kernel follows them (paths-posix.h).
#include "paths-posix.h"

#include <cerrno>
#include <charconv>
#include <deque>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A folder opened only to look things up in it.
#ifdef O_PATH
constexpr int look_only = O_PATH;
#else
constexpr int look_only = O_RDONLY;
#endif

// The links a name may lead through, as the kernel allows.
constexpr int most_links = 40;

bool refused_in(const struct stat &folder, const struct stat &entry, use how) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 &&
                        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!shared)
        return false;
    const bool others =
        entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
    if (S_ISREG(entry.st_mode) && entry.st_nlink > 1)
        return true;
    if (S_ISLNK(entry.st_mode))
        return others;
    return how == use::to_write && others &&
           (S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode));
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

std::string link_text(int folder, const std::string &name) {
    std::string text(4096, '\0');
    const ssize_t n =
        ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size())
        return "";
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Whether the folder lists this process's own descriptors by their
// numbers, as /proc/self/fd, /proc/thread-self/fd and /dev/fd do: the
// folder is known by what it is, however the name that led to it was
// spelt.
bool lists_own_descriptors(const struct stat &folder) {
    for (const char *name :
         {"/proc/self/fd", "/proc/thread-self/fd", "/dev/fd"}) {
        struct stat st;
        if (::stat(name, &st) == 0 && same_identity(st, folder))
            return true;
    }
    return false;
}

// The open descriptor an entry of such a folder stands for, or -1.
int descriptor_of(const std::string &name) {
    int fd = -1;
    const char *end = name.data() + name.size();
    const auto [at, error] = std::from_chars(name.data(), end, fd);
    return error == std::errc() && at == end && ::fcntl(fd, F_GETFD) >= 0 ? fd
                                                                          : -1;
}

// What one step of the walk found: go on, done, or refused.
enum class walked { on, done, refused };

// Follows the link `name` in p->folder: its names go before the rest.
walked follow(const std::string &name, std::deque<std::string> &rest,
              int &links, place *p) {
    const std::string to = link_text(p->folder, name);
    if (to.empty() || ++links > most_links)
        return walked::refused;
    std::deque<std::string> more = names_in(to);
    rest.insert(rest.begin(), more.begin(), more.end());
    if (to.front() == '/') {
        ::close(p->folder);
        p->folder = ::open("/", look_only | O_DIRECTORY | O_CLOEXEC);
        if (p->folder < 0)
            return walked::refused;
    }
    return rest.empty() ? walked::refused : walked::on;
}

// Takes the next name of the walk in p->folder: what the name leads to
// where it is the last, a link to follow, or a folder to go into.
walked walk_step(std::deque<std::string> &rest, int &links, use how, place *p) {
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
    if (rest.empty() && lists_own_descriptors(here)) {
        p->name = name;
        p->descriptor = descriptor_of(name);
        return p->descriptor < 0 ? walked::refused : walked::done;
    }
    if (refused_in(here, st, how))
        return walked::refused;
    if (S_ISLNK(st.st_mode))
        return follow(name, rest, links, p);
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

} // namespace

bool find_place(const char *fname, use how, place *p) {
    *p = {};
    const std::string_view path = fname;
    // A name that ends in a slash names a folder.
    if (path.empty() || path.back() == '/')
        return false;
    std::deque<std::string> rest = names_in(path);
    p->folder = ::open(path.front() == '/' ? "/" : ".",
                       look_only | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    walked step = p->folder < 0 ? walked::refused : walked::on;
    while (step == walked::on)
        step = walk_step(rest, links, how, p);
    if (step == walked::refused)
        forget(p);
    return step == walked::done;
}

void forget(place *p) {
    if (p->folder >= 0)
        ::close(p->folder);
    *p = {};
}

std::filesystem::path temporary_folder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? "/tmp" : folder;
}
