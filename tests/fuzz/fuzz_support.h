// What both fuzz targets share: a scratch folder, byte-exact files, and a
// loud stop on any disagreement.
#ifndef QUOBRANT_FUZZ_SUPPORT_H
#define QUOBRANT_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

// The folder the targets write their files in, made once per process and
// removed when it ends.
inline const std::string &scratch() {
    static const std::string dir = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quobrnt2-fuzz.XXXXXX")
                .string();
        if (!mkdtemp(&pattern[0]))
            std::abort();
        return pattern;
    }();
    static const bool removed_at_exit =
        std::atexit([] { std::filesystem::remove_all(dir); }) == 0;
    (void)removed_at_exit;
    return dir;
}

inline std::string scratch_file(const std::string &name) {
    return scratch() + "/" + name;
}

inline std::string file_bytes(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void put_file(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// Reports what disagreed and stops, which the fuzzer takes for a finding.
inline void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "disagreement: %s\n", what);
        std::abort();
    }
}

#endif
