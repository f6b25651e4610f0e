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

// Takes this run's turn on the out file fname, after waiting for any other
// run that holds it, and keeps it, and other runs out, until the process
// ends; readers are not kept out.  The wait lasts at most
// longest_wait_seconds: whoever holds the file longer, another user's lock
// among them, makes the run fail rather than wait for ever.  Makes no file:
// a new out file appears only once it is whole.  While it has the turn, it
// removes what runs of the same user that were killed left beside the out
// file.  Returns the handle that holds the turn, or -1 if fname cannot be
// written (os::open_for_writing says which names are refused) or the wait
// ran out.  The permission bits are those a new out file gets.
int create_file(const char *fname, unsigned permissions);

// The longest a run waits for its turn on an out file.
constexpr int longest_wait_seconds = 30;

// Whether both names name one existing file, by any spelling or link.
bool same_file(const char *fname, const char *other_fname);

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
// directory.  Returns no_handle on any failure.
handle open_for_reading(const char *fname);

// Where a file opened for writing goes: a new file beside the one named,
// which takes its place once written whole; or, where that cannot be done,
// the file named itself.
struct replacement {
    handle folder = no_handle; // POSIX: the folder both are in, open
    std::string target;        // the file whose place it takes
    std::string name;          // the new file's own; empty: written in place
    unsigned mode = 0;         // the permission bits it takes
};

// Opens fname for writing, as *r says where.  Links are followed as the
// kernel follows them for this user, and never out of a sticky folder that
// others may write (such as /tmp) where another user owns the link; a file
// or FIFO that another user owns there is refused too, as the kernel's
// protected_symlinks, protected_regular and protected_fifos do, whatever
// they are set to.  A name that stands for an open descriptor
// (/dev/stdout, /dev/fd/N; on Windows CON and NUL) is written where it
// stands, neither emptied nor replaced.  A regular file with one name in a
// folder this run may write is replaced: the new file, readable and
// writable by its owner only until it takes the target's place, carries
// what the target carries (owner, group, ACL and extended attributes);
// where it cannot carry all of that, the target is written in place.  The
// new file is removed again if the process ends, or a signal that ends it
// comes, before put_in_place.  Any other file, such as a FIFO, a device or a
// file that another program holds open on Windows, is written in place,
// emptied first.  Returns no_handle on any failure.
handle open_for_writing(const char *fname, replacement *r);

// Closes a file opened for writing, and where it is a new file, puts it in
// its target's place in one step, once it is on the disk and has the
// target's permission bits, and makes the folder's new entry last; where
// the target cannot be replaced by a rename (a mount point), its bytes are
// written into it.  Returns false if any of that failed; the target is then
// as it was, and the new file gone.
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
