// The entry point on Windows.  Windows hands a program its command line
// whole; it is split here by the program's own rules (args.h), not the C
// runtime's, and taken as UTF-8 whatever the code page, so that any file
// name can be given and a delimiter is matched as its UTF-8 bytes.
#include "args.h"
#include "win32.h"

#include <string>
#include <vector>

// The program's own main, renamed by the build.
int quobrnt2_main(int argc, char *argv[]);

int main() {
    std::vector<std::string> args =
        split_command_line(utf8_of(GetCommandLineW()));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return quobrnt2_main(static_cast<int>(args.size()), argv.data());
}
