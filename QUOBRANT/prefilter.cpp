// The prefilter of a long delimiter (prefilter.h).
#include "prefilter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// How common each byte is in text, from 0, the rarest, up: the order of
// the bytes below 128 by how often they stand in Debian's fortunes quote
// files, CR as common as LF, as in a file with CR LF line ends, and every
// byte from 128 up as common as a capital letter, as the bytes of UTF-8
// text are in the languages that need them.  Searchers of long strings
// look for their rarest bytes first; this is their usual table's kind.
constexpr std::array<std::uint8_t, 256> commonness = {
    0,   2,   4,   6,   8,   10,  12,  62,  80,  208, 232, 14,  16,  232, 20,
    22,  24,  26,  28,  30,  32,  34,  36,  38,  40,  42,  44,  46,  48,  50,
    52,  54,  254, 152, 196, 98,  70,  198, 72,  190, 138, 142, 112, 68,  206,
    204, 214, 104, 140, 154, 130, 114, 102, 108, 96,  100, 106, 126, 172, 124,
    116, 94,  120, 148, 84,  188, 174, 182, 170, 180, 150, 156, 164, 194, 136,
    122, 176, 178, 166, 168, 158, 92,  162, 186, 192, 134, 110, 184, 90,  146,
    78,  88,  82,  86,  66,  118, 76,  246, 210, 226, 230, 252, 218, 220, 236,
    242, 144, 200, 234, 224, 244, 248, 212, 128, 238, 240, 250, 228, 202, 216,
    160, 222, 132, 60,  74,  58,  64,  56,  192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192, 192,
    192};

// How common the delimiter's character c is in text, where `matches`
// tells the bytes it matches, as its kind compares them: as common as the
// commonest of them.
std::uint8_t commonness_of(char c, character_match matches) {
    std::uint8_t most = 0;
    for (std::size_t b = 0; b < commonness.size(); ++b)
        if (matches(static_cast<char>(b), c))
            most = std::max(most, commonness[b]);
    return most;
}

} // namespace

void rare_positions(std::string_view d, character_match matches,
                    std::size_t *rare) {
    std::vector<std::uint8_t> common(d.size());
    for (std::size_t p = 0; p < d.size(); ++p)
        common[p] = commonness_of(d[p], matches);
    std::vector<std::size_t> by_rarity(d.size());
    std::iota(by_rarity.begin(), by_rarity.end(), 0);
    std::stable_sort(
        by_rarity.begin(), by_rarity.end(),
        [&](std::size_t a, std::size_t b) { return common[a] < common[b]; });
    std::size_t taken = 0;
    auto new_character = [&](std::size_t p) {
        for (std::size_t k = 0; k < taken; ++k)
            if (matches(d[p], d[rare[k]]))
                return false;
        return true;
    };
    auto unused = [&](std::size_t p) {
        return std::find(rare, rare + taken, p) == rare + taken;
    };
    for (bool others_first : {true, false})
        for (std::size_t p : by_rarity)
            if (taken < 3 && unused(p) && (!others_first || new_character(p)))
                rare[taken++] = p;
}
