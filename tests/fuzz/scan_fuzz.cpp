// Feeds arbitrary tag file bytes, delimiters and buffer sizes to the
// delimiter scan, and checks it against a byte-at-a-time reading: a count
// that notes its places, then the program's draw of taglines from the
// unchanged file, with a skip resumed from a place the count noted and from
// the start, a copy, and the checks that the tagline is whole.  Input: a byte
// whose low four bits give the delimiter's length, from 0 to 15, and whose
// high four pick the CPU loop, among those built, that the CPU runs; the
// buffer size (a byte; 0 for the default); a byte that picks the kind of
// delimiter, among every kind there is, by its remainder, and a tagline by
// what is left; the delimiter; then the tag file.  Each input is tried as
// given and with CR LF line ends, which the count and the skip read without
// dropping the CR bytes first.
#include "cpu_loops.h"
#include "fuzz_support.h"
#include "reference.h"
#include "scan_passes.h"

#include <cstdint>
#include <string>

namespace {

// The second reading of tagline no, as the program makes it: false if it
// fails as the program would, with the skip running out or the tagline cut
// short; else the tagline copied must be the reference reading's.
bool draw(const std::string &tag_fname, const delimiter &d, long long no,
          const tag_count &counted, bool resumed, const std::string &text) {
    tagline_found found = tagline_passes(tag_fname, d, no, counted, resumed);
    if (!found.skipped || !found.whole)
        return false;
    check(found.tagline == reference::tagline(text, d.chars, no, d.kind),
          "tagline");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 3)
        return 0;
    std::string input(reinterpret_cast<const char *>(data), size);
    const auto first = static_cast<std::uint8_t>(input[0]);
    std::size_t length = first % 16;
    const auto loops = all_cpu_loops();
    if (!use_cpu_loops(loops[(first / 16u) % loops.size()]->name))
        use_cpu_loops("portable");
    std::size_t buffer = static_cast<std::uint8_t>(input[1]);
    const long long picks = static_cast<std::uint8_t>(input[2]);
    constexpr long long kinds = delimiter_kinds;
    const auto kind = static_cast<delimiter_kind>(picks % kinds);
    const long long pick = picks / kinds;
    const delimiter searched{input.substr(3, length), kind};
    std::string tag = input.size() > 3 + length ? input.substr(3 + length) : "";
    std::string with_cr_lf;
    for (char c : tag)
        with_cr_lf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string tag_fname = scratch_file("tag");
    set_text_buffer_size(buffer);

    for (const std::string &bytes : {tag, with_cr_lf}) {
        put_file(tag_fname, bytes);
        std::string text = reference::text_of(bytes);
        const long long counted =
            reference::count(text, searched.chars, searched.kind);
        const tag_count found = count_pass(tag_fname, searched);
        check(found.occurrences == counted, "count");
        // Every tagline the program can draw from the unchanged file, and
        // the text after the last occurrence, is whole; the one after that
        // is not there.  Past a few, the last ones and one picked.
        for (long long no = 1; no <= counted + 2; ++no) {
            if (no > 16 && no < counted && no != 1 + pick % counted)
                continue;
            for (bool resumed : {true, false})
                check(draw(tag_fname, searched, no, found, resumed, text) ==
                          (no <= counted + 1),
                      resumed ? "resumed draw" : "draw from the start");
        }
    }
    return 0;
}
