#pragma once
// Runs platform_probe (PlatformProbe.cpp) as a separate process for the cross-process tests.
//
// Every probe reads its standard input from one start pipe: it waits for one byte, acts, reports
// one line on its own output pipe, then holds what it took until it is killed (at the latest with
// the test process). Writing one byte per probe to the start pipe releases them all at nearly the
// same moment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace Kovon::Platform::Test {

class StartPipe {
public:
    StartPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~StartPipe() {
        Close();
        if (read_ >= 0) close(read_);
    }
    int ReadEnd() const { return read_; }
    // Releases 'count' waiting probes.
    bool Release(int count) {
        const std::string bytes(static_cast<std::size_t>(count), 'g');
        return write(write_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void Close() {
        if (write_ >= 0) close(write_);
        write_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

class Probe {
public:
    // Starts 'platform_probe <args...>' with its input on 'startFd'.
    Probe(const std::vector<std::string>& args, int startFd) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, startFd, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all{KOVON_PLATFORM_PROBE, std::to_string(getpid())};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KOVON_PLATFORM_PROBE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        out_ = out[0];
    }
    ~Probe() {
        Kill();
        if (out_ >= 0) close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Started() const { return pid_ > 0; }

    // The probe's report line, or "" when it ended without one.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // Kills the probe with SIGKILL and reaps it: once this returns, everything the probe held has
    // been given back by the kernel.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// A text unique to this test process, for names and storage paths that parallel runs must not
// share.
inline std::string UniqueName(const std::string& what) {
    static int counter = 0;
    return "kovon40-test-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Users other than root for the tests that need two of them (root only; nobody's neighbours).
constexpr unsigned kFirstUser = 64011;
constexpr unsigned kSecondUser = 64012;

// Turns the kernel's fs.protected_regular on (1) for the life of the object where it was off, as
// most distributions run: it makes an O_CREAT open of another user's file in a world-writable
// sticky directory fail. Root only; On() says whether it is on.
class ProtectedRegular {
public:
    ProtectedRegular() {
        before_ = Read();
        if (before_ == "0") Write("1");
    }
    ~ProtectedRegular() {
        if (before_ == "0") Write("0");
    }
    ProtectedRegular(const ProtectedRegular&) = delete;
    ProtectedRegular& operator=(const ProtectedRegular&) = delete;
    bool On() const { return Read() != "0" && !Read().empty(); }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_regular";
    static std::string Read() {
        std::ifstream in(kPath);
        std::string value;
        in >> value;
        return value;
    }
    static void Write(const char* value) {
        std::ofstream out(kPath);
        out << value;
    }
    std::string before_;
};

}  // namespace Kovon::Platform::Test
