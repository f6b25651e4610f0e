// Feeds the text stream layer arbitrary bytes with odd buffer sizes.
// Reading, in stretches and in the bytes held, taken in bites of any size,
// must give the text as read: CR dropped, nothing from the first
// Ctrl-Z on.  Writing the same bytes in pieces must give them with LF as
// CR LF.  Input: the buffer size (a byte; 0 for the default), a seed for the
// CPU loop, the bites and the skips (a byte), then the bytes.
#include "cpu_loops.h"
#include "fuzz_support.h"
#include "reference.h"
#include "textio.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace {

void check_reading(const std::string &bytes, std::mt19937 &rng) {
    const std::string text = reference::text_of(bytes);
    const std::string fname = scratch_file("in");
    put_file(fname, bytes);
    text_file *file = text_open(fname.c_str(), "r");
    check(file != nullptr, "open for reading");
    std::size_t at = 0; // how much of the text has been taken
    for (;;) {
        if (rng() % 4 == 0) {
            // The bytes held, their CR bytes dropped or not yet, with a
            // count of one of the text's bytes, taken in a bite of any size.
            const char c = "\n\x1a%ab"[rng() % 5];
            const bool counting = rng() % 2 == 0;
            const char *held;
            std::size_t count = 0;
            const std::size_t n =
                text_fill_held(file, &held, static_cast<unsigned char>(c),
                               counting ? &count : nullptr);
            if (n == 0)
                break;
            const std::string held_bytes(held, n);
            check(!counting ||
                      count == static_cast<std::size_t>(std::count(
                                   held_bytes.begin(), held_bytes.end(), c)),
                  "held count");
            const std::string bite = held_bytes.substr(0, 1 + rng() % 16);
            std::string bite_text = bite;
            std::erase(bite_text, '\r');
            check(text.compare(at, bite_text.size(), bite_text) == 0,
                  "held bytes");
            at += bite_text.size();
            text_consume(file, bite.size());
            continue;
        }
        const char *stretch;
        std::size_t n = text_fill(file, &stretch);
        if (n == 0)
            break;
        std::size_t bite = std::min<std::size_t>(n, 1 + rng() % 16);
        check(text.compare(at, bite, stretch, bite) == 0, "stretch");
        at += bite;
        text_consume(file, bite);
    }
    check(at == text.size(), "whole text read");
    check(text_close(file) == 0, "close after reading");
}

void check_writing(const std::string &bytes, std::mt19937 &rng) {
    const std::string fname = scratch_file("written");
    text_file *file = text_open(fname.c_str(), "w");
    check(file != nullptr, "open for writing");
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t piece =
            std::min<std::size_t>(bytes.size() - at, rng() % 20);
        if (piece == 0) {
            check(text_write(bytes.data() + at, 1, file) == 0, "one byte");
            ++at;
        } else {
            check(text_write(bytes.data() + at, piece, file) == 0, "write");
            at += piece;
        }
    }
    check(text_close(file) == 0, "close after writing");
    check(file_bytes(fname) == reference::bytes_of(bytes), "written bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 2)
        return 0;
    set_text_buffer_size(data[0]);
    std::string bytes(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::mt19937 rng(data[1]);
    // Read through any of the CPU loops that this CPU runs.
    const auto loops = all_cpu_loops();
    if (!use_cpu_loops(loops[rng() % loops.size()]->name))
        use_cpu_loops("portable");
    check_reading(bytes, rng);
    check_writing(bytes, rng);
    return 0;
}
