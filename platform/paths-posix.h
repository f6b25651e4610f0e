// Names followed as the kernel follows them, for every file a run opens on
// POSIX: one name at a time, from folder descriptors, so that a name that
// changes under a run (another user's link swapped in) is found changed,
// not followed.  The kernel's protections for shared sticky folders are
// applied whatever its switches say.
#ifndef QUOBRANT_PATHS_POSIX_H
#define QUOBRANT_PATHS_POSIX_H

#include <filesystem>
#include <string>

#include <sys/stat.h>

// What a name leads to: the folder it is in and its name there, with what
// stands there now; or an open descriptor of this process that it names,
// the folder then being the one that lists them.
struct place {
    int folder = -1; // open to look things up in; owned
    std::string name;
    bool exists = false;
    struct stat st {};
    int descriptor = -1; // not owned
};

// What may be done with a file found in a sticky folder that others may
// write, such as /tmp.  Links are followed only where this user or the
// folder's owner owns them, as protected_symlinks has it; a regular file
// with more than one name is refused, as protected_hardlinks stops such
// names being made; `to_write`: a file or FIFO that another user owns is
// refused too, as protected_regular and protected_fifos have it.
enum class use { to_read, to_write };

// Follows fname to what it leads to.  A name that ends in a slash, a link
// or a file refused above, a folder on the way that cannot be gone into,
// and any look-up failure but "no such file" on the last name: false.
bool find_place(const char *fname, use how, place *p);

// Closes what find_place opened, and empties p.
void forget(place *p);

// Whether two statuses are of one file: its device and inode.
inline bool same_identity(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder for temporary files: TMPDIR's, as the standard library finds
// it, or /tmp.
std::filesystem::path temporary_folder();

#endif
