#include "os.h"
#include "textio.h"

#include "reference.h"
#include "temp_folder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::string_literals;

namespace {

// The line end that each LF written becomes.
#ifdef _WIN32
const std::string line_end = "\r\n";
#else
const std::string line_end = "\n";
#endif

// Buffer sizes that split text at every place, and the default.
const std::size_t buffer_sizes[] = {1, 2, 3, 7, 0};

class TextioTest : public TempFolderTest {
  protected:
    // Names go to the layer as UTF-8.
    static std::string utf8_of(const std::filesystem::path &name) {
        std::u8string bytes = name.u8string();
        return {bytes.begin(), bytes.end()};
    }
    std::string path(const char *name) { return utf8_of(dir / name); }

    std::string put_input(const std::string &bytes) {
        put_file(path("in"), bytes);
        return path("in");
    }

    void TearDown() override {
        set_text_buffer_size(0);
        TempFolderTest::TearDown();
    }

    // Takes the rest of the text, at most `bite` bytes of each stretch.
    static std::string rest_of(text_file *file, std::size_t bite = SIZE_MAX) {
        std::string text;
        const char *stretch;
        while (std::size_t n = text_fill(file, &stretch)) {
            n = std::min(n, bite);
            text.append(stretch, n);
            text_consume(file, n);
        }
        return text;
    }

    // A file's bytes, and the text they read as.
    struct read_case {
        std::string file, text;
    };

    // Each file reads as its text, over buffers of every size and taken
    // in bites of every size.
    template <std::size_t n> void expect_read_as(const read_case (&cases)[n]) {
        for (std::size_t size : buffer_sizes) {
            set_text_buffer_size(size);
            for (const read_case &c : cases)
                for (std::size_t bite :
                     {std::size_t{1}, std::size_t{3}, SIZE_MAX})
                    EXPECT_EQ(read_text(put_input(c.file), bite), c.text)
                        << "buffer " << size << ", bite " << bite;
        }
    }

    // Reads the whole text, taking at most `bite` bytes of each stretch.
    static std::string read_text(const std::string &name,
                                 std::size_t bite = SIZE_MAX) {
        text_file *file = text_open(name.c_str(), "r");
        EXPECT_NE(file, nullptr);
        std::string text = rest_of(file, bite);
        const char *stretch;
        EXPECT_EQ(text_fill(file, &stretch), 0u) << "end of text is for good";
        EXPECT_EQ(text_close(file), 0);
        return text;
    }
};

void put_environment(const char *name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// Closes a handle from create_file, which the program leaves open until
// it ends.
void close_created(int handle) {
#ifdef _WIN32
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)));
#else
    close(handle);
#endif
}

// UTF-16 bytes, with the byte-order mark, of the code units given: little-
// endian, as Windows PowerShell 5.1 and Notepad write them, or big-endian.
std::string utf16(std::u16string units, bool big = false) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : units) {
        const char low = static_cast<char>(u & 0xFF),
                   high = static_cast<char>(u >> 8);
        bytes += big ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// A file that starts with a byte-order mark is read as the text it holds,
// with the rules of text on its characters, over reads of every size, which
// split its characters.
TEST_F(TextioTest, MarkedFilesReadAsTheirText) {
    const read_case cases[] = {
        {"\xEF\xBB\xBFone\r\ntwo\r\n", "one\ntwo\n"},
        {"\xEF\xBB\xBF", ""}, // the marks alone
        {"\xFF\xFE", ""},
        {"\xFE\xFF", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {utf16(u"First\r\nZweite Zeile f\u00fcr\r\n"),
         "First\nZweite Zeile f\xc3\xbcr\n"},
        {utf16(u"First\r\nZweite Zeile f\u00fcr\r\n", true),
         "First\nZweite Zeile f\xc3\xbcr\n"},
        {utf16(u"\U0001F600 \u20ac\r\x001a\u00a7\n"),
         "\xf0\x9f\x98\x80 \xe2\x82\xac"},
        {utf16(u"a\xD800\r\n"), "a\xef\xbf\xbd\n"},
        {utf16(u"odd") + "x", "odd\xef\xbf\xbd"},
        {utf16(u""), ""},
        {"\xFF\xFE\x1a", "\xef\xbf\xbd"},
        {"\xFF", "\xFF"},
    };
    expect_read_as(cases);
}

TEST_F(TextioTest, ReadingDropsCrAndStopsAtFirstCtrlZ) {
    // Cyrillic UTF-8 text is full of byte 0x8D, a CR with its top bit set.
    const std::string e = "\xd1\x8d", words = e + e + e + e + e + e,
                      mixed = "abcde" + e + "f" + e + "ghijklmn" + e + "op";
    const read_case cases[] = {
        {words + "\r\n" + words + "\r\n" + e + "\r" + e,
         words + "\n" + words + "\n" + e + e},
        {words + words + words, words + words + words},
        {"x\r\n" + mixed + mixed + mixed, "x\n" + mixed + mixed + mixed},
        {"", ""},
        {"one\ntwo\n", "one\ntwo\n"},
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"\r\r\ra\rb\r", "ab"},
        {"one\r\n\r\ntwo\r\r\n three\r\n\r\n", "one\n\ntwo\n three\n\n"},
        {"ab\r\r\r\r\r\r\r\r\r\rcdefgh\rijklmnop\r", "abcdefghijklmnop"},
        {"\x1a", ""},
        {"ab\x1a", "ab"},
        {"ab\x1a\ncd\x1a", "ab"},
        {"a\r\x1a\r\n", "a"},
        {"nul\0byte\n"s, "nul\0byte\n"s},
        {"\x80\xff\xfe\x01", "\x80\xff\xfe\x01"},
    };
    expect_read_as(cases);
}

TEST_F(TextioTest, ReadingSpansManyBuffers) {
    std::string file, text;
    for (int i = 0; i < 300000; ++i) {
        file += (i % 7 == 0) ? "\r\n" : "x";
        text += (i % 7 == 0) ? "\n" : "x";
    }
    file += "\x1a"
            "after";
    EXPECT_EQ(read_text(put_input(file)), text);
}

// A copy kept of a reading stream reads back as the same text, over every
// buffer the stream filled, though the stream read only up to its Ctrl-Z.
TEST_F(TextioTest, CopyReadsBackAsTheSameText) {
    std::string file;
    for (int i = 0; i < 3000; ++i)
        file += "line " + std::to_string(i) + "\r\n";
    const std::string text = read_text(put_input(file + "\x1a" + "after"));
    for (std::size_t size : buffer_sizes) {
        set_text_buffer_size(size);
        text_file *original = text_open(path("in").c_str(), "r");
        ASSERT_NE(original, nullptr);
        EXPECT_TRUE(text_rereadable(original));
        text_copy *copy = text_keep_copy(original);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(rest_of(original, 5), text) << "buffer " << size;
        text_close(original);
        EXPECT_TRUE(text_copy_whole(copy));
        text_file *again = text_open_copy(copy);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(rest_of(again), text) << "buffer " << size;
        EXPECT_EQ(text_close(again), 0);
    }
}

// The room free where the copy goes can be told, on every platform.
TEST_F(TextioTest, RoomFreeForTheCopyIsKnown) {
    os::handle file = os::temporary_file();
    ASSERT_NE(file, os::no_handle);
    std::uint64_t room = 0;
    EXPECT_TRUE(os::free_room(file, &room));
    EXPECT_GT(room, 0u);
    os::close(file);
}

#ifdef __linux__
// A read that fails ends the text, and the stream keeps that it failed:
// as each read of /proc/self/mem at its start does, where nothing is
// mapped.  A file read to its end has no error.
TEST_F(TextioTest, FailedReadEndsTheTextAndIsKept) {
    text_file *file = text_open("/proc/self/mem", "r");
    ASSERT_NE(file, nullptr);
    const char *text;
    EXPECT_EQ(text_fill(file, &text), 0u);
    EXPECT_TRUE(text_error(file));
    text_close(file);
    file = text_open(put_input("one\ntwo\n").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(rest_of(file), "one\ntwo\n");
    EXPECT_FALSE(text_error(file));
    text_close(file);
}
#endif

#ifndef _WIN32
TEST_F(TextioTest, PipeCannotBeReadAgain) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string name = "/dev/fd/" + std::to_string(ends[0]);
    text_file *file = text_open(name.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(text_rereadable(file));
    text_close(file);
    close(ends[0]);
    close(ends[1]);
}
#endif

// The bytes held of the text count the byte asked for as the text holds
// it: in the pass that reads them, or, once some have been taken, over the
// rest; CR bytes not yet dropped are none of it, and the first Ctrl-Z ends
// them.  Taken in bites of any size, they make up the text without its CR
// bytes.
TEST_F(TextioTest, HeldBytesCountAByteOfTheText) {
    const struct {
        std::string file;
        char c;
    } cases[] = {
        {"a\nb\nc\n", '\n'},
        {"a\r\nb\r\r\nc", '\n'},
        {"\n\n\x1a\n\n", '\n'},
        {"%%%x%", '%'},
        {"\xff\0\xff"s, '\xff'},
        {utf16(u"a\r\nb\u00fc\n"), '\n'},
        {"\xEF\xBB\xBF\xEF\n", '\xEF'},
    };
    for (std::size_t size : buffer_sizes) {
        set_text_buffer_size(size);
        for (const auto &c : cases)
            for (std::size_t bite :
                 {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
                SCOPED_TRACE("buffer " + std::to_string(size) + ", bite " +
                             std::to_string(bite));
                text_file *file = text_open(put_input(c.file).c_str(), "r");
                ASSERT_NE(file, nullptr);
                std::string text;
                const char *held;
                std::size_t count;
                while (
                    std::size_t n = text_fill_held(
                        file, &held, static_cast<unsigned char>(c.c), &count)) {
                    const std::string bytes(held, n);
                    EXPECT_EQ(count, static_cast<std::size_t>(std::count(
                                         bytes.begin(), bytes.end(), c.c)));
                    n = std::min(n, bite);
                    text.append(held, n);
                    text_consume(file, n);
                }
                text_close(file);
                std::erase(text, '\r');
                EXPECT_EQ(text, read_text(path("in")));
            }
    }
}

// The bytes a stream hands out before it has looked at them are the
// file's, as read: where a search takes those it checks to be text, or
// text with CR LF line ends, and leaves the rest to the other views, which look
// at it as they would have, the text is the same as read through them alone.
TEST_F(TextioTest, BytesNotLookedAtAreTheTextWhereTheyCheckOut) {
    const std::string cases[] = {
        "a\nb\nc\n",
        "a\r\nb\r\n%\r\nc\r\n",
        "ab\rcd\r\n\ref\x1atail\r\n",
        "\r\n\r\n\n\r\r",
        "\x1a\n",
        "",
        utf16(u"a\r\nb\u00fc\r\n%\r\n"),
        "\xEF\xBB\xBFmarked\r\ntext\r\n",
        std::string(5000, 'x') + "\r\n" + std::string(3000, '\n'),
    };
    for (std::size_t size : buffer_sizes) {
        set_text_buffer_size(size);
        for (const std::string &c : cases)
            for (bool written : {false, true})
                for (std::size_t bite :
                     {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
                    SCOPED_TRACE("buffer " + std::to_string(size) + ", bite " +
                                 std::to_string(bite) +
                                 (written ? ", CR LF" : ""));
                    text_file *file = text_open(put_input(c).c_str(), "r");
                    ASSERT_NE(file, nullptr);
                    std::string text;
                    const char *bytes;
                    while (true) {
                        if (std::size_t n = text_fill_unlooked(file, &bytes)) {
                            n = std::min(bite, reference::clean_length(
                                                   {bytes, n}, written));
                            std::string taken(bytes, n);
                            std::erase(taken, '\r');
                            text += taken;
                            text_consume(file, n);
                        }
                        std::size_t n = text_fill(file, &bytes);
                        if (n == 0)
                            break;
                        n = std::min(n, bite);
                        text.append(bytes, n);
                        text_consume(file, n);
                    }
                    text_close(file);
                    EXPECT_EQ(text, read_text(path("in")));
                }
    }
}

TEST_F(TextioTest, WritingGivesLfThePlatformsLineEnd) {
    struct {
        std::string text, file;
    } cases[] = {
        {"", ""},
        {"a\nb", "a" + line_end + "b"},
        {"\n\n", line_end + line_end},
        {"\r", "\r"},
        {"\0\x1a\xff"s, "\0\x1a\xff"s},
    };
    for (const auto &c : cases) {
        text_file *file = text_open(path("out").c_str(), "w");
        ASSERT_NE(file, nullptr);
        for (char ch : c.text)
            EXPECT_EQ(text_write(&ch, 1, file), 0);
        EXPECT_EQ(text_close(file), 0);
        EXPECT_EQ(file_bytes(path("out")), c.file);
    }
}

TEST_F(TextioTest, OpeningRules) {
    EXPECT_EQ(text_open(path("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(text_open(utf8_of(dir).c_str(), "r"), nullptr);
    EXPECT_EQ(text_open(utf8_of(dir).c_str(), "w"), nullptr);
    EXPECT_EQ(text_open(path("no/such/folder").c_str(), "w"), nullptr);

    put_file(path("old"), "old contents");
    text_file *file = text_open(path("old").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_close(file), 0);
    EXPECT_EQ(file_bytes(path("old")), "");
}

// Taking the turn on an out file changes nothing: an existing one keeps
// what it held, and a missing one appears only once it is written whole.
TEST_F(TextioTest, CreateKeepsAFileAndMakesNone) {
    put_file(path("old"), "old contents");
    int handle = create_file(path("old").c_str(), 0600);
    ASSERT_GE(handle, 0);
    close_created(handle);
    EXPECT_EQ(file_bytes(path("old")), "old contents");

    handle = create_file(path("new").c_str(), 0600);
    ASSERT_GE(handle, 0);
    close_created(handle);
    EXPECT_FALSE(std::filesystem::exists(path("new")));

    EXPECT_EQ(create_file(utf8_of(dir).c_str(), 0600), -1);
}

// A file opened for writing keeps what it held until the stream is
// closed, and then holds what was written, whole, with no new file left
// beside it.
TEST_F(TextioTest, WrittenFileTakesThePlaceWhole) {
    put_file(path("out"), "old");
    text_file *file = text_open(path("out").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_write("new\n", 4, file), 0);
    EXPECT_EQ(file_bytes(path("out")), "old");
    EXPECT_EQ(text_close(file), 0);
    EXPECT_EQ(file_bytes(path("out")), "new" + line_end);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

// A reader that has the file open as it is written goes on reading the old
// text, in a file that is replaced: the new one takes its place whole.
// On Windows, one that holds the file open without letting it be deleted,
// as some programs do, keeps it from being replaced: it is written in
// place, and the reader sees the new text.
TEST_F(TextioTest, ReaderOfTheOldFileKeepsItUnlessItHoldsItInPlace) {
    put_file(path("out"), "old");
#ifdef _WIN32
    const struct {
        DWORD share;
        std::string seen;
    } readers[] = {
        {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "old"},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, "new"},
    };
    for (const auto &r : readers) {
        HANDLE reader =
            CreateFileW((dir / "out").c_str(), GENERIC_READ, r.share, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
#else
    for (const std::string seen : {"old"}) {
        const int reader = open(path("out").c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
#endif
        text_file *file = text_open(path("out").c_str(), "w");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(text_write("new", 3, file), 0);
        EXPECT_EQ(text_close(file), 0);
        EXPECT_EQ(file_bytes(path("out")), "new");
        char bytes[8];
#ifdef _WIN32
        DWORD got = 0;
        ReadFile(reader, bytes, sizeof bytes, &got, nullptr);
        CloseHandle(reader);
        EXPECT_EQ(std::string(bytes, got), r.seen);
#else
        const ssize_t got = read(reader, bytes, sizeof bytes);
        close(reader);
        EXPECT_EQ(std::string(bytes, got > 0 ? std::size_t(got) : 0), seen);
#endif
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()),
                  1);
        put_file(path("out"), "old");
    }
}

// The hold that create_file keeps on a file keeps out other runs, but
// neither this run's own writing stream nor any reader.
TEST_F(TextioTest, CreatedFileStaysOpenToItsWriterAndToReaders) {
    int handle = create_file(path("out").c_str(), 0600);
    ASSERT_GE(handle, 0);
    text_file *out = text_open(path("out").c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(text_write("held\n", 5, out), 0);
    EXPECT_EQ(text_close(out), 0);
    EXPECT_EQ(read_text(path("out")), "held\n");
    EXPECT_EQ(file_bytes(path("out")), "held" + line_end);
    close_created(handle);
}

#ifdef _WIN32
// The access list of a file, as text, with its protection from the folder's.
std::wstring access_list_of(const std::filesystem::path &name) {
    PSECURITY_DESCRIPTOR described = nullptr;
    PACL list = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &list, nullptr, &described) != ERROR_SUCCESS)
        return L"none";
    wchar_t *text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        described, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring listed = text ? text : L"none";
    LocalFree(text);
    LocalFree(described);
    return listed;
}

// Sets an access list given as text; false if it cannot be set.
bool set_access_list(const std::filesystem::path &name, const wchar_t *text) {
    PSECURITY_DESCRIPTOR described = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            text, SDDL_REVISION_1, &described, nullptr))
        return false;
    const bool set = SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION,
                                      described) != 0;
    LocalFree(described);
    return set;
}

// A read-only out file is refused, and stays as it was; a hidden or a
// system one is replaced and stays hidden or the system's.
TEST_F(TextioTest, OutFileKeepsItsMarksAndAReadOnlyOneIsRefused) {
    const std::filesystem::path out = dir / "out";
    put_file(out, "old");
    ASSERT_TRUE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(text_open(path("out").c_str(), "w"), nullptr);
    EXPECT_EQ(file_bytes(out), "old");
    EXPECT_EQ(GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_READONLY,
              DWORD{FILE_ATTRIBUTE_READONLY});
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (DWORD marks :
         {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}, kept}) {
        ASSERT_TRUE(SetFileAttributesW(out.c_str(), marks));
        text_file *file = text_open(path("out").c_str(), "w");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(text_write("new", 3, file), 0);
        EXPECT_EQ(text_close(file), 0);
        EXPECT_EQ(file_bytes(out), "new");
        EXPECT_EQ(GetFileAttributesW(out.c_str()) & kept, marks);
    }
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Opens file as a reader that does not let it be deleted, as a mail client
// may: an out file so held is written in place.
HANDLE hold_for_reading(const std::filesystem::path &file) {
    return CreateFileW(file.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// An out file written in place, over a longer old text, ends where the new
// text ends.
TEST_F(TextioTest, OutFileWrittenInPlaceEndsWithTheNewText) {
    const std::filesystem::path out = dir / "out";
    put_file(out, "old, and longer");
    HANDLE reader = hold_for_reading(out);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    text_file *file = text_open(path("out").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_write("new", 3, file), 0);
    EXPECT_EQ(text_close(file), 0);
    CloseHandle(reader);
    EXPECT_EQ(file_bytes(out), "new");
}

// An out file that a reader holds open without letting it be deleted is
// written in place; where the new file cannot be read back for that, as
// another program holds it, the run fails and the out file keeps its text.
TEST_F(TextioTest, OutFileHeldInPlaceKeepsItsTextWhereTheCopyFails) {
    const std::filesystem::path out = dir / "out";
    put_file(out, "old");
    HANDLE reader = hold_for_reading(out);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    text_file *file = text_open(path("out").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_write("new", 3, file), 0);
    HANDLE holder = INVALID_HANDLE_VALUE;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path() != out)
            holder = CreateFileW(entry.path().c_str(), DELETE,
                                 FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_NE(text_close(file), 0);
    CloseHandle(holder);
    CloseHandle(reader);
    EXPECT_EQ(file_bytes(out), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

// A run that is done with its new file removes no other file that has
// come to bear its name meanwhile.
TEST_F(TextioTest, RunRemovesNoOtherFileOfItsNewFilesName) {
    const std::filesystem::path out = dir / "out", moved = dir / "moved";
    put_file(out, "old");
    // Held so, the out file is written in place from the new file.
    HANDLE reader = hold_for_reading(out);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    text_file *file = text_open(path("out").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_write("new", 3, file), 0);
    std::filesystem::path name;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path() != out)
            name = entry.path();
    ASSERT_TRUE(MoveFileExW(name.c_str(), moved.c_str(), 0));
    put_file(name, "new");
    text_close(file);
    CloseHandle(reader);
    EXPECT_EQ(file_bytes(name), "new");
}

// The files of runs in the temporary folder temp that end in extension.
std::vector<std::filesystem::path> run_files(const std::filesystem::path &temp,
                                             const wchar_t *extension) {
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(temp))
        if (entry.path().extension() == extension &&
            entry.path().filename().wstring().starts_with(L"quobrnt2-"))
            found.push_back(entry.path());
    return found;
}

// The turn on an out file is a lock file in the user's own temporary
// folder, which no one else can open while a run holds it, and which is
// gone once the run lets it go.
TEST_F(TextioTest, TurnIsALockFileNoOneElseOpensAndNoneIsLeft) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    auto locks = [&] { return run_files(temp, L".lock"); };
    const auto before = locks();
    const int handle = create_file(path("out").c_str(), 0600);
    ASSERT_GE(handle, 0);
    std::vector<std::filesystem::path> held;
    for (const auto &lock : locks())
        if (std::find(before.begin(), before.end(), lock) == before.end())
            held.push_back(lock);
    ASSERT_EQ(held.size(), 1u);
    HANDLE other =
        CreateFileW(held[0].c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);
    close_created(handle);
    EXPECT_FALSE(std::filesystem::exists(held[0]));
}

// Where a reader holds the out file, the new file takes its place by
// ReplaceFileW, which moves the out file aside to the new file's name and
// ~.  What a run killed then leaves, the next run's turn clears: the old
// out file so moved goes where a new one has taken its place, and back in
// its place where none has.
TEST_F(TextioTest, TurnClearsTheOutFileAKilledRunMovedAside) {
    const std::filesystem::path out = dir / "out",
                                aside = dir / ".out.quobrnt2-0000abcd~";
    for (const bool replaced : {true, false}) {
        if (replaced)
            put_file(out, "new");
        put_file(aside, "old");
        const int handle = create_file(path("out").c_str(), 0600);
        ASSERT_GE(handle, 0);
        close_created(handle);
        EXPECT_FALSE(std::filesystem::exists(aside)) << replaced;
        EXPECT_EQ(file_bytes(out), replaced ? "new" : "old");
        std::filesystem::remove(out);
    }
}

// The old out file so moved aside goes back in its place even while a
// reader of it still holds it open, as the reader that made the run move
// it aside does, and keeps its text and its access list.
TEST_F(TextioTest, TurnPutsBackAMovedAsideOutFileThatAReaderHolds) {
    const std::filesystem::path out = dir / "out",
                                aside = dir / ".out.quobrnt2-0000abcd~";
    put_file(aside, "old");
    const wchar_t *list = L"D:P(A;;FA;;;WD)(A;;FR;;;BU)";
    const bool listed = set_access_list(aside, list);
    const std::wstring before = access_list_of(aside);
    HANDLE reader =
        CreateFileW(aside.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const int handle = create_file(path("out").c_str(), 0600);
    ASSERT_GE(handle, 0);
    close_created(handle);
    CloseHandle(reader);
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_EQ(file_bytes(out), "old");
    if (listed) {
        EXPECT_EQ(access_list_of(out), before);
    }
}

// While it is written, the new file opens to no one else; once in place,
// it has the access list the out file had, not the folder's.
TEST_F(TextioTest, NewOutFileOpensToNoOneAndTakesTheOutFilesAccessList) {
    const std::filesystem::path out = dir / "out";
    put_file(out, "old");
    const wchar_t *folder_list = L"D:P(A;OICI;FA;;;WD)",
                  *file_list = L"D:P(A;;FA;;;WD)(A;;FR;;;BU)";
    if (!set_access_list(dir, folder_list) || !set_access_list(out, file_list))
        GTEST_SKIP() << "access lists cannot be set here";
    const std::wstring before = access_list_of(out);
    text_file *file = text_open(path("out").c_str(), "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_write("new", 3, file), 0);
    int others = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path() == out)
            continue;
        ++others;
        HANDLE reader =
            CreateFileW(entry.path().c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(reader, INVALID_HANDLE_VALUE) << entry.path();
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
    }
    EXPECT_EQ(others, 1);
    EXPECT_EQ(text_close(file), 0);
    EXPECT_EQ(file_bytes(out), "new");
    EXPECT_EQ(access_list_of(out), before);
}

// An out file of two names is written in place, from a new file in the
// user's temporary folder: both names keep the old text while the run
// writes and after a run that fails, as one whose new file cannot be read
// back; both hold the new text after a run that succeeds; and no new file
// is left, nor one a killed run left, once the next run takes its turn.
TEST_F(TextioTest, HardLinkedOutFileKeepsItsTextUntilTheNewIsWhole) {
    const std::filesystem::path out = dir / "out", link = dir / "link",
                                temp = std::filesystem::temp_directory_path();
    put_file(out, "old");
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), out.c_str(), nullptr));
    auto new_files = [&] { return run_files(temp, L".new"); };
    const auto before = new_files();
    for (const bool fails : {true, false}) {
        text_file *file = text_open(path("out").c_str(), "w");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(text_write("new", 3, file), 0);
        EXPECT_EQ(file_bytes(out), "old");
        EXPECT_EQ(file_bytes(link), "old");
        std::vector<HANDLE> holders;
        for (const auto &name : new_files())
            if (fails &&
                std::find(before.begin(), before.end(), name) == before.end())
                holders.push_back(CreateFileW(
                    name.c_str(), DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(holders.size(), fails ? 1u : 0u);
        EXPECT_EQ(text_close(file) != 0, fails);
        for (HANDLE holder : holders)
            CloseHandle(holder);
        const std::string now = fails ? "old" : "new";
        EXPECT_EQ(file_bytes(out), now);
        EXPECT_EQ(file_bytes(link), now);
        EXPECT_EQ(new_files(), before);
    }
    // What a killed run leaves, the next run's turn clears.
    text_file *file = text_open(path("out").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::filesystem::path left;
    for (const auto &name : new_files())
        if (std::find(before.begin(), before.end(), name) == before.end())
            left = name;
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(text_write("newer", 5, file), 0);
    EXPECT_EQ(text_close(file), 0);
    put_file(left, "killed");
    const int handle = create_file(path("out").c_str(), 0600);
    ASSERT_GE(handle, 0);
    close_created(handle);
    EXPECT_EQ(new_files(), before);
    EXPECT_EQ(file_bytes(link), "newer");
}
#endif

TEST_F(TextioTest, SameFileByAnySpellingOrLink) {
    put_file(path("a"), "same");
    put_file(path("b"), "same");
    std::filesystem::create_hard_link(path("a"), path("hard"));
    const std::string a = path("a"), folder = utf8_of(dir);
    struct {
        std::string name, other;
        bool same;
    } cases[] = {
        {a, a, true},
        {a, folder + "/./a", true},
        {a, path("hard"), true},
        {a, path("b"), false},
        {a, path("missing"), false},
        {path("missing"), path("missing"), false},
#ifdef _WIN32
        {a, folder + "\\A", true},
        {a, folder + "\\.\\a", true},
        {path("B"), folder + "/b", true},
#endif
    };
    // The other file as the program has it: open, by what it is.
    auto stamp_of = [](const std::string &name) {
        file_stamp stamp;
        if (text_file *file = text_open(name.c_str(), "r")) {
            stamp = text_stamp(file);
            text_close(file);
        }
        return stamp;
    };
    for (const auto &c : cases)
        EXPECT_EQ(same_file(c.name.c_str(), stamp_of(c.other)), c.same)
            << c.name << " and " << c.other;
}

#ifndef _WIN32
// A stream written and closed leaves no descriptor of its own open, however
// often it is done, as a program that writes many files would.
TEST_F(TextioTest, WritingStreamsLeaveNoDescriptorOpen) {
    const int first_free = dup(0);
    close(first_free);
    for (int k = 0; k < 100; ++k) {
        text_file *out = text_open(path("out").c_str(), "w");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(text_write("one\n", 4, out), 0);
        EXPECT_EQ(text_close(out), 0);
    }
    const int free_now = dup(0);
    close(free_now);
    EXPECT_EQ(free_now, first_free);
}

TEST_F(TextioTest, NewFileGetsThePermissionBits) {
    mode_t mask = umask(0);
    int handle = create_file(path("new").c_str(), 0600);
    ASSERT_GE(handle, 0);
    text_file *file = text_open(path("new").c_str(), "w");
    umask(mask);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_close(file), 0);
    close_created(handle);
    struct stat st;
    ASSERT_EQ(stat(path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TextioTest, FailedWriteIsReportedAtTheLatestOnClose) {
    text_file *file = text_open("/dev/full", "w");
    ASSERT_NE(file, nullptr);
    text_write("x", 1, file);
    EXPECT_EQ(text_close(file), text_eof);
}
#endif

// A process that ends before it closes a file it writes leaves that file
// as it was, and nothing new beside it: neither the new file that was to
// take its place, nor one where there was none.
// The death test's child process starts the test afresh on Windows, with a
// folder of its own, so the parent's folder reaches it through the
// environment.
TEST_F(TextioTest, ProcessEndLeavesUnclosedFilesAsTheyWere) {
    const char *variable = "QUOBRNT2_LEFT_OPEN";
    const char *given = std::getenv(variable);
    if (!given || !*given)
        put_environment(variable, utf8_of(dir));
    const std::string folder = std::getenv(variable);
    put_file(folder + "/old", "old");
    EXPECT_EXIT(
        {
            create_file((folder + "/made").c_str(), 0600);
            create_file((folder + "/old").c_str(), 0600);
            text_file *file = text_open((folder + "/old").c_str(), "w");
            text_write("new\n", 4, file);
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(file_bytes(folder + "/old"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    put_environment(variable, "");
}

TEST(ClockTest, WholeSecondsSince1970) {
    auto before = static_cast<std::uint32_t>(std::time(nullptr));
    std::uint32_t now = clock_seconds();
    EXPECT_LE(now - before, 1u);
}

} // namespace
