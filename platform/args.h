// The splitting of a command line into arguments, for a platform that hands
// the program its command line whole.
#ifndef QUOBRANT_ARGS_H
#define QUOBRANT_ARGS_H

#include <string>
#include <vector>

// Splits line into arguments.  Blanks and tabs alone separate them.  Double
// quotes group text, blanks included, and are removed; pieces with no blank
// between them form one argument, and a quote left open runs to the end.
// A backslash right before a double quote gives a literal double quote,
// inside quotes too; any other backslash stays.  "" alone is an empty
// argument.  Nothing else is special: no wildcard is expanded.
std::vector<std::string> split_command_line(const std::string &line);

#endif
