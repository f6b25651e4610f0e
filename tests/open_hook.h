// For a preload that watches the files a program opens: open, open64,
// openat and openat64, each hooked by its own name, hand their arguments
// to the preload's own hooked(), which calls the real one by that name
// with real_open (folder is AT_FDCWD for open and open64).
#ifndef QUOBRANT_OPEN_HOOK_H
#define QUOBRANT_OPEN_HOOK_H

#include <cstdarg>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

// Defined by the preload: opens fname in folder as the function named
// `symbol` would.
int hooked(const char *symbol, int folder, const char *fname, int flags,
           mode_t mode);

namespace {

// Opens fname in folder with the real function named `symbol`.
[[maybe_unused]] int real_open(const char *symbol, int folder,
                               const char *fname, int flags, mode_t mode) {
    using open_fn = int (*)(const char *, int, ...);
    using openat_fn = int (*)(int, const char *, int, ...);
    void *real = dlsym(RTLD_NEXT, symbol);
    if (std::strncmp(symbol, "openat", 6) == 0)
        return reinterpret_cast<openat_fn>(real)(folder, fname, flags, mode);
    return reinterpret_cast<open_fn>(real)(fname, flags, mode);
}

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
    return hooked("open", AT_FDCWD, fname, flags, mode);
}

extern "C" int open64(const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("open64", AT_FDCWD, fname, flags, mode);
}

extern "C" int openat(int folder, const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("openat", folder, fname, flags, mode);
}

extern "C" int openat64(int folder, const char *fname, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return hooked("openat64", folder, fname, flags, mode);
}

#endif
