// Feeds arbitrary tag file bytes, delimiters and buffer sizes to the
// counting, skip and copy passes, and checks them against a byte-at-a-time
// reading.  Input: the delimiter's length (a byte, taken modulo 8), the
// buffer size (a byte; 0 for the default), a byte that picks a tagline,
// the delimiter, then the tag file.
#include "QUOBRNT2.h"
#include "fuzz_support.h"
#include "reference.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>

namespace {

// The file descriptors open now, of the first 256.
std::vector<int> open_fds() {
    std::vector<int> open;
    for (int fd = 0; fd < 256; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            open.push_back(fd);
    return open;
}

// write_tagline keeps the out file's create handle until the process ends;
// a fuzzer's process runs on, so the handle is closed here.
void close_fds_opened_since(const std::vector<int> &before) {
    for (int fd : open_fds())
        if (std::find(before.begin(), before.end(), fd) == before.end())
            close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The passes echo the tagline on standard output.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    put_file(scratch_file("sig"), "Sig\r\n\x1a ignored");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 3)
        return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t length = static_cast<std::uint8_t>(input[0]) % 8;
    std::size_t buffer = static_cast<std::uint8_t>(input[1]);
    auto pick = static_cast<std::uint8_t>(input[2]);
    std::string delimiter = input.substr(3, length);
    std::string tag = input.size() > 3 + length ? input.substr(3 + length) : "";
    const std::string tag_fname = scratch_file("tag");
    const std::string o_fname = scratch_file("out");
    put_file(tag_fname, tag);
    set_text_buffer_size(buffer);

    std::string text = reference::text_of(tag);
    long long count = reference::count(text, delimiter);
    check(count_taglines(nullptr, tag_fname.c_str(), delimiter) == count,
          "count");

    // The skip pass first resumes from a place the counting pass noted,
    // then, once the file's time has changed, reads from the start.
    std::vector<int> fds = open_fds();
    for (const char *skip : {"resumed skip", "skip from the start"}) {
        for (long long no : {1LL, count, count + 1, 1 + pick % (count + 1)}) {
            if (no < 1)
                continue;
            write_tagline(nullptr, tag_fname.c_str(), nullptr,
                          scratch_file("sig").c_str(), nullptr, o_fname.c_str(),
                          no, delimiter);
            check(file_bytes(o_fname) ==
                      reference::bytes_of(
                          "Sig\n" + reference::tagline(text, delimiter, no) +
                          "\n"),
                  skip);
            close_fds_opened_since(fds);
        }
        std::filesystem::last_write_time(
            tag_fname, std::filesystem::last_write_time(tag_fname) -
                           std::chrono::hours(1));
    }
    return 0;
}
