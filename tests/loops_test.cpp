// Checks each CPU loop's passes over bytes against a plain reading, over
// buffers of every length up to a few words, with CR, LF and Ctrl-Z at
// every place and on both sides of each word's edges.  The delimiter
// scan's own test runs the loops' marks.
#include "kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

byte_count plain_count(const std::string &bytes, unsigned char c) {
    byte_count found{0, bytes.size(), false};
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b == 26)
            return {found.count, at, found.has_cr};
        found.count += b == c;
        found.has_cr |= b == 13;
    }
    return found;
}

bool plain_written(const std::string &bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const bool cr_before = at > 0 && bytes[at - 1] == '\r';
        const bool lf_after = at + 1 < bytes.size() && bytes[at + 1] == '\n';
        if ((bytes[at] == '\n' && !cr_before) ||
            (bytes[at] == '\r' && !lf_after))
            return false;
    }
    return true;
}

// Bytes mostly text as written with CR LF ends, or mostly with LF ends,
// with now and then a lone CR or LF and a Ctrl-Z.
std::string random_bytes(std::mt19937 &rng) {
    const bool written = rng() % 2 == 0;
    const std::size_t n = 1 + rng() % 260;
    std::string bytes;
    while (bytes.size() < n) {
        const unsigned pick = static_cast<unsigned>(rng() % 100);
        if (pick < 8)
            bytes += written ? "\r\n" : "\n";
        else if (pick == 8)
            bytes += "\r\n\x1a\r"[rng() % 4];
        else
            bytes += 'a';
    }
    bytes.resize(n);
    return bytes;
}

class LoopTest : public ::testing::TestWithParam<const kernel *> {
  protected:
    void SetUp() override {
        if (!GetParam()->cpu_runs())
            GTEST_SKIP() << "this CPU does not run the " << GetParam()->name
                         << " loop";
    }
};

TEST_P(LoopTest, PassesOverBytesAgreeWithAPlainReading) {
    const kernel &loop = *GetParam();
    std::mt19937 rng(1);
    for (int round = 0; round < 40000; ++round) {
        const std::string bytes = random_bytes(rng);
        SCOPED_TRACE("round " + std::to_string(round));
        auto data = reinterpret_cast<const unsigned char *>(bytes.data());
        const byte_count want = plain_count(bytes, '\n');
        const byte_count got = loop.count_byte(data, bytes.size(), '\n');
        ASSERT_EQ(got.count, want.count);
        ASSERT_EQ(got.end, want.end);
        ASSERT_EQ(got.has_cr, want.has_cr);
        const byte_count end = loop.text_end(data, bytes.size());
        ASSERT_EQ(end.end, want.end);
        ASSERT_EQ(end.has_cr, want.has_cr);
        ASSERT_EQ(loop.written(data, bytes.size()), plain_written(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopTest, ::testing::ValuesIn(kernels()),
    [](const ::testing::TestParamInfo<const kernel *> &loop) {
        return std::string(loop.param->name);
    });

} // namespace
