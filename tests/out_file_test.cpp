// Runs the built quobrnt2 as run_test.cpp does, for what becomes of the
// out file: replaced whole or written in place, whose it is and what it
// carries, the turns runs take on it, what a signal or a killed run leaves,
// and what another local user can make of it.
#include "run_harness.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

using OutFileTest = TempFolderTest;

// An out file name that leads to an input, by any link or spelling, is
// refused: even one longer than a path may be, which the kernel cannot
// look up whole.
TEST_F(OutFileTest, OutFileLinkedToAnInputIsRefused) {
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    fs::create_hard_link(dir / "tag", dir / "hard");
    fs::create_symlink("sig", dir / "soft");
    std::string longest = "tag";
    for (int k = 0; k < 2100 && !windows; ++k)
        longest = "./" + longest;
    for (const std::string &out : {"hard"s, "soft"s, longest}) {
        result r = run(dir, {"tag", "sig", out}, 0);
        EXPECT_EQ(r.out, as_written(banner + count_line(1, 1) + same_file))
            << out.substr(0, 20);
        EXPECT_EQ(r.status, 1) << out.substr(0, 20);
    }
    EXPECT_EQ(file_bytes(dir / "tag"), "one\n");
    EXPECT_EQ(file_bytes(dir / "sig"), "Sig\n");
}

TEST_F(OutFileTest, NewOutFileIsOwnerOnly) {
    if (windows)
        GTEST_SKIP() << "Windows has no owner permission bits";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    mode_t mask = umask(0);
    result r = run(dir, files, 0);
    umask(mask);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(fs::status(dir / "out").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// Runs that start together on one out file take turns: each waits for the
// one before to end, so the out file is always one run's whole work, never
// the start of a short tagline over the rest of a long one.
TEST_F(OutFileTest, ConcurrentRunsTakeTurnsOnTheOutFile) {
    // Taglines of lengths from 1 to about 3,000, a few MiB in all, so that
    // the skip pass takes a while after the out file is emptied.
    std::vector<std::string> taglines;
    std::string tag;
    for (std::size_t i = 0; tag.size() < (4 << 20); ++i) {
        taglines.push_back(std::string(1 + i * 7919 % 3000,
                                       "abcdefghijklmnopqrstuvwxyz"[i % 26]));
        tag += taglines.back() + "\n";
    }
    put_file(dir / "tag", tag);
    put_file(dir / "sig", "Sig\n");
    const std::uint32_t runs = 8;
    for (std::uint32_t round = 0; round < 20; ++round) {
        std::set<std::string> whole_outs;
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (std::uint32_t k = 0; k < runs; ++k) {
            std::uint32_t clock = round * runs + k;
            std::size_t no =
                ((clock * 22695477u + 1u) & 0x7FFFFFFFu) % taglines.size();
            whole_outs.insert(as_written("Sig\n" + taglines[no] + "\n"));
            const fs::path console = dir / ("console " + std::to_string(k));
            pid_t pid = fork();
            if (pid == 0) {
                int shown =
                    open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(shown, 1);
                close(gate[1]);
                char byte;
                (void)!read(gate[0], &byte, 1); // all start at once
                exec_quobrnt2(dir, files, clock);
            }
            pids.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (std::uint32_t k = 0; k < runs; ++k) {
            const int status = status_of(pids[k]);
            const std::string shown =
                file_bytes(dir / ("console " + std::to_string(k)));
            // A run that an emulator's loader never started, as run() says.
            if (status > 0 && shown.empty() &&
                (windows || !under_test.emulator.empty())) {
                std::cerr << "round " << round << ": a run never started\n";
                continue;
            }
            EXPECT_EQ(status, 0)
                << "round " << round << ", its console: " << shown;
        }
        std::string out = file_bytes(dir / "out");
        ASSERT_TRUE(whole_outs.count(out))
            << "round " << round << ": an out file of " << out.size()
            << " bytes that no run wrote";
    }
}

// Starts a run of quobrnt2 with args in dir, its clock reading `clock`,
// that writes to a console that is not read, a pipe whose reading end goes
// to *console: with a long tagline it stays stuck writing, its new text
// part written, until the console is drained.  set_up runs first in the
// child.
pid_t start_stuck_run(const fs::path &dir, const std::vector<std::string> &args,
                      std::uint32_t clock, int *console,
                      length allowed = length::usual,
                      const std::function<void()> &set_up = nullptr) {
    int ends[2];
    if (pipe(ends) != 0)
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        dup2(ends[1], 1);
        if (set_up)
            set_up();
        exec_quobrnt2(dir, args, clock, user::self, allowed);
    }
    close(ends[1]);
    *console = ends[0];
    return pid;
}

// Runs on one out file that is replaced need no turns: each puts its own
// whole file in place, and the one that ends last stays.  Where the out
// file is written in place (it has a second name), and on Windows always,
// a run waits for the one before it to end, and leaves it alone meanwhile.  Run
// A is stuck writing a long tagline to a console that is not read, its new text
// part written, the old out file still in place; run B, started then, must end
// first where the file is replaced, and still be waiting a second later
// where it is written in place.
TEST_F(OutFileTest, RunsTakeTurnsOnlyWhereTheOutFileIsWrittenInPlace) {
    const std::string long_tagline(1 << 20, 'a');
    put_file(dir / "tag", long_tagline + "\nshort\n");
    put_file(dir / "sig", "Sig\n");
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written in place" : "replaced");
        fs::remove(dir / "second name");
        put_file(dir / "out", "old");
        if (in_place && !windows)
            fs::create_hard_link(dir / "out", dir / "second name");
        else if (in_place)
            continue; // Windows writes such a file in place unwaited
        int console;
        pid_t a = start_stuck_run(dir, files, clock_for(2, 1), &console);
        ASSERT_TRUE(stuck_writing(a, dir)) << "run A wrote nothing";
        EXPECT_EQ(file_bytes(dir / "out"), "old") << "replaced before A ended";

        pid_t b = fork();
        if (b == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            exec_quobrnt2(dir, files, clock_for(2, 2));
        }
        const std::string b_out = as_written("Sig\nshort\n");
        // On Windows every run takes its turn.
        const bool waits = in_place || windows;
        if (waits) {
            sleep(1);
            int status;
            EXPECT_EQ(waitpid(b, &status, WNOHANG), 0) << "run B did not wait";
            EXPECT_EQ(file_bytes(dir / "out"), "old")
                << "run B changed the out file before its turn";
        } else {
            EXPECT_EQ(status_of(b), 0);
            EXPECT_EQ(file_bytes(dir / "out"), b_out);
        }
        std::string shown = drain(console);
        EXPECT_EQ(status_of(a), 0);
        EXPECT_EQ(shown.size(),
                  as_written(banner + picked(2, 1, long_tagline)).size());
        if (waits) {
            EXPECT_EQ(status_of(b), 0);
            EXPECT_EQ(file_bytes(dir / "out"), b_out);
        }
        if (in_place) {
            EXPECT_EQ(file_bytes(dir / "second name"), b_out);
        } else if (!windows) {
            EXPECT_EQ(file_bytes(dir / "out"),
                      as_written("Sig\n" + long_tagline + "\n"));
        }
    }
}

// A run waits for its turn for 30 seconds at most, as the README and the
// manual page say, and then fails with the out file as it was, rather
// than wait on a run that is stuck, as one writing to a console nobody
// reads is.
TEST_F(OutFileTest, RunGivesUpWaitingForItsTurnAfterThirtySeconds) {
    if (!under_test.emulator.empty() && !windows)
        GTEST_SKIP() << "the wait is the same code on every CPU; once on "
                        "this machine is enough";
    put_file(dir / "tag", std::string(1 << 20, 'a') + "\nshort\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    if (!windows) // where an out file takes a turn only when in place
        fs::create_hard_link(dir / "out", dir / "second name");
    int console;
    pid_t a = start_stuck_run(dir, files, clock_for(2, 1), &console,
                              length::long_run);
    ASSERT_TRUE(stuck_writing(a, dir)) << "run A wrote nothing";
    const auto start = std::chrono::steady_clock::now();
    result b =
        run(dir, files, clock_for(2, 2), "", user::self, length::long_run);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(b.out, as_written(banner + count_line(2, 2) + no_create));
    EXPECT_EQ(b.status, 1);
    EXPECT_GE(waited.count(), 29);
    EXPECT_LT(waited.count(), 50);
    EXPECT_EQ(file_bytes(dir / "out"), "old");
    drain(console);
    EXPECT_EQ(status_of(a), 0);
}

// A write to an out file that is a FIFO, stopped and continued while it
// waits for the reader to make room, returns part of its count: the rest
// follows, and the reader gets every byte once, in order.
TEST_F(OutFileTest, StoppedWriteToAFifoLosesNothing) {
    if (windows)
        GTEST_SKIP() << "Windows has no FIFO that a file name opens";
    std::string sig;
    for (int no = 0; sig.size() < 220000; ++no)
        sig += std::to_string(no) + " ";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", sig);
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        exec_quobrnt2(dir, files, 0);
    }
    int out = open((dir / "out").c_str(), O_RDONLY);
    ASSERT_GE(out, 0);
    // The run fills the FIFO and waits in its write; then it is stopped and
    // goes on, as after Ctrl-Z and fg.
    usleep(500000);
    kill(pid, SIGSTOP);
    usleep(200000);
    kill(pid, SIGCONT);
    const std::string got = drain(out);
    EXPECT_EQ(status_of(pid), 0);
    ASSERT_EQ(got.size(), sig.size() + 4);
    EXPECT_TRUE(got == sig + "one\n") << "bytes lost, repeated or out of order";
}

// A run ended by a signal while it writes, as by Ctrl-C, a logout or a
// timer's timeout, leaves the out file as it was and nothing beside it.
// The run is stuck writing a long tagline to a console that is not read,
// its new out file part written, when the signal comes.
TEST_F(OutFileTest, SignalWhileWritingLeavesTheOutFile) {
    if (windows)
        GTEST_SKIP() << "Windows has no such signals";
    put_file(dir / "tag", std::string(1 << 20, 'a') + "\n");
    put_file(dir / "sig", "Sig\n");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        put_file(dir / "out", "OLD GOOD SIGNATURE\n");
        int console;
        pid_t pid = start_stuck_run(dir, files, 0, &console);
        EXPECT_TRUE(stuck_writing(pid, dir)) << "no new out file was begun";
        kill(pid, signal);
        int status;
        waitpid(pid, &status, 0);
        close(console);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(file_bytes(dir / "out"), "OLD GOOD SIGNATURE\n");
        EXPECT_EQ(new_files_left(dir), "");
    }
}

// A reader that reads the out file while runs replace it, as a mail client
// reads the signature whenever a timer fires, finds it whole each time:
// the old one or a new one, never one cut short, and never none.
TEST_F(OutFileTest, ReaderFindsTheOutFileWholeWhileRunsReplaceIt) {
    std::string sig;
    for (int no = 0; sig.size() < 200000; ++no)
        sig += std::to_string(no) + "\n";
    put_file(dir / "tag", "a\nbb\nccc\n");
    put_file(dir / "sig", sig);
    std::set<std::string> whole;
    for (const char *tagline : {"a", "bb", "ccc"})
        whole.insert(as_written(sig + tagline + "\n"));
    put_file(dir / "out", *whole.begin());
    // The reader reads until the end of `stop` is closed, then reports how
    // often it read and how often it found no whole out file.
    int stop[2], report[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t reader = fork();
    if (reader == 0) {
        close(stop[1]);
        close(report[0]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        std::uint32_t counts[2] = {0, 0};
        char byte;
        while (read(stop[0], &byte, 1) < 0) {
            int fd = open((dir / "out").c_str(), O_RDONLY);
            ++counts[0];
            counts[1] += whole.count(fd >= 0 ? drain(fd) : "") == 0;
        }
        _exit(write(report[1], counts, sizeof counts) == sizeof counts ? 0 : 1);
    }
    close(stop[0]);
    close(report[1]);
    for (std::uint32_t clock = 0; clock < 30; ++clock) {
        result r = run(dir, files, clock);
        EXPECT_EQ(r.status, 0);
    }
    close(stop[1]);
    std::uint32_t counts[2] = {0, 0};
    EXPECT_EQ(read(report[0], counts, sizeof counts), sizeof counts);
    close(report[0]);
    EXPECT_EQ(status_of(reader), 0);
    EXPECT_GT(counts[0], 30u) << "the reader hardly read";
    EXPECT_EQ(counts[1], 0u) << "of " << counts[0] << " reads";
}

// An out file behind a symbolic link keeps the link, and the file at the
// end of it gets the new text: a relative link is read from its own
// folder, and a chain of links followed to its end.  One with a second
// name is written in place, emptied first, so that both names keep naming
// it.
TEST_F(OutFileTest, LinksAreFollowedToTheEnd) {
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    fs::create_directory(dir / "sub");
    put_file(dir / "linked", std::string(1000, 'x'));
    fs::create_hard_link(dir / "linked", dir / "second");
    std::vector<const char *> outs = {"linked"};
    if (!windows) {
        put_file(dir / "real", "old");
        fs::create_symlink("real", dir / "soft");
        fs::create_symlink("missing", dir / "dangling");
        put_file(dir / "target", "decoy");
        put_file(dir / "sub/target", "old");
        fs::create_symlink("target", dir / "sub/rel");
        fs::create_symlink("b", dir / "a");
        fs::create_symlink("sub/../c", dir / "b");
        put_file(dir / "c", "old");
        outs.insert(outs.end(), {"soft", "dangling", "sub/rel", "a"});
    }
    for (const char *out : outs) {
        result r = run(dir, {"tag", "sig", out}, 0);
        EXPECT_EQ(r.status, 0) << out;
    }
    const std::string written = as_written("Sig\none\n");
    EXPECT_EQ(file_bytes(dir / "linked"), written);
    EXPECT_EQ(file_bytes(dir / "second"), written);
    if (!windows) {
        for (const char *file : {"real", "missing", "sub/target", "c"})
            EXPECT_EQ(file_bytes(dir / file), written) << file;
        for (const char *link : {"soft", "dangling", "sub/rel", "a", "b"})
            EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        EXPECT_EQ(file_bytes(dir / "target"), "decoy");
    }
    EXPECT_EQ(new_files_left(dir), "");
    EXPECT_EQ(new_files_left(dir / "sub"), "");
}

// The bytes of a POSIX ACL as the kernel keeps it in the extended
// attribute system.posix_acl_access: the owner rw-, the user `reader` r--,
// the group r--, the mask r-- and others nothing, which is mode 0640.
std::string acl_with_reader(uid_t reader) {
    std::string bytes = {2, 0, 0, 0}; // the version, little-endian
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        for (int k = 0; k < 2; ++k)
            bytes += static_cast<char>(tag >> 8 * k & 0xFF);
        for (int k = 0; k < 2; ++k)
            bytes += static_cast<char>(perm >> 8 * k & 0xFF);
        for (int k = 0; k < 4; ++k)
            bytes += static_cast<char>(id >> 8 * k & 0xFF);
    };
    const std::uint32_t none = 0xFFFFFFFF;
    entry(0x01, 6, none);   // the owner
    entry(0x02, 4, reader); // a named user
    entry(0x04, 4, none);   // the group
    entry(0x10, 4, none);   // the mask
    entry(0x20, 0, none);   // others
    return bytes;
}

std::string attribute(const fs::path &file, const char *name) {
    std::string value(4096, '\0');
    const ssize_t n = getxattr(file.c_str(), name, value.data(), value.size());
    return n < 0 ? "none" : value.substr(0, static_cast<std::size_t>(n));
}

// The new file carries what the old one carried, and nothing else: its
// permission bits, its owner and group where the run may give them, its
// ACL and its other extended attributes.  No one can read it who could not
// read the old one.
TEST_F(OutFileTest, OutFileKeepsItsBitsOwnerAclAndAttributes) {
    if (windows)
        GTEST_SKIP() << "permission bits, owners and ACLs are the POSIX kind";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "kept", "old");
    fs::permissions(dir / "kept", fs::perms::owner_read |
                                      fs::perms::owner_write |
                                      fs::perms::group_read);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((dir / "kept").c_str(), nobody, nobody), 0);
    }
    const std::string acl = acl_with_reader(nobody);
    const bool attributes =
        setxattr((dir / "kept").c_str(), "system.posix_acl_access", acl.data(),
                 acl.size(), 0) == 0 &&
        setxattr((dir / "kept").c_str(), "user.note", "kept", 4, 0) == 0;
    result r = run(dir, {"tag", "sig", "kept"}, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "kept"), "Sig\none\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, nobody);
    }
    if (attributes) {
        EXPECT_EQ(attribute(dir / "kept", "system.posix_acl_access"), acl);
        EXPECT_EQ(attribute(dir / "kept", "user.note"), "kept");
    } else {
        std::cout << "skipped the ACL: the file system takes none here\n";
    }
    EXPECT_EQ(new_files_left(dir), "");

    // Nor does it carry what its folder gives new files: a default ACL that
    // lets `reader` read them.
    fs::create_directory(dir / "shared with reader");
    const fs::path out = dir / "shared with reader/out";
    put_file(out, "old");
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read);
    if (setxattr(out.parent_path().c_str(), "system.posix_acl_default",
                 acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the file system takes no default ACL here";
    r = run(dir, {"tag", "sig", out.string()}, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(out), "Sig\none\n");
    EXPECT_EQ(attribute(out, "system.posix_acl_access"), "none");
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An out file whose owner a run may not give a new file, as one of root's
// that the user may write, is written in place: it stays root's, with its
// bits.
TEST_F(OutFileTest, OwnerTheRunCannotGiveIsKeptInPlace) {
    if (windows)
        GTEST_SKIP() << "owners are the POSIX kind";
    if (geteuid() != 0 || !can_become_unprivileged())
        GTEST_SKIP() << "needs root, and the user nobody to run as";
    fs::copy_file(under_test.program, dir / "quobrnt2");
    fs::permissions(dir, fs::perms::all);
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    fs::permissions(dir / "out",
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::others_read | fs::perms::others_write);
    result r = run(dir, files, 0, "", user::unprivileged);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "out"), "Sig\none\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0606u);
    EXPECT_EQ(new_files_left(dir), "");
}

// An out file that the run may write, in a folder it may not, is written
// in place: no new file can be made beside it.
TEST_F(OutFileTest, OutFileInAFolderThatCannotBeWritten) {
    if (windows)
        GTEST_SKIP() << "permission bits are the POSIX kind";
    if (!can_become_unprivileged())
        GTEST_SKIP() << "running as root, and cannot become the user nobody, "
                        "for whom permission bits would bind";
    fs::copy_file(under_test.program, dir / "quobrnt2");
    fs::permissions(dir, fs::perms::all);
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    fs::create_directory(dir / "locked");
    put_file(dir / "locked/out", "old");
    fs::permissions(dir / "locked/out", fs::perms::all);
    fs::permissions(dir / "locked", fs::perms::owner_all |
                                        fs::perms::others_read |
                                        fs::perms::others_exec);
    result r =
        run(dir, {"tag", "sig", "locked/out"}, 0, "", user::unprivileged);
    EXPECT_EQ(r.out, as_written(banner + picked(1, 1, "one")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "locked/out"), "Sig\none\n");
}

} // namespace

namespace {

// The kernel's protections in sticky folders that others may write, set as
// a test asks while this lives, and put back after; none where the kernel
// cannot be told, and then the test sees them as they are.
class kernel_protections {
  public:
    static constexpr const char *switches[] = {
        "/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular",
        "/proc/sys/fs/protected_fifos"};

    kernel_protections() {
        for (const char *name : switches)
            was_.push_back(file_bytes(name));
    }
    ~kernel_protections() {
        for (std::size_t k = 0; k < was_.size(); ++k)
            if (!was_[k].empty())
                std::ofstream(switches[k]) << was_[k];
    }
    // Turns them all on or off; false if the kernel cannot be told.
    bool set(bool on) {
        bool done = true;
        for (const char *name : switches) {
            std::ofstream(name) << (on ? "1\n" : "0\n");
            done = done && file_bytes(name) == (on ? "1\n" : "0\n");
        }
        return done;
    }

  private:
    std::vector<std::string> was_;
};

// The settings of the kernel's protections a test runs under: off and on,
// or as they are where they cannot be set.
std::vector<std::string> protection_settings(kernel_protections &kernel) {
    if (!kernel.set(false))
        return {"as the kernel has them"};
    return {"off", "on"};
}

void set_protections(kernel_protections &kernel, const std::string &setting) {
    if (setting != "as the kernel has them")
        kernel.set(setting == "on");
}

// Makes the entry `name` another user's: nobody's.
void give_to_nobody(const fs::path &name) {
    ASSERT_EQ(lchown(name.c_str(), nobody, nobody), 0) << name;
}

// A sticky folder that anyone may write, as /tmp is, in dir.
fs::path shared_folder(const fs::path &dir) {
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    return shared;
}

bool other_users_here() {
    return !windows && geteuid() == 0 && can_become_unprivileged();
}

} // namespace

// In a sticky folder that anyone may write, another user's link, file or
// FIFO, or a second name of a file, where the out file is named cannot
// make a run write anything: not the root-only file the link leads to, not
// a file they would then read.  Nor can such a link or second name, given
// as the tag or signature file, make a run copy what its user alone may
// read.  The kernel's protections, off or on, change nothing.  The run's
// own link there is followed.
TEST_F(OutFileTest, OtherUsersEntriesInASharedFolderAreRefused) {
    if (!other_users_here())
        GTEST_SKIP() << "needs POSIX, root and the user nobody";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "SECRET SIG\n");
    fs::permissions(dir / "sig", fs::perms::owner_read);
    put_file(dir / "secret", "root only\n");
    fs::permissions(dir / "secret",
                    fs::perms::owner_read | fs::perms::owner_write);
    const fs::path shared = shared_folder(dir);
    fs::create_symlink(dir / "secret", shared / "link");
    give_to_nobody(shared / "link");
    put_file(shared / "theirs", "theirs\n");
    fs::permissions(shared / "theirs", fs::perms::all & ~fs::perms::owner_exec &
                                           ~fs::perms::group_exec &
                                           ~fs::perms::others_exec);
    give_to_nobody(shared / "theirs");
    ASSERT_EQ(mkfifo((shared / "fifo").c_str(), 0666), 0);
    give_to_nobody(shared / "fifo");
    put_file(dir / "mine", "old");
    fs::create_symlink(dir / "mine", shared / "own link");
    // A second name for the root-only file, as another user may make one
    // where the kernel's protected_hardlinks is off.
    fs::create_hard_link(dir / "secret", shared / "hard link");

    kernel_protections kernel;
    for (const std::string &setting : protection_settings(kernel)) {
        set_protections(kernel, setting);
        for (const char *out : {"link", "theirs", "fifo", "hard link"}) {
            SCOPED_TRACE("protections " + setting + ", " + out);
            result r = run(dir, {"tag", "sig", "shared/"s + out}, 0);
            EXPECT_EQ(r.out, banner + count_line(1, 1) + no_create);
            EXPECT_EQ(r.status, 1);
        }
        // Nor can they make a run read what the run's user alone may.
        for (const char *in : {"link", "hard link"}) {
            SCOPED_TRACE("protections " + setting + ", reading " + in);
            result r = run(dir, {"shared/"s + in, "sig", "out"}, 0);
            EXPECT_EQ(r.out, banner + no_tags);
            EXPECT_EQ(r.status, 1);
            r = run(dir, {"tag", "shared/"s + in, "out"}, 0);
            EXPECT_EQ(r.out, banner + count_line(1, 1) + no_sig);
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
        result r = run(dir, {"tag", "sig", "shared/own link"}, 0);
        EXPECT_EQ(r.status, 0) << "protections " << setting;
        EXPECT_EQ(file_bytes(dir / "mine"), "SECRET SIG\none\n");
        put_file(dir / "mine", "old");
        r = run(dir, {"shared/own link", "sig", "out"}, 0);
        EXPECT_EQ(r.status, 0) << "protections " << setting;
        fs::remove(dir / "out");
    }
    EXPECT_EQ(file_bytes(dir / "secret"), "root only\n");
    EXPECT_EQ(file_bytes(shared / "theirs"), "theirs\n");
    EXPECT_TRUE(fs::is_symlink(shared / "link"));
    EXPECT_TRUE(fs::is_fifo(shared / "fifo"));
    EXPECT_EQ(new_files_left(shared), "");
}

// A link that another user puts where the out file is named, in a shared
// folder, while a run writes its new text, is replaced by the new out
// file, not followed: the name is never trusted between the run's look at
// it and its rename.  Run A is stuck writing to a console that is not read
// while the link is made.
TEST_F(OutFileTest, LinkSwappedInWhileARunWritesIsNotFollowed) {
    if (!other_users_here())
        GTEST_SKIP() << "needs POSIX, root and the user nobody";
    const std::string long_tagline(1 << 20, 'a');
    put_file(dir / "tag", long_tagline + "\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "secret", "root only\n");
    const fs::path shared = shared_folder(dir);
    kernel_protections kernel;
    for (const std::string &setting : protection_settings(kernel)) {
        SCOPED_TRACE("protections " + setting);
        set_protections(kernel, setting);
        fs::remove(shared / "out");
        int console;
        pid_t a =
            start_stuck_run(dir, {"tag", "sig", "shared/out"}, 0, &console);
        ASSERT_TRUE(stuck_writing(a, shared)) << "run A wrote nothing";
        pid_t attacker = fork();
        if (attacker == 0)
            _exit(become_unprivileged() &&
                          symlink((dir / "secret").c_str(),
                                  (shared / "out").c_str()) == 0
                      ? 0
                      : 1);
        EXPECT_EQ(status_of(attacker), 0) << "no link was put there";
        drain(console);
        EXPECT_EQ(status_of(a), 0);
        EXPECT_EQ(file_bytes(dir / "secret"), "root only\n");
        EXPECT_FALSE(fs::is_symlink(shared / "out"));
        EXPECT_EQ(file_bytes(shared / "out"), "Sig\n" + long_tagline + "\n");
        EXPECT_EQ(new_files_left(shared), "");
    }
}

// Another user who can read the out file, or its folder, can lock it, but
// holds up no run: a run takes its turn, where it needs one, on a file of
// its own user's, and none where it replaces the out file.
TEST_F(OutFileTest, AnotherUsersLockHoldsUpNoRun) {
    if (!other_users_here())
        GTEST_SKIP() << "needs POSIX, root and the user nobody";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    fs::permissions(dir, fs::perms::all);
    for (const char *how : {"replaced", "in place", "first"}) {
        SCOPED_TRACE(how);
        fs::remove(dir / "second name");
        fs::remove(dir / "out");
        if (std::string(how) != "first")
            put_file(dir / "out", "old");
        if (std::string(how) == "in place")
            fs::create_hard_link(dir / "out", dir / "second name");
        const fs::path locked = std::string(how) == "first" ? dir : dir / "out";
        int hold[2], holding[2];
        ASSERT_EQ(pipe(hold), 0);
        ASSERT_EQ(pipe(holding), 0);
        pid_t other = fork();
        if (other == 0) {
            close(hold[1]);
            int fd = -1;
            const bool held = become_unprivileged() &&
                              (fd = open(locked.c_str(), O_RDONLY)) >= 0 &&
                              flock(fd, LOCK_SH) == 0;
            (void)!write(holding[1], held ? "y" : "n", 1);
            char byte;
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(hold[0]);
        close(holding[1]);
        char held = 'n';
        ASSERT_EQ(read(holding[0], &held, 1), 1);
        ASSERT_EQ(held, 'y');
        const auto start = std::chrono::steady_clock::now();
        result r = run(dir, files, 0);
        const auto took = std::chrono::steady_clock::now() - start;
        close(hold[1]);
        close(holding[0]);
        status_of(other);
        EXPECT_EQ(r.out, banner + picked(1, 1, "one"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file_bytes(dir / "out"), "Sig\none\n");
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

namespace {

// Runs quobrnt2 with args in dir as a child whose descriptors `set_up`
// arranges, and returns its exit status.
int run_with(const fs::path &dir, const std::vector<std::string> &args,
             const std::function<void()> &set_up) {
    pid_t pid = fork();
    if (pid == 0) {
        set_up();
        exec_quobrnt2(dir, args, 0);
    }
    return status_of(pid);
}

} // namespace

// A name that stands for an open descriptor is written where it stands:
// appended to where that descriptor appends, as `>> log` opens standard
// output, and not emptied or replaced, so that nothing written before, nor
// the console's text, is lost.
TEST_F(OutFileTest, DescriptorNamesAreWrittenWhereTheyStand) {
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    if (windows) {
        result r = run(dir, {"tag", "sig", "NUL"}, 0);
        EXPECT_EQ(r.out, as_written(banner + picked(1, 1, "one")));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir),
                                fs::directory_iterator()),
                  2);
        return;
    }
    const fs::path log = dir / "log";
    auto append_to = [&](int fd) {
        return [&log, fd] {
            int opened = open(log.c_str(), O_WRONLY | O_APPEND);
            dup2(opened, fd);
            int null = open("/dev/null", O_WRONLY);
            if (fd != 1)
                dup2(null, 1);
        };
    };
    fs::create_symlink("/dev/fd/3", dir / "link to 3");
    const std::string out = "Sig\none\n",
                      console = banner + picked(1, 1, "one");
    const struct {
        const char *name;
        int fd;
    } cases[] = {{"/dev/stdout", 1},       {"/dev/fd/1", 1},
                 {"/proc/self/fd/1", 1},   {"/dev/fd/3", 3},
                 {"/proc/self/fd/3", 3},   {"//dev/./fd/3", 3},
                 {"link to 3", 3},         {"/proc/thread-self/fd/1", 1},
                 {"/proc/self/./fd/1", 1}, {"/proc/self/../self/fd/3", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put_file(log, "earlier\n");
        EXPECT_EQ(run_with(dir, {"tag", "sig", c.name}, append_to(c.fd)), 0);
        const std::string got = file_bytes(log);
        if (c.fd == 1) {
            // The out file's text and the console's, each whole, in some
            // order.
            EXPECT_TRUE(got == "earlier\n" + out + console ||
                        got == "earlier\n" + console + out)
                << got;
        } else {
            EXPECT_EQ(got, "earlier\n" + out);
        }
        EXPECT_TRUE(fs::is_regular_file(log));
    }
    EXPECT_EQ(new_files_left(dir), "");
}

// A run ended outright, as by SIGKILL, leaves no out file where there was
// none, and shows no one an empty one while it writes; on POSIX it leaves
// nothing at all, its new file having no name.  Where the new file must
// have a name (on Windows, and on POSIX where the file system cannot make
// one without), the next run on the same out file removes those that
// killed runs of the same user left beside it, a minute old or more, but
// nothing else: not a file another run still writes, another user's, one
// of another form, nor a name that only looks like one.
TEST_F(OutFileTest, KilledRunsLeaveNothingForLong) {
    put_file(dir / "tag", std::string(1 << 20, 'a') + "\n");
    put_file(dir / "sig", "Sig\n");
    int console;
    pid_t killed = start_stuck_run(dir, files, 0, &console);
    EXPECT_TRUE(stuck_writing(killed, dir)) << "no new file was begun";
    EXPECT_FALSE(fs::exists(dir / "out")) << "shown before it was whole";
    if (!windows) {
        EXPECT_EQ(new_files_left(dir), "");
    }
    kill(killed, SIGKILL);
    status_of(killed);
    close(console);
    EXPECT_FALSE(fs::exists(dir / "out"));
    if (!windows) {
        EXPECT_EQ(new_files_left(dir), "");
    }
    if (!windows && under_test.program != QUOBRNT2)
        GTEST_SKIP() << "new files with names are made by a preload, which "
                        "only this machine's own build takes";
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(2);
    if (windows) {
        // Names as Windows makes them: eight hex digits after the out
        // file's name.
        for (const char *name :
             {".out.quobrnt2-0000abcd", ".out.quobrnt2-0000abcx",
              ".tag.quobrnt2-0000abcd"})
            put_file(dir / name, "left");
        put_file(dir / "tag", "one\n");
        EXPECT_EQ(run(dir, files, 0).status, 0);
        EXPECT_EQ(new_files_left(dir),
                  ".out.quobrnt2-0000abcx .tag.quobrnt2-0000abcd ");
        return;
    }
    also_preload = TEMP_WATCH;
    setenv("QUOBRNT2_TEST_NO_UNNAMED", "1", 1);
    // Starts a run that is stuck writing; returns it and its new file.
    auto stuck_run = [&](std::string *name) {
        const std::set<std::string> before = new_file_names(dir);
        int shown[2];
        (void)!pipe(shown);
        pid_t pid = fork();
        if (pid == 0) {
            close(shown[0]);
            dup2(shown[1], 1);
            exec_quobrnt2(dir, files, 0);
        }
        close(shown[1]);
        EXPECT_TRUE(stuck_writing(pid, dir));
        for (const std::string &now : new_file_names(dir))
            if (!before.count(now))
                *name = now;
        return std::pair{pid, shown[0]};
    };
    auto killed_run = [&] {
        std::string name;
        const auto [pid, shown] = stuck_run(&name);
        kill(pid, SIGKILL);
        status_of(pid);
        close(shown);
        return name;
    };
    const std::string dead = killed_run(), theirs = killed_run(),
                      young = killed_run();
    EXPECT_EQ(fs::status(dir / dead).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    std::string live;
    const auto [writer, writer_shown] = stuck_run(&live);
    if (geteuid() == 0) {
        give_to_nobody(dir / theirs);
    }
    // Names that only look like one, or are another out file's.
    const std::string look_alikes[] = {
        ".out.quobrnt2-backup", dead.substr(0, dead.size() - 1) + "x",
        "." + dead.substr(4) + "x", ".tag" + dead.substr(4)};
    for (const std::string &name : look_alikes)
        put_file(dir / name, "left");
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename() != young)
            fs::last_write_time(entry.path(), old);
    put_file(dir / "short", "one\n");
    result r = run(dir, {"short", "sig", "out"}, 0);
    also_preload.clear();
    unsetenv("QUOBRNT2_TEST_NO_UNNAMED");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "out"), "Sig\none\n");
    const std::set<std::string> left = new_file_names(dir);
    std::set<std::string> kept(std::begin(look_alikes), std::end(look_alikes));
    kept.insert({young, live});
    if (geteuid() == 0)
        kept.insert(theirs);
    EXPECT_EQ(left, kept) << "the dead run's was " << dead;
    drain(writer_shown);
    EXPECT_EQ(status_of(writer), 0);
}

// A run started with standard input, output and error closed, as `<&-
// >&- 2>&-` leaves them, has them open on /dev/null before it opens
// anything, so that no file it opens takes their place: its console text
// goes nowhere, and the out file, written in place, takes none of it.  A
// tag file that is a FIFO nobody writes holds the run while it opens it.
TEST_F(OutFileTest, ClosedStandardDescriptorsTakeNoFilesPlace) {
    if (windows || !under_test.emulator.empty())
        GTEST_SKIP() << "a Windows program has no descriptors to close, and "
                        "an emulator opens files of its own first";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    fs::create_hard_link(dir / "out", dir / "second");
    auto closed = [] {
        for (int fd : {0, 1, 2})
            close(fd);
    };
    EXPECT_EQ(run_with(dir, files, closed), 0);
    EXPECT_EQ(file_bytes(dir / "out"), "Sig\none\n");

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        closed();
        exec_quobrnt2(dir, {"fifo", "sig", "out"}, 0);
    }
    std::string seen;
    for (int wait = 0; wait < 100; ++wait) {
        usleep(50000);
        seen.clear();
        for (int fd : {0, 1, 2}) {
            std::error_code closed_here;
            seen += fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                         std::to_string(fd),
                                     closed_here)
                        .string() +
                    " ";
        }
        if (seen == "/dev/null /dev/null /dev/null ")
            break;
    }
    EXPECT_EQ(seen, "/dev/null /dev/null /dev/null ");
    kill(pid, SIGKILL);
    status_of(pid);
}

// Out file names as long as a name may be: the new file beside one takes
// a shorter name of its own.
TEST_F(OutFileTest, LongestNamesWork) {
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    for (std::size_t length : {200u, 239u, 255u}) {
        const std::string name(length, 'o');
        put_file(dir / name, "old");
        result r = run(dir, {"tag", "sig", name}, 0);
        EXPECT_EQ(r.status, 0) << length;
        EXPECT_EQ(file_bytes(dir / name), as_written("Sig\none\n")) << length;
        EXPECT_EQ(new_files_left(dir), "");
    }
}

// An out file written in place (one with a second name) keeps its old
// text, under both names, until the new text is whole and has room: the
// run fails where the disk is too full for it, where the new text is
// longer than the user may make a file, or where a signal ends the run
// while the signature still comes in.  An out file that is replaced keeps
// it just the same.
TEST_F(OutFileTest, OutFileKeepsItsTextUntilTheNewOneIsWhole) {
    if (windows)
        GTEST_SKIP() << "a POSIX file's second name, limit and signals";
    const std::string tagline(300000, 't'), old = "OLD GOOD SIGNATURE\n";
    put_file(dir / "tag", tagline + "\n");
    put_file(dir / "sig", "Sig\n");
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "replaced");
        auto set_out = [&](const fs::path &out) {
            fs::remove(out.parent_path() / "second name");
            put_file(out, old);
            if (in_place)
                fs::create_hard_link(out, out.parent_path() / "second name");
        };
        auto kept = [&](const fs::path &out) {
            EXPECT_EQ(file_bytes(out), old);
            if (in_place) {
                EXPECT_EQ(file_bytes(out.parent_path() / "second name"), old);
            }
        };
        if (geteuid() == 0) {
            small_drive small(dir / "small");
            if (small.why_not().empty()) {
                // Not the sticky folder for everyone that a tmpfs starts as.
                fs::permissions(dir / "small", fs::perms::owner_all |
                                                   fs::perms::group_read |
                                                   fs::perms::group_exec |
                                                   fs::perms::others_read |
                                                   fs::perms::others_exec);
                set_out(dir / "small/out");
                result r = run(dir, to_small_drive, 0);
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(r.out.ends_with(no_write));
                kept(dir / "small/out");
            }
        }
        set_out(dir / "out");
        EXPECT_EQ(run_with(dir, files,
                           [] {
                               const struct rlimit limit = {100000, 100000};
                               setrlimit(RLIMIT_FSIZE, &limit);
                               int null = open("/dev/null", O_WRONLY);
                               dup2(null, 1);
                           }),
                  1);
        kept(dir / "out");

        fs::remove(dir / "slow sig");
        ASSERT_EQ(mkfifo((dir / "slow sig").c_str(), 0600), 0);
        pid_t feeder = fork();
        if (feeder == 0) {
            int fd = open((dir / "slow sig").c_str(), O_WRONLY);
            (void)!write(fd, "Si", 2);
            sleep(60);
            _exit(0);
        }
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            exec_quobrnt2(dir, {"tag", "slow sig", "out"}, 0);
        }
        usleep(500000);
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        stop(feeder);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        kept(dir / "out");

        // Once whole, the new text is the out file's, byte for byte, as
        // from files that Notepad saved: a signature with the UTF-8 mark,
        // CR LF ends and a Ctrl-Z after its end, a tag file in UTF-8 with
        // CR LF ends.
        put_file(dir / "notepad sig",
                 "\xEF\xBB\xBF-- \r\nJ\xC3\xBCrgen M\xC3\xBCller\r\n\x1A");
        put_file(dir / "notepad tag", "\xC3\x9C"
                                      "ber \xE2\x80\x9C"
                                      "all\xE2\x80\x9D "
                                      "\xE2\x82\xAC\r\n");
        set_out(dir / "out");
        result r = run(dir, {"notepad tag", "notepad sig", "out"}, 0);
        EXPECT_EQ(r.status, 0);
        const std::string whole = "-- \nJ\xC3\xBCrgen M\xC3\xBCller\n\xC3\x9C"
                                  "ber "
                                  "\xE2\x80\x9C"
                                  "all\xE2\x80\x9D \xE2\x82\xAC\n";
        EXPECT_EQ(file_bytes(dir / "out"), whole);
        if (in_place) {
            EXPECT_EQ(file_bytes(dir / "second name"), whole);
        }
    }
    EXPECT_EQ(new_files_left(dir), "");
}

// A signal that would end the run while the new text is copied over the
// old, in an out file written in place, waits for the copy's end: the out
// file then holds all of the new text, under both names, not a part of it
// over the rest of the old.
TEST_F(OutFileTest, SignalDuringTheCopyInPlaceWaitsForItsEnd) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the signal is sent by a preload, which only this "
                        "machine's own build takes";
    // A long tagline of UTF-8 with a CR LF end, a signature as Notepad
    // saves it, and an old out file longer than the new text.
    std::string tagline;
    while (tagline.size() < 300000)
        tagline += "\xC3\x9C"
                   "ber \xE2\x80\x9C"
                   "all\xE2\x80\x9D \xE2\x82\xAC ";
    put_file(dir / "tag", tagline + "\r\n");
    put_file(dir / "sig", "\xEF\xBB\xBF-- \r\nJ\xC3\xBCrgen\r\n\x1A");
    put_file(dir / "out", std::string(400000, 'o'));
    const std::string whole = "-- \nJ\xC3\xBCrgen\n" + tagline + "\n";
    fs::create_hard_link(dir / "out", dir / "second name");
    also_preload = FAIL_CALL;
    setenv("QUOBRNT2_TEST_FAIL", "term", 1);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        exec_quobrnt2(dir, files, 0);
    }
    int status;
    waitpid(pid, &status, 0);
    unsetenv("QUOBRNT2_TEST_FAIL");
    also_preload.clear();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(file_bytes(dir / "out"), whole);
    EXPECT_EQ(file_bytes(dir / "second name"), whole);
}

// An out file that is a mount point, as a file bound over it makes it,
// cannot be replaced by a rename: it is written in place.
TEST_F(OutFileTest, MountPointIsWrittenInPlace) {
    if (windows || geteuid() != 0)
        GTEST_SKIP() << "needs POSIX and root to bind a file";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    put_file(dir / "bound", "old bound");
    if (mount((dir / "bound").c_str(), (dir / "out").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        GTEST_SKIP() << "cannot bind a file here: " << std::strerror(errno);
    result r = run(dir, files, 0);
    umount2((dir / "out").c_str(), MNT_DETACH);
    EXPECT_EQ(r.out, banner + picked(1, 1, "one"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "bound"), "Sig\none\n");
    EXPECT_EQ(new_files_left(dir), "");
}

// Has the runs from now on make new files with names, as where the file
// system cannot make one without (a preload refuses it), or not.
void with_named_new_files(bool named) {
    also_preload = named ? TEMP_WATCH : "";
    if (named)
        setenv("QUOBRNT2_TEST_NO_UNNAMED", "1", 1);
    else
        unsetenv("QUOBRNT2_TEST_NO_UNNAMED");
}

// Each step that puts the new file in place may fail, as on a disk that
// fails: the last write, the sync, the permission bits, the rename.  The
// run then fails, the out file is as it was, and the new file is gone.
// The rename comes last, once the new file is on the disk and has the
// out file's permission bits and owner; then the folder is written to the
// disk, so that a crash after the run leaves the new out file, not none.
TEST_F(OutFileTest, FailedLastStepsKeepTheOutFile) {
    if (under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the faults are made by a preload, which only this "
                        "machine's own build takes";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    // The new file with no name, and with one where the file system can
    // make none: neither is left behind.
    for (bool named : {false, true}) {
        with_named_new_files(named);
        also_preload += std::string(" ") + FAIL_CALL;
        for (const char *call : {"write", "fsync", "fchmod", "rename"}) {
            SCOPED_TRACE(std::string(call) + (named ? ", named" : ""));
            put_file(dir / "out", "old");
            setenv("QUOBRNT2_TEST_FAIL", call, 1);
            result r = run(dir, files, 0);
            EXPECT_EQ(r.out, banner + picked(1, 1, "one") + no_write);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(file_bytes(dir / "out"), "old");
            EXPECT_EQ(new_files_left(dir), "");
        }
    }
    with_named_new_files(false);
    also_preload = FAIL_CALL;
    unsetenv("QUOBRNT2_TEST_FAIL");

    put_file(dir / "out", "old");
    fs::permissions(dir / "out", fs::perms::owner_read |
                                     fs::perms::owner_write |
                                     fs::perms::group_read);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "out").c_str(), nobody, nobody), 0);
    }
    setenv("QUOBRNT2_TEST_RENAME_LOG", (dir / "renamed").c_str(), 1);
    result r = run(dir, files, 0);
    unsetenv("QUOBRNT2_TEST_RENAME_LOG");
    also_preload.clear();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "renamed"),
              "synced mode owner\nfolder synced\n");
}

// A terminal shows what a run has to say while it waits for its turn, on
// an out file written in place (one with a second name).
TEST_F(OutFileTest, TerminalShowsTheRunWhileItWaits) {
    if (windows)
        GTEST_SKIP() << "a terminal here is a POSIX one";
    put_file(dir / "tag", std::string(1 << 20, 'a') + "\nshort\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    fs::create_hard_link(dir / "out", dir / "second name");
    int console;
    pid_t a = start_stuck_run(dir, files, clock_for(2, 1), &console);
    ASSERT_TRUE(stuck_writing(a, dir)) << "run A wrote nothing";
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    pid_t b = fork();
    if (b == 0) {
        const int fd = open(side.c_str(), O_WRONLY | O_NOCTTY);
        dup2(fd, 1);
        exec_quobrnt2(dir, files, clock_for(2, 2));
    }
    usleep(1500000);
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string shown;
    char bytes[4096];
    for (ssize_t n; (n = read(terminal, bytes, sizeof bytes)) > 0;)
        shown.append(bytes, static_cast<std::size_t>(n));
    int status;
    EXPECT_EQ(waitpid(b, &status, WNOHANG), 0) << "run B did not wait";
    std::erase(shown, '\r');
    EXPECT_EQ(shown, banner + count_line(2, 2));
    drain(console);
    status_of(a);
    status_of(b);
    close(terminal);
}

namespace {

// A run held up while it writes a long tagline to a console that nobody
// reads: it has its turn on the out file and has begun its new text.
struct held_run {
    pid_t pid;
    int console; // the console's end to read, to let the run go on
};

// Starts a run with args whose tagline, drawn by clock, is longer than
// its console (a pipe) holds, and returns once the console is full: the
// run waits in a write there.  set_up runs first in the child.
held_run start_held_run(const fs::path &dir,
                        const std::vector<std::string> &args,
                        std::uint32_t clock,
                        const std::function<void()> &set_up = nullptr) {
    held_run run;
    run.pid =
        start_stuck_run(dir, args, clock, &run.console, length::usual, set_up);
    const int room = fcntl(run.console, F_GETPIPE_SZ);
    for (int wait = 0; wait < 400; ++wait) {
        int held = 0;
        if (ioctl(run.console, FIONREAD, &held) == 0 && held >= room)
            break;
        usleep(50000);
    }
    return run;
}

// The names in folder, but for those given.
std::set<std::string> names_but(const fs::path &folder,
                                const std::set<std::string> &known) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (!known.count(entry.path().filename().string()))
            names.insert(entry.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path &name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Where a sticky folder is shared, as one that its group or anyone may
// write: another user's link or file there is refused, whatever the
// kernel's switches say, unless that user owns the folder too.  A folder
// that only its owner may write, or one that is not sticky, shares
// nothing: there the entry is written, as the kernel would.
TEST_F(OutFileTest, SharedFolderEdges) {
    if (!other_users_here())
        GTEST_SKIP() << "needs POSIX, root and the user nobody";
    const uid_t third = 4321; // a user neither the run's nor the folder's
    const struct {
        const char *why;
        mode_t folder_mode;
        uid_t folder_owner, entry_owner;
        bool written;
    } rows[] = {
        {"anyone may write it", 01777, 0, nobody, false},
        {"its group may write it", 01770, 0, nobody, false},
        {"only its owner may write it", 01755, 0, nobody, true},
        {"not sticky", 00777, 0, nobody, true},
        {"the entry's owner owns the folder", 01777, nobody, nobody, true},
        {"the group's, and the entry's owner's", 01770, nobody, nobody, true},
        {"another user owns the folder", 01777, nobody, third, false},
    };
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    kernel_protections kernel;
    for (const std::string &setting : protection_settings(kernel)) {
        set_protections(kernel, setting);
        for (const auto &row : rows)
            for (bool link : {true, false}) {
                SCOPED_TRACE("protections "s + setting + ", a folder " +
                             row.why + (link ? ", a link" : ", a file"));
                const fs::path folder = dir / "folder",
                               target = dir / "root only";
                fs::remove_all(folder);
                fs::create_directory(folder);
                ASSERT_EQ(chown(folder.c_str(), row.folder_owner, 0), 0);
                ASSERT_EQ(chmod(folder.c_str(), row.folder_mode), 0);
                put_file(target, "root only\n");
                fs::permissions(target,
                                fs::perms::owner_read | fs::perms::owner_write);
                const fs::path written = link ? target : folder / "out";
                if (link)
                    fs::create_symlink(target, folder / "out");
                else
                    put_file(folder / "out", "root only\n");
                ASSERT_EQ(lchown((folder / "out").c_str(), row.entry_owner,
                                 row.entry_owner),
                          0);
                result r = run(dir, {"tag", "sig", "folder/out"}, 0);
                if (row.written) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(file_bytes(written), "Sig\none\n");
                } else {
                    EXPECT_EQ(r.out, banner + count_line(1, 1) + no_create);
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(file_bytes(written), "root only\n");
                }
                EXPECT_EQ(fs::is_symlink(folder / "out"), link);
                EXPECT_EQ(new_files_left(folder), "");
            }
    }
}

// A chain of links is followed as far as the kernel follows one, 40
// links, and refused past that.
TEST_F(OutFileTest, ChainOfFortyLinksIsFollowedAndNoLonger) {
    if (windows)
        GTEST_SKIP() << "links here are the POSIX kind";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "end", "old");
    fs::create_symlink("end", dir / "link 1");
    for (int k = 2; k <= 41; ++k)
        fs::create_symlink("link " + std::to_string(k - 1),
                           dir / ("link " + std::to_string(k)));
    result r = run(dir, {"tag", "sig", "link 41"}, 0);
    EXPECT_EQ(r.out, banner + count_line(1, 1) + no_create);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_bytes(dir / "end"), "old");
    r = run(dir, {"tag", "sig", "link 40"}, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "end"), "Sig\none\n");
    EXPECT_TRUE(fs::is_symlink(dir / "link 1"));
    EXPECT_EQ(new_files_left(dir), "");
}

// A name that stands for a descriptor is written where the descriptor
// may write, opened for writing alone or for reading and writing too, as
// `1<>file` opens it, and refused where it may only read, as a file that
// cannot be made is.  Standard
// output closed, as `>&-` leaves it, is written too: it is /dev/null.
TEST_F(OutFileTest, DescriptorIsWrittenWhereItMayWrite) {
    if (windows)
        GTEST_SKIP() << "a Windows program has no descriptors by name";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    const fs::path file = dir / "file", shown = dir / "console";
    const int closed = -1;
    const struct {
        const char *name;
        int fd, flags;
        bool written;
    } rows[] = {
        {"/dev/stdout", 1, O_RDWR, true},    {"/dev/stdout", 1, O_WRONLY, true},
        {"/dev/stdout", 1, O_RDONLY, false}, {"/dev/fd/3", 3, O_RDWR, true},
        {"/dev/fd/3", 3, O_RDONLY, false},   {"/dev/stdout", 1, closed, true},
    };
    const std::string out = "Sig\none\n",
                      console = banner + picked(1, 1, "one");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name + " open "s +
                     (row.flags == O_RDWR     ? "to read and write"
                      : row.flags == O_WRONLY ? "to write"
                      : row.flags == O_RDONLY ? "to read"
                                              : "closed, with 2"));
        if (row.flags == closed && !under_test.emulator.empty())
            continue; // an emulator opens files of its own first
        put_file(file, "");
        const int status = run_with(dir, {"tag", "sig", row.name}, [&] {
            if (row.flags == closed) {
                close(1);
                close(2);
                return;
            }
            dup2(open(file.c_str(), row.flags), row.fd);
            if (row.fd != 1)
                dup2(open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                     1);
        });
        const std::string got = file_bytes(file);
        if (row.fd != 1) {
            EXPECT_EQ(file_bytes(shown),
                      banner + (row.written ? picked(1, 1, "one")
                                            : count_line(1, 1) + no_create));
        }
        if (!row.written) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(got, "");
        } else if (row.flags == closed) {
            EXPECT_EQ(status, 0);
        } else if (row.fd == 1) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(got == out + console || got == console + out) << got;
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(got, out);
        }
    }
    EXPECT_EQ(new_files_left(dir), "");
}

// An out file whose name goes while a run waits for its turn, as a user
// removes it, is made anew when the turn comes, not taken for the file
// that was there.  It has a second name, so that it is written in place,
// and the run before holds its turn on it till it is ended.
TEST_F(OutFileTest, OutFileGoneDuringTheWaitIsMadeAnew) {
    if (windows || !under_test.emulator.empty())
        GTEST_SKIP() << "the turns are POSIX's, the same on every CPU";
    put_file(dir / "tag", std::string(1 << 20, 'a') + "\nshort\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    fs::create_hard_link(dir / "out", dir / "second");
    const held_run a = start_held_run(dir, files, clock_for(2, 1));
    pid_t b = fork();
    if (b == 0) {
        dup2(open("/dev/null", O_WRONLY), 1);
        exec_quobrnt2(dir, files, clock_for(2, 2));
    }
    sleep(1);
    int status;
    EXPECT_EQ(waitpid(b, &status, WNOHANG), 0) << "run B did not wait";
    fs::remove(dir / "out");
    kill(a.pid, SIGTERM);
    status_of(a.pid);
    close(a.console);
    EXPECT_EQ(status_of(b), 0);
    EXPECT_EQ(file_bytes(dir / "out"), "Sig\nshort\n");
    EXPECT_EQ(new_files_left(dir), "");
}

// An out file that is a FIFO is written once its reader comes, however
// late.
TEST_F(OutFileTest, FifoIsWrittenForAReaderThatComesLate) {
    if (windows)
        GTEST_SKIP() << "Windows has no FIFO that a file name opens";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_WRONLY), 1);
        exec_quobrnt2(dir, files, 0);
    }
    sleep(1);
    int status;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0)
        << "the run ended before a reader came, with status "
        << WEXITSTATUS(status);
    const std::string got = drain(open((dir / "out").c_str(), O_RDONLY));
    EXPECT_EQ(status_of(pid), 0);
    EXPECT_EQ(got, "Sig\none\n");
}

// The out file keeps its owner and group, each where the other is as the
// run's new file has it, and every bit of its mode: set-user-ID,
// set-group-ID and sticky among them.
TEST_F(OutFileTest, OwnerGroupAndEveryModeBitAreKept) {
    if (windows || geteuid() != 0)
        GTEST_SKIP() << "needs POSIX and root to give files owners";
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    const gid_t nogroup = 65534;
    const struct {
        uid_t owner;
        gid_t group;
        mode_t mode;
    } rows[] = {
        {0, nogroup, 0640}, {nobody, 0, 0640},   {nobody, nogroup, 0640},
        {0, 0, 02640},      {0, 0, 04640},       {0, 0, 01640},
        {nobody, 0, 06750}, {0, nogroup, 02640}, {0, 0, 0600},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.owner) + ":" +
                     std::to_string(row.group) + " mode " +
                     std::to_string(row.mode));
        put_file(dir / "out", "old");
        ASSERT_EQ(chown((dir / "out").c_str(), row.owner, row.group), 0);
        ASSERT_EQ(chmod((dir / "out").c_str(), row.mode), 0);
        result r = run(dir, files, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(file_bytes(dir / "out"), "Sig\none\n");
        struct stat st;
        ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner);
        EXPECT_EQ(st.st_gid, row.group);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
    }
    EXPECT_EQ(new_files_left(dir), "");
}

// A signal that was ignored when the run began, as nohup ignores a
// hang-up, stays ignored: the run goes on and writes its out file whole.
TEST_F(OutFileTest, IgnoredSignalsStayIgnored) {
    if (windows || !under_test.emulator.empty())
        GTEST_SKIP() << "the signals are POSIX's, the same on every CPU";
    const std::string tagline(1 << 20, 'a');
    put_file(dir / "tag", tagline + "\n");
    put_file(dir / "sig", "Sig\n");
    // The new file with no name, and one with a name, which the run
    // removes on the signals it does not ignore.
    for (bool named : {false, true}) {
        with_named_new_files(named);
        for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
            SCOPED_TRACE(strsignal(signal) +
                         std::string(named ? ", named" : ""));
            put_file(dir / "out", "old");
            const held_run run = start_held_run(
                dir, files, 0, [signal] { std::signal(signal, SIG_IGN); });
            kill(run.pid, signal);
            usleep(200000);
            const std::string shown = drain(run.console);
            EXPECT_EQ(status_of(run.pid), 0);
            EXPECT_EQ(shown.size(), (banner + picked(1, 1, tagline)).size());
            EXPECT_TRUE(file_bytes(dir / "out") == "Sig\n" + tagline + "\n");
            EXPECT_EQ(new_files_left(dir), "");
        }
    }
    with_named_new_files(false);
}

// A run ended outright, as by SIGKILL, while it writes, whatever the
// umask, leaves nothing that others can read: no file, or one only its
// owner may read.  The next run on the out file leaves nothing of it,
// beside an out file's name of 250 characters too, and takes no FIFO of
// the user's that is named as a new file would be.
TEST_F(OutFileTest, KilledRunLeavesNothingOthersCanRead) {
    if (windows || !under_test.emulator.empty())
        GTEST_SKIP() << "the permission bits and the kill are POSIX's, the "
                        "same on every CPU";
    const std::string tagline(1 << 20, 'a');
    put_file(dir / "tag", tagline + "\n");
    put_file(dir / "sig", "Sig\n");
    const struct {
        std::string name;
        bool exists;
    } rows[] = {{"out", false}, {"out", true}, {std::string(250, 'o'), false}};
    for (int k = 0; k < 6; ++k) {
        const auto &row = rows[k % 3];
        // The new file with no name, and one with a name.
        with_named_new_files(k >= 3);
        SCOPED_TRACE(std::to_string(row.name.size()) + " characters, " +
                     (row.exists ? "there before" : "new") +
                     (k >= 3 ? ", named" : ""));
        for (const auto &entry : fs::directory_iterator(dir))
            if (!std::set<std::string>{"tag", "sig"}.count(
                    entry.path().filename().string()))
                fs::remove(entry.path());
        if (row.exists) {
            put_file(dir / row.name, "old");
            fs::permissions(dir / row.name,
                            fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read);
        }
        const held_run killed =
            start_held_run(dir, {"tag", "sig", row.name}, 0, [] { umask(0); });
        kill(killed.pid, SIGKILL);
        status_of(killed.pid);
        close(killed.console);
        for (const std::string &name : names_but(dir, {"tag", "sig"}))
            if (row.exists && name == row.name) {
                EXPECT_EQ(file_bytes(dir / name), "old");
            } else {
                EXPECT_EQ(mode_of(dir / name) & 077, 0u)
                    << name << " is mode " << std::oct << mode_of(dir / name);
            }
        // What the killed run left, as the next run finds it a while later.
        for (const std::string &name : names_but(dir, {"tag", "sig"}))
            fs::last_write_time(dir / name, fs::file_time_type::clock::now() -
                                                std::chrono::minutes(2));
        // A FIFO of the user's named as a new file would be: beside the
        // killed run's file, and where the run left one, one of the very
        // name it had.
        const std::string fifo = "." + row.name + ".quobrnt2-Fifo01";
        const bool with_fifo = fifo.size() <= 255;
        if (with_fifo) {
            ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);
        }
        std::string named_fifo;
        for (const std::string &name : new_file_names(dir))
            if (name != fifo && k % 3 == 0)
                named_fifo = name;
        if (!named_fifo.empty()) {
            fs::remove(dir / named_fifo);
            ASSERT_EQ(mkfifo((dir / named_fifo).c_str(), 0600), 0);
            fs::last_write_time(dir / named_fifo,
                                fs::file_time_type::clock::now() -
                                    std::chrono::minutes(2));
        }
        result r = run(dir, {"tag", "sig", row.name}, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(file_bytes(dir / row.name) == "Sig\n" + tagline + "\n");
        std::set<std::string> kept = {row.name};
        if (with_fifo) {
            kept.insert(fifo);
            EXPECT_TRUE(fs::is_fifo(dir / fifo));
        }
        if (!named_fifo.empty()) {
            kept.insert(named_fifo);
            EXPECT_TRUE(fs::is_fifo(dir / named_fifo));
        }
        EXPECT_EQ(names_but(dir, {"tag", "sig"}), kept);
    }
    with_named_new_files(false);
}

// A copy of a tag file read once, as from a pipe, that finds no more room
// in the temporary folder is given up and its room freed at once: none of
// it is held while the run says so.
TEST_F(OutFileTest, FailedCopyFreesItsRoomAtOnce) {
    if (windows || under_test.program != QUOBRNT2)
        GTEST_SKIP() << "the room is watched by a preload, which only this "
                        "machine's own build takes";
    put_file(dir / "sig", "Sig\n");
    put_file(dir / "out", "old");
    small_drive drive(dir / "small");
    if (!drive.why_not().empty())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << drive.why_not();
    temporary_folder temp(dir / "small");
    const fs::path log = dir / "room.log";
    setenv("QUOBRNT2_TEST_USE_LOG", log.c_str(), 1);
    also_preload = TEMP_WATCH;
    result r = run(dir, {"/dev/stdin", "sig", "out"}, 0,
                   std::string(300000, 'x') + "\n");
    also_preload.clear();
    unsetenv("QUOBRNT2_TEST_USE_LOG");
    EXPECT_EQ(r.out, banner + no_copy);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_bytes(dir / "out"), "old");
    const std::string logged = file_bytes(log);
    EXPECT_NE(logged, "") << "nothing was written to the console";
    std::string line;
    for (std::istringstream lines(logged); std::getline(lines, line);)
        EXPECT_EQ(line, "written to the console with 0 bytes of the "
                        "temporary folder in use");
}

// A file of the user's own that is named as a new file would be, as
// `.out.quobrnt2-backup` beside `out`, is the user's, not a leftover: a
// run leaves it.  Disabled while a run still takes any such name of the
// user's regular files for what a killed run left; to be run once the
// out file is written through a file with no name.
TEST_F(OutFileTest, UsersOwnFileNamedLikeANewFileIsKept) {
    put_file(dir / "tag", "one\n");
    put_file(dir / "sig", "Sig\n");
    put_file(dir / ".out.quobrnt2-backup", "kept\n");
    result r = run(dir, files, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(file_bytes(dir / "out"), as_written("Sig\none\n"));
    EXPECT_EQ(file_bytes(dir / ".out.quobrnt2-backup"), "kept\n");
}
