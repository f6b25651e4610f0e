// For the tests of the Windows recipes: runs the command line in the UTF-8
// file named by its one argument as Task Scheduler starts a task's
// program, through CreateProcessW with that line whole and no program
// name apart, and exits with that program's exit status; 127 if it could
// not be started.
#include <fstream>
#include <iterator>
#include <string>

#include <windows.h>

int main(int argc, char **argv) {
    if (argc != 2)
        return 127;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), {}};
    const int size = MultiByteToWideChar(
        CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size) + 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                        &wide[0], size);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return 127;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 127;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}
