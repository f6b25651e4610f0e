// The entry point on Windows.  Windows hands a program its command line
// whole; it is split here by the program's own rules (args.h), not the C
// runtime's, and taken as UTF-8 whatever the code page, so that any file
// name can be given and a delimiter is matched as its UTF-8 bytes.
#include "args.h"

#include <string>
#include <vector>

#include <windows.h>

// The program's own main, renamed by the build.
int quobrnt2_main(int argc, char *argv[]);

int main() {
    const wchar_t *wide = GetCommandLineW();
    int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string line(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &line[0], size, nullptr, nullptr);
    line.resize(line.size() - 1);

    std::vector<std::string> args = split_command_line(line);
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return quobrnt2_main(static_cast<int>(args.size()), argv.data());
}
