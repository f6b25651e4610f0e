// Feeds arbitrary tag file bytes, delimiters and buffer sizes to the
// delimiter scan, and checks it against a byte-at-a-time reading: a count
// that notes its places, then for a few taglines a skip, resumed from a
// place the count noted and from the start, and a copy.  Input: a byte
// whose low four bits give the delimiter's length, from 0 to 15, and whose
// high four pick the CPU loop, among those built, that the CPU runs; the
// buffer size (a byte; 0 for the default); a byte that picks a
// tagline; the delimiter; then the tag file.  Each input is tried as given
// and with CR LF line ends, which the count and the skip read without
// dropping the CR bytes first.
#include "fuzz_support.h"
#include "kernels.h"
#include "reference.h"
#include "scan_passes.h"

#include <cstdint>
#include <string>

namespace {

scan_places places;

// The count of the skip, then the tagline copied.
std::string tagline(const std::string &tag_fname, const std::string &delimiter,
                    long long no, bool resumed) {
    tagline_found found =
        tagline_passes(tag_fname, delimiter, no, places, resumed);
    return std::to_string(found.passed) + ":" + found.tagline;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 3)
        return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    const auto first = static_cast<std::uint8_t>(input[0]);
    std::size_t length = first % 16;
    const auto loops = kernels();
    if (!kernel_use(loops[(first / 16u) % loops.size()]->name))
        kernel_use("portable");
    std::size_t buffer = static_cast<std::uint8_t>(input[1]);
    auto pick = static_cast<std::uint8_t>(input[2]);
    std::string delimiter = input.substr(3, length);
    std::string tag = input.size() > 3 + length ? input.substr(3 + length) : "";
    std::string with_cr_lf;
    for (char c : tag)
        with_cr_lf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string tag_fname = scratch_file("tag");
    set_text_buffer_size(buffer);

    for (const std::string &bytes : {tag, with_cr_lf}) {
        put_file(tag_fname, bytes);
        std::string text = reference::text_of(bytes);
        long long counted = reference::count(text, delimiter);
        check(count_pass(tag_fname, delimiter, places) == counted, "count");
        for (long long no :
             {1LL, counted, counted + 1, 1 + pick % (counted + 1)}) {
            if (no < 1)
                continue;
            std::string expected =
                std::to_string(
                    reference::skip(text, delimiter, no - 1).passed) +
                ":" + reference::tagline(text, delimiter, no);
            check(tagline(tag_fname, delimiter, no, true) == expected,
                  "resumed skip");
            check(tagline(tag_fname, delimiter, no, false) == expected,
                  "skip from the start");
        }
    }
    return 0;
}
