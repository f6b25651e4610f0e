/*
 * One left-to-right pass builds each argument a character at a time, with a flag for being inside
 * quotes.
 */
#include "args.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string> split_command_line(const std::string &line) {
    std::vector<std::string> args;
    std::size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && is_blank(line[i]))
            ++i;
        if (i == n)
            return args;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !is_blank(line[i]))) {
            // Tested before the bare quote, so an escaped quote leaves quoted unchanged; in \\"
            // the first backslash stays, the second escapes.
            if (line[i] == '\\' && i + 1 < n && line[i + 1] == '"') {
                arg += '"';
                i += 2;
            } else if (line[i] == '"') {
                quoted = !quoted;
                ++i;
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}
