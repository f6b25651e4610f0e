// The places a scan of a tag file reached, kept so that a later scan of
// the same, unchanged file can start near where it is wanted.
#ifndef QUOBRANT_PLACES_H
#define QUOBRANT_PLACES_H

#include <cstddef>
#include <cstdint>

#include "matcher.h"
#include "os.h"

// A place in the text that a scan reached: the file offset, and where the
// match stood there.
struct scan_place {
    std::uint64_t offset = 0;
    match_state state;
};

// Places a scan reached, so that a later scan of the same, unchanged file
// can start near where it is wanted instead of at the start.  The table has
// a fixed size, whatever the file's: when it is full, every other place
// goes and the gap between places doubles.
struct scan_places {
    static constexpr std::size_t most = 1024;
    file_stamp stamp; // of the file scanned; matches nothing if it changed
    scan_place noted[most];
    std::size_t size = 0;
    std::uint64_t gap = 1;  // in bytes of the file, between places noted
    std::uint64_t next = 0; // where the next place may be noted

    // Notes a place reached, if it lies at least a gap past the last.
    void note(const scan_place &reached);
    // The last place before occurrence number `wanted` completes, or the
    // start.
    scan_place before(long long wanted) const;
};

#endif
