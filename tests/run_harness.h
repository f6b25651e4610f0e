// What the tests that run the built quobrnt2 share: the program under test
// and how it is run, in a temporary folder with its clock fixed so that the
// draw is known, the texts it prints, and the folders and drives a test
// sets up for it.  run_test.cpp's main says which program is under test.
#ifndef QUOBRANT_RUN_HARNESS_H
#define QUOBRANT_RUN_HARNESS_H

#include "reference.h"
#include "temp_folder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The program under test: this machine's build, whose clock the preloaded
// fixed_time sets, or another build that sets its clock itself, run under
// Wine (the Windows program, in the Wine prefix given) or an emulator.
// Where `loop` names a CPU loop, this machine's build that can be told its
// loop (use_loop.cpp) runs instead as the test's own user, told to use that
// one.
struct program_under_test {
    std::string program = QUOBRNT2, wine, wine_prefix, emulator, loop;
};
inline program_under_test under_test;
inline bool windows = false;
// A further library preloaded into this machine's own build, if not empty.
inline std::string also_preload;

// The platforms that cannot run a case, and why.
struct cannot_run {
    bool on_posix = false, on_windows = false;
    const char *why = nullptr;

    // Why the platform under test cannot run the case, or nullptr.
    const char *here() const {
        return (windows ? on_windows : on_posix) ? why : nullptr;
    }
};
inline cannot_run windows_only(const char *why) { return {true, false, why}; }
inline cannot_run posix_only(const char *why) { return {false, true, why}; }

// Expected output is written with LF line ends; as_written gives it the
// line end of the platform the program runs on.
inline std::string as_written(const std::string &text) {
    return windows ? reference::with_cr_lf(text) : text;
}

inline const std::string banner =
    "\nQuobrant/2 Random Tagline Generator Ver 1.1\n\n";
inline const std::string usage =
    "\nUsage: quobrnt2 <tagfile> <sigfile> <outfile> <optional: delimter>";
inline const std::string no_tags = "Taglines file does not exist!\n\n";
inline const std::string no_sig = "Signature file does not exist!\n\n";
inline const std::string no_create = "Unable to Create Out file!\n\n";
inline const std::string no_write = "Unable to Write Out file!\n\n";
inline const std::string same_file =
    "Out file must not be the taglines or signature file!\n\n";
inline const std::string no_copy = "Unable to Copy Taglines file!\n\n";
inline const std::string no_read_tags = "Unable to Read Taglines file!\n\n";
inline const std::string no_read_sig = "Unable to Read Signature file!\n\n";
inline const std::string changed = "Taglines file changed while reading!\n\n";

inline const std::vector<std::string> files{"tag", "sig", "out"};

// The out file on a drive with room for 16 KiB: a tmpfs that a row with
// small_drive set mounts on the folder small.
inline const std::vector<std::string> to_small_drive{"tag", "sig", "small/out"};
inline constexpr std::size_t small_drive_room = 16 * 1024;

inline std::vector<std::string> delimited(const std::string &delimiter) {
    return {"tag", "sig", "out", delimiter};
}

inline std::string count_line(long long count, long long picked) {
    return "Number of Taglines: " + std::to_string(count) +
           " Tagline Picked: " + std::to_string(picked) + "\n\n";
}

// The console from the count line on, for a tagline echoed as shown.
inline std::string picked(long long count, long long no,
                          const std::string &shown) {
    return count_line(count, no) + "Using Tagline:\n" + shown + "\n";
}

// A clock reading whose draw picks tagline `no` out of `count`: the draw is
// (seed * 22695477 + 1) mod 2^32 with its top bit cleared, modulo count.
inline std::uint32_t clock_for(long long count, long long no) {
    for (std::uint32_t s = 0;; ++s)
        if (count == 0 || ((s * 22695477u + 1u) & 0x7FFFFFFFu) % count ==
                              static_cast<std::uint64_t>(no - 1))
            return s;
}

inline std::string drain(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

struct result {
    std::string out, err;
    int status;
};

// Who runs the program: the test's own user, or one for whom permission
// bits bind.  That is the user itself, unless it is root: then the user
// nobody runs ./quobrnt2, a copy of the program in the folder, since the
// build may lie where nobody cannot reach it.
enum class user { self, unprivileged };

inline const uid_t nobody = 65534;

inline bool become_unprivileged() {
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(nobody) == 0 &&
           setuid(nobody) == 0;
}

inline bool can_become_unprivileged() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(become_unprivileged() ? 0 : 1);
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// How long a run may take before it is killed, and fails its case: a run
// that hangs must not hold up the rest.  A long run reads gigabytes, which
// takes a minute under an emulator.
enum class length { usual, long_run };

// In a child process: runs quobrnt2 with args in dir, its clock reading
// `clock`.
[[noreturn]] inline void exec_quobrnt2(const fs::path &dir,
                                       const std::vector<std::string> &args,
                                       std::uint32_t clock,
                                       user who = user::self,
                                       length allowed = length::usual) {
    if (chdir(dir.c_str()) != 0)
        _exit(127);
    alarm(allowed == length::long_run ? 280 : windows ? 60 : 20);
    signal(SIGPIPE, SIG_DFL);
    std::vector<const char *> argv;
    const bool told_loop = !under_test.loop.empty();
    const char *program =
        told_loop ? QUOBRNT2_BY_LOOP : under_test.program.c_str();
    if (who == user::unprivileged) {
        if (geteuid() == 0)
            program = "./quobrnt2";
        if (!become_unprivileged())
            _exit(126);
    }
    if (windows) {
        setenv("WINEPREFIX", under_test.wine_prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        argv.push_back(under_test.wine.c_str());
    } else if (!under_test.emulator.empty()) {
        argv.push_back(under_test.emulator.c_str());
    } else if (under_test.program == QUOBRNT2 && who == user::self) {
        setenv("LD_PRELOAD", (FIXED_TIME " " + also_preload).c_str(), 1);
        if (told_loop)
            setenv("QUOBRNT2_LOOP", under_test.loop.c_str(), 1);
    }
    setenv("QUOBRNT2_TEST_TIME", std::to_string(clock).c_str(), 1);
    argv.push_back(program);
    for (const auto &arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    execv(argv[0], const_cast<char **>(argv.data()));
    _exit(127);
}

// The exit status of a child that has ended, or -1 if a signal ended it.
inline int status_of(pid_t pid) {
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts a process that writes bytes to fd, opened by open_fd if that is
// given, and then ends.  A pipe's whole contents need not fit in it at
// once, and a FIFO's writer comes when its reader does.
inline pid_t feed(int fd, const std::string &bytes,
                  const std::function<int()> &open_fd = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        // Holding no other pipe's end open, which would keep its reader
        // from seeing the end.
        for (int other = 3; other < 256; ++other)
            if (other != fd)
                close(other);
        if (open_fd)
            fd = open_fd();
        for (std::size_t done = 0; done < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                _exit(1);
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    return pid;
}

// Ends a feeder, which may still wait for a reader that never came.
inline void stop(pid_t feeder) {
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
}

// Runs quobrnt2 with args in dir, its clock reading `clock`, standard input
// a pipe fed with `input`.
inline result run_once(const fs::path &dir,
                       const std::vector<std::string> &args,
                       std::uint32_t clock, const std::string &input, user who,
                       length allowed) {
    int out[2], err[2], in[2];
    if (pipe(out) || pipe(err) || pipe(in))
        std::abort();
    pid_t feeder = feed(in[1], input);
    close(in[1]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_quobrnt2(dir, args, clock, who, allowed);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    result r;
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    r.status = status_of(pid);
    stop(feeder);
    return r;
}

// As run_once, but a run under Wine or qemu that exited with a failure
// status and wrote nothing is made once more.  quobrnt2 writes its banner
// first, and what it wrote reaches standard output whenever it exits: such
// a run never started, as an emulator's loader now and then fails to
// start a program, which is no fault of the program's.  The failure is
// shown on the test's standard error, and a program that fails so each
// time still fails its case.
inline result run(const fs::path &dir, const std::vector<std::string> &args,
                  std::uint32_t clock, const std::string &input = "",
                  user who = user::self, length allowed = length::usual) {
    result r = run_once(dir, args, clock, input, who, allowed);
    if ((windows || !under_test.emulator.empty()) && r.out.empty() &&
        r.status > 0) {
        std::cerr << "the program wrote nothing and exited with status "
                  << r.status << ", its standard error: \"" << r.err
                  << "\"; running it again\n";
        r = run_once(dir, args, clock, input, who, allowed);
    }
    return r;
}

using RunTest = TempFolderTest;

// A tmpfs mounted on a folder for as long as it lives, with room for so
// many bytes.
class small_drive {
  public:
    explicit small_drive(const fs::path &at,
                         std::size_t room = small_drive_room)
        : at_(at) {
        fs::create_directory(at);
        std::string size = "size=" + std::to_string(room);
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) != 0)
            why_not_ = std::strerror(errno);
    }
    ~small_drive() {
        if (why_not_.empty())
            umount2(at_.c_str(), MNT_DETACH);
    }
    // Why it could not be mounted, or empty.
    const std::string &why_not() const { return why_not_; }

  private:
    fs::path at_;
    std::string why_not_;
};

// The platform's temporary folder, for runs started while this lives.
class temporary_folder {
  public:
    explicit temporary_folder(const fs::path &at) {
        if (const char *was = std::getenv("TMPDIR"))
            was_ = was;
        setenv("TMPDIR", at.c_str(), 1);
    }
    ~temporary_folder() {
        if (was_)
            setenv("TMPDIR", was_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

  private:
    std::optional<std::string> was_;
};

// The names in a folder of this program's new out files, in order.
inline std::set<std::string> new_file_names(const fs::path &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".quobrnt2-") !=
            std::string::npos)
            names.insert(entry.path().filename().string());
    return names;
}

// The names of the new out files that a run left in a folder, each with a
// blank after it: none should outlast it.
inline std::string new_files_left(const fs::path &folder) {
    std::string names;
    for (const std::string &name : new_file_names(folder))
        names += name + " ";
    return names;
}

// The size of the new text that the run pid is writing: its file with no
// name, as /proc shows the run's descriptors (" (deleted)"), or its new
// file of this program's name (on Windows, in folder); 0 while it has
// none.
inline std::uintmax_t new_text_size(pid_t pid, const fs::path &folder) {
    std::error_code error;
    std::uintmax_t size = 0;
    if (windows) {
        for (const std::string &name : new_file_names(folder))
            size = std::max(size, fs::file_size(folder / name, error));
        return size;
    }
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : fs::directory_iterator(fds, error)) {
        const std::string to = fs::read_symlink(entry.path(), error).string();
        if (to.starts_with("/") &&
            (to.ends_with(" (deleted)") || to.find(".quobrnt2-") != to.npos))
            size = std::max(size, fs::file_size(entry.path(), error));
    }
    return size;
}

// Waits until the run pid is stuck writing its new text, as on a console
// that is not read: its size is more than 0 and stays so.  False if it
// never is.
inline bool stuck_writing(pid_t pid, const fs::path &folder) {
    std::uintmax_t held = 0;
    for (int wait = 0; wait < 600; ++wait) {
        usleep(100000);
        const std::uintmax_t now = new_text_size(pid, folder);
        if (now > 0 && now == held)
            return true;
        held = now;
    }
    return false;
}

#endif
