// What the Windows files of the platform layer share: names as Windows
// takes them, and handles as the layer passes them.  Nothing else includes
// this.
#ifndef QUOBRANT_WIN32_H
#define QUOBRANT_WIN32_H

#include "os.h"

#include <string>
#include <string_view>

#include <windows.h>

// The text of bytes in a code page, UTF-8 by default, as Windows takes it.
std::wstring wide_of(std::string_view bytes, UINT code_page = CP_UTF8);

// The UTF-8 name as a full path in the form that no length limit but the
// file system's binds, \\?\C:\...; a device's, such as CON's, as
// \\.\CON.  Empty if it is empty or no path; U+FFFD stands in it for
// bytes that are no UTF-8, as wide_of takes them.
std::wstring full_path_of(const char *fname);

// The UTF-8 form of a Windows name or text.
std::string utf8_of(std::wstring_view wide);

// This user's temporary folder, with a \ at its end; empty if there is none.
std::wstring temporary_folder();

// The path of the open file with every link resolved, \\?\C:\...; empty
// if it cannot be told.
std::wstring final_path(HANDLE file);

// Every opening lets others read, write and delete the file meanwhile.
constexpr DWORD share_all =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the file of a UTF-8 name as CreateFileW does, by its full path,
// sharing it all.
HANDLE open_file(const char *fname, DWORD access, DWORD disposition,
                 DWORD flags);

inline os::handle handle_of(HANDLE file) {
    return reinterpret_cast<os::handle>(file);
}

inline HANDLE native(os::handle file) { return reinterpret_cast<HANDLE>(file); }

#endif
