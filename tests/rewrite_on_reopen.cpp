// Preloaded into quobrnt2 by a test: the second time the program opens the
// file named in QUOBRNT2_TEST_REWRITE, that file first gets the bytes of
// the one named in QUOBRNT2_TEST_REWRITE_WITH, written in place, with its
// modification time kept, as coarse time stamps or a tool that restores
// them leave a file that changed.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <cstdlib>
#include <cstring>

#include "open_hook.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using open_fn = int (*)(const char *, int, ...);

void rewrite(open_fn real_open, const char *fname, const char *with) {
    struct stat st;
    if (stat(fname, &st) != 0)
        return;
    int from = real_open(with, O_RDONLY);
    int to = real_open(fname, O_WRONLY | O_TRUNC);
    char buffer[65536];
    ssize_t n;
    while ((n = read(from, buffer, sizeof buffer)) > 0)
        if (write(to, buffer, static_cast<std::size_t>(n)) != n)
            std::abort();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(to, times);
    close(from);
    close(to);
}

} // namespace

int hooked(const char *symbol, const char *fname, int flags, mode_t mode) {
    static int opened = 0;
    auto real_open = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, symbol));
    const char *watched = std::getenv("QUOBRNT2_TEST_REWRITE");
    const char *with = std::getenv("QUOBRNT2_TEST_REWRITE_WITH");
    if (watched && with && std::strcmp(fname, watched) == 0 && ++opened == 2)
        rewrite(real_open, fname, with);
    return real_open(fname, flags, mode);
}
