// Holds a named mutex or a camera index in a process of its own, for the cross-process tests
// (see ProbeProcess.h):
//   platform_probe <parent pid> mutex <name> [options]     reports "created", "exists" or "failed"
//   platform_probe <parent pid> claim <storage> [options]  reports "index <n>" (0 when none was free)
// Options, applied before the probe acts: "uid=<n>" runs it as that user and group (root only),
// "netns" in a network namespace of its own (root only), "store=<path>" takes the mutex in that
// lock file. A step that cannot be taken is reported as "setup failed".
// It holds until it is killed; it is killed with its parent, so no probe outlives a test.
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/CameraIndexTable.h"
#include "platform/NamedMutex.h"

namespace {

void Report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void Hold() {
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[1]) return 4;  // the parent died before prctl
    const std::string mode = argv[2];
    const char* const arg = argv[3];
    std::string store;
    bool setUp = true;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "netns") {
            setUp = setUp && unshare(CLONE_NEWNET) == 0;
        } else if (option.rfind("uid=", 0) == 0) {
            const auto id = static_cast<uid_t>(std::stoul(option.substr(4)));
            setUp = setUp && setgroups(0, nullptr) == 0 && setgid(id) == 0 && setuid(id) == 0;
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of credentials clears it
        } else if (option.rfind("store=", 0) == 0) {
            store = option.substr(6);
        }
    }
    char start = 0;
    if (read(0, &start, 1) != 1) return 3;
    if (!setUp) {
        Report("setup failed");
        Hold();
    }

    if (mode == "mutex") {
        auto mutex = store.empty() ? std::make_unique<Kovon::Platform::NamedMutex>()
                                   : std::make_unique<Kovon::Platform::NamedMutex>(store);
        switch (mutex->Create(arg)) {
            case Kovon::Platform::NamedMutex::Result::Created: Report("created"); break;
            case Kovon::Platform::NamedMutex::Result::AlreadyExists: Report("exists"); break;
            case Kovon::Platform::NamedMutex::Result::Failed: Report("failed"); break;
        }
        Hold();
    }
    if (mode == "claim") {
        Kovon::Platform::CameraIndexTable table(arg);
        Report("index " + std::to_string(table.Claim()));
        Hold();
    }
    return 2;
}
