// The USB3 Vision library against simulated cameras: every U3V_ function and its results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KovonSim/SimU3V.h"
#include "sim/u3v/SimU3vCamera.h"
#include "u3v/tessa/CameraRegisters.h"
#include "u3v/tessa/Tessa.h"

using namespace Kovon::Tessa;
namespace Reg = Kovon::Tessa::CameraRegister;

namespace {

// By-value copy of a field of the packed frame-info record (gtest binds references).
template <typename T>
T V(T v) {
    return v;
}

// Simulated cameras are opened by the path "sim:u3v:" followed by their serial. Other prefixes are
// refused with kNoSuchDevice.
std::string PathOf(const std::string& serial) { return "sim:u3v:" + serial; }

// Starts from the simulator's defaults, which the tests rely on: 1280 x 1024 Mono8 and one
// description layout. Only the serial and model are replaced.
KovonSimU3VOptions Options(const char* serial) {
    KovonSimU3VOptions o;
    KovonSimU3V_DefaultOptions(&o);
    o.serial = serial;
    o.model = "TK-U3-130M";
    return o;
}

// Reads four bytes and assembles them least significant byte first. A failed read is reported
// through EXPECT and returns whatever the zeroed buffer holds.
uint32_t ReadU32(U3V_HANDLE control, uint64_t address) {
    uint8_t b[4] = {};
    EXPECT_EQ(U3V_ReadMem(control, address, 4, b), 0) << std::hex << address;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A plugged camera with its device and control channel open.
class TessaEngine : public ::testing::Test {
protected:
    // Saves the serial so Counters and the fault injectors can name the camera. Keeps the instance
    // id so the removal test can compare it with the id passed to the removal callback. Every step
    // is an ASSERT, so a failure returns early with only the handles opened so far set.
    void Plug(const KovonSimU3VOptions& o) {
        serial_ = o.serial;
        ASSERT_EQ(KovonSimU3V_PlugWith(&o), 0);
        U3V_DEVICE_INFORMATION info{};
        ASSERT_EQ(U3V_OpenDevice(PathOf(serial_).c_str(), &device_, 0, 0, &info), 0);
        instanceId_ = info.instanceId;
        ASSERT_EQ(U3V_OpenControl(device_, &control_), 0);
    }
    void Plug(const char* serial) { Plug(Options(serial)); }

    // Closes in dependency order, because a device refuses to close while its control channel is
    // open, and control refuses while a stream or event channel uses it. Handles are reset to
    // null, so tests can call TearDown at the end of each loop round and the fixture's own later
    // call only unplugs.
    void TearDown() override {
        if (stream_) {
            EXPECT_EQ(U3V_CloseStream(stream_), 0);
        }
        if (event_) {
            EXPECT_EQ(U3V_CloseEvent(event_), 0);
        }
        if (control_) {
            EXPECT_EQ(U3V_CloseControl(control_), 0);
        }
        if (device_) {
            EXPECT_EQ(U3V_CloseDevice(device_), 0);
        }
        stream_ = event_ = control_ = device_ = nullptr;
        KovonSimU3V_UnplugAll();
    }

    // A transferSize of 0 keeps the library's transfer size. Tests pass 0xFFFFFFFF as the frame
    // count for an acquisition that runs until it is stopped.
    void OpenAndStart(uint32_t frames, uint32_t transferSize = 0) {
        ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 1000), 0);
        if (transferSize != 0) {
            ASSERT_EQ(U3V_SetTransferSize(stream_, transferSize), 0);
        }
        ASSERT_EQ(U3V_AcquisitionStart(stream_, frames), 0);
    }

    // Returns the simulator's counters for the plugged camera. Tests compare them before and after
    // a call to count commands sent or frames dropped.
    KovonSimU3VCounters Counters() {
        KovonSimU3VCounters c{};
        const int r = KovonSimU3V_GetCounters(serial_.c_str(), &c);
        EXPECT_EQ(r, 0);
        return c;
    }

    std::string serial_;
    std::string instanceId_;
    U3V_HANDLE device_ = nullptr;
    U3V_HANDLE control_ = nullptr;
    U3V_HANDLE event_ = nullptr;
    U3V_HANDLE stream_ = nullptr;
};

// Checks a received Mono8 frame against the simulator's pattern.
void ExpectPattern(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint64_t blockId) {
    // Samples a grid of about 7 rows by 5 columns. std::max keeps the step at least 1 for small
    // frames, where height / 7 is 0 (for example height 3).
    for (uint32_t y = 0; y < height; y += std::max(1u, height / 7))
        for (uint32_t x = 0; x < width; x += std::max(1u, width / 5))
            ASSERT_EQ(frame[size_t(y) * width + x], Kovon::Sim::SimU3vPixel(x, y, blockId)) << x << "," << y;
    // The last pixel is checked on its own, because the grid steps need not reach the final row
    // and column.
    ASSERT_EQ(frame[frame.size() - 1], Kovon::Sim::SimU3vPixel(width - 1, height - 1, blockId));
}

}  // namespace

TEST(TessaDiscovery, ListsPluggedCamerasWithTheirRecord) {
    ASSERT_EQ(KovonSimU3V_Plug("DISC1", "TK-U3-130M"), 0);
    ASSERT_EQ(KovonSimU3V_Plug("DISC2", "TK-U3-500C"), 0);
    // Plugging a serial that is already plugged is refused, whatever the model.
    EXPECT_EQ(KovonSimU3V_Plug("DISC2", "X"), -1004);
    uint16_t count = 0;
    ASSERT_EQ(U3V_DiscoveryDevices(&count), 0);
    ASSERT_GE(count, 2);
    int seen = 0;
    // Discovery indexes run from 1 to count; 0 and count + 1 are both out of range.
    for (uint16_t i = 1; i <= count; ++i) {
        U3V_DISCOVERY_INFO r;
        ASSERT_EQ(U3V_GetDeviceInfo(i, &r), 0);
        // Other tests may leave cameras plugged, so only the two known paths are checked.
        if (std::string(r.devicePath) == PathOf("DISC2")) {
            ++seen;
            EXPECT_STREQ(r.modelName, "TK-U3-500C");
            EXPECT_STREQ(r.serialNumber, "DISC2");
            EXPECT_STREQ(r.deviceGuid, "SIMU3V-DISC2");
            EXPECT_EQ(r.accessCode, 0);
        }
    }
    EXPECT_EQ(seen, 1);
    U3V_DISCOVERY_INFO r;
    EXPECT_EQ(U3V_GetDeviceInfo(0, &r), Result::kNoSuchDevice);
    EXPECT_EQ(U3V_GetDeviceInfo(uint16_t(count + 1), &r), Result::kNoSuchDevice);
    EXPECT_EQ(U3V_GetDeviceInfo(1, nullptr), Result::kInvalidBuffer);
    EXPECT_EQ(U3V_DiscoveryDevices(nullptr), Result::kInvalidBuffer);

    // An opened camera shows access code 1; an unplugged one leaves the list.
    U3V_HANDLE dev = nullptr;
    U3V_DEVICE_INFORMATION info;
    // Opening DISC1 changes its discovery record, which the second listing checks.
    ASSERT_EQ(U3V_OpenDevice(PathOf("DISC1").c_str(), &dev, 0, 0, &info), 0);
    ASSERT_EQ(KovonSimU3V_Unplug("DISC2"), 0);
    ASSERT_EQ(U3V_DiscoveryDevices(&count), 0);
    bool found1 = false, found2 = false;
    for (uint16_t i = 1; i <= count; ++i) {
        ASSERT_EQ(U3V_GetDeviceInfo(i, &r), 0);
        if (std::string(r.devicePath) == PathOf("DISC1")) {
            found1 = true;
            EXPECT_EQ(r.accessCode, 1);
        }
        found2 |= std::string(r.devicePath) == PathOf("DISC2");
    }
    EXPECT_TRUE(found1);
    EXPECT_FALSE(found2);
    EXPECT_EQ(U3V_CloseDevice(dev), 0);
    KovonSimU3V_UnplugAll();
}

TEST(TessaOpen, DeviceOpenFillsTheRecordAndRefusesBadRequests) {
    ASSERT_EQ(KovonSimU3V_Plug("OPEN1", "TK-U3-130M"), 0);
    const std::string path = PathOf("OPEN1");
    U3V_HANDLE dev = nullptr, dev2 = nullptr, ctl = nullptr;
    U3V_DEVICE_INFORMATION info;
    // Filling the record with 0xAB lets the reserved check prove that the open clears it before
    // filling it.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(U3V_OpenDevice(path.c_str(), &dev, 0, 0, &info), 0);
    // The instance id string is read from byte offset 528 of the raw record, which checks the
    // record's layout as well as its content.
    const char* id = reinterpret_cast<const char*>(&info) + 528;
    EXPECT_STREQ(id, "SIM\\U3V\\OPEN1");
    EXPECT_STREQ(info.serialNumber, "OPEN1");
    EXPECT_EQ(info.reserved[0], 0);  // the record is cleared first

    // A device already open is refused with kBusy instead of being shared.
    EXPECT_EQ(U3V_OpenDevice(path.c_str(), &dev2, 0, 0, &info), Result::kBusy);
    EXPECT_EQ(U3V_OpenDevice("sim:u3v:NOPE", &dev2, 0, 0, &info), Result::kNoSuchDevice);
    EXPECT_EQ(U3V_OpenDevice("elsewhere:1", &dev2, 0, 0, &info), Result::kNoSuchDevice);
    // A nonzero third argument is refused.
    EXPECT_EQ(U3V_OpenDevice(path.c_str(), &dev2, 1, 0, &info), Result::kInvalidParameter);
    EXPECT_EQ(U3V_OpenDevice(nullptr, &dev2, 0, 0, &info), Result::kInvalidParameter);
    EXPECT_EQ(U3V_OpenDevice(path.c_str(), nullptr, 0, 0, &info), Result::kInvalidBuffer);
    EXPECT_EQ(U3V_OpenDevice(path.c_str(), &dev2, 0, 0, nullptr), Result::kInvalidBuffer);
    // None of the failed opens wrote a handle.
    EXPECT_EQ(dev2, nullptr);

    ASSERT_EQ(U3V_OpenControl(dev, &ctl), 0);
    U3V_HANDLE ctl2 = nullptr;
    EXPECT_EQ(U3V_OpenControl(dev, &ctl2), Result::kBusy);
    EXPECT_EQ(U3V_CloseDevice(dev), Result::kBusy);  // its control channel is still open
    EXPECT_EQ(U3V_CloseControl(ctl), 0);
    // A handle that has been closed is unknown afterwards, so a second close is kInvalidHandle.
    EXPECT_EQ(U3V_CloseControl(ctl), Result::kInvalidHandle);
    EXPECT_EQ(U3V_CloseDevice(dev), 0);
    EXPECT_EQ(U3V_CloseDevice(dev), Result::kInvalidHandle);
    // Closed: the same camera opens again.
    ASSERT_EQ(U3V_OpenDevice(path.c_str(), &dev, 0, 0, &info), 0);
    EXPECT_EQ(U3V_CloseDevice(dev), 0);
    KovonSimU3V_UnplugAll();
}

TEST(TessaOpen, UnknownHandlesAreRefusedEverywhere) {
    int dummy = 0;
    // A pointer the library never handed out must be refused by every function.
    U3V_HANDLE bad = &dummy;
    uint8_t buf[8];
    const void* data = nullptr;
    uint32_t u32 = 0;
    U3V_HANDLE out = nullptr;
    U3V_FRAME_INFO fi;
    EXPECT_EQ(U3V_OpenControl(bad, &out), Result::kInvalidHandle);
    EXPECT_EQ(U3V_ReadMem(bad, 0, 4, buf), Result::kInvalidHandle);
    EXPECT_EQ(U3V_WriteMem(bad, 0, 4, buf), Result::kInvalidHandle);
    EXPECT_EQ(U3V_ReadXml(bad, &data, &u32, 0), Result::kInvalidHandle);
    // A real callback is passed so that the handle check, not the callback check, decides the
    // result.
    EXPECT_EQ(U3V_OpenEvent(bad, bad, &out, [](uint16_t, uint64_t, int, void*, void*) { return false; }, 100, nullptr),
              Result::kInvalidHandle);
    EXPECT_EQ(U3V_OpenStream(bad, bad, &out, 1000), Result::kInvalidHandle);
    EXPECT_EQ(U3V_SetBufferCount(bad, 1), Result::kInvalidHandle);
    EXPECT_EQ(U3V_GetBufferCount(bad, &u32), Result::kInvalidHandle);
    EXPECT_EQ(U3V_SetStreamTimeout(bad, 1), Result::kInvalidHandle);
    EXPECT_EQ(U3V_GetStreamTimeout(bad, &u32), Result::kInvalidHandle);
    EXPECT_EQ(U3V_SetTransferSize(bad, 1024), Result::kInvalidHandle);
    EXPECT_EQ(U3V_AcquisitionStart(bad, 1), Result::kInvalidHandle);
    EXPECT_EQ(U3V_GetImage(bad, buf, 0, &fi), Result::kInvalidHandle);
    EXPECT_EQ(U3V_AcquisitionStop(bad, nullptr, nullptr), Result::kInvalidHandle);
    EXPECT_EQ(U3V_CloseStream(bad), Result::kInvalidHandle);
    EXPECT_EQ(U3V_CloseEvent(bad), Result::kInvalidHandle);
    EXPECT_EQ(U3V_CloseControl(bad), Result::kInvalidHandle);
    EXPECT_EQ(U3V_CloseDevice(bad), Result::kInvalidHandle);
    EXPECT_EQ(U3V_CloseDevice(nullptr), Result::kInvalidHandle);
}

TEST_F(TessaEngine, RegistersReadAndWrite) {
    Plug("REG1");
    char text[64];
    // Reads a 64-byte text field of the camera and expects a terminated string within it.
    ASSERT_EQ(U3V_ReadMem(control_, 0x4, 64, text), 0);
    EXPECT_STREQ(text, "Tarvek");
    ASSERT_EQ(U3V_ReadMem(control_, 0x144, 64, text), 0);
    EXPECT_STREQ(text, "REG1");
    EXPECT_EQ(ReadU32(control_, Reg::kDeviceLevel), 8u);
    EXPECT_EQ(ReadU32(control_, Reg::kPayloadSize), 1280u * 1024u);
    EXPECT_EQ(ReadU32(control_, Reg::kMaxTransferSize), 0x200000u);
    EXPECT_EQ(ReadU32(control_, Reg::kAcquisitionMode), 1u);
    char deviceText[32];
    ASSERT_EQ(U3V_ReadMem(control_, Reg::kDeviceText, 32, deviceText), 0);
    EXPECT_STREQ(deviceText, "SimU3V firmware 1.0");

    char name[64] = "bench camera 7";
    ASSERT_EQ(U3V_WriteMem(control_, 0x184, 64, name), 0);
    char back[64];
    ASSERT_EQ(U3V_ReadMem(control_, 0x184, 64, back), 0);
    EXPECT_STREQ(back, "bench camera 7");
    const uint32_t width = 640;
    ASSERT_EQ(U3V_WriteMem(control_, Reg::kWidth, 4, &width), 0);
    // The payload size follows the width: 640 columns x 1024 rows.
    EXPECT_EQ(ReadU32(control_, Reg::kPayloadSize), 640u * 1024u);

    // Camera refusals come back unchanged; bad arguments never reach the camera.
    EXPECT_EQ(U3V_WriteMem(control_, 0x4, 4, name), Wire::Status::kAccessDenied);
    const uint32_t beyondTheSensor = 0x100000;  // 1 Mi columns x 1024 rows: more than the sensor gives
    EXPECT_EQ(U3V_WriteMem(control_, Reg::kWidth, 4, &beyondTheSensor), Wire::Status::kInvalidParameter);
    // The refused write leaves both width and payload as they were.
    EXPECT_EQ(ReadU32(control_, Reg::kWidth), 640u);
    EXPECT_EQ(ReadU32(control_, Reg::kPayloadSize), 640u * 1024u);
    EXPECT_EQ(U3V_ReadMem(control_, 0x7000000, 4, back), Wire::Status::kInvalidAddress);
    // The command counter is unchanged, which proves null buffers are refused before any command
    // is sent.
    const uint64_t before = Counters().commands;
    EXPECT_EQ(U3V_ReadMem(control_, 0x4, 4, nullptr), Result::kInvalidBuffer);
    EXPECT_EQ(U3V_WriteMem(control_, 0x4, 4, nullptr), Result::kInvalidBuffer);
    EXPECT_EQ(Counters().commands, before);
}

TEST_F(TessaEngine, LargeAccessesAreSplitByTheCameraLimits) {
    KovonSimU3VOptions o = Options("SPLIT1");
    o.maxAckLength = 76;      // 64 data bytes per read acknowledgement
    o.maxCommandLength = 52;  // 32 data bytes per write command
    o.descriptionSize = 5000;
    Plug(o);
    const uint64_t before = Counters().commands;
    std::vector<uint8_t> file(1000);
    ASSERT_EQ(U3V_ReadMem(control_, Kovon::Sim::SimU3vCamera::kFileAddress, uint16_t(file.size()), file.data()), 0);
    EXPECT_EQ(Counters().commands - before, 16u);  // ceil(1000 / 64)
    EXPECT_EQ(std::string(file.begin(), file.begin() + 5), "<?xml");

    std::vector<uint8_t> name(64);
    for (size_t i = 0; i < name.size(); ++i) name[i] = uint8_t('a' + i % 26);
    const uint64_t beforeWrite = Counters().commands;
    ASSERT_EQ(U3V_WriteMem(control_, 0x184, 64, name.data()), 0);
    // 64 bytes at 32 data bytes per write command take 2 commands.
    EXPECT_EQ(Counters().commands - beforeWrite, 2u);
    std::vector<uint8_t> back(64);
    ASSERT_EQ(U3V_ReadMem(control_, 0x184, 64, back.data()), 0);
    EXPECT_EQ(back, name);
}

TEST_F(TessaEngine, ControlFaultsPendingStaleAndLostAcknowledgements) {
    KovonSimU3VOptions o = Options("FAULT1");
    // The simulator answers after 50 ms.
    o.responseTimeMs = 50;
    Plug(o);
    // A PENDING_ACK extends the wait; a stale acknowledgement is skipped by its request id.
    ASSERT_EQ(KovonSimU3V_InjectControlFaults("FAULT1", 1, 1, 0), 0);
    EXPECT_EQ(ReadU32(control_, Reg::kDeviceLevel), 8u);
    // A lost acknowledgement times out; the channel works again afterwards.
    ASSERT_EQ(KovonSimU3V_InjectControlFaults("FAULT1", 0, 0, 1), 0);
    uint8_t b[4];
    // The lost acknowledgement gives kMsgTimeout, and the next read succeeds on the same channel.
    EXPECT_EQ(U3V_ReadMem(control_, Reg::kDeviceLevel, 4, b), Result::kMsgTimeout);
    EXPECT_EQ(ReadU32(control_, Reg::kPayloadSize), 1280u * 1024u);
}

TEST_F(TessaEngine, DescriptionFilePlainAndZipped) {
    // Runs once with a plain description and once with a zipped one. Each round uses its own
    // serial and closes everything before the next Plug.
    for (int zipped : {0, 1}) {
        SCOPED_TRACE(zipped);
        KovonSimU3VOptions o = Options(zipped ? "XMLZ" : "XMLP");
        o.descriptionSize = 0x1234;
        o.zipDescription = zipped;
        Plug(o);
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(U3V_ReadXml(control_, &data, &size, 0), 0);
        ASSERT_EQ(size, 0x1234u);
        const std::string text(static_cast<const char*>(data), size);
        // Plain or zipped, the returned text is the generated description itself, so the zipped
        // one has been unpacked.
        EXPECT_EQ(text, Kovon::Sim::SimU3vDescription("TK-U3-130M", 0x1234));
        // The model name in the description uses underscores where the model has dashes.
        EXPECT_NE(text.find("ModelName=\"TK_U3_130M\""), std::string::npos);
        // A nonzero last argument is refused.
        EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 1), Result::kInvalidParameter);
        EXPECT_EQ(U3V_ReadXml(control_, nullptr, &size, 0), Result::kInvalidBuffer);
        TearDown();
    }
}

TEST_F(TessaEngine, AcknowledgementsLongerThanTheReadLengthFieldStillReadEveryByte) {
    // A read command asks for at most 65535 bytes, whatever acknowledgement length the camera
    // announces.
    for (uint32_t maxAck : {0xFFFFu, 0x10000u, 0x20000u}) {
        SCOPED_TRACE(maxAck);
        KovonSimU3VOptions o = Options("BIGACK");
        o.maxAckLength = maxAck;
        o.descriptionSize = 100000;
        Plug(o);
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(U3V_ReadXml(control_, &data, &size, 0), 0);
        EXPECT_EQ(std::string(static_cast<const char*>(data), size), Kovon::Sim::SimU3vDescription("TK-U3-130M", 100000));
        TearDown();
    }
}

TEST_F(TessaEngine, DescriptionValidatesAgainstTheGenApiSchema) {
    // Without xmllint or the schema file, the test fails instead of being skipped.
    ASSERT_EQ(std::system("command -v xmllint >/dev/null 2>&1"), 0) << "xmllint is not installed";
    FILE* schema = std::fopen(KOVON_GENAPI_SCHEMA, "rb");
    ASSERT_NE(schema, nullptr) << "GenApi schema not found: " << KOVON_GENAPI_SCHEMA;
    std::fclose(schema);
    for (uint32_t layout : {0u, 1u, 2u}) {  // every place of the acquisition commands
        SCOPED_TRACE(layout);
        KovonSimU3VOptions o = Options("SCHEMA1");
        o.acquisitionLayout = layout;
        Plug(o);
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(U3V_ReadXml(control_, &data, &size, 0), 0);
        const std::string file = ::testing::TempDir() + "tessa_description.xml";
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(data, 1, size, f), size);
        std::fclose(f);
        // KOVON_GENAPI_SCHEMA is a string literal joined to its neighbours at compile time. Only
        // then is the temporary file's name added.
        const std::string cmd = "xmllint --noout --schema " KOVON_GENAPI_SCHEMA " " + file + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        TearDown();
    }
}

namespace {
// Collects events from the event channel's callback under a mutex, and wakes WaitFor on each one.
struct EventLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> events;
    // Copies the event's bytes into the log, so the test can check them after the callback has
    // returned. A zero length gives an empty vector.
    static bool Callback(uint16_t id, uint64_t, int length, void* data, void* context) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        log->events.emplace_back(id, std::vector<uint8_t>(p, p + length));
        log->cv.notify_all();
        return false;
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits for at least n events. The 30 s bound turns a lost event into a failure instead of
        // a hang.
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= n; });
    }
};
}  // namespace

TEST_F(TessaEngine, EventsReachTheCallback) {
    Plug("EVT1");
    EventLog log;
    const uint8_t early[1] = {1};
    // Fired before OpenEvent, this event is discarded by the camera and counted.
    ASSERT_EQ(KovonSimU3V_FireEvent("EVT1", 0x9000, early, 1), 0);  // events not yet enabled
    EXPECT_EQ(Counters().eventsDiscarded, 1u);
    // A null callback is refused.
    EXPECT_EQ(U3V_OpenEvent(device_, control_, &event_, nullptr, 100, &log), Result::kInvalidParameter);
    ASSERT_EQ(U3V_OpenEvent(device_, control_, &event_, &EventLog::Callback, 100, &log), 0);
    U3V_HANDLE second = nullptr;
    EXPECT_EQ(U3V_OpenEvent(device_, control_, &second, &EventLog::Callback, 100, &log), Result::kBusy);
    // Control cannot close while the event channel is open on it.
    EXPECT_EQ(U3V_CloseControl(control_), Result::kBusy);  // the event channel uses it

    const uint8_t data[3] = {7, 8, 9};
    ASSERT_EQ(KovonSimU3V_FireEvent("EVT1", 0x9001, data, 3), 0);
    // An event may carry no data at all.
    ASSERT_EQ(KovonSimU3V_FireEvent("EVT1", 0x9002, nullptr, 0), 0);
    ASSERT_TRUE(log.WaitFor(2));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.events[0].first, 0x9001);
        EXPECT_EQ(log.events[0].second, std::vector<uint8_t>(data, data + 3));
        EXPECT_EQ(log.events[1].first, 0x9002);
        EXPECT_TRUE(log.events[1].second.empty());
    }
    ASSERT_EQ(U3V_CloseEvent(event_), 0);
    event_ = nullptr;
    ASSERT_EQ(KovonSimU3V_FireEvent("EVT1", 0x9003, nullptr, 0), 0);  // disabled again at close
    // The event fired after close is discarded, which brings the count to 2.
    EXPECT_EQ(Counters().eventsDiscarded, 2u);
}

TEST_F(TessaEngine, StreamSettings) {
    Plug("SET1");
    // The 700 passed at open becomes the stream's time-out, as the read-back shows.
    ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 700), 0);
    U3V_HANDLE second = nullptr;
    EXPECT_EQ(U3V_OpenStream(device_, control_, &second, 700), Result::kBusy);
    uint32_t v = 0;
    ASSERT_EQ(U3V_GetStreamTimeout(stream_, &v), 0);
    EXPECT_EQ(v, 700u);
    ASSERT_EQ(U3V_SetStreamTimeout(stream_, 1500), 0);
    ASSERT_EQ(U3V_GetStreamTimeout(stream_, &v), 0);
    EXPECT_EQ(v, 1500u);
    ASSERT_EQ(U3V_SetBufferCount(stream_, 13), 0);
    ASSERT_EQ(U3V_GetBufferCount(stream_, &v), 0);
    EXPECT_EQ(v, 13u);
    // Zero buffers, zero transfer size and zero frames are each refused as parameters.
    EXPECT_EQ(U3V_SetBufferCount(stream_, 0), Result::kInvalidParameter);
    EXPECT_EQ(U3V_GetBufferCount(stream_, nullptr), Result::kInvalidBuffer);
    EXPECT_EQ(U3V_GetStreamTimeout(stream_, nullptr), Result::kInvalidBuffer);
    EXPECT_EQ(U3V_SetTransferSize(stream_, 0), Result::kInvalidParameter);
    ASSERT_EQ(U3V_SetTransferSize(stream_, 0x12000), 0);
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 0), Result::kInvalidParameter);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 5), 0);
    // A running acquisition can be neither started again nor given a new transfer size.
    EXPECT_EQ(U3V_AcquisitionStart(stream_, 5), Result::kBusy);
    EXPECT_EQ(U3V_SetTransferSize(stream_, 0x10000), Result::kBusy);
    EXPECT_EQ(U3V_CloseControl(control_), Result::kBusy);
    // The stream interface was set up as the transfer size asks.
    const uint64_t sirm = Kovon::Sim::SimU3vCamera::kSirmAddress;
    EXPECT_EQ(ReadU32(control_, sirm + Wire::Sirm::kPayloadTransferSize), 0x12000u);
    EXPECT_EQ(ReadU32(control_, sirm + Wire::Sirm::kPayloadTransferCount), 1310720u / 0x12000u);
    EXPECT_EQ(ReadU32(control_, sirm + Wire::Sirm::kPayloadFinalTransfer1Size), 1310720u % 0x12000u);
    // The stream control register reads 1 while acquiring and 0 after the stop.
    EXPECT_EQ(ReadU32(control_, sirm + Wire::Sirm::kControl), 1u);
    // The values start at 9 so the check proves the stop wrote them. No image was fetched, so both
    // are 0.
    uint64_t delivered = 9, failed = 9;
    ASSERT_EQ(U3V_AcquisitionStop(stream_, &delivered, &failed), 0);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(ReadU32(control_, sirm + Wire::Sirm::kControl), 0u);
}

TEST_F(TessaEngine, FramesArriveWhole) {
    Plug("FRM1");
    // Starts an acquisition of exactly three frames in 0x40000-byte transfers.
    OpenAndStart(3, 0x40000);
    std::vector<uint8_t> frame(1280 * 1024);
    for (uint64_t expected = 1; expected <= 3; ++expected) {
        U3V_FRAME_INFO info;
        ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
        EXPECT_EQ(V(info.blockId), expected);
        EXPECT_EQ(V(info.sizeX), 1280u);
        EXPECT_EQ(V(info.sizeY), 1024u);
        EXPECT_EQ(V(info.pixelFormat), 0x01080001u);
        EXPECT_EQ(V(info.validPayloadSize), frame.size());
        // A whole frame reports a count of 0. Incomplete frames report a count here.
        EXPECT_EQ(V(info.count), 0u);
        ExpectPattern(frame, 1280, 1024, expected);
    }
    // The frame count is reached: the acquisition has ended and the camera stopped.
    U3V_FRAME_INFO info;
    // Once three frames are delivered, the call ends with kAcquisitionEnded instead of waiting,
    // and the camera's acquisition command reads 0.
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), Result::kAcquisitionEnded);
    EXPECT_EQ(ReadU32(control_, Reg::kAcquisitionCommand), 0u);
    EXPECT_EQ(U3V_GetImage(stream_, nullptr, 1000, &info), Result::kInvalidBuffer);
}

TEST_F(TessaEngine, OddPayloadNeverRunsPastTheCallersBuffer) {
    KovonSimU3VOptions o = Options("ODD1");
    o.width = 1001;
    o.height = 3;
    o.alignmentShift = 9;  // 512-byte alignment: the last transfer is rounded up past the payload
    Plug(o);
    OpenAndStart(2, 1024);
    // The payload is 3003 bytes, which is 2 transfers of 1024 and a final 955. With 512-byte
    // alignment the final transfer rounds up to 1024 and would end 69 bytes past the payload. The
    // 64 guard bytes of 0xEE must stay untouched.
    const size_t payload = 1001 * 3;
    std::vector<uint8_t> buffer(payload + 64, 0xEE);
    for (uint64_t id = 1; id <= 2; ++id) {
        U3V_FRAME_INFO info;
        ASSERT_EQ(U3V_GetImage(stream_, buffer.data(), 1000, &info), 0);
        EXPECT_EQ(V(info.blockId), id);
        for (size_t i = payload; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + payload);
        ExpectPattern(frame, 1001, 3, id);
    }
}

TEST_F(TessaEngine, ACallThatTimesOutLeavesTheBufferAndTheFrameInProgress) {
    // A link that needs about 0.3 s per 64 KiB frame: a call with a time-out of 20 ms ends
    // without a frame, and the frame it saw begin arrives whole in a later call.
    KovonSimU3VOptions o = Options("SLOW1");
    o.width = 256;
    o.height = 256;
    Plug(o);
    ASSERT_EQ(KovonSimU3V_SetStreamRate("SLOW1", 200000), 0);
    // Continuous acquisition in 4096-byte transfers.
    OpenAndStart(0xFFFFFFFF, 4096);
    std::vector<uint8_t> frame(256 * 256, 0xEE);
    U3V_FRAME_INFO info;
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 20, &info), Result::kTimeout);
    // A call that times out writes nothing into the caller's buffer.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0xEE), std::ptrdiff_t(frame.size())) << "buffer written";
    int timeouts = 0;
    uint16_t r;
    while ((r = U3V_GetImage(stream_, frame.data(), 20, &info)) == Result::kTimeout) ++timeouts;
    ASSERT_EQ(r, 0);
    EXPECT_GT(timeouts, 0);
    // Block id 1 shows the frame begun during the first call was kept, not dropped.
    EXPECT_EQ(V(info.blockId), 1u);
    ExpectPattern(frame, 256, 256, 1);
    uint64_t delivered = 0, failed = 0;
    ASSERT_EQ(U3V_AcquisitionStop(stream_, &delivered, &failed), 0);
    EXPECT_EQ(failed, 0u);
}

TEST_F(TessaEngine, AStalledStreamEndpointIsClearedAndTheStreamGoesOn) {
    KovonSimU3VOptions o = Options("STALL1");
    o.width = 64;
    o.height = 64;
    Plug(o);
    OpenAndStart(0xFFFFFFFF, 1024);
    std::vector<uint8_t> frame(64 * 64);
    U3V_FRAME_INFO info;
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KovonSimU3V_InjectStreamStall("STALL1"), 0);
        uint16_t r;
        int tries = 0;
        // Allows up to three calls, because the injected stall may cost a call that ends with a
        // nonzero result before frames resume.
        while ((r = U3V_GetImage(stream_, frame.data(), 1000, &info)) != 0 && ++tries < 3) {
        }
        ASSERT_EQ(r, 0);
        ExpectPattern(frame, 64, 64, V(info.blockId));
    }
    // One halt cleared per round.
    EXPECT_EQ(Counters().streamHaltsCleared, 3u);
}

TEST_F(TessaEngine, AcquisitionFollowsTheCommandsOfTheDescription) {
    // Layout 1 keeps its commands in bits of another register, found through pointers, and refuses
    // writes to the register of layout 0; layout 2 has no commands and streams once enabled.
    for (uint32_t layout : {0u, 1u, 2u}) {
        SCOPED_TRACE(layout);
        KovonSimU3VOptions o = Options("CMDS1");
        o.width = 32;
        o.height = 32;
        o.acquisitionLayout = layout;
        Plug(o);
        // The same OpenAndStart works for every layout, so the library finds the start and stop
        // commands from each description.
        OpenAndStart(2);
        std::vector<uint8_t> frame(32 * 32);
        U3V_FRAME_INFO info;
        for (uint64_t id = 1; id <= 2; ++id) {
            ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
            EXPECT_EQ(V(info.blockId), id);
        }
        EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 100, &info), Result::kAcquisitionEnded);
        // After the frame count, the library has stopped the camera in every layout.
        EXPECT_EQ(ReadU32(control_, Reg::kAcquisitionCommand), 0u);
        TearDown();
    }
}

TEST_F(TessaEngine, FaultyFramesGiveTheirResults) {
    KovonSimU3VOptions o = Options("BAD1");
    o.width = 64;
    o.height = 64;
    Plug(o);
    OpenAndStart(0xFFFFFFFF, 1024);
    std::vector<uint8_t> frame(64 * 64);
    U3V_FRAME_INFO info;
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
    EXPECT_EQ(V(info.blockId), 1u);

    // Dropped: the block ids jump, the frame itself is fine.
    ASSERT_EQ(KovonSimU3V_InjectDroppedFrames("BAD1", 2), 0);
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
    EXPECT_EQ(V(info.blockId), 4u);
    // Failed by the camera: its trailer status.
    ASSERT_EQ(KovonSimU3V_InjectFailedFrames("BAD1", 1), 0);
    // Frame 5 fails in the camera. Its trailer status becomes the call's result and is also stored
    // in the record.
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), Result::kDataOverrun);
    EXPECT_EQ(V(info.blockId), 5u);
    EXPECT_EQ(V(info.trailerStatus), Wire::Status::kDataOverrun);
    // Cut off before its trailer: 0xC019 with the count. The next frame's leader, which cut it,
    // went to a read of the cut frame: that frame is lost with it, and the one after is whole.
    ASSERT_EQ(KovonSimU3V_InjectIncompleteFrames("BAD1", 1), 0);
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), Result::kIncompleteFrame);
    EXPECT_EQ(V(info.blockId), 6u);
    EXPECT_EQ(V(info.count), 1u);
    uint32_t countAt38 = 0;
    // The count is also read at byte offset 38 of the raw record, which checks the packed layout.
    std::memcpy(&countAt38, reinterpret_cast<const uint8_t*>(&info) + 38, 4);
    EXPECT_EQ(countAt38, 1u);
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
    // Frame 7's leader was consumed as part of cut-off frame 6, so frame 7 is lost and frame 8 is
    // whole.
    EXPECT_EQ(V(info.blockId), 8u);
    ExpectPattern(frame, 64, 64, 8);
    uint64_t delivered = 0, failed = 0;
    ASSERT_EQ(U3V_AcquisitionStop(stream_, &delivered, &failed), 0);
    // Delivered frames are 1, 4 and 8; failed frames are 5 and 6. The dropped frames are counted
    // in neither.
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(failed, 2u);
    const KovonSimU3VCounters c = Counters();
    EXPECT_EQ(c.framesDropped, 2u);
    EXPECT_EQ(c.framesFailed, 1u);
    EXPECT_EQ(c.framesIncomplete, 1u);
}

TEST_F(TessaEngine, NotStartedTimeOutAndStopWakeTheReceiver) {
    KovonSimU3VOptions o = Options("WAIT1");
    o.width = 32;
    o.height = 32;
    Plug(o);
    ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 1000), 0);
    std::vector<uint8_t> frame(32 * 32);
    U3V_FRAME_INFO info;
    // Before any start, a call returns kNotStarted at once.
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 10, &info), Result::kNotStarted);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), 0);
    // The camera stops sending (its acquisition command cleared behind the library's back).
    ASSERT_EQ(KovonSimU3V_PokeRegister("WAIT1", Reg::kAcquisitionCommand, 0), 0);
    // With the camera silent, the call ends with kTimeout and the acquisition stays active.
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 20, &info), Result::kTimeout);
    // A receiver waiting with a long time-out ends with 0xC017 when the acquisition is stopped.
    std::atomic<int> result{-1};
    // The receiver waits up to 600 s. The 50 ms sleep gives it time to block, so it is the stop
    // that must wake it.
    std::thread receiver([&] { result = U3V_GetImage(stream_, frame.data(), 600000, &info); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), 0);
    receiver.join();
    EXPECT_EQ(result.load(), Result::kAcquisitionEnded);
    // After the stop, later calls also report kAcquisitionEnded until the next start.
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 10, &info), Result::kAcquisitionEnded);
    // Started again, frames flow again.
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 1), 0);
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);
}

TEST_F(TessaEngine, CloseStreamWhileReceiving) {
    KovonSimU3VOptions o = Options("CLOSE1");
    o.width = 32;
    o.height = 32;
    Plug(o);
    OpenAndStart(0xFFFFFFFF);
    // The camera is silenced, so the receiver thread blocks instead of getting a frame.
    ASSERT_EQ(KovonSimU3V_PokeRegister("CLOSE1", Reg::kAcquisitionCommand, 0), 0);
    std::vector<uint8_t> frame(32 * 32);
    std::atomic<int> result{-1};
    U3V_FRAME_INFO info;
    std::thread receiver([&] { result = U3V_GetImage(stream_, frame.data(), 600000, &info); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(U3V_CloseStream(stream_), 0);  // returns once a waiting receiver has left
    receiver.join();
    // The receiver either was waiting and was woken by the close, or (on a slow machine) came
    // after it and found the handle closed.
    const int r = result.load();
    EXPECT_TRUE(r == Result::kAcquisitionEnded || r == Result::kInvalidHandle) << std::hex << r;
    // The stream handle is already closed, so TearDown must not close it again.
    stream_ = nullptr;
}

namespace {
// Collects the ids passed to the removal callback, and wakes the test's wait on each one.
struct RemovalLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> ids;
    static void Callback(const char* id, void* context) {
        auto* log = static_cast<RemovalLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->ids.emplace_back(id);
        log->cv.notify_all();
    }
};
}  // namespace

TEST_F(TessaEngine, UnplugEndsTransfersAndSendsTheRemovalNotice) {
    KovonSimU3VOptions o = Options("GONE1");
    o.width = 32;
    o.height = 32;
    Plug(o);
    RemovalLog log;
    uint32_t token = 0;
    // The token returned here is what TessaUnregisterRemoval takes at the end.
    ASSERT_EQ(TessaRegisterRemoval(&RemovalLog::Callback, &log, &token), 0);
    EXPECT_EQ(TessaRegisterRemoval(nullptr, &log, &token), Result::kInvalidParameter);
    OpenAndStart(0xFFFFFFFF);
    std::vector<uint8_t> frame(32 * 32);
    U3V_FRAME_INFO info;
    ASSERT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), 0);

    ASSERT_EQ(KovonSimU3V_Unplug("GONE1"), 0);
    {
        std::unique_lock<std::mutex> lock(log.mutex);
        ASSERT_TRUE(log.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !log.ids.empty(); }));
        // The removal notice names the device by the instance id returned when it was opened.
        EXPECT_EQ(log.ids[0], instanceId_);
    }
    // After the unplug, both stream and control calls report kDeviceLost.
    EXPECT_EQ(U3V_GetImage(stream_, frame.data(), 1000, &info), Result::kDeviceLost);
    uint8_t b[4];
    EXPECT_EQ(U3V_ReadMem(control_, Reg::kDeviceLevel, 4, b), Result::kDeviceLost);
    // The device's control channel is still open, so opening another is refused with kBusy, even
    // though the device is gone.
    EXPECT_EQ(U3V_OpenControl(device_, &event_), Result::kBusy);
    EXPECT_EQ(TessaUnregisterRemoval(token), 0);
    // Everything still closes cleanly (TearDown).
}
