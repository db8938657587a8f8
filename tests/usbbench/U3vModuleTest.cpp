// The module as a host sees it, through its USB3 Vision libusb backend, on an emulated USB3 Vision
// camera of the bench: enumeration and names, identity texts, registers, the description,
// events, frames byte for byte, Freeze, unplug in the middle of a stream and plug back in, and
// a second process that sees the camera but may not open it while this one holds it.
//
// The second process is this program again (fork + exec) running a disabled helper test. It
// inherits umockdev's environment (LD_PRELOAD and UMOCKDEV_DIR, which names this process's
// testbed), so its libusb reads the same sysfs and its device handles connect to this process's
// ioctl handler: the same devices, with no testbed of its own.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/u3v/SimU3vCamera.h"
#include "support/ModuleLoader.h"
#include "u3v/tessa/CameraRegisters.h"
#include "usbbench/EmulatedBus.h"
#include "usbbench/U3vCamera.h"
#include "usbbench/Usb2Camera.h"

namespace {

using namespace Kovon::UsbBench;
using KovonTest::ModuleLoader;
using KovonTest::Releaser;
using Lumora::u64;

constexpr uint64_t kConnectedId = 0x1000002C;
constexpr uint32_t kWidth = 320, kHeight = 240;
constexpr const char* kModel = "TK-U3-13M";
constexpr const char* kChildEnv = "KOVON_TEST_U3V_CHILD";

template <typename Fn>
bool Eventually(Fn&& done) {  // a bound on attempts keeps a broken build from hanging the run
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

uint32_t Get32(Lumora::IDevice* device, uint64_t id, int* status = nullptr) {
    uint32_t value = 0xDEADBEEF;
    u64 size = sizeof value;
    const int s = device->GetParam(id, &value, size);
    if (status != nullptr) *status = s;
    return value;
}

std::string InfoText(Lumora::IDevice* device, uint64_t id) {
    char text[512] = {};
    u64 size = sizeof text;
    if (device->GetInfo(id, text, size) != 0) return "<error>";
    return text;
}

// The block id (modulo the simulator's four frames) that a whole frame shows, or -1 when any
// pixel differs from that frame's.
int FramePhase(const std::vector<unsigned char>& frame) {
    for (uint32_t k = 0; k < Kovon::Sim::kSimU3vFrameCount; ++k) {
        bool same = true;
        for (uint32_t y = 0; y < kHeight && same; ++y)
            for (uint32_t x = 0; x < kWidth && same; ++x)
                same = frame[size_t(y) * kWidth + x] == Kovon::Sim::SimU3vPixel(x, y, k);
        if (same) return int(k);
    }
    return -1;
}

class U3vOnBench : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UnderUmockdev()) GTEST_SKIP() << "needs umockdev's preload library: run under umockdev-wrapper";
        bus = &EmulatedBus::Instance();
        system.object = ModuleLoader::Instance().NewSystem();
        ASSERT_NE(system.object, nullptr);
        Lumora::IInterface* opened = nullptr;
        ASSERT_EQ(system.object->OpenInterface("Interface_U3Vision", opened), 0);
        u3v = opened;
    }
    void TearDown() override {
        if (system.object != nullptr) system.object->Release();
        system.object = nullptr;
        for (int id : plugged) bus->Unplug(id);
    }

    int Plug(const std::string& serial) {
        KovonSimU3VOptions options = U3vCamera::DefaultOptions(serial.c_str(), kModel);
        options.width = kWidth;
        options.height = kHeight;
        camera = std::make_shared<U3vCamera>(options);
        return Plug(camera);
    }
    int Plug(std::shared_ptr<EmulatedDevice> device) {
        const int id = bus->Plug(std::move(device));
        EXPECT_NE(id, 0);
        plugged.push_back(id);
        return id;
    }
    unsigned Count() {
        unsigned count = 99;
        EXPECT_EQ(u3v->GetNumDevices(count, 100), 0);
        return count;
    }
    Lumora::IDevice* Open(const std::string& name) {
        Count();
        Lumora::IDevice* device = nullptr;
        EXPECT_EQ(u3v->OpenDevice(name.c_str(), device), 0) << name;
        return device;
    }
    Lumora::IStream* OpenStream(Lumora::IDevice* device) {
        Lumora::IStream* stream = nullptr;
        EXPECT_EQ(device->OpenStream(0, stream), 0);
        if (stream == nullptr) return nullptr;
        uint32_t imageTimeout = 10000;
        u64 size = sizeof imageTimeout;
        EXPECT_EQ(stream->SetParam(2, &imageTimeout, size), 0);
        return stream;
    }
    static std::string Name(const std::string& serial) { return std::string(kModel) + "_SN_" + serial; }
    // The port path the libusb backend gives the camera: "usb:" and the sysfs name, bus-port.
    std::string PathOf(int id) {
        const std::string sys = bus->SysfsPath(id);
        return "usb:" + sys.substr(sys.rfind('/') + 1);
    }

    EmulatedBus* bus = nullptr;
    std::shared_ptr<U3vCamera> camera;  // the last one plugged
    std::vector<int> plugged;
    Releaser<Lumora::ISystem> system;
    Lumora::IInterface* u3v = nullptr;  // released with the system
};

TEST_F(U3vOnBench, ListsOpensAndReachesTheCameraRegisters) {
    EXPECT_EQ(Count(), 0u);
    Plug(std::make_shared<Usb2Camera>(Usb2CameraSpec{}));  // not a USB3 Vision device
    const int id = Plug("BENCH01");
    ASSERT_EQ(Count(), 1u);
    char name[64] = {};
    u64 size = sizeof name;
    ASSERT_EQ(u3v->GetDeviceName(0, name, size), 0);
    EXPECT_EQ(std::string(name), Name("BENCH01"));

    Lumora::IDevice* device = Open(Name("BENCH01"));
    ASSERT_NE(device, nullptr);
    const struct {
        uint64_t id;
        std::string text;
    } texts[] = {{0, "EMU-BENCH01"}, {1, Name("BENCH01")}, {3, "Tarvek Co., LTD"}, {4, kModel},
                 {7, "SN_BENCH01"},       {10, PathOf(id)}};
    for (const auto& t : texts) EXPECT_EQ(InfoText(device, t.id), t.text) << "id " << t.id;
    EXPECT_EQ(Get32(device, kConnectedId), 1u);

    // Bootstrap text, camera registers read and written through the control endpoint.
    char text[64] = {};
    size = sizeof text;
    ASSERT_EQ(device->GetParam(4, text, size), 0);
    EXPECT_STREQ(text, "Tarvek");
    EXPECT_EQ(Get32(device, Kovon::Tessa::CameraRegister::kWidth), kWidth);
    uint32_t width = 256;
    size = sizeof width;
    ASSERT_EQ(device->SetParam(Kovon::Tessa::CameraRegister::kWidth, &width, size), 0);
    uint32_t modelWidth = 0, payload = 0;
    camera->WithCamera([&](Kovon::Sim::SimU3vCamera& c) {
        modelWidth = c.Peek(Kovon::Tessa::CameraRegister::kWidth);
        payload = c.Peek(Kovon::Tessa::CameraRegister::kPayloadSize);
    });
    EXPECT_EQ(modelWidth, 256u);
    EXPECT_EQ(Get32(device, Kovon::Tessa::CameraRegister::kPayloadSize), payload);
    char user[64] = "bench-cam";
    size = 10;
    ASSERT_EQ(device->SetParam(0x184, user, size), 0);
    char back[64] = {};
    size = sizeof back;
    ASSERT_EQ(device->GetParam(0x184, back, size), 0);
    EXPECT_STREQ(back, "bench-cam");

    // The description: its location, then the file read from the camera, as the model holds it.
    std::string description;
    camera->WithCamera([&](Kovon::Sim::SimU3vCamera& c) { description = c.Description(); });
    char location[128];
    std::snprintf(location, sizeof location, "Local:U3V.xml;700;%zx", description.size());
    EXPECT_EQ(InfoText(device, 8), location);
    size = 0;
    ASSERT_EQ(device->GetParam(0x700, nullptr, size), 0);
    ASSERT_EQ(size, description.size());
    std::vector<char> xml(size);
    ASSERT_EQ(device->GetParam(0x700, xml.data(), size), 0);
    EXPECT_EQ(std::string(xml.begin(), xml.end()), description);

    const DeviceCounters c = bus->Counters(id);
    EXPECT_GE(c.claims, 1u);  // the control interface
    EXPECT_GT(c.bulkOut, 0u);
}

struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<unsigned, unsigned>> calls;  // event id, first data byte

    static void Callback(int event, unsigned length, void* data, unsigned, unsigned, void* context) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->calls.push_back(
            {unsigned(event), data != nullptr && length > 0 ? *static_cast<unsigned char*>(data) : 0u});
        log->changed.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= n; });
    }
};

TEST_F(U3vOnBench, EventsReachTheHostCallback) {
    Plug("BENCH02");
    Lumora::IDevice* device = Open(Name("BENCH02"));
    ASSERT_NE(device, nullptr);
    EventLog log;
    ASSERT_EQ(device->RegisterEventCallBack(&EventLog::Callback, &log), 0);
    const unsigned char payload[2] = {0x5A, 1};
    camera->FireEvent(0x9001, payload, sizeof payload);
    camera->FireEvent(0x9002, payload + 1, 1);
    ASSERT_TRUE(log.WaitFor(2));
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.calls[0], std::make_pair(0x9001u, 0x5Au));
    EXPECT_EQ(log.calls[1], std::make_pair(0x9002u, 1u));
}

TEST_F(U3vOnBench, FramesArriveByteForByteAndFreezeStopsThem) {
    const int id = Plug("BENCH03");
    Lumora::IDevice* device = Open(Name("BENCH03"));
    ASSERT_NE(device, nullptr);
    Lumora::IStream* stream = OpenStream(device);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull), 0);
    std::vector<unsigned char> frame(size_t(kWidth) * kHeight);
    int previous = -1;
    for (int i = 0; i < 12; ++i) {
        std::fill(frame.begin(), frame.end(), 0);
        ASSERT_EQ(stream->GetImage(frame.data(), 10000), 0) << i;
        const int phase = FramePhase(frame);
        ASSERT_GE(phase, 0) << "frame " << i << " differs from every frame the camera sends";
        if (previous >= 0) {
            EXPECT_EQ(phase, (previous + 1) % 4) << "frame " << i;
        }
        previous = phase;
    }
    uint64_t lost = 1;
    u64 size = sizeof lost;
    ASSERT_EQ(stream->GetParam(6, &lost, size), 0);
    EXPECT_EQ(lost, 0u);
    // The camera never waits for the host between transfers: several are queued at once.
    EXPECT_GT(bus->Counters(id).peakQueuedIn[U3vCamera::kStreamIn], 2u);

    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    bool streaming = true;
    camera->WithCamera([&](Kovon::Sim::SimU3vCamera& c) { streaming = c.Streaming(); });
    EXPECT_FALSE(streaming) << "the camera still streams after Freeze";
    // Acquire again after Freeze: frames come again.
    ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull), 0);
    ASSERT_EQ(stream->GetImage(frame.data(), 10000), 0);
    EXPECT_GE(FramePhase(frame), 0);
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
}

TEST_F(U3vOnBench, UnplugMidStreamThenPlugBackIn) {
    const int id = Plug("BENCH04");
    Lumora::IDevice* device = Open(Name("BENCH04"));
    ASSERT_NE(device, nullptr);
    Lumora::IStream* stream = OpenStream(device);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull), 0);
    std::vector<unsigned char> frame(size_t(kWidth) * kHeight);
    ASSERT_EQ(stream->GetImage(frame.data(), 10000), 0);

    bus->Unplug(id);
    EXPECT_TRUE(Eventually([&] { return Get32(device, kConnectedId) == 0; }));
    // Frames queued before may still be collected; then none comes, and no call hangs.
    int status = 0;
    for (int i = 0; i < 64 && status == 0; ++i) status = stream->GetImage(frame.data(), 200);
    EXPECT_EQ(status, -1);
    int regStatus = 0;
    Get32(device, Kovon::Tessa::CameraRegister::kWidth, &regStatus);
    EXPECT_NE(regStatus, 0) << "a register read of an unplugged camera succeeded";
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    device->Release();

    // Back at the same port with a new address: listed, opened, streaming.
    bus->Replug(id);
    ASSERT_EQ(Count(), 1u);
    device = Open(Name("BENCH04"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Get32(device, kConnectedId), 1u);
    stream = OpenStream(device);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(stream->GetImage(frame.data(), 10000), 0) << i;
        EXPECT_GE(FramePhase(frame), 0) << i;
    }
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    EXPECT_EQ(bus->Counters(id).urbsInFlight, 0u) << "URBs left behind after Freeze";
}

TEST_F(U3vOnBench, StreamRecoversFromAStalledEndpointAndACutFrame) {
    const int id = Plug("BENCH06");
    Lumora::IDevice* device = Open(Name("BENCH06"));
    ASSERT_NE(device, nullptr);
    Lumora::IStream* stream = OpenStream(device);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull), 0);
    std::vector<unsigned char> frame(size_t(kWidth) * kHeight);
    ASSERT_EQ(stream->GetImage(frame.data(), 10000), 0);

    // A frame whose second half and trailer never come: the next whole frames still arrive.
    camera->WithCamera([](Kovon::Sim::SimU3vCamera& c) { c.InjectIncomplete(1); });
    int whole = 0;
    for (int i = 0; i < 8 && whole < 3; ++i)
        if (stream->GetImage(frame.data(), 2000) == 0 && FramePhase(frame) >= 0) ++whole;
    EXPECT_EQ(whole, 3) << "frames after a cut frame";

    // The stream endpoint stalls: a host clears the halt and goes on.
    camera->Stall(U3vCamera::kStreamIn);
    int status = -1;
    for (int i = 0; i < 3 && status != 0; ++i) status = stream->GetImage(frame.data(), 1000);
    EXPECT_GE(bus->Counters(id).clearHalts[U3vCamera::kStreamIn], 1u);
    EXPECT_EQ(status, 0) << "no frame after the halt was cleared";
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
}

// Runs the helper test in a second process; its exit status (0: the helper passed).
int RunChild(const std::string& mode) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv(kChildEnv, mode.c_str(), 1);
        execl("/proc/self/exe", "u3v_module_test",
              "--gtest_filter=U3vOnBenchChild.DISABLED_OpenFromSecondProcess",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(U3vOnBench, ASecondProcessSeesTheCameraAndIsRefusedWhileThisOneHoldsIt) {
    const int id = Plug("BENCH05");
    Lumora::IDevice* device = Open(Name("BENCH05"));
    ASSERT_NE(device, nullptr);
    const DeviceCounters before = bus->Counters(id);
    EXPECT_EQ(RunChild("refused " + Name("BENCH05")), 0) << "while held here";
    const DeviceCounters after = bus->Counters(id);
    EXPECT_GT(after.opens, before.opens) << "the second process did not reach this process's device";
    EXPECT_EQ(after.claims, before.claims) << "refused before it claimed anything";
    device->Release();
    EXPECT_EQ(RunChild("opens " + Name("BENCH05")), 0) << "once released here";
    EXPECT_NE(Open(Name("BENCH05")), nullptr) << "the second process left the camera held";
}

// The second process: lists the cameras of the first process's bench and opens the one named in
// the environment; expects -1001 ("refused") or success ("opens").
TEST(U3vOnBenchChild, DISABLED_OpenFromSecondProcess) {
    const char* job = std::getenv(kChildEnv);
    ASSERT_NE(job, nullptr);
    const std::string mode(job);
    const std::string expect = mode.substr(0, mode.find(' '));
    const std::string name = mode.substr(mode.find(' ') + 1);
    Releaser<Lumora::ISystem> system{ModuleLoader::Instance().NewSystem()};
    ASSERT_NE(system.object, nullptr);
    Lumora::IInterface* u3v = nullptr;
    ASSERT_EQ(system.object->OpenInterface("Interface_U3Vision", u3v), 0);
    unsigned count = 0;
    ASSERT_EQ(u3v->GetNumDevices(count, 100), 0);
    ASSERT_EQ(count, 1u);
    char listed[64] = {};
    u64 size = sizeof listed;
    ASSERT_EQ(u3v->GetDeviceName(0, listed, size), 0);
    EXPECT_EQ(std::string(listed), name);
    Lumora::IDevice* device = nullptr;
    const int status = u3v->OpenDevice(name.c_str(), device);
    if (expect == "refused") {
        EXPECT_EQ(status, -1001);
        EXPECT_EQ(device, nullptr);
    } else {
        ASSERT_EQ(status, 0);
        EXPECT_EQ(Get32(device, Kovon::Tessa::CameraRegister::kWidth), kWidth);
    }
}

}  // namespace
