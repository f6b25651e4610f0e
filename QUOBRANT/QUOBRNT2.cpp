// quobrnt2: puts a randomly chosen tagline under a signature.
//
// usage: quobrnt2 tagfile sigfile outfile [delimiter]
//
// The tag file holds taglines, each ended by the delimiter (a line feed
// unless a fourth argument gives another).  The out file becomes the
// signature file followed by one tagline drawn at random and a line feed.
#include "QUOBRNT2.h"

#include <cstdlib>
#include <string_view>

#include "os.h"
#include "scan.h"

std::uint32_t seed = 1;

namespace {

// What the count leaves for the second reading (QUOBRNT2.h).
struct {
    tag_count found;
    text_copy *copy = nullptr;
    file_stamp tag_file; // what the tag file was when counted
} counted;

[[noreturn]] void fail(const char *message) {
    text_printf("%s", message);
    std::exit(1);
}

void write_out(std::string_view text, text_file *o_file) {
    if (text_write(text.data(), text.size(), o_file) == text_eof)
        fail("Unable to Write Out file!\n\n");
}

// The steps of write_tagline.

text_file *open_signature(const char *sig_fname) {
    text_file *sig_file = text_open(sig_fname, "r");
    if (!sig_file)
        fail("Signature file does not exist!\n\n");
    return sig_file;
}

// Opens the out file, unless its name leads to the tag file counted or the
// open signature file, by what they are, however they were named.  Its new
// text is written whole before it takes the out file's place, once closed:
// a run that fails leaves it as it was.
text_file *open_out_file(const char *o_fname, text_file *sig_file) {
    if (same_file(o_fname, counted.tag_file) ||
        same_file(o_fname, text_stamp(sig_file)))
        fail("Out file must not be the taglines or signature file!\n\n");
    text_file *o_file = nullptr;
    if (create_file(o_fname, 0600) < 0 || !(o_file = text_open(o_fname, "w")))
        fail("Unable to Create Out file!\n\n");
    return o_file;
}

// Writes the signature, its mark where the platform wants one first.
void write_signature(text_file *sig_file, text_file *o_file) {
    if (text_write_mark_of(sig_file, o_file) == text_eof)
        fail("Unable to Write Out file!\n\n");
    const char *text;
    while (std::size_t n = text_fill(sig_file, &text)) {
        write_out({text, n}, o_file);
        text_consume(sig_file, n);
    }
    if (text_error(sig_file))
        fail("Unable to Read Signature file!\n\n");
    text_close(sig_file);
}

// Opens the tag file for its second reading: the copy the count kept, or
// the file again.
text_file *reopen_tag_file(const char *tag_fname) {
    text_file *tag_file =
        counted.copy ? text_open_copy(counted.copy) : text_open(tag_fname, "r");
    if (!tag_file)
        fail("Taglines file does not exist!\n\n");
    return tag_file;
}

// Ends the run unless a pass of the second reading went as asked.
void check(pass_end end) {
    if (end == pass_end::unreadable)
        fail("Unable to Read Taglines file!\n\n");
    if (end == pass_end::changed)
        fail("Taglines file changed while reading!\n\n");
}

// Writes tagline number no to the out file and the console.  Fewer
// taglines than counted, or a tagline cut short where the text did not end
// when counted: the file changed since, and no tagline is written as if it
// were whole; nor where a read of it failed.
void write_drawn_tagline(text_file *tag_file, const delimiter &d, long long no,
                         text_file *o_file) {
    check(skip_taglines(tag_file, d, no, counted.found));
    text_printf("Using Tagline:\n");
    check(
        copy_tagline(tag_file, d, counted.found, [&](std::string_view tagline) {
            write_out(tagline, o_file);
            text_write(tagline.data(), tagline.size(), text_stdout());
        }));
    write_out("\n", o_file);
    text_printf("\n");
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
    if (!text_rereadable(temp_tag_file) &&
        !(counted.copy = text_keep_copy(temp_tag_file)))
        fail("Unable to Copy Taglines file!\n\n");
    counted.tag_file = text_stamp(temp_tag_file);
    counted.found = count_occurrences(temp_tag_file, delimiter{temp_delimeter});
    long long temp_tag_count = counted.found.occurrences;
    const bool unreadable = text_error(temp_tag_file);
    text_close(temp_tag_file);
    if (unreadable)
        fail("Unable to Read Taglines file!\n\n");
    if (counted.copy && !text_copy_whole(counted.copy))
        fail("Unable to Copy Taglines file!\n\n");
    return temp_tag_count;
}

void write_tagline(text_file *temp_tag_file, const char *temp_tag_fname,
                   text_file *temp_sig_file, const char *temp_sig_fname,
                   text_file *temp_o_file, const char *temp_o_fname,
                   long long temp_taglineno,
                   const std::string &temp_delimeter) {
    temp_sig_file = open_signature(temp_sig_fname);
    temp_o_file = open_out_file(temp_o_fname, temp_sig_file);
    write_signature(temp_sig_file, temp_o_file);
    temp_tag_file = reopen_tag_file(temp_tag_fname);
    write_drawn_tagline(temp_tag_file, delimiter{temp_delimeter},
                        temp_taglineno, temp_o_file);
    if (text_close(temp_o_file) != 0)
        fail("Unable to Write Out file!\n\n");
    text_close(temp_tag_file);
}

int main(int argc, char *argv[]) {
    // The streams the operations take; each opens its own, and these stay
    // null.
    text_file *tag_file = nullptr, *sig_file = nullptr, *o_file = nullptr;

    randomize();
    text_printf("\nQuobrant/2 Random Tagline Generator Ver 1.1\n\n");
    if (argc != 4 && argc != 5) {
        text_printf("\nUsage: quobrnt2 <tagfile> <sigfile> <outfile> "
                    "<optional: delimter>");
        std::exit(1);
    }
    // A delimiter is text too: a CR in it is dropped, as it is from the text
    // it is matched in.
    const std::string delimeter = argc == 5 ? text_as_read(argv[4]) : "\n";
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
