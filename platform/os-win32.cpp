// The operating system as Windows has it: HANDLEs, named mutexes, file IDs
// and ReplaceFileW.  File names arrive as UTF-8 and are opened by their
// wide form.
#include "encodings.h"
#include "os.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <windows.h>

namespace {

std::wstring wide_of(const char *fname) {
    int size = MultiByteToWideChar(CP_UTF8, 0, fname, -1, nullptr, 0);
    if (size <= 0)
        return L"";
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, fname, -1, &wide[0], size);
    wide.resize(wide.size() - 1);
    return wide;
}

// Every opening lets others read, write and delete the file meanwhile.
constexpr DWORD share_all =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_file(const char *fname, DWORD access, DWORD disposition,
                 DWORD flags) {
    std::wstring wide = wide_of(fname);
    if (wide.empty())
        return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), access, share_all, nullptr, disposition,
                       flags, nullptr);
}

os::handle handle_of(HANDLE file) { return reinterpret_cast<os::handle>(file); }

HANDLE native(os::handle file) { return reinterpret_cast<HANDLE>(file); }

// A size for one ReadFile or WriteFile, which take a 32-bit count.
DWORD at_most_a_gib(std::size_t n) {
    constexpr DWORD gib = 1u << 30;
    return n > gib ? gib : static_cast<DWORD>(n);
}

std::string utf8_of(const std::wstring &wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0,
                                   nullptr, nullptr);
    if (size <= 0)
        return "";
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &bytes[0], size, nullptr,
                        nullptr);
    bytes.resize(bytes.size() - 1);
    return bytes;
}

// Which file a handle has open: its volume and file ID.
struct file_id {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const file_id &) const = default;
};

file_id id_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return {};
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Files that the process removes if it ends, or Ctrl-C or the closing of
// its console ends it, before it is done with them: the new file that is to
// take an out file's place, and an out file that create_file made where
// there was none, while it is still empty.  Each is known by its name and
// its file ID, so that no other file of that name goes.
struct leftover {
    std::wstring name;
    file_id id;
    bool only_if_empty = false;
    volatile LONG to_remove = 0;
};
leftover new_file, made_out_file;

void remove_leftovers() {
    for (leftover *l : {&new_file, &made_out_file}) {
        if (!InterlockedExchange(&l->to_remove, 0))
            continue;
        HANDLE file = CreateFileW(l->name.c_str(), 0, share_all, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        bool same = file != INVALID_HANDLE_VALUE && id_of(file) == l->id &&
                    GetFileSizeEx(file, &size) &&
                    (!l->only_if_empty || size.QuadPart == 0);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (same)
            DeleteFileW(l->name.c_str());
    }
}

BOOL WINAPI end_on_console_event(DWORD) {
    remove_leftovers();
    return FALSE; // the process ends as it would have
}

// Keeps track of file, named name, as a leftover until forgotten.
void track_leftover(leftover &l, const std::wstring &name, HANDLE file,
                    bool only_if_empty) {
    static const bool watching =
        SetConsoleCtrlHandler(end_on_console_event, TRUE) &&
        std::atexit(remove_leftovers) == 0;
    InterlockedExchange(&l.to_remove, 0);
    l.name = name;
    l.id = id_of(file);
    l.only_if_empty = only_if_empty;
    InterlockedExchange(&l.to_remove, watching);
}

// Standard output where it is a console, which takes its text as the
// characters they are, in UTF-16, and not as bytes in its code page.
HANDLE console_out = nullptr;

// Writes the UTF-8 bytes to the console as its characters.  A character
// that the bytes end inside of waits for the bytes of the next write.
std::ptrdiff_t write_console(const char *bytes, std::size_t n) {
    static std::string waiting;
    waiting.append(bytes, n);
    std::u16string text;
    waiting.erase(0, utf8_to_utf16(waiting, text));
    const auto *units = reinterpret_cast<const wchar_t *>(text.data());
    for (std::size_t done = 0; done < text.size();) {
        DWORD put;
        if (!WriteConsoleW(console_out, units + done,
                           at_most_a_gib(text.size() - done), &put, nullptr) ||
            put == 0)
            return -1;
        done += put;
    }
    return static_cast<std::ptrdiff_t>(n);
}

// Makes a new file beside target, named after it so that it is plainly
// this program's, which others may read and delete meanwhile.
HANDLE new_file_beside(const std::wstring &target, std::wstring *name) {
    const std::filesystem::path path = target;
    const std::wstring base = path.filename().wstring();
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        wchar_t suffix[16];
        swprintf(suffix, 16, L".quobrnt2-%08x", random());
        *name = (path.parent_path() /
                 ((base.starts_with(L".") ? L"" : L".") + base + suffix))
                    .wstring();
        HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Copies the file `from` into `to` in place, for a file that another
// program holds open so that it cannot be replaced.
bool copy_in_place(const std::wstring &from, const std::wstring &to) {
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, share_all, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, share_all, nullptr,
                             TRUNCATE_EXISTING, 0, nullptr);
    bool done = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
    static char buffer[65536];
    DWORD got, put;
    while (done && ReadFile(in, buffer, sizeof buffer, &got, nullptr) &&
           got > 0)
        done = WriteFile(out, buffer, got, &put, nullptr) && put == got;
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE)
        done = CloseHandle(out) && done;
    return done;
}

} // namespace

namespace os {

const std::string_view line_end = "\r\n";

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
handle open_for_reading(const char *fname) {
    return handle_of(open_file(fname, GENERIC_READ, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN));
}

handle open_for_writing(const char *fname, replacement *r) {
    *r = {fname, ""};
    const std::wstring target = wide_of(fname);
    if (target.empty())
        return no_handle;
    HANDLE existing =
        CreateFileW(target.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool exists = existing != INVALID_HANDLE_VALUE;
    const bool replaceable =
        !exists || (GetFileType(existing) == FILE_TYPE_DISK &&
                    GetFileInformationByHandle(existing, &info) &&
                    !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    info.nNumberOfLinks == 1);
    if (exists)
        CloseHandle(existing);
    if (replaceable) {
        std::wstring name;
        HANDLE file = new_file_beside(target, &name);
        if (file != INVALID_HANDLE_VALUE) {
            track_leftover(new_file, name, file, false);
            r->name = utf8_of(name);
            return handle_of(file);
        }
        // A file in a folder the run may not write is written in place.
        if (!exists || GetLastError() != ERROR_ACCESS_DENIED)
            return no_handle;
    }
    return handle_of(
        open_file(fname, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
}

// The new file takes the target's place by a rename, in one step, where
// nothing holds the target open.  Where something does, and lets it be
// deleted, as a reader may, ReplaceFileW moves the target aside to a backup
// name, deleted at once, which the reader reads on, and puts the new file
// in its place; where it does not let it be deleted either, the new file's
// bytes are copied into the target in place.
bool put_in_place(handle file, const replacement &r) {
    if (r.name.empty())
        return close(file);
    const std::wstring name = wide_of(r.name.c_str()),
                       target = wide_of(r.target.c_str()), backup = name + L"~";
    bool done = FlushFileBuffers(native(file)) != 0;
    done = close(file) && done;
    if (done &&
        !MoveFileExW(name.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) &&
        !ReplaceFileW(target.c_str(), name.c_str(), backup.c_str(),
                      REPLACEFILE_IGNORE_MERGE_ERRORS |
                          REPLACEFILE_IGNORE_ACL_ERRORS,
                      nullptr, nullptr)) {
        // Moved aside, the target goes back before it is written in place.
        if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExW(backup.c_str(), target.c_str(), 0);
        done = copy_in_place(name, target);
    }
    DeleteFileW(backup.c_str());
    DeleteFileW(name.c_str());
    InterlockedExchange(&new_file.to_remove, 0);
    return done;
}

void discard(handle file, const replacement &r) {
    close(file);
    if (!r.name.empty()) {
        DeleteFileW(wide_of(r.name.c_str()).c_str());
        InterlockedExchange(&new_file.to_remove, 0);
    }
}

// Deleted when its handle is closed, which Windows does for a process
// however it ends; the temporary folder is the user's own.
handle temporary_file() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || !GetTempFileNameW(folder, L"qb2", 0, name))
        return no_handle;
    HANDLE file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
        nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileW(name);
        return no_handle;
    }
    return handle_of(file);
}

std::ptrdiff_t read(handle file, void *buffer, std::size_t n) {
    DWORD got;
    if (ReadFile(native(file), buffer, at_most_a_gib(n), &got, nullptr))
        return got;
    // A pipe whose writer has gone has ended.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

std::ptrdiff_t write(handle file, const void *bytes, std::size_t n) {
    if (native(file) == console_out)
        return write_console(static_cast<const char *>(bytes), n);
    DWORD put;
    if (!WriteFile(native(file), bytes, at_most_a_gib(n), &put, nullptr))
        return -1;
    return put;
}

bool seek(handle file, std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(native(file), to, nullptr, FILE_BEGIN) != 0;
}

bool stamp(handle file, file_stamp *stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(native(file), &info))
        return false;
    auto wide = [](DWORD high, DWORD low) {
        return static_cast<std::uint64_t>(high) << 32 | low;
    };
    stamp->device = info.dwVolumeSerialNumber;
    stamp->number = wide(info.nFileIndexHigh, info.nFileIndexLow);
    stamp->size = wide(info.nFileSizeHigh, info.nFileSizeLow);
    stamp->modified =
        static_cast<std::int64_t>(wide(info.ftLastWriteTime.dwHighDateTime,
                                       info.ftLastWriteTime.dwLowDateTime));
    stamp->seekable = GetFileType(native(file)) == FILE_TYPE_DISK &&
                      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

bool close(handle file) { return CloseHandle(native(file)) != 0; }

// Windows has no broken-pipe signal: the write just fails.
handle standard_output(bool *console) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    *console = GetFileType(out) == FILE_TYPE_CHAR;
    if (*console && GetConsoleMode(out, &mode))
        console_out = out;
    return out ? handle_of(out) : no_handle;
}

} // namespace os

// Windows has no owner permission bits: the file is an ordinary writable
// one.  Runs take turns through a mutex named for the file's full path,
// which Windows lets go when the process ends, however it ends; nothing of
// the run's holds the file itself, which is to be replaced.
int create_file(const char *fname, unsigned) {
    HANDLE file =
        open_file(fname, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        track_leftover(made_out_file, wide_of(fname), file, true);
    wchar_t path[32768];
    DWORD n =
        GetFinalPathNameByHandleW(file, path, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (n == 0 || n >= 32768)
        return -1;
    // The path in capitals, as Windows names are, hashed (FNV-1a).
    CharUpperBuffW(path, n);
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (DWORD k = 0; k < n; ++k)
        hash = (hash ^ path[k]) * 0x100000001b3u;
    wchar_t name[64];
    swprintf(name, 64, L"Global\\quobrnt2-%016llx",
             static_cast<unsigned long long>(hash));
    HANDLE turn = CreateMutexW(nullptr, FALSE, name);
    if (!turn)
        return -1;
    WaitForSingleObject(turn, INFINITE);
    // A HANDLE's value fits in 32 bits, as Windows keeps it for exchange
    // with 32-bit processes.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(turn));
}

bool same_file(const char *fname, const char *other_fname) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const char *names[] = {fname, other_fname};
    for (int k = 0; k < 2; ++k) {
        HANDLE file =
            open_file(names[k], 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        bool known = GetFileInformationByHandle(file, &info[k]);
        CloseHandle(file);
        if (!known)
            return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}
