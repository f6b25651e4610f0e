// The places table: a fixed number of places, thinned out as it fills.
#include "places.h"

#include <algorithm>

void scan_places::note(const scan_place &reached) {
    if (reached.offset < next)
        return;
    if (size == most) {
        // Keeps the even-numbered places, so neighbours end up at least two old gaps apart,
        // matching the doubled gap; copying forward never overwrites a place still to be read.
        for (std::size_t k = 0; k < most / 2; ++k)
            noted[k] = noted[2 * k];
        size = most / 2;
        gap *= 2;
        if (reached.offset < noted[size - 1].offset + gap) {
            next = noted[size - 1].offset + gap;
            return;
        }
    }
    noted[size++] = reached;
    next = reached.offset + gap;
}

scan_place scan_places::before(long long wanted) const {
    const scan_place *end = noted + size;
    // The search needs passed never to fall along the table. The comparison is strict: with 0, 3
    // and 5 passed, wanting 5 gives the place at 3, since at 5 that occurrence is already behind.
    const scan_place *after =
        std::partition_point(noted, end, [&](const scan_place &p) {
            return p.state.passed < wanted;
        });
    return after == noted ? scan_place{} : after[-1];
}
