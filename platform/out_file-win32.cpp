// The out file as Windows has it.  A run writes it so:
//
// 1. The turn.  create_file opens a lock file of this user's own, in the
//    user's temporary folder, named by a hash of the out file's final
//    path, with no sharing and deleted once closed; another run on the
//    same out file waits until it can open it, at most
//    longest_wait_seconds.  The folder is the user's, so no other user
//    can take the name first or hold it.  Windows closes the handle, and
//    the file goes, however the process ends.  With the turn, the run
//    clears what killed runs of this user left: their new files go, and
//    so does an out file moved aside in step 3, unless no new file took
//    its place: then it goes back there, by a rename of its own handle
//    that replaces no file, even while a reader of the old out file still
//    holds it.  A crash here leaves nothing.
// 2. The new file.  open_for_writing refuses a read-only out file, and
//    makes a new file beside an existing one, named .NAME.quobrnt2- and
//    eight hex digits, with the out file's hidden, system and
//    not-indexed marks, shared with no one but for deleting, and, where
//    an out file exists, with an access list that lets this user alone
//    open it; a first out file gets what any new file in its folder
//    gets.  Nobody else can open it while it is written.  A crash here
//    leaves the new file, which the next run's step 1 removes; Ctrl-C,
//    the console's closing and exit remove it at once.  An out file that
//    is to be written in place, as it has another name (a hard link) or
//    its folder may not be written, gets its new file in the user's
//    temporary folder instead, named as the lock file but .new, with the
//    same access list and sharing; the next run's step 1 removes one a
//    killed run left, by that name, once it holds the turn.
// 3. Its place.  A new file in the temporary folder is flushed, closed,
//    copied into the out file in place, and removed.  Otherwise
//    put_in_place gives the whole new file the out file's own
//    access list (as it stands: its entries, inherited or not, and its
//    protection from the folder's), flushes and closes it, and renames it
//    over the out file (MoveFileExW); where a reader holds the out file
//    open but lets it be deleted, ReplaceFileW moves the out file aside,
//    to the new file's name and ~, puts the new file in its place, and
//    the old one is deleted, to go once the reader lets it go.  Between
//    the close and the rename, it can be opened only by whom the out
//    file's list lets, and holds the whole text.  Where it cannot take
//    the out file's place, or cannot be given its list, its bytes are
//    copied into the out file in place, over the old text, which is then
//    cut where they end; the out file is opened for that only once the
//    new file is open to be read.  A crash before the rename leaves
//    the old out file whole, and the new file for the next run to remove;
//    between ReplaceFileW's two renames, the old out file moved aside,
//    which the next run puts back; after it, the new one whole, and the
//    old one moved aside for the next run to remove; only a crash or a
//    failed write during a copy in place leaves the out file part new,
//    part old.
//
// A device, such as CON or NUL, is written where it stands, with no turn.
#include "os.h"
#include "win32.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <aclapi.h>
#include <sddl.h>

namespace {

// The new file that is to take an out file's place, which the process
// removes if it ends, or Ctrl-C or the closing of its console ends it,
// before it is done with it.  It is known by its name and its file ID, so
// that no other file of that name goes.
struct leftover {
    std::string name;
    file_stamp stamp;
    volatile LONG to_remove = 0;
} new_file;

void remove_leftover() {
    if (InterlockedExchange(&new_file.to_remove, 0) &&
        same_file(new_file.name.c_str(), new_file.stamp))
        DeleteFileW(wide_of(new_file.name).c_str());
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

// The name of a file's own entry in its folder, from its full path; and
// the full path of another entry in that folder.
std::wstring base_of(const std::wstring &path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}
std::wstring beside(const std::wstring &path, const std::wstring &entry) {
    return path.substr(0, path.find_last_of(L'\\') + 1) + entry;
}

// The FNV-1a hash of a name, in 16 hex digits.
std::wstring hash_of(const std::wstring &name) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (wchar_t c : name)
        hash = (hash ^ static_cast<std::uint16_t>(c)) * 0x100000001b3u;
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// A new file's name: the out file's, after a dot, and .quobrnt2- and eight
// hex digits; or, where that, or the same and ~ (the out file moved aside),
// would be longer than a name may be, .quobrnt2-, the out file name's hash
// and eight hex digits.
std::wstring new_file_name(const std::wstring &base, unsigned number) {
    wchar_t suffix[32];
    if (base.size() + 20 <= 255) {
        swprintf(suffix, 32, L".quobrnt2-%08x", number);
        return L"." + base + suffix;
    }
    swprintf(suffix, 32, L"-%08x", number);
    return L".quobrnt2-" + hash_of(base) + suffix;
}

bool is_new_file_of(std::wstring_view entry, const std::wstring &base) {
    const std::wstring pattern = new_file_name(base, 0);
    const std::size_t fixed = pattern.size() - 8;
    return entry.size() == pattern.size() &&
           entry.starts_with(std::wstring_view(pattern).substr(0, fixed)) &&
           entry.find_first_not_of(L"0123456789abcdef", fixed) == entry.npos;
}

// The user this process runs as, whose SID it holds.
struct this_user {
    union {
        TOKEN_USER user;
        char room[256];
    } info;
    bool known = false;
};

this_user user_of_this_process() {
    this_user me;
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD n;
        me.known = GetTokenInformation(token, TokenUser, &me.info,
                                       sizeof me.info, &n) != 0;
        CloseHandle(token);
    }
    return me;
}

// Whether this process's user owns the open file.
bool owned_by_this_user(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR described = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &described) != ERROR_SUCCESS)
        return false;
    const this_user me = user_of_this_process();
    const bool same = me.known && EqualSid(owner, me.info.user.User.Sid);
    LocalFree(described);
    return same;
}

// A security descriptor whose access list, protected from the folder's,
// lets this process's user alone open a file; null if it cannot be made.
// LocalFree frees it.
PSECURITY_DESCRIPTOR for_this_user_alone() {
    const this_user me = user_of_this_process();
    wchar_t *sid = nullptr;
    if (!me.known || !ConvertSidToStringSidW(me.info.user.User.Sid, &sid))
        return nullptr;
    const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR described = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            text.c_str(), SDDL_REVISION_1, &described, nullptr))
        return nullptr;
    return described;
}

// Gives the open file the access list that the file target has, as it
// stands: its entries, inherited or not, and whether it is protected from
// the folder's.  True where it has been given, or where target has none to
// give: it is gone, or its file system keeps no access lists.
bool carry_access_list(HANDLE file, const std::wstring &target) {
    HANDLE from =
        CreateFileW(target.c_str(), READ_CONTROL, share_all, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (from == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR described = nullptr;
    DWORD done =
        GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &list, nullptr, &described);
    CloseHandle(from);
    if (done == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision;
        GetSecurityDescriptorControl(described, &control, &revision);
        const SECURITY_INFORMATION which =
            DACL_SECURITY_INFORMATION |
            (control & SE_DACL_PROTECTED
                 ? PROTECTED_DACL_SECURITY_INFORMATION
                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
        done = SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr,
                               list, nullptr);
        LocalFree(described);
    }
    return done == ERROR_SUCCESS || done == ERROR_NOT_SUPPORTED ||
           done == ERROR_INVALID_FUNCTION;
}

// Marks the open file of that name as the new file, to be removed if the
// process ends before it is done with it.
void watch_new_file(HANDLE file, const std::wstring &name) {
    InterlockedExchange(&new_file.to_remove, 0);
    new_file.name = utf8_of(name);
    os::stamp(handle_of(file), &new_file.stamp);
    InterlockedExchange(&new_file.to_remove, watch_console());
}

// Makes a new file beside target, named after it so that it is plainly
// this program's, with the marks given.  No one else may open it while it
// is open, but to delete it, as this process does if it ends early; and
// where target exists, the file's access list lets this user alone open
// it, until it is given target's.
HANDLE new_file_beside(const std::wstring &target, std::wstring *name,
                       bool target_exists, DWORD marks) {
    SECURITY_ATTRIBUTES alone{sizeof alone, nullptr, FALSE};
    if (target_exists && !(alone.lpSecurityDescriptor = for_this_user_alone()))
        return INVALID_HANDLE_VALUE;
    std::random_device random;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100; ++tries) {
        *name = beside(target, new_file_name(base_of(target), random()));
        file = CreateFileW(
            name->c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
            FILE_SHARE_DELETE, target_exists ? &alone : nullptr, CREATE_NEW,
            marks ? marks : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            watch_new_file(file, *name);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    const DWORD error = GetLastError();
    LocalFree(alone.lpSecurityDescriptor);
    SetLastError(error);
    return file;
}

// Renames the open file to target, a full path \\?\..., where no other
// file has taken that name.  The name goes as the kernel takes it,
// \??\..., which Windows and Wine pass on as it is.
bool rename_to(HANDLE file, const std::wstring &target) {
    const std::wstring entry = L"\\??\\" + target.substr(4);
    const std::size_t bytes = entry.size() * sizeof(wchar_t);
    std::vector<char> room(sizeof(FILE_RENAME_INFO) + bytes);
    auto *info = reinterpret_cast<FILE_RENAME_INFO *>(room.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::wmemcpy(info->FileName, entry.data(), entry.size());
    return SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(room.size()));
}

// Clears the file `name` that a killed run of this user left beside the
// out file target, unless it is another user's or a run holds it open:
// it goes, unless it is the out file moved aside (`aside`) and no new
// file took its place: then it goes back there, even while a reader of
// the old out file holds it.
void clear_killed_runs_file(const std::wstring &name,
                            const std::wstring &target, bool aside) {
    const bool back =
        aside && GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
    HANDLE file = CreateFileW(name.c_str(), DELETE | READ_CONTROL,
                              back ? share_all : 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILE_DISPOSITION_INFO gone{TRUE};
    if (owned_by_this_user(file)) {
        if (back)
            rename_to(file, target);
        else
            SetFileInformationByHandle(file, FileDispositionInfo, &gone,
                                       sizeof gone);
    }
    CloseHandle(file);
}

// Clears what runs of this user that were killed left beside the out file
// target, files of this program's names, this user's, which no run holds
// open: their new files go, and so does the out file a run moved aside
// (step 3), unless no new file took its place: then it goes back there.
void remove_killed_runs_files(const std::wstring &target) {
    const std::wstring base = base_of(target);
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW(beside(target, L".*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring_view entry = found.cFileName;
        const bool aside = entry.ends_with(L'~');
        if (aside)
            entry.remove_suffix(1);
        if (is_new_file_of(entry, base))
            clear_killed_runs_file(beside(target, found.cFileName), target,
                                   aside);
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
    const std::wstring path = final_path(file);
    CloseHandle(file);
    // Where Windows cannot tell it, as Wine cannot for a long one, the
    // full path serves.
    return path.empty() ? target : path + name;
}

// Copies the bytes of the open file `in` over those of `out`, from their
// starts, and cuts `out` where they end.
bool copy_over(HANDLE in, HANDLE out) {
    static char buffer[65536];
    DWORD got, put;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
        if (got == 0)
            return SetEndOfFile(out) && FlushFileBuffers(out);
        if (!WriteFile(out, buffer, got, &put, nullptr) || put != got)
            return false;
    }
    return false;
}

// Copies the file `from` into `to` in place, for a file that another
// program holds open so that it cannot be replaced.  `to` is opened only
// once `from` is, and keeps its old text until the copy begins.
bool copy_in_place(const std::wstring &from, const std::wstring &to) {
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, share_all, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, share_all, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    bool done = out != INVALID_HANDLE_VALUE && copy_over(in, out);
    CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE)
        done = CloseHandle(out) && done;
    return done;
}

// Puts the file `name` in the place of `target`, by a rename, or where a
// reader holds target open and lets it be deleted, by ReplaceFileW, which
// moves target aside to `backup`.
bool takes_place(const std::wstring &name, const std::wstring &target,
                 const std::wstring &backup) {
    return MoveFileExW(name.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           ReplaceFileW(target.c_str(), name.c_str(), backup.c_str(),
                        REPLACEFILE_IGNORE_MERGE_ERRORS |
                            REPLACEFILE_IGNORE_ACL_ERRORS,
                        nullptr, nullptr);
}

// Opens the lock file of the turn, named, with no sharing and deleted once
// closed, as soon as no other run holds it, waiting at most
// longest_wait_seconds.  Its folder is this user's own; its access list
// lets this user alone open it.
HANDLE take_turn(const std::wstring &name) {
    SECURITY_ATTRIBUTES alone{sizeof alone, for_this_user_alone(), FALSE};
    if (!alone.lpSecurityDescriptor)
        return INVALID_HANDLE_VALUE;
    const ULONGLONG deadline =
        GetTickCount64() + ULONGLONG{longest_wait_seconds} * 1000;
    HANDLE turn;
    DWORD error;
    do {
        turn = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &alone, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
        error = GetLastError();
        // Held by another run, or going as that run ends.
        if (turn != INVALID_HANDLE_VALUE ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            break;
        Sleep(20);
    } while (GetTickCount64() < deadline);
    LocalFree(alone.lpSecurityDescriptor);
    return turn;
}

// A file of the run on the out file of this final path, the lock file of
// the turn (.lock) or a new file to be copied into it (.new): in this
// user's temporary folder, named by the path in capitals, as Windows
// compares names, hashed; empty if there is no such folder.
std::wstring run_file_name(std::wstring path, const wchar_t *extension) {
    const std::wstring folder = temporary_folder();
    if (folder.empty() || path.empty())
        return L"";
    CharUpperBuffW(&path[0], static_cast<DWORD>(path.size()));
    return folder + L"quobrnt2-" + hash_of(path) + extension;
}

// Makes the new file of an out file that is to be written in place, as
// it has other names or its folder may not be written: in this user's
// temporary folder, by run_file_name, for this user alone, shared with no
// one but for deleting.
HANDLE new_file_in_temporary(const std::wstring &target, std::wstring *name) {
    *name = run_file_name(final_path_of(target), L".new");
    SECURITY_ATTRIBUTES alone{sizeof alone, for_this_user_alone(), FALSE};
    if (name->empty() || !alone.lpSecurityDescriptor) {
        LocalFree(alone.lpSecurityDescriptor);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file =
        CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, &alone,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file != INVALID_HANDLE_VALUE)
        watch_new_file(file, *name);
    LocalFree(alone.lpSecurityDescriptor);
    return file;
}

// Flushes and closes the new file `name` in the temporary folder, copies
// it into target in place, and removes it.
bool copy_from_temporary(os::handle file, const std::wstring &name,
                         const std::wstring &target) {
    bool done = FlushFileBuffers(native(file)) != 0;
    done = os::close(file) && done;
    done = done && copy_in_place(name, target);
    remove_leftover();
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
    const bool known = exists && GetFileInformationByHandle(existing, &info);
    const bool disk_file = known && GetFileType(existing) == FILE_TYPE_DISK &&
                           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const bool replaceable = !exists || (disk_file && info.nNumberOfLinks == 1);
    if (exists)
        CloseHandle(existing);
    // A read-only file stays as it is, as it would for a user who may not
    // write it.  The marks that hide it or make it the system's stay with
    // it; Windows opens a hidden or system file to be emptied only with
    // them given.
    if (known && info.dwFileAttributes & FILE_ATTRIBUTE_READONLY &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return no_handle;
    const DWORD marks =
        info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (replaceable) {
        std::wstring name;
        HANDLE file = new_file_beside(target, &name, exists, marks);
        if (file != INVALID_HANDLE_VALUE) {
            r->name = utf8_of(name);
            return handle_of(file);
        }
        // A file in a folder the run may not write is written in place.
        if (!exists || GetLastError() != ERROR_ACCESS_DENIED)
            return no_handle;
    }
    // Another kind of file, such as a pipe, is written where it stands.
    if (!disk_file)
        return handle_of(open_file(fname, GENERIC_WRITE, CREATE_ALWAYS,
                                   marks ? marks : FILE_ATTRIBUTE_NORMAL));
    std::wstring name;
    HANDLE file = new_file_in_temporary(target, &name);
    if (file == INVALID_HANDLE_VALUE)
        return no_handle;
    r->name = utf8_of(name);
    r->copies = true;
    return handle_of(file);
}

// Step 3 above.
bool put_in_place(handle file, const replacement &r) {
    if (r.name.empty())
        return close(file);
    const std::wstring name = wide_of(r.name), target = wide_of(r.target),
                       backup = name + L"~";
    if (r.copies)
        return copy_from_temporary(file, name, target);
    const bool carried = carry_access_list(native(file), target);
    bool done = FlushFileBuffers(native(file)) != 0;
    done = close(file) && done;
    if (done && !(carried && takes_place(name, target, backup))) {
        // Moved aside, the target goes back before it is written in place.
        if (carried && GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            MoveFileExW(backup.c_str(), target.c_str(), 0);
        done = copy_in_place(name, target);
    }
    // Where the target is missing yet, the backup is the old target, which
    // the next run puts back.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(backup.c_str());
    remove_leftover();
    return done;
}

void discard(handle file, const replacement &r) {
    close(file);
    if (!r.name.empty())
        remove_leftover();
}

} // namespace os

// Step 1 above: nothing of the run's holds the out file itself, which is
// to be replaced.
int create_file(const char *fname, unsigned) {
    const std::wstring target = full_path_of(fname);
    if (target.empty())
        return -1;
    if (is_device(target))
        return 0;
    const std::wstring path = final_path_of(target);
    const std::wstring name = run_file_name(path, L".lock");
    if (name.empty())
        return -1;
    HANDLE turn = take_turn(name);
    if (turn == INVALID_HANDLE_VALUE)
        return -1;
    remove_killed_runs_files(target);
    clear_killed_runs_file(run_file_name(path, L".new"), target, false);
    // A HANDLE's value fits in 32 bits, as Windows keeps it for exchange
    // with 32-bit processes.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(turn));
}
