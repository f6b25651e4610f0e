// For a preload that watches the files a program opens: open and open64,
// each hooked by its own name, hand their arguments to the preload's own
// hooked(), which calls the real one by that name.
#ifndef QUOBRANT_OPEN_HOOK_H
#define QUOBRANT_OPEN_HOOK_H

#include <cstdarg>

#include <fcntl.h>
#include <sys/types.h>

// Defined by the preload: opens fname as the function named `symbol` would.
int hooked(const char *symbol, const char *fname, int flags, mode_t mode);

namespace {

mode_t mode_of(int flags, va_list args) {
    bool has_mode = (flags & O_CREAT) != 0;
#ifdef O_TMPFILE
    has_mode |= (flags & O_TMPFILE) == O_TMPFILE;
#endif
    return has_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" int open(const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("open", fname, flags, mode);
}

extern "C" int open64(const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("open64", fname, flags, mode);
}

#endif
