// The delimiter scan: the stream driver over the delimiter search.
#include "scan.h"

#include <limits>

namespace {

// How a pass over the file went that did as asked, or not.
pass_end end_of(const text_file *file, bool done) {
    if (text_error(file))
        return pass_end::unreadable;
    return done ? pass_end::done : pass_end::changed;
}

} // namespace

long long scan(text_file *file, const delimiter &d, const scan_request &asked,
               const scan_place &from) {
    const delimiter_search search(d, asked.text != nullptr);
    match_state state = from.state;
    text_out out{asked.text, {}};
    text_out *const text = asked.text ? &out : nullptr;
    file_stamp stamp;
    if (asked.places) {
        *asked.places = scan_places{};
        stamp = text_stamp(file);
    }
    while (state.passed < asked.wanted &&
           search.search_next(file, state, asked.wanted, text))
        if (asked.places)
            asked.places->note({text_tell(file), state});
    // A file that changed while it was scanned leaves no places to trust.
    if (asked.places && text_stamp(file) == stamp)
        asked.places->stamp = stamp;
    return state.passed;
}

scan_place resume(text_file *file, const scan_places &places,
                  long long wanted) {
    if (!(text_stamp(file) == places.stamp))
        return {};
    scan_place from = places.before(wanted);
    return from.offset > 0 && text_seek(file, from.offset) ? from
                                                           : scan_place{};
}

tag_count count_occurrences(text_file *file, const delimiter &d) {
    tag_count counted;
    counted.occurrences =
        scan(file, d,
             {std::numeric_limits<long long>::max(), nullptr, &counted.places});
    // The count reads until the text ends.
    counted.text_end = text_end_offset(file).value_or(0);
    return counted;
}

pass_end skip_taglines(text_file *file, const delimiter &d, long long no,
                       const tag_count &counted) {
    const long long passed =
        scan(file, d, {no - 1}, resume(file, counted.places, no - 1));
    return end_of(file, passed == no - 1);
}

pass_end copy_tagline(text_file *file, const delimiter &d,
                      const tag_count &counted, const text_sink &text) {
    // So an empty line brings out the line after it.
    const char *held;
    if (!d.chars.empty() && text_fill(file, &held) > 0 &&
        matches_first(d, held[0]))
        text_consume(file, 1);
    return end_of(file, scan(file, d, {1, text}) == 1 ||
                            text_end_offset(file) == counted.text_end);
}
