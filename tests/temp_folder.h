// A fresh temporary folder for each test, removed after it, and byte-exact
// file helpers.
#ifndef QUOBRANT_TEMP_FOLDER_H
#define QUOBRANT_TEMP_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Keeps each test's files apart in a folder of its own; a derived fixture that overrides SetUp
// must call this one before it uses dir, which is empty until then.
class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        for (int tries = 0; tries < 100 && dir.empty(); ++tries) {
            auto name = std::filesystem::temp_directory_path() /
                        ("quobrnt2." + std::to_string(random()));
            // False means the name is already taken, so the loop draws another number.
            if (std::filesystem::create_directory(name))
                dir = name;
        }
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
};

// A file that cannot be opened gives an empty string, just as an empty one does.
inline std::string file_bytes(const std::filesystem::path &name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void put_file(const std::filesystem::path &name,
                     const std::string &bytes) {
    // The temporary stream closes as this statement ends, so the bytes are written out before a
    // caller reopens the file.
    std::ofstream(name, std::ios::binary) << bytes;
}

#endif
