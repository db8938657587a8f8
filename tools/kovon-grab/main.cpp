// kovon-grab: the reference host program. It loads the module as any host does (dlopen,
// GetSystem, the Lumora interfaces), lists cameras, shows and sets their features by GenICam name
// and grabs frames to PNG files; with --simulate on simulated cameras plugged through the
// module's simulator API.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Cameras.h"
#include "ExitCodes.h"
#include "Features.h"
#include "Grab.h"
#include "ModuleHost.h"
#include "PngWriter.h"
#include "Simulator.h"

namespace {

using namespace KovonGrab;

// Printed on stdout by -h and --help. Usage() prints only a short pointer to it.
const char kUsage[] =
    "usage: kovon-grab [options] <command> [arguments]\n"
    "commands:\n"
    "  list                              cameras on every interface\n"
    "  info <camera>                     identity of one camera and where its description is\n"
    "  features <camera>                 every feature with its type, access, value and range\n"
    "  get <camera> <feature>            one feature's value (and its range or entries)\n"
    "  set <camera> <feature> <value>    writes a feature (enumerations by entry name;\n"
    "                                    commands with the value \"execute\")\n"
    "  grab <camera> [-n N] [-o DIR] [-s FEATURE=VALUE]...\n"
    "                                    grabs N frames (default 10), writing PNG files to DIR,\n"
    "                                    after setting the features given with -s, in order\n"
    "  demo [-o DIR]                     plugs simulated cameras, lists them, shows each one's\n"
    "                                    information and features and grabs a few frames\n"
    "                                    (files in DIR, default kovon-grab-demo)\n"
    "<camera> is a device name, a serial number or the camera's number in the list.\n"
    "options:\n"
    "  --simulate          plug simulated cameras of every transport first\n"
    "  --timeout MS        discovery and frame time-out in milliseconds (default 5000)\n"
    "  --module PATH       the module to load (default: libkovon40.so beside this program,\n"
    "                      then in the installed library folder, then the loader's search path)\n"
    "  --usb-ids LIST      vendor:product pairs of USB 2.0 cameras on the bus, as\n"
    "                      vvvv:pppp[,vvvv:pppp...] in hexadecimal\n"
    "exit codes: 0 success, 1 other failure, 2 usage, 3 module not loaded, 4 unknown camera,\n"
    "  5 camera cannot be opened, 6 unknown feature, 7 invalid value, 8 value out of range,\n"
    "  9 feature locked, 10 feature not readable, writable or available, 11 time-out,\n"
    "  12 camera lost\n";

// With a problem, prints it. Without one, prints the usage line. Either way it adds the help hint
// and returns the usage exit code.
int Usage(const char* problem = nullptr) {
    if (problem != nullptr)
        std::fprintf(stderr, "kovon-grab: %s\n", problem);
    else
        std::fputs("usage: kovon-grab [options] <command> [arguments]\n", stderr);
    std::fputs("Try 'kovon-grab --help' for the commands and options.\n", stderr);
    return kExitUsage;
}

// The signal that asked the program to stop (SIGINT, SIGTERM), 0 while none did. A grab in
// progress stops at the next frame, stops the camera and releases it; other commands finish. A
// second signal ends the program at once (the handler is reset by the first).
volatile std::sig_atomic_t gStopSignal = 0;

// Only stores the number; a write of a volatile sig_atomic_t is the kind of work a handler may do.
void OnStopSignal(int signal) {
    gStopSignal = signal;
}

// SA_RESETHAND restores the default action after the first signal, so a second SIGINT or SIGTERM
// ends the process. Without SA_RESTART, a blocking system call the signal interrupts fails with
// EINTR instead of resuming.
void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Hands the host's vendor:product pairs to the USB 2.0 interface; false when it refuses them.
bool SetUsbIds(Lumora::ISystem* system, const std::string& ids) {
    Lumora::IInterface* usb = nullptr;
    // The interface is opened only for this call and released right after, whether or not the call
    // succeeded.
    if (system->OpenInterface("Interface_USB", usb) != 0 || usb == nullptr) return false;
    std::string text = ids;
    // The size counts the terminating NUL of the text.
    Lumora::u64 size = text.size() + 1;
    const bool ok = usb->SetParam(0x10000001, text.data(), size) == 0;
    usb->Release();
    return ok;
}

// Prints the message with the program's prefix on stderr and returns the given code, so callers
// can return its result directly.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kovon-grab: %s\n", message.c_str());
    return code;
}

// Discovery time-out for interfaces: GigE Vision answers come within a second on any network we
// serve; the frame time-out can be longer.
constexpr unsigned kDiscoveryMs = 1000;

// The state shared by every command: the loaded module, the frame time-out and the camera list.
// host must outlive the Session, which main ensures by declaring it first.
struct Session {
    ModuleHost& host;
    unsigned timeoutMs;
    std::unique_ptr<Cameras> cameras;

    // Runs a fresh discovery on every call, with the time-out capped at kDiscoveryMs. On no match
    // it prints the error, stores its exit code in code and returns null.
    const CameraEntry* Camera(const std::string& key, int& code) {
        cameras->Discover(std::min(timeoutMs, kDiscoveryMs));
        const CameraEntry* camera = cameras->Find(key);
        if (camera == nullptr)
            code = Fail(kExitUnknownCamera, "no camera \"" + key + "\" (see kovon-grab list)");
        return camera;
    }

    // Exit code for a failed module call on a camera: a time-out, a camera that is gone, or
    // another failure.
    int DeviceFailure(const CameraEntry& camera, int status, const std::string& message) {
        // A time-out is reported as such without the presence check. Any other status leads to a
        // rediscovery, so a vanished camera gives the camera-lost code rather than a generic
        // failure.
        if (status == Lumora::GC_ERR_TIMEOUT)
            return Fail(kExitTimeout, message + ": the camera did not answer in time");
        if (!cameras->StillPresent(camera, std::min(timeoutMs, kDiscoveryMs)))
            return Fail(kExitCameraLost, message + ": camera " + camera.deviceName + " is gone");
        return Fail(kExitFailure, message);
    }

    // A DeviceFailure outcome always goes through DeviceFailure. NoDescription does so only when
    // the module gave a status. Every other outcome maps through ExitCodeFor.
    int FeatureFailure(const CameraEntry& camera, const FeatureStatus& status) {
        if (status.outcome == FeatureOutcome::DeviceFailure ||
            status.outcome == FeatureOutcome::NoDescription) {
            if (status.moduleStatus != 0 || status.outcome == FeatureOutcome::DeviceFailure)
                return DeviceFailure(camera, status.moduleStatus, status.message);
        }
        return Fail(ExitCodeFor(status.outcome), status.message);
    }
};

// Releases the opened device when the command's scope ends, on every return path.
struct OpenCamera {
    Lumora::IDevice* device = nullptr;
    ~OpenCamera() {
        if (device != nullptr) device->Release();
    }
};

// On success returns kExitOk with camera and open.device set. On failure the exit code has already
// been printed.
int OpenByKey(Session& s, const std::string& key, const CameraEntry*& camera, OpenCamera& open) {
    int code = kExitOk;
    camera = s.Camera(key, code);
    if (camera == nullptr) return code;
    const int rc = s.cameras->Open(*camera, open.device);
    if (rc == 0) return kExitOk;
    // The presence check comes before the busy classification, so a camera that vanished between
    // discovery and open is reported as lost.
    if (!s.cameras->StillPresent(*camera, std::min(s.timeoutMs, kDiscoveryMs)))
        return Fail(kExitCameraLost, "camera " + camera->deviceName + " is gone");
    // The module answers a camera that another object or process holds with a generic error
    // (USB 2.0), "resource in use" or "access denied" (GigE Vision control access).
    const bool busy = rc == Lumora::GC_ERR_ERROR || rc == Lumora::GC_ERR_RESOURCE_IN_USE ||
                      rc == Lumora::GC_ERR_ACCESS_DENIED;
    return Fail(kExitCannotOpen, "camera " + camera->deviceName + " cannot be opened: OpenDevice returned " +
                                     std::to_string(rc) + (busy ? " (another program may be using it)" : ""));
}

int LoadFeatures(Session& s, const CameraEntry& camera, Features& features) {
    const FeatureStatus status = features.Load();
    if (status.Ok()) return kExitOk;
    return s.FeatureFailure(camera, status);
}

int List(Session& s) {
    const auto& cameras = s.cameras->Discover(std::min(s.timeoutMs, kDiscoveryMs));
    if (cameras.empty()) {
        std::printf("no cameras found\n");
        return kExitOk;
    }
    std::printf("%-3s %-9s %-28s %-14s %-16s %s\n", "#", "transport", "device name", "model", "serial",
                "address");
    for (const CameraEntry& c : cameras)
        std::printf("%-3u %-9s %-28s %-14s %-16s %s\n", c.number, TransportLabel(c.transport).c_str(),
                    Printable(c.deviceName).c_str(), c.model.c_str(), c.serial.c_str(), c.address.c_str());
    return kExitOk;
}

// Opens the camera, then prints its transport, each identity text the device returns, and where
// its description is.
int Info(Session& s, const std::string& key) {
    const CameraEntry* camera = nullptr;
    OpenCamera open;
    if (const int code = OpenByKey(s, key, camera, open); code != kExitOk) return code;
    auto get = [&open](Lumora::u64 id, void* b, Lumora::u64& size) {
        return open.device->GetInfo(id, b, size);
    };
    // Each row pairs a label with the GetInfo id read for it. Rows whose text comes back empty are
    // skipped.
    const struct {
        const char* label;
        Lumora::u64 id;
    } rows[] = {{"device name", 1}, {"vendor", 3},  {"model", 4},       {"serial", 7},
                {"identity", 0},    {"version", 2}, {"vendor info", 5}, {"address", 10}};
    std::printf("%-13s %s (%s)\n", "transport", TransportLabel(camera->transport).c_str(),
                camera->interfaceName.c_str());
    for (const auto& row : rows) {
        // A GigE Vision camera's id 10 is a binary transport record; its addresses follow below.
        if (row.id == 10 && camera->transport == "GEV") continue;
        const std::string text = ReadText(get, row.id);
        if (!text.empty()) std::printf("%-13s %s\n", row.label, text.c_str());
    }
    // These two lines are printed even when the read fails, with an empty value.
    if (camera->transport == "GEV") {
        std::printf("%-13s %s\n", "IP address", ReadText(get, 14).c_str());
        std::printf("%-13s %s\n", "MAC address", ReadText(get, 15).c_str());
    }
    const std::string location = ReadText(get, 8);
    std::printf("%-13s %s\n", "description", location.empty() ? "(none)" : location.c_str());
    return kExitOk;
}

// Indents each line two spaces per depth. The name column narrows by the same amount, so at depth
// 2 the indent is 4 and the width 30, and the type column still starts at 34.
int ListFeatures(Session& s, const std::string& key) {
    const CameraEntry* camera = nullptr;
    OpenCamera open;
    if (const int code = OpenByKey(s, key, camera, open); code != kExitOk) return code;
    Features features(open.device);
    if (const int code = LoadFeatures(s, *camera, features); code != kExitOk) return code;
    for (const FeatureLine& line : features.List()) {
        const std::string indent(static_cast<size_t>(line.depth) * 2, ' ');
        if (line.category) {
            std::printf("%s%s\n", indent.c_str(), line.name.c_str());
            continue;
        }
        std::printf("%s%-*s %-12s %-9s %s%s\n", indent.c_str(), 34 - line.depth * 2, line.name.c_str(),
                    line.type.c_str(), line.access.c_str(), line.value.c_str(),
                    line.range.empty() ? "" : ("  [" + line.range + "]").c_str());
    }
    return kExitOk;
}

// "R[0x1234]" or "R[4660]": a raw register address instead of a feature name.
bool ParseRegister(const std::string& name, Lumora::u64& address) {
    // "R[]" is shorter than 4 characters and rejected. "R[5]" passes this check.
    if (name.size() < 4 || name.compare(0, 2, "R[") != 0 || name.back() != ']') return false;
    const std::string text = name.substr(2, name.size() - 3);
    // "R[0x1234]" yields the digits "1234" in base 16, address 4660. "R[4660]" yields the same
    // address in base 10. "R[0x]" leaves no digits and is rejected.
    const bool hex = text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
    const std::string digits = hex ? text.substr(2) : text;
    // At most 16 digits: 16 hexadecimal or 16 decimal digits always fit in 64 bits.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    address = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    return errno == 0;
}

bool ParseRegisterValue(const std::string& text, uint32_t& value) {
    // Signs are refused because strtoull would accept "-1" and wrap it to the largest value.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0: "0x…" is hexadecimal, a leading "0" octal, anything else decimal. Trailing text
    // after the number is refused by the end-pointer check.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Register values are 32 bits in the camera's byte order: big-endian for GigE Vision, little-endian
// for USB3 Vision and the USB 2.0 family's map.
uint32_t FromCamera(const CameraEntry& camera, const unsigned char bytes[4]) {
    // Bytes 12 34 56 78 read as 0x12345678 from a GigE Vision camera and as 0x78563412 from the
    // others.
    if (camera.transport == "GEV")
        return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return uint32_t{bytes[3]} << 24 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[1]} << 8 | bytes[0];
}

void ToCamera(const CameraEntry& camera, uint32_t value, unsigned char bytes[4]) {
    for (int i = 0; i < 4; ++i) {
        // The inverse of FromCamera: the most significant byte goes first for GigE Vision, last
        // for the others.
        const int shift = camera.transport == "GEV" ? 24 - 8 * i : 8 * i;
        bytes[i] = static_cast<unsigned char>(value >> shift);
    }
}

void PrintRegister(Lumora::u64 address, uint32_t value) {
    std::printf("R[0x%llX] = %u (0x%08X)\n", static_cast<unsigned long long>(address), value, value);
}

// The text buffer holds the call name, the address in hex and the status. The message then goes
// through DeviceFailure so time-outs and lost cameras get their own codes.
int RegisterFailure(Session& s, const CameraEntry& camera, const char* call, Lumora::u64 address, int status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s of register 0x%llX returned %d", call, static_cast<unsigned long long>(address),
                  status);
    return s.DeviceFailure(camera, status, text);
}

// Reads 4 bytes at the address and prints them as a number in the camera's byte order.
int GetRegister(Session& s, const CameraEntry& camera, Lumora::IDevice* device, Lumora::u64 address) {
    unsigned char bytes[4] = {};
    Lumora::u64 size = sizeof bytes;
    const int rc = device->GetParam(address, bytes, size);
    if (rc != 0) return RegisterFailure(s, camera, "GetParam", address, rc);
    PrintRegister(address, FromCamera(camera, bytes));
    return kExitOk;
}

int SetRegister(Session& s, const CameraEntry& camera, Lumora::IDevice* device, Lumora::u64 address,
                const std::string& text) {
    uint32_t value = 0;
    // The value is checked before anything is written, so bad text gives the invalid-value code
    // and leaves the camera untouched.
    if (!ParseRegisterValue(text, value))
        return Fail(kExitInvalidValue, "\"" + text + "\" is not a 32-bit register value (decimal or 0x...)");
    unsigned char bytes[4];
    ToCamera(camera, value, bytes);
    Lumora::u64 size = sizeof bytes;
    const int rc = device->SetParam(address, bytes, size);
    if (rc != 0) return RegisterFailure(s, camera, "SetParam", address, rc);
    PrintRegister(address, value);
    return kExitOk;
}

int GetFeature(Session& s, const std::string& key, const std::string& name) {
    const CameraEntry* camera = nullptr;
    OpenCamera open;
    if (const int code = OpenByKey(s, key, camera, open); code != kExitOk) return code;
    // A register name bypasses the feature description entirely; the description is not loaded for
    // it.
    if (Lumora::u64 address = 0; ParseRegister(name, address)) return GetRegister(s, *camera, open.device, address);
    Features features(open.device);
    if (const int code = LoadFeatures(s, *camera, features); code != kExitOk) return code;
    std::string value;
    const FeatureStatus status = features.Get(name, value);
    if (!status.Ok()) return s.FeatureFailure(*camera, status);
    const std::string limits = features.Limits(name);
    std::printf("%s = %s%s\n", name.c_str(), value.c_str(),
                limits.empty() ? "" : ("  [" + limits + "]").c_str());
    return kExitOk;
}

int SetFeature(Session& s, const std::string& key, const std::string& name, const std::string& value) {
    const CameraEntry* camera = nullptr;
    OpenCamera open;
    if (const int code = OpenByKey(s, key, camera, open); code != kExitOk) return code;
    if (Lumora::u64 address = 0; ParseRegister(name, address))
        return SetRegister(s, *camera, open.device, address, value);
    Features features(open.device);
    if (const int code = LoadFeatures(s, *camera, features); code != kExitOk) return code;
    const FeatureStatus status = features.Set(name, value);
    if (!status.Ok()) return s.FeatureFailure(*camera, status);
    std::string now;
    // The value is read back after writing. When it cannot be read (for example a command), only
    // "done" is printed.
    if (features.Get(name, now).Ok())
        std::printf("%s = %s\n", name.c_str(), now.c_str());
    else
        std::printf("%s: done\n", name.c_str());
    return kExitOk;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// Stream parameters that count frames the stream lost, per transport: GigE Vision frames the
// receiver gave up; USB3 Vision block-id gaps and cut-off frames, and frames that found no buffer.
std::vector<Lumora::u64> LostCounterIds(const std::string& transport) {
    if (transport == "GEV") return {9};
    if (transport == "U3V") return {6, 13};
    return {};
}

int GrabFrames(Session& s, const CameraEntry& camera, Lumora::IDevice* device, uint64_t count,
               const std::string& outputDir, const Settings& settings, bool measureLevel = false) {
    Features features(device);
    if (const int code = LoadFeatures(s, camera, features); code != kExitOk) return code;
    // Settings are applied in the order given. The first that fails ends the command before any
    // frame is grabbed.
    for (const auto& [name, value] : settings) {
        const FeatureStatus status = features.Set(name, value);
        if (!status.Ok()) return s.FeatureFailure(camera, status);
    }
    // A format the camera offers but the module's stream does not hand over would fail every
    // frame after the whole time-out: refused before the grab.
    int64_t pixelFormat = 0;
    // When PixelFormat cannot be read the check is skipped, and Grab reports the problem itself.
    if (features.GetInteger("PixelFormat", pixelFormat).Ok() &&
        !ModuleDelivers(camera.transport, static_cast<uint32_t>(pixelFormat))) {
        return Fail(kExitInvalidValue, "the module does not deliver " + TransportLabel(camera.transport) +
                                           " frames in " + PixelFormatName(static_cast<uint32_t>(pixelFormat)) +
                                           "; choose another PixelFormat");
    }
    GrabOptions options;
    options.frames = count;
    options.outputDir = outputDir;
    options.filePrefix = camera.deviceName;
    options.timeoutMs = s.timeoutMs;
    options.progress = stderr;
    // A terminal gets the progress line redrawn in place; a file or pipe on stderr gets separate
    // lines.
    options.progressInPlace = isatty(fileno(stderr)) != 0;
    options.stop = &gStopSignal;
    options.lostCounterIds = LostCounterIds(camera.transport);
    options.measureLevel = measureLevel;
    const GrabResult result = Grab(device, features, options);
    // Shared by the Ok and Interrupted cases, so an interrupted grab still reports what it
    // collected. stdout is flushed before any error line goes to stderr.
    auto summary = [&]() {
        std::printf("%llu frames of %u x %u %s in %.2f s, %llu errors, %llu lost",
                    static_cast<unsigned long long>(result.frames), result.width, result.height,
                    PixelFormatName(result.pixelFormat).c_str(), result.seconds,
                    static_cast<unsigned long long>(result.errors), static_cast<unsigned long long>(result.lost));
        if (result.meanLevel >= 0) std::printf(", mean level %.0f of 255", result.meanLevel);
        if (outputDir.empty())
            std::printf("; no files written (-o DIR writes them)");
        else if (result.written == 1)
            std::printf("; 1 file: %s", result.firstFile.c_str());
        else if (result.written > 1)
            std::printf("; %llu files, %s to %s", static_cast<unsigned long long>(result.written),
                        result.firstFile.c_str(), result.lastFile.c_str());
        std::printf("\n");
        std::fflush(stdout);
    };
    switch (result.outcome) {
        case GrabOutcome::Ok:
            summary();
            return kExitOk;
        case GrabOutcome::Interrupted:
            summary();
            // The exit code follows the shell convention of 128 plus the signal, so SIGINT (2)
            // gives 130.
            return Fail(128 + static_cast<int>(gStopSignal), "interrupted by signal " + std::to_string(gStopSignal) +
                                                                  "; the camera was stopped and released");
        case GrabOutcome::NoGeometry:
        case GrabOutcome::StartFailed:
            // A feature-layer status is mapped like any other feature failure. Without one, the
            // grab's own message is shown.
            if (!result.featureStatus.Ok()) return s.FeatureFailure(camera, result.featureStatus);
            return Fail(kExitFailure, result.message);
        case GrabOutcome::Stalled:
        case GrabOutcome::Failing:
            // A stall or failing stream is first checked for a vanished camera, so an unplugged
            // camera gives the camera-lost code.
            if (!s.cameras->StillPresent(camera, std::min(s.timeoutMs, kDiscoveryMs)))
                return Fail(kExitCameraLost, "camera " + camera.deviceName + " is gone after " +
                                                 std::to_string(result.frames) + " frames");
            return Fail(result.outcome == GrabOutcome::Stalled ? kExitTimeout : kExitFailure,
                        result.message + " (" + std::to_string(result.frames) + " frames, " +
                            std::to_string(result.errors) + " errors)");
        // NotStorable, NoStream and WriteFailed reach this case.
        default:
            return Fail(kExitFailure, result.message);
    }
}

int GrabCommand(Session& s, const std::string& key, uint64_t count, const std::string& outputDir,
                const Settings& settings) {
    const CameraEntry* camera = nullptr;
    OpenCamera open;
    if (const int code = OpenByKey(s, key, camera, open); code != kExitOk) return code;
    return GrabFrames(s, *camera, open.device, count, outputDir, settings);
}

// Lists the cameras, then takes its own copy of a fresh discovery to walk. For each camera it
// shows the information, a few features and grabs frames with the level measured. A camera that
// fails a step is skipped; only successful grabs count.
int Demo(Session& s, const std::string& outputDir) {
    std::printf("== cameras\n");
    List(s);
    const std::vector<CameraEntry> cameras = s.cameras->Discover(std::min(s.timeoutMs, kDiscoveryMs));
    unsigned grabbed = 0;
    for (const CameraEntry& camera : cameras) {
        std::printf("\n== %s (%s)\n", camera.deviceName.c_str(), TransportLabel(camera.transport).c_str());
        std::fflush(stdout);
        // Info opens and releases the camera itself, so the camera is opened again below for the
        // features and the grab.
        if (Info(s, camera.deviceName) != kExitOk) continue;
        OpenCamera open;
        if (s.cameras->Open(camera, open.device) != 0) continue;
        Features features(open.device);
        const FeatureStatus loaded = features.Load();
        if (!loaded.Ok()) {
            std::printf("features: %s\n", loaded.message.c_str());
            continue;
        }
        for (const char* name :
             {"DeviceModelName", "Width", "Height", "PixelFormat", "ExposureTime", "Gain"}) {
            std::string value;
            if (!features.Has(name) || !features.Get(name, value).Ok()) continue;
            const std::string limits = features.Limits(name);
            std::printf("%-13s %s%s\n", name, value.c_str(),
                        limits.empty() ? "" : ("  [" + limits + "]").c_str());
        }
        std::fflush(stdout);
        // The colour camera shows its colour: demosaiced by the module, with automatic white
        // balance and exposure, which settle within the first 30 frames.
        Settings settings;
        uint64_t frames = 3;
        // This one model gets its colour format and automatic balance and exposure, with enough
        // frames for them to settle.
        if (camera.model == "RT-KA47E") {
            settings = {{"PixelFormat", "BGR8Packed"}, {"BalanceWhiteAuto", "Continuous"}, {"ExposureAuto", "Continuous"}};
            frames = 30;
        }
        for (const auto& [name, value] : settings) std::printf("%-13s %s\n", name.c_str(), value.c_str());
        const int code = GrabFrames(s, camera, open.device, frames, outputDir, settings, true);
        if (code == kExitOk) ++grabbed;
        std::fflush(stdout);
        // A stop signal ends the demo after the camera in hand and returns that grab's code.
        if (gStopSignal != 0) return code;
    }
    std::printf("\n%u of %zu cameras grabbed%s%s\n", grabbed, cameras.size(),
                grabbed > 0 ? "; images in " : "", grabbed > 0 ? outputDir.c_str() : "");
    return kExitOk;
}

bool ParseCount(const std::string& text, uint64_t& value) {
    // Nine digits at most, so the value stays below 10^9 and strtoull cannot overflow. Zero is
    // refused by the return.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modulePath;
    bool simulate = false;
    uint64_t timeoutMs = 5000;
    uint64_t count = 10;
    std::string outputDir;
    std::string usbIds;
    Settings settings;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last falls through to the unknown-option check.
        const bool hasValue = i + 1 < argc;
        if (a == "--module" && hasValue) {
            modulePath = argv[++i];
        } else if (a == "--usb-ids" && hasValue) {
            usbIds = argv[++i];
        } else if (a == "--simulate") {
            simulate = true;
        } else if (a == "--timeout" && hasValue) {
            if (!ParseCount(argv[++i], timeoutMs) || timeoutMs > 3600000)
                return Usage("--timeout takes 1 to 3600000 ms");
        } else if (a == "-n" && hasValue) {
            if (!ParseCount(argv[++i], count)) return Usage("-n takes a frame count of at least 1");
        } else if (a == "-o" && hasValue) {
            outputDir = argv[++i];
        } else if ((a == "-s" || a == "--set") && hasValue) {
            const std::string setting = argv[++i];
            const size_t equals = setting.find('=');
            if (equals == 0 || equals == std::string::npos) return Usage("-s takes FEATURE=VALUE");
            settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-' && args.size() < 3) {
            return Usage(("unknown option " + a).c_str());
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return Usage();
    const std::string& command = args[0];
    // The counts include the command itself: "get <camera> <feature>" makes 3.
    const size_t expected = command == "list" || command == "demo"                            ? 1
                            : command == "info" || command == "features" || command == "grab" ? 2
                            : command == "get"                                                ? 3
                            : command == "set"                                                ? 4
                                                                                              : 0;
    if (expected == 0) return Usage(("unknown command " + command).c_str());
    if (args.size() != expected) return Usage(("wrong number of arguments for " + command).c_str());
    // -s settings are checked here, before the module is loaded, so misuse never touches a camera.
    if (!settings.empty() && command != "grab") return Usage("-s applies to grab only");

    if (modulePath.empty()) modulePath = DefaultModulePath();
    // Signals are caught before the module loads, so a stop during loading or discovery is still
    // recorded.
    CatchStopSignals();
    ModuleHost host(modulePath);
    if (!host.Ok()) return Fail(kExitNoModule, host.Error());
    // The ids need the loaded system, so this check can only run after the load. A refusal still
    // gives the usage exit code.
    if (!usbIds.empty() && !SetUsbIds(host.System(), usbIds))
        return Usage("--usb-ids takes vvvv:pppp[,vvvv:pppp...] (hexadecimal vendor and product ids)");
    // Always constructed. Cameras are plugged only with --simulate or for the demo.
    Simulator simulator(host);
    if (simulate || command == "demo") {
        std::vector<std::string> warnings;
        const std::vector<SimulatedCamera> plugged = simulator.PlugAll(warnings);
        for (const std::string& w : warnings) std::fprintf(stderr, "kovon-grab: %s\n", w.c_str());
        if (command == "demo") {
            std::printf("== simulated cameras plugged\n");
            for (const SimulatedCamera& camera : plugged)
                std::printf("%-9s %s\n", camera.transport.c_str(), camera.what.c_str());
            std::printf("\n");
        }
    }
    int code;
    {
        // The braces end the Session, and with it the camera list, before the simulator and host
        // are destroyed at the end of main.
        Session session{host, static_cast<unsigned>(timeoutMs), std::make_unique<Cameras>(host.System())};
        if (command == "list")
            code = List(session);
        else if (command == "demo")
            code = Demo(session, outputDir.empty() ? "kovon-grab-demo" : outputDir);
        else if (command == "info")
            code = Info(session, args[1]);
        else if (command == "features")
            code = ListFeatures(session, args[1]);
        else if (command == "get")
            code = GetFeature(session, args[1], args[2]);
        else if (command == "set")
            code = SetFeature(session, args[1], args[2], args[3]);
        else
            code = GrabCommand(session, args[1], count, outputDir, settings);
    }
    // A stop signal that came during another command: that command finished, the camera is released.
    if (gStopSignal != 0 && code < 128) code = 128 + static_cast<int>(gStopSignal);
    // Codes from 128 up are either a grab's own signal code or the one set above.
    return code;
}
