/*
 * Checks the random source by exact values: a draw with a nonzero bound steps the shared seed by
 * one multiply and add, then takes its low 31 bits modulo the bound. The seed outlives each test,
 * so each sets its own start.
 */
#include "QUOBRNT2.h"

#include <gtest/gtest.h>

namespace {

// Seeds the random source and returns one draw.
long long draw(std::uint32_t from_seed, long long num) {
    seed = from_seed;
    return random(num);
}

TEST(RandomTest, KnownDraws) {
    // Seed 1 steps to 22695478, which gives 8 for bound 10 and 3 for bound 5.
    struct {
        std::uint32_t seed;
        long long num, draw;
    } cases[] = {
        {0, 1, 0},
        {0, 2, 1},
        {0, 10, 1},
        {0, 1000, 1},
        {1, 10, 8},
        {1, 5, 3},
        {2, 10, 5},
        {1, 1, 0},
        {0xFFFFFFFF, 1LL << 40, (0xFFFFFFFFu * 22695477u + 1u) & 0x7FFFFFFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(draw(c.seed, c.num), c.draw)
            << "seed " << c.seed << ", num " << c.num;
}

TEST(RandomTest, AdvancesTheSeedOncePerDraw) {
    seed = 1;
    random(10);
    EXPECT_EQ(seed, 22695478u);
    random(10);
    // The product exceeds 32 bits and wraps, as the seed does.
    EXPECT_EQ(seed, 22695478u * 22695477u + 1u);
}

TEST(RandomTest, ZeroBoundDrawsNothing) {
    seed = 12345;
    EXPECT_EQ(random(0), 0);
    EXPECT_EQ(seed, 12345u);
}

TEST(RandomTest, DrawStaysWithinTheBound) {
    seed = 7;
    for (long long num : {1LL, 2LL, 3LL, 7LL, 1000003LL, (1LL << 31) + 5})
        for (int i = 0; i < 1000; ++i) {
            long long n = random(num);
            ASSERT_GE(n, 0);
            ASSERT_LT(n, num);
        }
}

TEST(RandomTest, RandomizeSeedsFromTheClock) {
    randomize();
    // The clock may tick between the two readings, so a difference of 1 passes.
    EXPECT_LE(clock_seconds() - seed, 1u);
}

} // namespace
