// What quobrnt2 and its text streams need of the operating system.  One
// file per platform implements it, os-posix.cpp and os-win32.cpp, and
// clock.cpp the clock.
#ifndef QUOBRANT_OS_H
#define QUOBRANT_OS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a file was when a stream had it open: its device and number, size
// and modification time (to the nanosecond, on Windows to 100 ns).  Two
// stamps are equal only for the same unchanged regular file, which can
// seek; a pipe or a device matches nothing.
struct file_stamp {
    std::uint64_t device = 0, number = 0, size = 0;
    std::int64_t modified = 0;
    bool seekable = false;
};
inline bool operator==(const file_stamp &a, const file_stamp &b) {
    return a.seekable && b.seekable && a.device == b.device &&
           a.number == b.number && a.size == b.size && a.modified == b.modified;
}

// Makes ready what the out file fname is written to, as
// os::open_for_writing says, which text_open(fname, "w") then takes.
// Where the out file is written in place, this run waits for its turn on
// it, at most longest_wait_seconds, behind other runs of the same user:
// no other user can hold it up.  Makes no file that anyone could see: a
// new out file appears only once it is whole.  Returns a handle on what
// the new text is written to, which the caller may keep until the process
// ends; or -1 if fname cannot be written (os::open_for_writing says which
// names are refused) or the wait ran out.  The permission bits are those a
// new out file gets.
int create_file(const char *fname, unsigned permissions);

// The longest a run waits for its turn on an out file.
constexpr int longest_wait_seconds = 30;

// Whether fname, followed as an out file's name is, leads to the file that
// `file` is the stamp of, by its device and number.
bool same_file(const char *fname, const file_stamp &file);

// The calendar clock: whole seconds since 1970-01-01 00:00:00 UTC, modulo
// 2^32.
std::uint32_t clock_seconds();

// The rest is what the text streams use of it.
namespace os {

// The platform's own line end, which each LF written becomes: LF on POSIX,
// CR LF on Windows.
extern const std::string_view line_end;

// Whether text written from a file that began with a byte-order mark
// begins with the UTF-8 mark: Windows' convention, by which its programs
// tell UTF-8 from their code page.  Elsewhere text has no mark, and one
// would be a stray character, as at the top of a mail.
extern const bool marks_utf8_text;

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using handle = std::intptr_t;
constexpr handle no_handle = -1;

// Opens fname for reading from start to end: an existing file that is not a
// directory.  On POSIX its name is followed as an out file's is, and in a
// sticky folder that others may write, another user's link, and a regular
// file with more than one name, are refused.  Returns no_handle on any
// failure.
handle open_for_reading(const char *fname);

// Where a file opened for writing goes: a new file beside the one named,
// which takes its place once written whole; or, where that cannot be done,
// the file named itself.
struct replacement {
    handle folder = no_handle;   // POSIX: the folder both are in, open
    std::string target;          // the file whose place it takes
    std::string name;            // the new file's own; empty: it has none
                                 // (POSIX) or the target is written (Windows)
    unsigned mode = 0;           // the permission bits it takes
    handle in_place = no_handle; // POSIX: the target, open and checked
    handle turn = no_handle;     // POSIX: what holds the run's turn on it
    bool copies = false;         // the new text is copied into the target
                                 // (POSIX: in_place), which keeps its place
};

// Opens fname for writing, as *r says where.  Links are followed as the
// kernel follows them for this user, and never out of a sticky folder that
// others may write (such as /tmp) where another user owns the link; a file
// or FIFO that another user owns there is refused too, and a regular file
// with more than one name, as the kernel's protected_symlinks,
// protected_regular, protected_fifos and protected_hardlinks do, whatever
// they are set to.  A name that stands for an open descriptor of the
// process (/dev/stdout, /proc/self/fd/N, by whatever spelling; on Windows
// CON and NUL) is written where it stands, neither emptied nor replaced.
// A regular file with one name in a folder this run may write is replaced:
// the new file, which no one else can open until it takes the target's
// place, carries what the target carries (owner, group, ACL and extended
// attributes) and nothing else.  Any other regular file is written in
// place once the new text is whole (put_in_place).  A FIFO or a device is
// written directly.  Returns no_handle on any failure.
handle open_for_writing(const char *fname, replacement *r);

// Closes a file opened for writing, and where it is a new file, puts it in
// its target's place in one step, once it is on the disk and has the
// target's permission bits, and makes the folder's new entry last; where
// the target is written in place, or cannot be replaced by a rename (a
// mount point), the new text is copied into it, room for it reserved
// first.  Returns false if any of that failed; the new file is then gone,
// and the target as it was unless the copy into it had begun.
bool put_in_place(handle file, const replacement &r);

// Closes a file opened for writing whose writing failed; a new file goes,
// and its target stays as it was.
void discard(handle file, const replacement &r);

// Creates a file with no name, or one whose name is gone at once, in the
// platform's temporary folder, for reading and writing by its owner only.
// It is gone once its handle is closed, however the process ends.  Returns
// no_handle on any failure.
handle temporary_file();

// Reads up to n bytes.  Returns how many, 0 at the end of the file, or -1
// on an error.
std::ptrdiff_t read(handle file, void *buffer, std::size_t n);

// Writes up to n bytes.  Returns how many, or -1 on an error.
std::ptrdiff_t write(handle file, const void *bytes, std::size_t n);

// Moves to a file offset.  Returns false if the file cannot seek.
bool seek(handle file, std::uint64_t offset);

// Fills in *stamp for the file: false if it cannot be had.
bool stamp(handle file, file_stamp *stamp);

// Closes the file.  Returns false if the close failed.
bool close(handle file);

// Standard output; *console says whether it is a console.  A write to it
// once its reader has gone fails, and does not end the process.
handle standard_output(bool *console);

// Sets *room to the bytes this user may yet write on the file system that
// holds the open file: false if it cannot be told.
bool free_room(handle file, std::uint64_t *room);

} // namespace os

#endif
