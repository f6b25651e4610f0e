// For the benchmark: prints how many times the delimiter given occurs in
// the text on standard input, as the tests' plain model of the matching
// rule (reference.h) counts them, which quobrnt2's count must agree with.
// The text is read as it stands: CR bytes, a Ctrl-Z and UTF-16 are the
// caller's to undo first.
#include "reference.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: model_count delimiter <text\n");
        return 2;
    }
    const std::string delimiter = argv[1];
    std::size_t matched = 0;
    long long count = 0;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        for (std::size_t at = 0; at < n; ++at)
            count += reference::step(buffer[at], delimiter, matched);
    std::printf("%lld\n", count);
    return std::ferror(stdin) ? 1 : 0;
}
