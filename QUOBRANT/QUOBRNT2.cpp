// quobrnt2: puts a randomly chosen tagline under a signature.
//
// usage: quobrnt2 tagfile sigfile outfile [delimiter]
//
// The tag file holds taglines, each ended by the delimiter (a line feed
// unless a fourth argument gives another).  The out file becomes the
// signature file followed by one tagline drawn at random and a line feed.
#include "QUOBRNT2.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::uint32_t seed = 1;

namespace {

[[noreturn]] void fail(const char *message) {
    text_printf("%s", message);
    std::exit(1);
}

// One step of the delimiter matcher: matches c against the delimiter at
// position delimeter_count and returns true when c completes an occurrence.
// A character that breaks a partial match is not tried again as the start
// of a new one, so "aab" holds no "ab".
bool match_delimeter(int c, const std::string &delimeter,
                     std::size_t &delimeter_count) {
    if (delimeter.empty())
        return false;
    if (c != static_cast<unsigned char>(delimeter[delimeter_count])) {
        delimeter_count = 0;
        return false;
    }
    if (++delimeter_count < delimeter.size())
        return false;
    delimeter_count = 0;
    return true;
}

void write_out(int c, text_file *o_file) {
    if (text_putc(c, o_file) == text_eof)
        fail("Unable to Write Out file!\n\n");
}

// Writes the first n characters of text to the out file and the console.
void copy_out(const char *text, std::size_t n, text_file *o_file) {
    for (std::size_t i = 0; i < n; ++i) {
        write_out(static_cast<unsigned char>(text[i]), o_file);
        text_putchar(static_cast<unsigned char>(text[i]));
    }
}

bool names_an_input(const char *o_fname, const char *tag_fname,
                    const char *sig_fname) {
    std::error_code ec;
    return std::filesystem::equivalent(o_fname, tag_fname, ec) ||
           std::filesystem::equivalent(o_fname, sig_fname, ec);
}

// Reads past the first n taglines and returns the character after them.
// Stops at the end of the file should the file hold fewer than n by now.
int skip_taglines(text_file *tag_file, long long n,
                  const std::string &delimeter) {
    long long count = 0;
    std::size_t delimeter_count = 0;
    int c = text_getc(tag_file);
    while (count < n && c != text_eof) {
        if (match_delimeter(c, delimeter, delimeter_count))
            ++count;
        c = text_getc(tag_file);
    }
    return c;
}

// Copies the tagline that starts with c up to its delimiter.  Characters
// held back by a partial match are copied once the match breaks or the file
// ends, so no text of the tagline is lost.
void copy_tagline(text_file *tag_file, int c, const std::string &delimeter,
                  text_file *o_file) {
    std::size_t delimeter_count = 0;
    for (;; c = text_getc(tag_file)) {
        std::size_t held = delimeter_count;
        if (c == text_eof) {
            copy_out(delimeter.data(), held, o_file);
            return;
        }
        if (match_delimeter(c, delimeter, delimeter_count))
            return;
        if (delimeter_count == 0) {
            char byte = static_cast<char>(c);
            copy_out(delimeter.data(), held, o_file);
            copy_out(&byte, 1, o_file);
        }
    }
}

} // namespace

void randomize() { seed = clock_seconds(); }

long long random(long long num) {
    if (num == 0)
        return 0;
    seed = seed * 22695477u + 1u;
    return (seed & 0x7FFFFFFFu) % num;
}

long long count_taglines(text_file *temp_tag_file, const char *temp_tag_fname,
                         const std::string &temp_delimeter) {
    temp_tag_file = text_open(temp_tag_fname, "r");
    if (!temp_tag_file)
        fail("Taglines file does not exist!\n\n");
    long long temp_tag_count = 0;
    std::size_t delimeter_count = 0;
    for (int c = text_getc(temp_tag_file); c != text_eof;
         c = text_getc(temp_tag_file))
        if (match_delimeter(c, temp_delimeter, delimeter_count))
            ++temp_tag_count;
    text_close(temp_tag_file);
    return temp_tag_count;
}

void write_tagline(text_file *temp_tag_file, const char *temp_tag_fname,
                   text_file *temp_sig_file, const char *temp_sig_fname,
                   text_file *temp_o_file, const char *temp_o_fname,
                   long long temp_taglineno,
                   const std::string &temp_delimeter) {
    temp_sig_file = text_open(temp_sig_fname, "r");
    if (!temp_sig_file)
        fail("Signature file does not exist!\n\n");
    if (names_an_input(temp_o_fname, temp_tag_fname, temp_sig_fname))
        fail("Out file must not be the taglines or signature file!\n\n");

    // The handle only proves the file could be made with these permissions;
    // it stays open until the process ends.
    int handle = create_file(temp_o_fname, 0600);
    if (handle < 0 || !(temp_o_file = text_open(temp_o_fname, "w")))
        fail("Unable to Create Out file!\n\n");

    for (int c = text_getc(temp_sig_file); c != text_eof;
         c = text_getc(temp_sig_file))
        write_out(c, temp_o_file);
    text_close(temp_sig_file);

    temp_tag_file = text_open(temp_tag_fname, "r");
    if (!temp_tag_file)
        fail("Taglines file does not exist!\n\n");
    int c = skip_taglines(temp_tag_file, temp_taglineno - 1, temp_delimeter);

    text_printf("Using Tagline:\n");
    // A tagline that begins with the delimiter's first character loses it,
    // so an empty line brings out the line after it.
    if (!temp_delimeter.empty() &&
        c == static_cast<unsigned char>(temp_delimeter[0]))
        c = text_getc(temp_tag_file);
    copy_tagline(temp_tag_file, c, temp_delimeter, temp_o_file);

    write_out('\n', temp_o_file);
    text_printf("\n");
    if (text_close(temp_o_file) != 0)
        fail("Unable to Write Out file!\n\n");
    text_close(temp_tag_file);
}

int main(int argc, char *argv[]) {
    // Each operation opens its own streams into these; main opens none.
    text_file *tag_file = nullptr, *sig_file = nullptr, *o_file = nullptr;

    randomize();
    text_printf("\nQuobrant/2 Random Tagline Generator Ver 1.1\n\n");
    if (argc != 4 && argc != 5) {
        text_printf("\nUsage: quobrnt2 <tagfile> <sigfile> <outfile> "
                    "<optional: delimter>");
        std::exit(1);
    }
    const std::string delimeter = argc == 5 ? argv[4] : "\n";
    const char *tag_fname = argv[1];
    const char *sig_fname = argv[2];
    const char *o_fname = argv[3];

    long long tag_count = count_taglines(tag_file, tag_fname, delimeter);
    long long taglineno = random(tag_count) + 1;
    text_printf("Number of Taglines: %lld Tagline Picked: %lld\n\n", tag_count,
                taglineno);
    write_tagline(tag_file, tag_fname, sig_file, sig_fname, o_file, o_fname,
                  taglineno, delimeter);
    return 0;
}
