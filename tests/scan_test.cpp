// Checks the block-wise counting, skip and copy passes against a plain
// byte-at-a-time reading, over random tag files rich in delimiter bytes, CR
// and Ctrl-Z, with buffers small enough that matches straddle their edges:
// the skip pass both resumed from a place the counting pass noted and read
// from the start.
#include "QUOBRNT2.h"
#include "reference.h"
#include "temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string escaped(const std::string &bytes) {
    std::string shown;
    for (char c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x",
                      static_cast<unsigned char>(c));
        shown += c >= ' ' && c < 127 && c != '\\' ? std::string(1, c) : hex;
    }
    return shown;
}

class ScanTest : public TempFolderTest {
  protected:
    void TearDown() override {
        set_text_buffer_size(0);
        TempFolderTest::TearDown();
    }

    std::string path(const char *name) { return (dir / name).string(); }

    // Runs write_tagline in a child process for each tagline number in
    // turn, number k into the out file "out<k>", and returns what they
    // printed.  One child serves them all, since a fork costs much under the
    // sanitizers.
    std::string write(const std::vector<long long> &numbers,
                      const std::string &delimiter) {
        std::string console = path("console");
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(127);
            for (std::size_t k = 0; k < numbers.size(); ++k)
                write_tagline(nullptr, path("tag").c_str(), nullptr,
                              path("sig").c_str(), nullptr,
                              path(("out" + std::to_string(k)).c_str()).c_str(),
                              numbers[k], delimiter);
            _exit(text_close(text_stdout()) == 0 ? 0 : 126);
        }
        int status;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return file_bytes(path("console"));
    }
};

// Random bytes drawn mostly from the delimiter and from LF and CR, with a
// rare Ctrl-Z.
std::string random_bytes(std::mt19937 &rng, const std::string &delimiter,
                         std::size_t length) {
    const std::string alphabet = delimiter + delimiter + "x\r\n";
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += rng() % 200 == 0 ? '\x1a' : alphabet[rng() % alphabet.size()];
    return bytes;
}

// Long text with the delimiter now and then, and rarer pieces of it: its
// beginnings; its first character shortly before it, which could leave a
// match open there; and the delimiter again from its second character on,
// which overlaps the one before when it ends as it begins.  CR is rarer still,
// and there is at most one Ctrl-Z, so that the text runs on in long stretches.
std::string sparse_bytes(std::mt19937 &rng, const std::string &delimiter,
                         std::size_t length) {
    std::string bytes;
    while (bytes.size() < length) {
        auto r = rng() % 3000;
        if (r < 100)
            bytes += delimiter;
        else if (r < 110)
            bytes += delimiter.substr(0, rng() % (delimiter.size() + 1));
        else if (r < 113)
            bytes += delimiter.substr(0, 1) + "x" + delimiter;
        else if (r < 116 && !delimiter.empty())
            bytes += delimiter + delimiter.substr(1);
        else if (r < 117)
            bytes += '\r';
        else
            bytes += "xyz \n"[rng() % 5];
    }
    if (!bytes.empty() && rng() % 4 == 0)
        bytes[rng() % bytes.size()] = '\x1a';
    return bytes;
}

TEST_F(ScanTest, PassesAgreeWithByteAtATimeReading) {
    const std::string delimiter_bytes = "ab\n%\x80";
    const std::size_t buffer_sizes[] = {1, 2, 3, 4, 5, 8, 13, 64, 0};
    for (unsigned seed = 0; seed < 800; ++seed) {
        std::mt19937 rng(seed);
        // One case in four is long and sparse, with a longer delimiter,
        // read in large buffers: text that is mostly read in bulk.
        const bool sparse = seed % 4 == 3;
        std::string delimiter;
        for (auto n = rng() % (sparse ? 12 : 5); n > 0; --n)
            delimiter += rng() % 25 == 0 ? "\r\x1a"[rng() % 2]
                                         : delimiter_bytes[rng() % 5];
        std::string tag;
        if (sparse)
            tag = sparse_bytes(rng, delimiter, rng() % 20000);
        else
            tag = random_bytes(rng, delimiter,
                               rng() % 5 == 0 ? rng() % 5000 : rng() % 100);
        std::string sig = random_bytes(rng, "s", rng() % 12);
        std::size_t buffer = sparse
                                 ? std::size_t{1500} * (seed % 3)
                                 : buffer_sizes[seed % std::size(buffer_sizes)];
        put_file(dir / "tag", tag);
        put_file(dir / "sig", sig);
        set_text_buffer_size(buffer);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", buffer " +
                     std::to_string(buffer) + ", delimiter \"" +
                     escaped(delimiter) + "\", tag file \"" + escaped(tag) +
                     "\"");

        std::string text = reference::text_of(tag);
        long long count = reference::count(text, delimiter);
        ASSERT_EQ(count_taglines(nullptr, path("tag").c_str(), delimiter),
                  count);
        // The first, the last and one between; one past the last finds the
        // text ended early, as when the file shrinks between the passes.
        std::vector<long long> numbers;
        for (long long no :
             {1LL, count,
              std::uniform_int_distribution<long long>(1, count + 1)(rng),
              count + 1})
            if (no >= 1)
                numbers.push_back(no);
        // First as counted, when the skip pass resumes from a place the
        // counting pass noted; then once the file's time has changed, when
        // it reads from the start.
        for (const char *skip : {"resumed", "from the start"}) {
            SCOPED_TRACE(skip);
            std::string console = write(numbers, delimiter);
            std::string expected_console;
            for (std::size_t k = 0; k < numbers.size(); ++k) {
                std::string tagline =
                    reference::tagline(text, delimiter, numbers[k]);
                expected_console += "Using Tagline:\n" + tagline + "\n";
                EXPECT_EQ(file_bytes(dir / ("out" + std::to_string(k))),
                          reference::bytes_of(reference::text_of(sig) +
                                              tagline + "\n"))
                    << "tagline " << numbers[k];
            }
            EXPECT_EQ(console, reference::bytes_of(expected_console));
            std::filesystem::last_write_time(
                dir / "tag", std::filesystem::last_write_time(dir / "tag") -
                                 std::chrono::hours(1));
        }
        if (HasFailure())
            return;
    }
}

// The skip pass resumes from the counting pass's places only in the same
// file with the same size and time.  Here the first line end becomes an x
// after the count, which shifts every later tagline by one: a resumed skip
// still finds the tagline where the count saw it, one from the start finds
// the file as it is now.
TEST_F(ScanTest, SkipResumesOnlyWhileTheFileIsUnchanged) {
    std::string tag;
    for (int i = 0; i < 2000; ++i)
        tag += "line " + std::to_string(i) + "\n";
    put_file(dir / "tag", tag);
    put_file(dir / "sig", "");
    set_text_buffer_size(64);
    auto counted_time = std::filesystem::last_write_time(dir / "tag");
    ASSERT_EQ(count_taglines(nullptr, path("tag").c_str(), "\n"), 2000);

    std::string changed = tag;
    changed[changed.find('\n')] = 'x';
    put_file(dir / "tag", changed);
    std::filesystem::last_write_time(dir / "tag", counted_time);
    EXPECT_EQ(write({1900}, "\n"), "Using Tagline:\r\nline 1899\r\n")
        << "same size and time: resumed";

    std::filesystem::last_write_time(dir / "tag",
                                     counted_time + std::chrono::seconds(1));
    EXPECT_EQ(write({1900}, "\n"), "Using Tagline:\r\nline 1900\r\n")
        << "another time: from the start";
}

} // namespace
