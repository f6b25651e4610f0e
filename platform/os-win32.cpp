// The operating system as Windows has it: HANDLEs, file IDs and the
// console.  File names arrive as UTF-8 and are opened by their wide form.
// out_file-win32.cpp has the out file.
#include "encodings.h"
#include "os.h"
#include "win32.h"

#include <cstdint>
#include <string>

std::wstring wide_of(std::string_view bytes, UINT code_page) {
    const int size = static_cast<int>(bytes.size());
    const int n =
        MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
    return wide;
}

std::string utf8_of(std::wstring_view wide) {
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), n, nullptr,
                        nullptr);
    return bytes;
}

// Without the \\?\ form, a path of MAX_PATH characters or more does not
// open, though its names may each be as long as the file system allows.
std::wstring full_path_of(const char *fname) {
    const std::wstring wide = wide_of(fname);
    if (wide.empty())
        return L"";
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size())
        return L"";
    full.resize(n);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return full;
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC" + full.substr(1);
    return L"\\\\?\\" + full;
}

HANDLE open_file(const char *fname, DWORD access, DWORD disposition,
                 DWORD flags) {
    std::wstring wide = full_path_of(fname);
    if (wide.empty())
        return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), access, share_all, nullptr, disposition,
                       flags, nullptr);
}

std::wstring temporary_folder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    return n == 0 || n > MAX_PATH ? L"" : std::wstring(folder, n);
}

std::wstring final_path(HANDLE file) {
    std::wstring path(32768, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(file, &path[0], 32768, FILE_NAME_NORMALIZED);
    path.resize(n < 32768 ? n : 0);
    return path;
}

namespace {

// A size for one ReadFile or WriteFile, which take a 32-bit count.
DWORD at_most_a_gib(std::size_t n) {
    constexpr DWORD gib = 1u << 30;
    return n > gib ? gib : static_cast<DWORD>(n);
}

// Standard output where it is a console, which takes its text as the
// characters they are, in UTF-16, and not as bytes in its code page.
HANDLE console_out = nullptr;

// Bytes that are no UTF-8, as text in an old code page is, as the
// console's own code page shows them, as it showed them when they went to
// it as bytes.
void in_console_code_page(std::string_view bytes, std::u16string &out) {
    const std::wstring wide = wide_of(bytes, GetConsoleOutputCP());
    out.append(wide.begin(), wide.end());
}

// Writes the bytes to the console as its characters: UTF-8 as the
// characters it stands for, any other bytes as the console's code page
// has them.  A character that the bytes end inside of waits for the bytes
// of the next write.
std::ptrdiff_t write_console(const char *bytes, std::size_t n) {
    static std::string waiting;
    waiting.append(bytes, n);
    std::u16string text;
    waiting.erase(0, utf8_to_utf16(waiting, text, in_console_code_page));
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

} // namespace

namespace os {

const std::string_view line_end = "\r\n";
const bool marks_utf8_text = true;

// Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
handle open_for_reading(const char *fname) {
    return handle_of(open_file(fname, GENERIC_READ, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN));
}

// Deleted when its handle is closed, which Windows does for a process
// however it ends; the temporary folder is the user's own.
handle temporary_file() {
    const std::wstring folder = temporary_folder();
    wchar_t name[MAX_PATH];
    if (folder.empty() || !GetTempFileNameW(folder.c_str(), L"qb2", 0, name))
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

// The room on the volume that holds the file's folder, as its full name
// now gives it.
bool free_room(handle file, std::uint64_t *room) {
    const std::wstring name = final_path(native(file));
    const std::size_t folder_end = name.find_last_of(L'\\');
    ULARGE_INTEGER available;
    if (folder_end == name.npos ||
        !GetDiskFreeSpaceExW(name.substr(0, folder_end + 1).c_str(), &available,
                             nullptr, nullptr))
        return false;
    *room = available.QuadPart;
    return true;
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

bool same_file(const char *fname, const file_stamp &file) {
    HANDLE found =
        open_file(fname, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (found == INVALID_HANDLE_VALUE)
        return false;
    file_stamp stamp_found;
    const bool known = os::stamp(handle_of(found), &stamp_found);
    CloseHandle(found);
    return known && stamp_found.device == file.device &&
           stamp_found.number == file.number;
}
