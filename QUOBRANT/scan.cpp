// The delimiter scan: the stream driver over the delimiter search.
#include "scan.h"

#include <limits>

long long scan(text_file *file, std::string_view delimiter,
               const scan_sink &sink, const scan_place &from) {
    const delimiter_search search(delimiter, sink.text != nullptr);
    match_state at = from.at;
    file_stamp stamp;
    if (sink.places) {
        *sink.places = scan_places{};
        stamp = text_stamp(file);
    }
    while (at.passed < sink.wanted &&
           search.search_next(file, at, sink.wanted, sink.text))
        if (sink.places)
            sink.places->note({text_tell(file), at});
    // A file that changed while it was scanned leaves no places to trust.
    if (sink.places && text_stamp(file) == stamp)
        sink.places->stamp = stamp;
    return at.passed;
}

scan_place resume(text_file *file, const scan_places &places,
                  long long wanted) {
    if (!(text_stamp(file) == places.stamp))
        return {};
    scan_place from = places.before(wanted);
    return from.offset > 0 && text_seek(file, from.offset) ? from
                                                           : scan_place{};
}

tag_count count_occurrences(text_file *file, std::string_view delimiter) {
    tag_count counted;
    counted.occurrences =
        scan(file, delimiter,
             {std::numeric_limits<long long>::max(), nullptr, &counted.places});
    // The count reads until the text ends.
    counted.text_end = text_end_offset(file).value_or(0);
    return counted;
}

bool skip_taglines(text_file *file, std::string_view delimiter, long long no,
                   const tag_count &counted) {
    return scan(file, delimiter, {no - 1},
                resume(file, counted.places, no - 1)) == no - 1;
}

bool copy_tagline(text_file *file, std::string_view delimiter,
                  const tag_count &counted, const text_sink &text) {
    // So an empty line brings out the line after it.
    const char *held;
    if (!delimiter.empty() && text_fill(file, &held) > 0 &&
        held[0] == delimiter[0])
        text_consume(file, 1);
    return scan(file, delimiter, {1, text}) == 1 ||
           text_end_offset(file) == counted.text_end;
}
