/*
 * Runs split_command_line over a table of command lines and compares each result with the whole
 * list of arguments expected, so a missing or extra empty argument fails too.
 */
#include "args.h"

#include <gtest/gtest.h>

namespace {

using args = std::vector<std::string>;

// Only spaces and tabs outside quotes separate; LF and CR stay in an argument. A backslash escapes
// a quote even after another backslash: a\\"b c" gives a\"b, then c, whose last quote opens an
// empty quoted part.
TEST(ArgsTest, SplitsAsTheProgramExpects) {
    struct {
        const char *line;
        args split;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"quobrnt2 tag sig out", {"quobrnt2", "tag", "sig", "out"}},
        {" a\t\tb  ", {"a", "b"}},
        {"a\nb\rc", {"a\nb\rc"}},
        {"\"my tags\" sig", {"my tags", "sig"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"tab\there\"", {"tab\there"}},
        {"\"open to the end", {"open to the end"}},
        {"a \"open  ", {"a", "open  "}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"\"\"\"", {""}},
        {"\"a\"\"b\"", {"ab"}},
        {"\"a\"\" b\"", {"a b"}},
        {"\\\"", {"\""}},
        {"a\\\"b", {"a\"b"}},
        {"\"a \\\" b\"", {"a \" b"}},
        {"a\\\\\"b c\"", {"a\\\"b", "c"}},
        {"\\\\\\", {"\\\\\\"}},
        {"C:\\tags\\ \"C:\\my sig\\\\\"", {"C:\\tags\\", "C:\\my sig\\\""}},
        {"*.txt ?.sig", {"*.txt", "?.sig"}},
        {"%% '%' $'\\n'", {"%%", "'%'", "$'\\n'"}},
        {"\xc2\xa7 Zitate f\xc3\xbcr K\xc3\xb6ln.txt",
         {"\xc2\xa7", "Zitate", "f\xc3\xbcr", "K\xc3\xb6ln.txt"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split_command_line(c.line), c.split) << "line: " << c.line;
}

} // namespace
