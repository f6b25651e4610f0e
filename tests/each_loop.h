// For tests that run under each set of CPU loops built for this kind of
// CPU and each kind of delimiter, the two parameters a test of the search
// can vary: the loops are used for the test, which is skipped where the CPU
// does not run them, and the loops used before come back after it.
//
//   using MatcherTest = EachLoopTest;             // or, over another fixture,
//   class ScanTest : public EachLoopTestOf<TempFolderTest> {};
//   TEST_P(MatcherTest, ...) { ... loops() ... delimiter_of("\n%\n") ... }
//   INSTANTIATE_UNDER_EACH_LOOP(MatcherTest);
#ifndef QUOBRANT_EACH_LOOP_H
#define QUOBRANT_EACH_LOOP_H

#include "cpu_loops.h"
#include "delimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// The parameters: a set of loops and a kind of delimiter.
struct loops_and_kind {
    const cpu_loops *loops;
    delimiter_kind kind;
};

// Every set of loops built, with every kind of delimiter.
inline std::vector<loops_and_kind> each_loop_and_kind() {
    std::vector<loops_and_kind> all;
    for (const cpu_loops *loops : all_cpu_loops())
        for (std::size_t k = 0; k < delimiter_kinds; ++k)
            all.push_back({loops, static_cast<delimiter_kind>(k)});
    return all;
}

// A test's name after its loops' and its kind's.
inline std::string
loops_and_kind_name(const ::testing::TestParamInfo<loops_and_kind> &p) {
    const char *kinds[] = {"exact"};
    static_assert(std::size(kinds) == delimiter_kinds, "a name for each kind");
    return std::string(p.param.loops->name) + "_" +
           kinds[static_cast<std::size_t>(p.param.kind)];
}

// The fixture, over another fixture Base.
template <typename Base = ::testing::Test>
class EachLoopTestOf : public Base,
                       public ::testing::WithParamInterface<loops_and_kind> {
  protected:
    void SetUp() override {
        Base::SetUp();
        if (!used)
            GTEST_SKIP() << "this CPU does not run the " << loops().name
                         << " loops";
    }
    void TearDown() override {
        use_cpu_loops(was_in_use);
        Base::TearDown();
    }

    const cpu_loops &loops() const { return *GetParam().loops; }
    delimiter_kind kind() const { return GetParam().kind; }
    // The delimiter of these characters, of the test's kind.
    delimiter delimiter_of(std::string chars) const {
        return {std::move(chars), kind()};
    }

  private:
    const std::string was_in_use = cpu_loops_in_use().name;
    const bool used = use_cpu_loops(GetParam().loops->name);
};

using EachLoopTest = EachLoopTestOf<>;

#define INSTANTIATE_UNDER_EACH_LOOP(suite)                                     \
    INSTANTIATE_TEST_SUITE_P(Loops, suite,                                     \
                             ::testing::ValuesIn(each_loop_and_kind()),        \
                             loops_and_kind_name)

#endif
