// kovon-sim: runs simulated GigE Vision cameras until interrupted.
//   kovon-sim [--loss FRACTION] [--speed BITS_PER_SECOND] ADDRESS[,MODEL[,SERIAL]] ...
// Each camera answers GVCP on ADDRESS:3956 (for example 127.0.0.5), hears broadcast discovery,
// and streams to whatever destination its controlling host sets.
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KovonSim/SimGigE.h"

namespace {

// Set only by OnSignal; being a volatile sig_atomic_t, the handler's write is seen by the pause
// loop at the end of main.
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

// 1 Gbit/s; each camera gets it unless --speed is given.
constexpr unsigned long long kDefaultSpeed = 1000000000ull;

const char kHelp[] =
    "usage: kovon-sim [--loss FRACTION] [--speed BITS_PER_SECOND] ADDRESS[,MODEL[,SERIAL]] ...\n"
    "Runs simulated GigE Vision cameras until interrupted (Ctrl-C, SIGTERM).\n"
    "  ADDRESS   a local IPv4 address for the camera's control port 3956, e.g. 127.0.0.5;\n"
    "            one camera per address on the machine\n"
    "  MODEL     the model name it reports (default ZRA-GE500)\n"
    "  SERIAL    the serial number it reports (default SIM0001)\n"
    "  --loss FRACTION         stream packets dropped before sending, 0 to 1 (default 0)\n"
    "  --speed BITS_PER_SECOND link speed the stream keeps to, 1 or more (default 1000000000,\n"
    "                          1 Gbit/s)\n"
    "Each camera answers discovery sent to its address and broadcast discovery (from loopback\n"
    "only for a camera on a loopback address), so Aravis and other GigE Vision clients find it\n"
    "without being given its address.\n";

// Returns exit status 2, and main returns that directly, so usage errors are told apart from a
// failed plug, which exits with 1.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "kovon-sim: %s\nTry 'kovon-sim --help'.\n", problem.c_str());
    return 2;
}

// The whole text must be a finite number in [0, 1]: "0.02" passes, while "", "0.5x", "1.5" and
// "nan" fail. 'value' is written even on failure, but main then exits.
bool ParseLoss(const char* text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && std::isfinite(value) && value >= 0.0 && value <= 1.0;
}

bool ParseSpeed(const char* text, unsigned long long& value) {
    // strtoull alone would take " 5" and would turn "-1" into the largest unsigned value, so the
    // first character must be a digit.
    if (*text < '0' || *text > '9') return false;  // no sign, no blank
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    // ERANGE catches values past the unsigned long long range, and "0" fails the last test.
    return errno == 0 && *end == '\0' && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    double loss = 0;
    unsigned long long speed = kDefaultSpeed;
    std::vector<std::string> specs;
    // Options may sit anywhere among the addresses. A later --loss or --speed overrides an earlier
    // one, and the final value applies to every camera.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--loss" || a == "--speed") {
            if (i + 1 >= argc) return Usage(a + " takes a value");
            const char* value = argv[++i];
            if (a == "--loss" && !ParseLoss(value, loss))
                return Usage(std::string("--loss takes a fraction from 0 to 1, not \"") + value + "\"");
            if (a == "--speed" && !ParseSpeed(value, speed))
                return Usage(std::string("--speed takes bits per second, 1 or more, not \"") + value + "\"");
        } else if (!a.empty() && a[0] != '-') {
            // Any argument not starting with '-' is a camera spec; a lone "-" falls through to the
            // unknown-option branch.
            specs.push_back(a);
        } else {
            return Usage("unknown option " + a);
        }
    }
    if (specs.empty()) return Usage("no camera address given");
    // The handlers are installed before plugging, so Ctrl-C during set-up sets 'stop' instead of
    // killing the process. The wait loop is then skipped and the plugged cameras are unplugged.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::vector<KovonSimGigE*> cameras;
    // Called on every exit path once plugging has begun, so cameras already plugged are unplugged
    // before main returns.
    auto unplugAll = [&cameras] {
        for (auto* c : cameras) KovonSimGigE_Unplug(c);
    };
    for (const std::string& spec : specs) {
        std::string parts[3];
        size_t k = 0, start = 0;
        for (size_t pos; k < 2 && (pos = spec.find(',', start)) != std::string::npos; start = pos + 1)
            parts[k++] = spec.substr(start, pos - start);
        parts[k] = spec.substr(start);
        in_addr address{};
        // Checked here so that a malformed address exits with usage status 2 instead of a plug
        // failure.
        if (inet_pton(AF_INET, parts[0].c_str(), &address) != 1) {
            unplugAll();
            return Usage("\"" + parts[0] + "\" is not an IPv4 address");
        }
        KovonSimGigE* cam = nullptr;
        // Empty model or serial fields are passed as null.
        const int rc = KovonSimGigE_Plug(parts[0].c_str(), parts[1].empty() ? nullptr : parts[1].c_str(),
                                         parts[2].empty() ? nullptr : parts[2].c_str(), nullptr, &cam);
        if (rc != 0) {
            std::fprintf(stderr, "kovon-sim: cannot plug a camera at %s (%s)\n", parts[0].c_str(),
                         rc == -2 ? "address taken or not local" : "bad address");
            unplugAll();
            return 1;
        }
        KovonSimGigE_SetPacketLoss(cam, loss);
        KovonSimGigE_SetLinkSpeed(cam, speed);
        cameras.push_back(cam);
        // The camera stays plugged and is still listed without broadcast discovery; this is only a
        // warning.
        if (KovonSimGigE_HearsBroadcasts(cam) != 1)
            std::fprintf(stderr,
                         "kovon-sim: the camera at %s does not hear broadcast discovery: another program holds "
                         "UDP port 3956 without sharing it\n",
                         parts[0].c_str());
        std::printf("camera at %s:3956\n", parts[0].c_str());
    }
    // Piped stdout is fully buffered, so the "camera at" lines are flushed before the process
    // blocks in pause() until a signal sets 'stop'.
    std::fflush(stdout);
    while (!stop) ::pause();
    unplugAll();
    return 0;
}
