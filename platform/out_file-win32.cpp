// The out file as Windows has it: the turn runs take on it through a named
// mutex, and a new file put in its place by MoveFileExW or ReplaceFileW.
// Windows has no owner permission bits: a new out file is an ordinary
// writable one.
#include "os.h"
#include "win32.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <random>
#include <string>

#include <aclapi.h>

namespace {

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

// The new file that is to take an out file's place, which the process
// removes if it ends, or Ctrl-C or the closing of its console ends it,
// before it is done with it.  It is known by its name and its file ID, so
// that no other file of that name goes.
struct leftover {
    std::wstring name;
    file_id id;
    volatile LONG to_remove = 0;
} new_file;

void remove_leftover() {
    if (!InterlockedExchange(&new_file.to_remove, 0))
        return;
    HANDLE file = CreateFileW(new_file.name.c_str(), 0, share_all, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    const bool same =
        file != INVALID_HANDLE_VALUE && id_of(file) == new_file.id;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (same)
        DeleteFileW(new_file.name.c_str());
}

BOOL WINAPI end_on_console_event(DWORD) {
    remove_leftover();
    return FALSE; // the process ends as it would have
}

// Sets the handlers, once, before any file is made.
bool watch_console() {
    static const bool watching =
        SetConsoleCtrlHandler(end_on_console_event, TRUE) &&
        std::atexit(remove_leftover) == 0;
    return watching;
}

// A new file's name: the out file's, after a dot, and .quobrnt2- and eight
// hex digits; or, where that would be longer than a name may be,
// .quobrnt2-, the out file name's hash and eight hex digits.
std::wstring new_file_name(const std::wstring &base, unsigned number) {
    wchar_t suffix[32];
    if (base.size() + 19 <= 255) {
        swprintf(suffix, 32, L".quobrnt2-%08x", number);
        return L"." + base + suffix;
    }
    std::uint64_t hash = 0xcbf29ce484222325u; // FNV-1a
    for (wchar_t c : base)
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 0x100000001b3u;
    swprintf(suffix, 32, L"-%08x", number);
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L".quobrnt2-" + std::wstring(hex) + suffix;
}

bool is_new_file_of(const std::wstring &entry, const std::wstring &base) {
    const std::wstring pattern = new_file_name(base, 0);
    return entry.size() == pattern.size() &&
           entry.compare(0, pattern.size() - 8, pattern, 0,
                         pattern.size() - 8) == 0 &&
           entry.find_first_not_of(L"0123456789abcdef", pattern.size() - 8) ==
               entry.npos;
}

// Makes a new file beside target, named after it so that it is plainly
// this program's, which others may read and delete meanwhile, but not
// open to write, as a run that cleans up would.
HANDLE new_file_beside(const std::wstring &target, std::wstring *name) {
    const std::filesystem::path path = target;
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        *name = (path.parent_path() /
                 new_file_name(path.filename().wstring(), random()))
                    .wstring();
        HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            InterlockedExchange(&new_file.to_remove, 0);
            new_file.name = *name;
            new_file.id = id_of(file);
            InterlockedExchange(&new_file.to_remove, watch_console());
        }
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Whether this process's user owns the open file.
bool owned_by_this_user(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR described = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &described) != ERROR_SUCCESS)
        return false;
    HANDLE token;
    bool same = false;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        union {
            TOKEN_USER user;
            char room[256];
        } info;
        DWORD n;
        same = GetTokenInformation(token, TokenUser, &info, sizeof info, &n) &&
               EqualSid(owner, info.user.User.Sid);
        CloseHandle(token);
    }
    LocalFree(described);
    return same;
}

// Removes the new files of the out file target that runs of this user
// left when they were killed: this program's names, this user's files,
// which no run holds open to write.
void remove_killed_runs_files(const std::wstring &target) {
    const std::filesystem::path path = target;
    const std::wstring base = path.filename().wstring();
    WIN32_FIND_DATAW found;
    HANDLE listing =
        FindFirstFileW((path.parent_path() / L".*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!is_new_file_of(found.cFileName, base))
            continue;
        HANDLE file =
            CreateFileW((path.parent_path() / found.cFileName).c_str(),
                        DELETE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        FILE_DISPOSITION_INFO gone{TRUE};
        if (owned_by_this_user(file))
            SetFileInformationByHandle(file, FileDispositionInfo, &gone,
                                       sizeof gone);
        CloseHandle(file);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
}

// A device, such as CON or NUL, by its full path, \\.\NAME.
bool is_device(const std::wstring &full_path) {
    return full_path.starts_with(L"\\\\.\\");
}

// The final path that the out file has, or would have once made, from its
// full path, with every link resolved; empty if it cannot be written, or
// its folder cannot be found.
std::wstring final_path_of(const std::wstring &target) {
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, share_all, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    std::wstring name;
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return L"";
        const std::filesystem::path path = target;
        name = L"\\" + path.filename().wstring();
        file = CreateFileW(path.parent_path().c_str(), 0, share_all, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return L"";
    }
    std::wstring path(32768, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(file, &path[0], 32768, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    // Where Windows cannot tell it, as Wine cannot for a long one, the
    // full path serves.
    if (n == 0 || n >= 32768)
        return target;
    path.resize(n);
    return path + name;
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

handle open_for_writing(const char *fname, replacement *r) {
    watch_console();
    const std::wstring target = full_path_of(fname);
    *r = {no_handle, utf8_of(target), "", 0};
    if (target.empty())
        return no_handle;
    // A device is written where it stands.
    if (is_device(target))
        return handle_of(open_file(fname, GENERIC_WRITE, OPEN_EXISTING, 0));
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

} // namespace os

// Runs take turns through a mutex named for the file's full path, which
// Windows lets go when the process ends, however it ends; nothing of the
// run's holds the file itself, which is to be replaced.  A device is
// written where it stands, with no turn to take.
int create_file(const char *fname, unsigned) {
    watch_console();
    const std::wstring target = full_path_of(fname);
    if (target.empty())
        return -1;
    if (is_device(target))
        return 0;
    std::wstring path = final_path_of(target);
    if (path.empty())
        return -1;
    // The path in capitals, as Windows names are, hashed (FNV-1a).
    CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (wchar_t c : path)
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 0x100000001b3u;
    wchar_t name[64];
    swprintf(name, 64, L"Global\\quobrnt2-%016llx",
             static_cast<unsigned long long>(hash));
    HANDLE turn = CreateMutexW(nullptr, FALSE, name);
    if (!turn)
        return -1;
    const DWORD waited =
        WaitForSingleObject(turn, DWORD{longest_wait_seconds} * 1000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(turn);
        return -1;
    }
    remove_killed_runs_files(target);
    // A HANDLE's value fits in 32 bits, as Windows keeps it for exchange
    // with 32-bit processes.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(turn));
}
