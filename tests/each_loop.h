// For tests that run under each CPU loop built for this kind of CPU: the
// loop is used for the test, which is skipped where the CPU does not run
// it, and the loop used before comes back after it.
#ifndef QUOBRANT_EACH_LOOP_H
#define QUOBRANT_EACH_LOOP_H

#include "kernels.h"

#include <gtest/gtest.h>

#include <string>

class EachLoopTest : public ::testing::TestWithParam<const kernel *> {
  protected:
    void SetUp() override {
        if (!kernel_use(GetParam()->name))
            GTEST_SKIP() << "this CPU does not run the " << GetParam()->name
                         << " loop";
    }
    void TearDown() override { kernel_use(was_in_use); }

    const std::string was_in_use = kernel_in_use().name;
};

// A test's name after its loop's.
inline std::string
loop_name(const ::testing::TestParamInfo<const kernel *> &loop) {
    return loop.param->name;
}

#endif
