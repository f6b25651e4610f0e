// The operating system as Windows has it: HANDLEs, byte-range locks and
// file IDs.  File names arrive as UTF-8 and are opened by their wide form.
#include "os.h"
#include "textio.h"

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

} // namespace

namespace os {

const std::string_view line_end = "\r\n";

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
handle open_for_reading(const char *fname) {
    return handle_of(open_file(fname, GENERIC_READ, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN));
}

handle open_for_writing(const char *fname) {
    return handle_of(
        open_file(fname, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL));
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
    *console = GetFileType(out) == FILE_TYPE_CHAR;
    return out ? handle_of(out) : no_handle;
}

} // namespace os

// Windows has no owner permission bits: the file is an ordinary writable
// one.  Runs take turns through an exclusive lock on one byte far past any
// real end of file, so that the lock keeps out other runs but no reader.
int create_file(const char *fname, unsigned) {
    HANDLE file = open_file(fname, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    OVERLAPPED far_byte = {};
    far_byte.Offset = 0xFFFFFFFE;
    far_byte.OffsetHigh = 0x7FFFFFFF;
    LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
    if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
        CloseHandle(file);
        return -1;
    }
    // A HANDLE's value fits in 32 bits, as Windows keeps it for exchange
    // with 32-bit processes.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(file));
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
