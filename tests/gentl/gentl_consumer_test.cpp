// A GenTL consumer walking the producer on simulated cameras of every transport: the library,
// the system and its interfaces with their own port descriptions, the standard sequence on each
// transport (devices, remote port, features, buffers, acquisition, stop, flush, revoke, close),
// incomplete frames, camera events, an unplug, closing in every order, and the standard's error
// codes for bad handles, null pointers and small buffers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "GenTLTestSupport.h"

namespace KovonTest {
namespace {

// SetUp checks that every function resolved and initialises the library; TearDown closes it. A
// test that closes the library must initialise it again before it ends, or TearDown's close fails
// quietly.
class GenTL : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Api().missing.empty()) << "the producer lacks " << Api().missing;
        ASSERT_EQ(Api().GCInitLib(), GC_ERR_SUCCESS);
    }
    void TearDown() override { Api().GCCloseLib(); }

    // Returns empty when GCGetLastError itself fails. *code is written only on success.
    static std::string LastErrorText(GC_ERROR* code = nullptr) {
        GC_ERROR c = 0;
        char text[512] = {};
        size_t size = sizeof text;
        if (Api().GCGetLastError(&c, text, &size) != GC_ERR_SUCCESS) return {};
        if (code != nullptr) *code = c;
        return text;
    }
};

TEST_F(GenTL, LibraryLifecycleAndCallsOutsideIt) {
    const GenTLApi& api = Api();
    // The fixture has already initialised the library, so a second init is refused.
    EXPECT_EQ(api.GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(api.GCCloseLib(), GC_ERR_SUCCESS);

    void* tl = nullptr;
    EXPECT_EQ(api.TLOpen(&tl), GC_ERR_NOT_INITIALIZED);
    // A refused TLOpen must leave the output handle untouched.
    EXPECT_EQ(tl, nullptr);
    GC_ERROR code = 0;
    EXPECT_NE(LastErrorText(&code).find("GC_ERR_NOT_INITIALIZED"), std::string::npos);
    EXPECT_EQ(code, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(api.GCCloseLib(), GC_ERR_NOT_INITIALIZED);

    // The producer's own information needs no initialisation.
    char text[256] = {};
    size_t size = sizeof text;
    int32_t type = -1;
    ASSERT_EQ(api.GCGetInfo(TL_INFO_NAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Kovon40.cti");
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    uint32_t major = 0, minor = 0;
    size = sizeof major;
    ASSERT_EQ(api.GCGetInfo(TL_INFO_GENTL_VER_MAJOR, &type, &major, &size), GC_ERR_SUCCESS);
    size = sizeof minor;
    ASSERT_EQ(api.GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(major, 1u);
    // The major version must be exactly 1; any minor version from 5 up passes.
    EXPECT_GE(minor, 5u);
    // The library is initialised again so that TearDown's close succeeds.
    ASSERT_EQ(api.GCInitLib(), GC_ERR_SUCCESS);  // for TearDown
}

TEST_F(GenTL, SystemInterfacesAndTheirPortDescriptions) {
    const GenTLApi& api = Api();
    void* tl = nullptr;
    ASSERT_EQ(api.TLOpen(&tl), GC_ERR_SUCCESS);
    void* second = nullptr;
    // Only one system handle may be open per library.
    EXPECT_EQ(api.TLOpen(&second), GC_ERR_RESOURCE_IN_USE);

    bool8_t changed = 0;
    ASSERT_EQ(api.TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(api.TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    // The three interfaces come in a fixed order, matched by the ids and types arrays below.
    ASSERT_EQ(count, 3u);
    const char* ids[] = {"Interface_USB", "Interface_GigEVision", "Interface_U3Vision"};
    const char* types[] = {"Custom", "GEV", "U3V"};
    for (uint32_t i = 0; i < count; ++i) {
        char id[64] = {};
        size_t size = sizeof id;
        ASSERT_EQ(api.TLGetInterfaceID(tl, i, id, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(id, ids[i]);
        char tlType[16] = {};
        size = sizeof tlType;
        int32_t type = 0;
        ASSERT_EQ(api.TLGetInterfaceInfo(tl, id, INTERFACE_INFO_TLTYPE, &type, tlType, &size),
                  GC_ERR_SUCCESS);
        EXPECT_STREQ(tlType, types[i]);
    }

    PortNodes system(tl);
    ASSERT_TRUE(system.Loaded());
    EXPECT_TRUE(SchemaValid(system.Xml(), "GenApiSchema_Version_1_1.xsd"));
    EXPECT_EQ(system.Text("TLVendorName"), "Kovon40");
    EXPECT_EQ(system.Text("TLID"), "Kovon40");
    EXPECT_EQ(system.Text("TLType"), "Mixed");
    EXPECT_EQ(system.Integer("GenTLVersionMajor"), 1);
    // The selector is a 0-based index, so 1 picks the second interface, Interface_GigEVision. 3 is
    // past index 2 and is refused, and the selector keeps 1.
    ASSERT_TRUE(system.SetInteger("InterfaceSelector", 1));
    EXPECT_EQ(system.Text("InterfaceID"), "Interface_GigEVision");
    EXPECT_FALSE(system.SetInteger("InterfaceSelector", 3));  // past the last interface
    EXPECT_EQ(system.Integer("InterfaceSelector"), 1);

    for (uint32_t i = 0; i < count; ++i) {
        void* itf = nullptr;
        ASSERT_EQ(api.TLOpenInterface(tl, ids[i], &itf), GC_ERR_SUCCESS);
        void* again = nullptr;
        // An interface can be open only once.
        EXPECT_EQ(api.TLOpenInterface(tl, ids[i], &again), GC_ERR_RESOURCE_IN_USE);
        PortNodes nodes(itf);
        ASSERT_TRUE(nodes.Loaded()) << ids[i];
        EXPECT_TRUE(SchemaValid(nodes.Xml(), "GenApiSchema_Version_1_1.xsd"));
        EXPECT_EQ(nodes.Text("InterfaceID"), ids[i]);
        EXPECT_EQ(nodes.Text("InterfaceType"), types[i]);
        void* parent = nullptr;
        ASSERT_EQ(api.IFGetParentTL(itf, &parent), GC_ERR_SUCCESS);
        EXPECT_EQ(parent, tl);
    }
    void* itf = nullptr;
    // The lower-case spelling is refused, so interface ids are matched with case.
    EXPECT_EQ(api.TLOpenInterface(tl, "interface_usb", &itf), GC_ERR_INVALID_ID);
    // TLClose also closes the three interfaces opened in the loop.
    EXPECT_EQ(api.TLClose(tl), GC_ERR_SUCCESS);
}

// The standard sequence on each transport.
class GenTLWalk : public GenTL, public ::testing::WithParamInterface<Kind> {};

TEST_P(GenTLWalk, StandardSequenceOnASimulatedCamera) {
    const GenTLApi& api = Api();
    // Slot 7 keeps this camera apart from the other tests' cameras. The USB2 variant opens with an
    // empty filter because its SimCamera has no serial.
    SimCamera sim(GetParam(), 7);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), GetParam() == Kind::kUsb2 ? "" : sim.Serial(), why)) << why;

    // Identity, as listed and as opened.
    char vendor[128] = {}, tlType[16] = {};
    size_t size = sizeof vendor;
    int32_t type = 0;
    ASSERT_EQ(api.IFGetDeviceInfo(cam.itf, cam.id.c_str(), DEVICE_INFO_VENDOR, &type, vendor, &size),
              GC_ERR_SUCCESS);
    EXPECT_GT(std::strlen(vendor), 0u);
    size = sizeof tlType;
    ASSERT_EQ(api.DevGetInfo(cam.dev, DEVICE_INFO_TLTYPE, &type, tlType, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(tlType, GetParam() == Kind::kGigE ? "GEV" : GetParam() == Kind::kU3V ? "U3V" : "Custom");
    int32_t access = 0;
    size = sizeof access;
    ASSERT_EQ(api.DevGetInfo(cam.dev, DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(access, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    // The device is already open with control access, so a second open is refused.
    void* twice = nullptr;
    EXPECT_EQ(api.IFOpenDevice(cam.itf, cam.id.c_str(), DEVICE_ACCESS_CONTROL, &twice),
              GC_ERR_RESOURCE_IN_USE);

    // The device module's own port.
    PortNodes local(cam.dev);
    ASSERT_TRUE(local.Loaded());
    EXPECT_TRUE(SchemaValid(local.Xml(), "GenApiSchema_Version_1_1.xsd"));
    EXPECT_EQ(local.Text("DeviceID"), cam.id);
    EXPECT_EQ(local.Text("DeviceVendorName"), vendor);

    // The remote port: the camera's description location and registers.
    int32_t scheme = -1;
    size = sizeof scheme;
    ASSERT_EQ(api.GCGetPortURLInfo(cam.remote, 0, URL_INFO_SCHEME, &type, &scheme, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(scheme, URL_SCHEME_LOCAL);
    bool8_t big = 0;
    size = sizeof big;
    ASSERT_EQ(api.GCGetPortInfo(cam.remote, PORT_INFO_BIG_ENDIAN, &type, &big, &size), GC_ERR_SUCCESS);
    // Only the GigE remote port reports big-endian.
    EXPECT_EQ(big != 0, GetParam() == Kind::kGigE);
    ASSERT_TRUE(ConfigureSmallMono8(GetParam(), cam));
    const int64_t width = cam.features->Integer("Width"), height = cam.features->Integer("Height");
    EXPECT_EQ(width, SimCamera::kWidth);
    EXPECT_EQ(height, SimCamera::kHeight);
    // The same register read raw through the port, in the camera's byte order.
    uint32_t raw = 0;
    size = sizeof raw;
    // The width register's address depends on the transport. The GigE value is big-endian, so it
    // is converted with ntohl before the comparison.
    const uint64_t widthAddress = GetParam() == Kind::kGigE  ? 0xA004
                                  : GetParam() == Kind::kU3V ? 0x50000
                                                             : 0x108;
    ASSERT_EQ(api.GCReadPort(cam.remote, widthAddress, &raw, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(GetParam() == Kind::kGigE ? ntohl(raw) : raw, static_cast<uint32_t>(width));

    // The data stream.
    uint32_t streams = 0;
    ASSERT_EQ(api.DevGetNumDataStreams(cam.dev, &streams), GC_ERR_SUCCESS);
    ASSERT_EQ(streams, 1u);
    char streamId[16] = {};
    size = sizeof streamId;
    ASSERT_EQ(api.DevGetDataStreamID(cam.dev, 0, streamId, &size), GC_ERR_SUCCESS);
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, streamId, &ds), GC_ERR_SUCCESS);
    // Mono8 uses one byte per pixel, so 64 x 48 gives 3072 bytes.
    const size_t frameBytes = static_cast<size_t>(width * height);
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_PAYLOAD_SIZE), frameBytes);

    // Two buffers are caller-owned and two are allocated by the producer. Each gets its own user
    // pointer, so pUserPointer identifies which buffer came back.
    std::vector<std::vector<uint8_t>> memory(2, std::vector<uint8_t>(frameBytes));
    std::vector<void*> buffers;
    int userTags[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        void* b = nullptr;
        if (i < 2)
            ASSERT_EQ(api.DSAnnounceBuffer(ds, memory[i].data(), frameBytes, &userTags[i], &b),
                      GC_ERR_SUCCESS);
        else
            ASSERT_EQ(api.DSAllocAndAnnounceBuffer(ds, frameBytes, &userTags[i], &b), GC_ERR_SUCCESS);
        ASSERT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
        buffers.push_back(b);
    }
    PortNodes streamNodes(ds);
    ASSERT_TRUE(streamNodes.Loaded());
    EXPECT_TRUE(SchemaValid(streamNodes.Xml(), "GenApiSchema_Version_1_1.xsd"));
    EXPECT_EQ(streamNodes.Integer("StreamAnnouncedBufferCount"), 4);
    EXPECT_EQ(streamNodes.Text("StreamID"), "DS0");

    void* newBuffer = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &newBuffer), GC_ERR_SUCCESS);
    ASSERT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // A second start on a running stream is refused.
    EXPECT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
    // The camera is started through its description only where the description has the command.
    if (cam.features->Has("AcquisitionStart")) {
        ASSERT_TRUE(cam.features->Execute("AcquisitionStart"));
    }

    // Frame ids must rise strictly. Starting from 0 also means the first id must be above 0.
    uint64_t lastFrameId = 0;
    for (int n = 0; n < 8; ++n) {
        EVENT_NEW_BUFFER_DATA delivered{};
        size = sizeof delivered;
        ASSERT_EQ(api.EventGetData(newBuffer, &delivered, &size, 10000), GC_ERR_SUCCESS) << "frame " << n;
        void* b = delivered.BufferHandle;
        ASSERT_NE(std::find(buffers.begin(), buffers.end(), b), buffers.end());
        EXPECT_EQ(delivered.pUserPointer,
                  &userTags[std::find(buffers.begin(), buffers.end(), b) - buffers.begin()]);
        EXPECT_EQ(BufferValue<size_t>(ds, b, BUFFER_INFO_WIDTH), static_cast<size_t>(width));
        EXPECT_EQ(BufferValue<size_t>(ds, b, BUFFER_INFO_HEIGHT), static_cast<size_t>(height));
        EXPECT_EQ(BufferValue<uint64_t>(ds, b, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
        EXPECT_EQ(BufferValue<size_t>(ds, b, BUFFER_INFO_SIZE_FILLED), frameBytes);
        EXPECT_EQ(BufferValue<bool8_t>(ds, b, BUFFER_INFO_IS_INCOMPLETE), 0);
        EXPECT_NE(BufferValue<bool8_t>(ds, b, BUFFER_INFO_NEW_DATA), 0);
        EXPECT_EQ(BufferValue<bool8_t>(ds, b, BUFFER_INFO_IS_QUEUED), 0);
        const uint64_t frameId = BufferValue<uint64_t>(ds, b, BUFFER_INFO_FRAMEID);
        EXPECT_GT(frameId, lastFrameId);
        lastFrameId = frameId;
        EXPECT_NE(BufferValue<uint64_t>(ds, b, BUFFER_INFO_TIMESTAMP_NS), 0u);
        auto* base = BufferValue<uint8_t*>(ds, b, BUFFER_INFO_BASE);
        EXPECT_TRUE(sim.Expected(base, static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
            << "frame " << n << " is not the simulator's pattern";
        // Re-queuing each buffer lets the four buffers carry all eight frames.
        ASSERT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    if (cam.features->Has("AcquisitionStop")) cam.features->Execute("AcquisitionStop");
    ASSERT_EQ(api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // A second stop on an idle stream is refused with the same code as a second start.
    EXPECT_EQ(api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    // At least 8, because more frames may arrive before the stop takes effect.
    EXPECT_GE(DsValue<uint64_t>(ds, STREAM_INFO_NUM_DELIVERED), 8u);
    EXPECT_EQ(DsValue<bool8_t>(ds, STREAM_INFO_IS_GRABBING), 0);

    // Discarding empties both queues, which the revokes below need.
    ASSERT_EQ(api.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_NUM_QUEUED), 0u);
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    for (size_t i = 0; i < buffers.size(); ++i) {
        void* base = nullptr;
        void* user = nullptr;
        ASSERT_EQ(api.DSRevokeBuffer(ds, buffers[i], &base, &user), GC_ERR_SUCCESS);
        // Revoking returns the caller's memory for announced buffers and a null base for
        // producer-allocated ones.
        EXPECT_EQ(base, i < 2 ? static_cast<void*>(memory[i].data()) : nullptr);
        EXPECT_EQ(user, &userTags[i]);
    }
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED), 0u);
    EXPECT_EQ(api.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    EXPECT_EQ(api.DSClose(ds), GC_ERR_SUCCESS);
    EXPECT_EQ(api.DevClose(cam.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(api.IFClose(cam.itf), GC_ERR_SUCCESS);
    EXPECT_EQ(api.TLClose(cam.tl), GC_ERR_SUCCESS);
    // Cleared so the OpenCamera destructor does not close the already-closed system again.
    cam.tl = nullptr;
}

// Each instance is named after KindName, e.g. a /GigE suffix.
INSTANTIATE_TEST_SUITE_P(Transports, GenTLWalk, ::testing::Values(Kind::kGigE, Kind::kU3V, Kind::kUsb2),
                         [](const auto& p) { return std::string(KindName(p.param)); });

TEST_F(GenTL, GigEFramesThatLostPacketsAreDeliveredAsIncomplete) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kGigE, 8);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    // Frames of many packets, so that a lost one is likely to stay lost after the resends.
    ASSERT_TRUE(cam.features->SetInteger("Width", 320));
    ASSERT_TRUE(cam.features->SetInteger("Height", 240));
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    // The packet size is set after the stream is opened because opening it raised the size.
    ASSERT_TRUE(cam.features->SetInteger("GevSCPSPacketSize", 1500));  // the stream took a larger one
    const size_t bytes = DsValue<size_t>(ds, STREAM_INFO_PAYLOAD_SIZE);
    ASSERT_EQ(bytes, 320u * 240u);
    for (int i = 0; i < 4; ++i) {
        void* b = nullptr;
        ASSERT_EQ(api.DSAllocAndAnnounceBuffer(ds, bytes, nullptr, &b), GC_ERR_SUCCESS);
        ASSERT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    void* event = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // The module's receiver settings, through the camera's port: no resends, and a frame that
    // misses packets for 50 ms is given up.
    for (auto [id, value] : {std::pair<uint64_t, uint32_t>{0x10000008, 0}, {0x1000000C, 50}}) {
        // htonl because these registers go through the big-endian GigE port.
        const uint32_t wire = htonl(value);
        size_t size = sizeof wire;
        ASSERT_EQ(api.GCWritePort(cam.remote, id, &wire, &size), GC_ERR_SUCCESS);
    }
    // 5% of packets are dropped from now on.
    ASSERT_EQ(Sim().gigeSetPacketLoss(sim.gige(), 0.05), 0);
    ASSERT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    int incomplete = 0;
    // The loop stops at the first incomplete frame or after 20 waits. A wait that times out is
    // skipped without re-queuing anything.
    for (int n = 0; n < 20 && incomplete == 0; ++n) {
        EVENT_NEW_BUFFER_DATA delivered{};
        size_t size = sizeof delivered;
        if (api.EventGetData(event, &delivered, &size, 5000) != GC_ERR_SUCCESS) continue;
        if (BufferValue<bool8_t>(ds, delivered.BufferHandle, BUFFER_INFO_IS_INCOMPLETE) != 0) {
            ++incomplete;
            EXPECT_LE(BufferValue<size_t>(ds, delivered.BufferHandle, BUFFER_INFO_SIZE_FILLED), bytes);
            EXPECT_LE(BufferValue<size_t>(ds, delivered.BufferHandle, BUFFER_INFO_DELIVERED_IMAGEHEIGHT),
                      240u);
        }
        ASSERT_EQ(api.DSQueueBuffer(ds, delivered.BufferHandle), GC_ERR_SUCCESS);
    }
    // Loss is switched off before the checks so the stop below runs on a clean link.
    Sim().gigeSetPacketLoss(sim.gige(), 0.0);
    EXPECT_GT(incomplete, 0);
    EXPECT_EQ(api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

class GenTLEvents : public GenTL, public ::testing::WithParamInterface<Kind> {};

TEST_P(GenTLEvents, CameraEventsReachTheConsumer) {
    const GenTLApi& api = Api();
    SimCamera sim(GetParam(), 9);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    void* event = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(cam.dev, EVENT_REMOTE_DEVICE, &event), GC_ERR_SUCCESS);
    void* again = nullptr;
    // A second registration of the same event type on the device is refused.
    EXPECT_EQ(api.GCRegisterEvent(cam.dev, EVENT_REMOTE_DEVICE, &again), GC_ERR_RESOURCE_IN_USE);
    const uint8_t payload[4] = {0xA5, 1, 2, 3};
    // The camera's event channel opens with the registration; allow the first events to be late.
    uint8_t record[256];
    size_t size = 0;
    bool received = false;
    // Up to 20 rounds of firing then waiting 500 ms, so about 10 s at most. Events fired before
    // the channel is open may be lost.
    for (int attempt = 0; attempt < 20 && !received; ++attempt) {
        const int fired = GetParam() == Kind::kGigE
                              ? Sim().gigeFireEvent(sim.gige(), 0x9001, payload, sizeof payload)
                              : Sim().u3vFireEvent(sim.Serial().c_str(), 0x9001, payload, sizeof payload);
        ASSERT_EQ(fired, 0);
        size = sizeof record;
        received = api.EventGetData(event, record, &size, 500) == GC_ERR_SUCCESS;
    }
    ASSERT_TRUE(received);
    uint64_t id = 0;
    size_t idSize = sizeof id;
    int32_t type = 0;
    ASSERT_EQ(api.EventGetDataInfo(event, record, size, EVENT_DATA_NUMID, &type, &id, &idSize),
              GC_ERR_SUCCESS);
    // The numeric id is the fired 0x9001, and its text form is "9001" with no prefix.
    EXPECT_EQ(id, 0x9001u);
    char idText[16] = {};
    idSize = sizeof idText;
    ASSERT_EQ(api.EventGetDataInfo(event, record, size, EVENT_DATA_ID, &type, idText, &idSize),
              GC_ERR_SUCCESS);
    EXPECT_STREQ(idText, "9001");
    uint8_t data[16] = {};
    size_t dataSize = sizeof data;
    ASSERT_EQ(api.EventGetDataInfo(event, record, size, EVENT_DATA_VALUE, &type, data, &dataSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_BUFFER);
    ASSERT_EQ(dataSize, sizeof payload);
    EXPECT_EQ(std::memcmp(data, payload, sizeof payload), 0);
    EXPECT_EQ(api.GCUnregisterEvent(cam.dev, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS);
    // Once unregistered, the event handle is no longer valid.
    EXPECT_EQ(api.EventGetData(event, record, &size, 0), GC_ERR_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Transports, GenTLEvents, ::testing::Values(Kind::kGigE, Kind::kU3V),
                         [](const auto& p) { return std::string(KindName(p.param)); });

TEST_F(GenTL, Usb2CamerasHaveNoCameraEvents) {
    SimCamera sim(Kind::kUsb2, 10);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), "", why)) << why;
    void* event = nullptr;
    // Only module events can be registered on a USB2 device.
    EXPECT_EQ(Api().GCRegisterEvent(cam.dev, EVENT_REMOTE_DEVICE, &event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Api().GCRegisterEvent(cam.dev, EVENT_NEW_BUFFER, &event), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(Api().GCRegisterEvent(cam.dev, EVENT_MODULE, &event), GC_ERR_SUCCESS);
}

// A width the camera cannot have, written through the remote port, is refused at the start
// rather than sizing a frame of hundreds of gigabytes.
TEST_F(GenTL, AStartWithAWidthBeyondTheCameraIsRefused) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kUsb2, 11);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), "", why)) << why;
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    void* buffer = nullptr;
    ASSERT_EQ(api.DSAllocAndAnnounceBuffer(ds, 64, nullptr, &buffer), GC_ERR_SUCCESS);
    ASSERT_EQ(api.DSQueueBuffer(ds, buffer), GC_ERR_SUCCESS);
    // 0x108 is the same width register ConfigureSmallMono8 writes, in host order. The start must
    // fail, and the stream must not be left grabbing.
    uint32_t width = 0xFFFFFFFF;
    size_t size = sizeof width;
    ASSERT_EQ(api.GCWritePort(cam.remote, 0x108, &width, &size), GC_ERR_SUCCESS);
    EXPECT_NE(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(DsValue<bool8_t>(ds, STREAM_INFO_IS_GRABBING), 0);
    EXPECT_EQ(api.DSClose(ds), GC_ERR_SUCCESS);
}

TEST_F(GenTL, AnUnpluggedCameraIsReportedAndClosesCleanly) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kU3V, 11);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    void* lost = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(cam.dev, EVENT_MODULE, &lost), GC_ERR_SUCCESS);
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    void* dsError = nullptr;
    // The stream's error event is registered before the unplug so that the lost link is reported
    // through it.
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_ERROR, &dsError), GC_ERR_SUCCESS);
    void* event = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        void* b = nullptr;
        ASSERT_EQ(api.DSAllocAndAnnounceBuffer(ds, SimCamera::kWidth * SimCamera::kHeight, nullptr, &b),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA delivered{};
    size_t size = sizeof delivered;
    // One frame proves acquisition is running before the camera goes away.
    ASSERT_EQ(api.EventGetData(event, &delivered, &size, 10000), GC_ERR_SUCCESS);

    // Both waits below allow 20 s: the module event with id 0xD000, and the stream error carrying
    // GC_ERR_IO.
    sim.Unplug();
    uint8_t record[64];
    size = sizeof record;
    ASSERT_EQ(api.EventGetData(lost, record, &size, 20000), GC_ERR_SUCCESS);
    uint64_t id = 0;
    size_t idSize = sizeof id;
    int32_t type = 0;
    ASSERT_EQ(api.EventGetDataInfo(lost, record, size, EVENT_DATA_NUMID, &type, &id, &idSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(id, 0xD000u);
    char text[512];
    size = sizeof text;
    ASSERT_EQ(api.EventGetData(dsError, text, &size, 20000), GC_ERR_SUCCESS);
    int32_t code = 0;
    idSize = sizeof code;
    ASSERT_EQ(api.EventGetDataInfo(dsError, text, size, EVENT_DATA_ID, &type, &code, &idSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_IO);
    // Stopping still succeeds after the unplug. DevClose also closes the stream, so its handle is
    // then invalid.
    EXPECT_EQ(api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(api.DevClose(cam.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(api.DSGetInfo(ds, STREAM_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
}

// Every order of closing an acquiring stream's ancestors leaves nothing behind: the handles
// below the closed one are invalid and the camera can be opened again.
TEST_F(GenTL, ClosingInEveryOrder) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kU3V, 12);
    ASSERT_TRUE(sim.Plugged());
    // The first four orders start the close at a different level of the tree; kLibrary closes
    // everything with GCCloseLib.
    enum class Order { kStreamFirst, kDeviceFirst, kInterfaceFirst, kSystemFirst, kLibrary };
    for (Order order : {Order::kStreamFirst, Order::kDeviceFirst, Order::kInterfaceFirst, Order::kSystemFirst,
                        Order::kLibrary}) {
        // The trace shows the order's number, 0 to 4, on any failure.
        SCOPED_TRACE(static_cast<int>(order));
        OpenCamera cam;
        std::string why;
        ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
        void* ds = nullptr;
        ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
        void* event = nullptr;
        ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        // The vector holds two frames, but only the first half is announced.
        std::vector<uint8_t> memory(SimCamera::kWidth * SimCamera::kHeight * 2);
        void* b = nullptr;
        ASSERT_EQ(api.DSAnnounceBuffer(ds, memory.data(), memory.size() / 2, nullptr, &b), GC_ERR_SUCCESS);
        ASSERT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
        ASSERT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        switch (order) {
            case Order::kStreamFirst:
                ASSERT_EQ(api.DSClose(ds), GC_ERR_SUCCESS);
                ASSERT_EQ(api.DevClose(cam.dev), GC_ERR_SUCCESS);
                ASSERT_EQ(api.IFClose(cam.itf), GC_ERR_SUCCESS);
                ASSERT_EQ(api.TLClose(cam.tl), GC_ERR_SUCCESS);
                break;
            case Order::kDeviceFirst:
                ASSERT_EQ(api.DevClose(cam.dev), GC_ERR_SUCCESS);
                // No IFClose here: TLClose closes the interface.
                ASSERT_EQ(api.TLClose(cam.tl), GC_ERR_SUCCESS);
                break;
            case Order::kInterfaceFirst:
                ASSERT_EQ(api.IFClose(cam.itf), GC_ERR_SUCCESS);
                // Closing the interface already closed the device, so its handle is gone.
                EXPECT_EQ(api.DevClose(cam.dev), GC_ERR_INVALID_HANDLE);
                ASSERT_EQ(api.TLClose(cam.tl), GC_ERR_SUCCESS);
                break;
            case Order::kSystemFirst:
                ASSERT_EQ(api.TLClose(cam.tl), GC_ERR_SUCCESS);
                break;
            case Order::kLibrary:
                ASSERT_EQ(api.GCCloseLib(), GC_ERR_SUCCESS);
                // Initialising again keeps the next round and TearDown working.
                ASSERT_EQ(api.GCInitLib(), GC_ERR_SUCCESS);
                break;
        }
        // With tl null, the OpenCamera destructor at the end of each round does not close a dead
        // system handle.
        cam.tl = nullptr;
        int32_t type = 0;
        char text[32];
        size_t size = sizeof text;
        // Each order must invalidate the stream, its event and its buffer.
        EXPECT_EQ(api.DSGetInfo(ds, STREAM_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(api.EventFlush(event), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_INVALID_HANDLE);
    }
}

TEST_F(GenTL, WaitsEndWithAbortOnKillAndOnClose) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kU3V, 13);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    void* event = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // The same event handle serves both rounds: a kill ends the wait without unregistering, and
    // the close then ends the second wait.
    for (bool byClose : {false, true}) {
        // 1 is not the expected code, so a waiter that never wrote its result fails the check.
        std::atomic<int> result{1};
        std::thread waiter([&] {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            result = api.EventGetData(event, &data, &size, GENTL_INFINITE);
        });
        // The 50 ms pause lets the waiter block inside EventGetData before the kill or close.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (byClose)
            EXPECT_EQ(api.DSClose(ds), GC_ERR_SUCCESS);
        else
            EXPECT_EQ(api.EventKill(event), GC_ERR_SUCCESS);
        waiter.join();
        EXPECT_EQ(result.load(), GC_ERR_ABORT);
    }
}

// A consumer collecting frames on its own thread (it receives them there while it waits) while
// the stream is stopped, started again and closed under it: every call ends, the closed stream
// refuses the handle, and no frame is lost track of.
TEST_F(GenTL, ACollectingConsumerSurvivesStopAndCloseFromAnotherThread) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kU3V, 16);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    void* event = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        void* b = nullptr;
        ASSERT_EQ(api.DSAllocAndAnnounceBuffer(ds, SimCamera::kWidth * SimCamera::kHeight, nullptr, &b),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(api.DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::atomic<int> frames{0};
    std::atomic<int> last{0};
    std::thread consumer([&] {
        for (;;) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            const int rc = api.EventGetData(event, &data, &size, GENTL_INFINITE);
            if (rc != GC_ERR_SUCCESS) {
                last = rc;
                return;
            }
            ++frames;
            // The result is ignored because the stream may be closed between the wait and the
            // re-queue.
            api.DSQueueBuffer(ds, data.BufferHandle);
        }
    });
    // Eventually tries 300 times at 10 ms, so it waits up to about 3 s.
    EXPECT_TRUE(Eventually([&] { return frames.load() >= 5; }));
    EXPECT_EQ(api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The consumer now waits with its buffers queued; a new start must reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int stoppedAt = frames.load();
    EXPECT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return frames.load() >= stoppedAt + 5; }));
    // The stream is closed while the consumer may be blocked in its wait.
    EXPECT_EQ(api.DSClose(ds), GC_ERR_SUCCESS);
    consumer.join();
    // Ended inside its wait, or at its next call on the closed handle.
    EXPECT_TRUE(last.load() == GC_ERR_ABORT || last.load() == GC_ERR_INVALID_HANDLE) << last.load();
}

TEST_F(GenTL, BufferRulesAndTooSmallBuffers) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kU3V, 14);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    const size_t frame = SimCamera::kWidth * SimCamera::kHeight;
    // A buffer of half a frame, with a guard area after it that must stay untouched.
    std::vector<uint8_t> memory(frame, 0xEE);
    void* small = nullptr;
    ASSERT_EQ(api.DSAnnounceBuffer(ds, memory.data(), frame / 2, nullptr, &small), GC_ERR_SUCCESS);
    void* overlap = nullptr;
    // A range inside an announced buffer is refused.
    EXPECT_EQ(api.DSAnnounceBuffer(ds, memory.data() + 8, 16, nullptr, &overlap), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(api.DSQueueBuffer(ds, small), GC_ERR_SUCCESS);
    // Queuing a buffer that is already queued is refused, and revoking a queued buffer reports
    // busy.
    EXPECT_EQ(api.DSQueueBuffer(ds, small), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(api.DSRevokeBuffer(ds, small, nullptr, nullptr), GC_ERR_BUSY);
    EXPECT_EQ(BufferValue<bool8_t>(ds, small, BUFFER_INFO_IS_QUEUED), 1);

    void* event = nullptr;
    ASSERT_EQ(api.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // The acquisition is limited to a single frame.
    ASSERT_EQ(api.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA delivered{};
    size_t size = 4;  // too small for the record: refused, the buffer stays in the output queue
    EXPECT_EQ(api.EventGetData(event, &delivered, &size, 10000), GC_ERR_BUFFER_TOO_SMALL);
    size = sizeof delivered;
    ASSERT_EQ(api.EventGetData(event, &delivered, &size, 10000), GC_ERR_SUCCESS);
    ASSERT_EQ(delivered.BufferHandle, small);
    // A 3072-byte frame meets a 1536-byte buffer. The buffer is filled to 1536, reports a data
    // size of 3072, and is flagged both too small and incomplete.
    EXPECT_EQ(BufferValue<bool8_t>(ds, small, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
    EXPECT_EQ(BufferValue<bool8_t>(ds, small, BUFFER_INFO_IS_INCOMPLETE), 1);
    EXPECT_EQ(BufferValue<size_t>(ds, small, BUFFER_INFO_SIZE_FILLED), frame / 2);
    EXPECT_EQ(BufferValue<size_t>(ds, small, BUFFER_INFO_DATA_SIZE), frame);
    // The check stops at the first changed guard byte.
    for (size_t i = frame / 2; i < frame; ++i)
        ASSERT_EQ(memory[i], 0xEE) << "written past the buffer at " << i;
    ASSERT_EQ(api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    // Flushing moves buffers between the pools.
    ASSERT_EQ(api.DSFlushQueue(ds, ACQ_QUEUE_UNQUEUED_TO_INPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_NUM_QUEUED), 1u);
    ASSERT_EQ(api.DSFlushQueue(ds, ACQ_QUEUE_INPUT_TO_OUTPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    EXPECT_EQ(BufferValue<bool8_t>(ds, small, BUFFER_INFO_NEW_DATA), 0);
    ASSERT_EQ(api.EventFlush(event), GC_ERR_SUCCESS);
    EXPECT_EQ(DsValue<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    // 99 is not a flush operation.
    EXPECT_EQ(api.DSFlushQueue(ds, 99), GC_ERR_INVALID_PARAMETER);
    void* base = nullptr;
    ASSERT_EQ(api.DSRevokeBuffer(ds, small, &base, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory.data());
    // A revoked buffer's handle is invalid.
    EXPECT_EQ(api.DSRevokeBuffer(ds, small, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
}

// Bad handles, handles of the wrong kind, null pointers and too-small buffers: the standard's
// codes, nothing written, and a last-error text that names the code.
TEST_F(GenTL, BadHandlesNullPointersAndSmallBuffers) {
    const GenTLApi& api = Api();
    SimCamera sim(Kind::kU3V, 15);
    ASSERT_TRUE(sim.Plugged());
    OpenCamera cam;
    std::string why;
    ASSERT_TRUE(cam.Open(sim.InterfaceId(), sim.Serial(), why)) << why;
    void* ds = nullptr;
    ASSERT_EQ(api.DevOpenDataStream(cam.dev, "DS0", &ds), GC_ERR_SUCCESS);
    void* buffer = nullptr;
    ASSERT_EQ(api.DSAllocAndAnnounceBuffer(ds, 16, nullptr, &buffer), GC_ERR_SUCCESS);
    int foreign = 0;
    // A real address that the producer never handed out.
    void* bad = &foreign;
    // "unset" plus its NUL fits the 8-byte buffer. Every row checks that it is still there
    // afterwards.
    char text[8] = "unset";
    size_t size = 0;
    int32_t type = 0;
    uint32_t count = 0;
    void* out = nullptr;
    struct Row {
        const char* call;
        std::function<int()> run;
        GC_ERROR expected;
    };
    // Each row captures the shared variables by reference and sets size itself, since an earlier
    // row may have changed it.
    const std::vector<Row> rows = {
        {"TLGetInfo bad",
         [&] {
             size = 8;
             return api.TLGetInfo(bad, TL_INFO_ID, &type, text, &size);
         },
         GC_ERR_INVALID_HANDLE},
        {"TLGetInfo with an IF handle",
         [&] {
             size = 8;
             return api.TLGetInfo(cam.itf, TL_INFO_ID, &type, text, &size);
         },
         GC_ERR_INVALID_HANDLE},
        {"TLGetNumInterfaces null", [&] { return api.TLGetNumInterfaces(cam.tl, nullptr); },
         GC_ERR_INVALID_PARAMETER},
        {"TLGetInterfaceID index",
         [&] {
             size = 8;
             // Index 3 is past the three interfaces.
             return api.TLGetInterfaceID(cam.tl, 3, text, &size);
         },
         GC_ERR_INVALID_INDEX},
        {"TLGetInterfaceID small",
         [&] {
             // 4 bytes cannot hold the first interface id, "Interface_USB".
             size = 4;
             return api.TLGetInterfaceID(cam.tl, 0, text, &size);
         },
         GC_ERR_BUFFER_TOO_SMALL},
        {"TLOpenInterface null id", [&] { return api.TLOpenInterface(cam.tl, nullptr, &out); },
         GC_ERR_INVALID_PARAMETER},
        {"IFGetNumDevices bad", [&] { return api.IFGetNumDevices(bad, &count); }, GC_ERR_INVALID_HANDLE},
        {"IFGetDeviceID index",
         [&] {
             size = 8;
             return api.IFGetDeviceID(cam.itf, 999, text, &size);
         },
         GC_ERR_INVALID_INDEX},
        {"IFGetDeviceInfo id",
         [&] {
             size = 8;
             return api.IFGetDeviceInfo(cam.itf, "nobody", DEVICE_INFO_ID, &type, text, &size);
         },
         GC_ERR_INVALID_ID},
        {"IFGetDeviceInfo null size",
         [&] { return api.IFGetDeviceInfo(cam.itf, cam.id.c_str(), DEVICE_INFO_ID, &type, text, nullptr); },
         GC_ERR_INVALID_PARAMETER},
        {"IFOpenDevice flags", [&] { return api.IFOpenDevice(cam.itf, cam.id.c_str(), 77, &out); },
         GC_ERR_INVALID_PARAMETER},
        {"IFOpenDevice read-only",
         [&] { return api.IFOpenDevice(cam.itf, cam.id.c_str(), DEVICE_ACCESS_READONLY, &out); },
         GC_ERR_ACCESS_DENIED},
        {"DevGetInfo small",
         [&] {
             size = 2;
             return api.DevGetInfo(cam.dev, DEVICE_INFO_ID, &type, text, &size);
         },
         GC_ERR_BUFFER_TOO_SMALL},
        {"DevGetInfo command",
         [&] {
             size = 8;
             return api.DevGetInfo(cam.dev, 4711, &type, text, &size);
         },
         GC_ERR_INVALID_PARAMETER},
        {"DevGetPort with a DS handle", [&] { return api.DevGetPort(ds, &out); }, GC_ERR_INVALID_HANDLE},
        {"DevOpenDataStream id", [&] { return api.DevOpenDataStream(cam.dev, "DS1", &out); },
         GC_ERR_INVALID_ID},
        {"DevOpenDataStream twice", [&] { return api.DevOpenDataStream(cam.dev, "DS0", &out); },
         GC_ERR_RESOURCE_IN_USE},
        {"DevGetDataStreamID index",
         [&] {
             size = 8;
             return api.DevGetDataStreamID(cam.dev, 1, text, &size);
         },
         GC_ERR_INVALID_INDEX},
        {"DSAnnounceBuffer null", [&] { return api.DSAnnounceBuffer(ds, nullptr, 16, nullptr, &out); },
         GC_ERR_INVALID_PARAMETER},
        {"DSAnnounceBuffer size 0", [&] { return api.DSAnnounceBuffer(ds, text, 0, nullptr, &out); },
         GC_ERR_INVALID_PARAMETER},
        {"DSAllocAndAnnounceBuffer null",
         [&] { return api.DSAllocAndAnnounceBuffer(ds, 16, nullptr, nullptr); }, GC_ERR_INVALID_PARAMETER},
        {"DSQueueBuffer foreign", [&] { return api.DSQueueBuffer(ds, bad); }, GC_ERR_INVALID_HANDLE},
        {"DSGetBufferInfo foreign",
         [&] {
             size = 8;
             return api.DSGetBufferInfo(ds, bad, BUFFER_INFO_SIZE, &type, text, &size);
         },
         GC_ERR_INVALID_HANDLE},
        {"DSGetBufferInfo small",
         [&] {
             size = 2;
             return api.DSGetBufferInfo(ds, buffer, BUFFER_INFO_SIZE, &type, text, &size);
         },
         GC_ERR_BUFFER_TOO_SMALL},
        {"DSGetBufferID index", [&] { return api.DSGetBufferID(ds, 1, &out); }, GC_ERR_INVALID_INDEX},
        {"DSStartAcquisition flags", [&] { return api.DSStartAcquisition(ds, 5, GENTL_INFINITE); },
         GC_ERR_INVALID_PARAMETER},
        {"DSStopAcquisition idle", [&] { return api.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); },
         GC_ERR_RESOURCE_IN_USE},
        {"DSGetInfo null size", [&] { return api.DSGetInfo(ds, STREAM_INFO_ID, &type, text, nullptr); },
         GC_ERR_INVALID_PARAMETER},
        {"GCReadPort bad",
         [&] {
             size = 4;
             return api.GCReadPort(bad, 0, text, &size);
         },
         GC_ERR_INVALID_HANDLE},
        {"GCReadPort null",
         [&] {
             size = 4;
             return api.GCReadPort(cam.remote, 0, nullptr, &size);
         },
         GC_ERR_INVALID_PARAMETER},
        {"GCReadPort module address",
         [&] {
             size = 4;
             // The only code for which the buffer check below is skipped.
             return api.GCReadPort(cam.tl, 0xFFFF0000, text, &size);
         },
         GC_ERR_INVALID_ADDRESS},
        {"GCWritePort read-only",
         [&] {
             size = 8;
             return api.GCWritePort(cam.tl, 0, text, &size);
         },
         GC_ERR_ACCESS_DENIED},
        {"GCGetPortURLInfo index",
         [&] {
             size = 8;
             return api.GCGetPortURLInfo(cam.remote, 1, URL_INFO_URL, &type, text, &size);
         },
         GC_ERR_INVALID_INDEX},
        {"GCGetPortInfo small",
         [&] {
             size = 1;
             return api.GCGetPortInfo(cam.remote, PORT_INFO_ID, &type, text, &size);
         },
         GC_ERR_BUFFER_TOO_SMALL},
        {"GCRegisterEvent bad", [&] { return api.GCRegisterEvent(bad, EVENT_ERROR, &out); },
         GC_ERR_INVALID_HANDLE},
        {"GCRegisterEvent null", [&] { return api.GCRegisterEvent(ds, EVENT_ERROR, nullptr); },
         GC_ERR_INVALID_PARAMETER},
        {"GCRegisterEvent type", [&] { return api.GCRegisterEvent(cam.tl, EVENT_NEW_BUFFER, &out); },
         GC_ERR_NOT_IMPLEMENTED},
        {"GCUnregisterEvent unregistered", [&] { return api.GCUnregisterEvent(ds, EVENT_ERROR); },
         GC_ERR_NOT_AVAILABLE},
        {"EventGetData bad",
         [&] {
             size = 8;
             return api.EventGetData(bad, text, &size, 0);
         },
         GC_ERR_INVALID_HANDLE},
        {"EventKill bad", [&] { return api.EventKill(bad); }, GC_ERR_INVALID_HANDLE},
        {"DSClose bad", [&] { return api.DSClose(bad); }, GC_ERR_INVALID_HANDLE},
    };
    for (const Row& row : rows) {
        // Copies 6 bytes, the text and its NUL, so each row starts from the same state.
        std::memcpy(text, "unset", 6);
        out = nullptr;
        EXPECT_EQ(row.run(), row.expected) << row.call;
        // INVALID_ADDRESS rows are excluded from the unchanged-buffer check.
        if (row.expected != GC_ERR_INVALID_ADDRESS) {
            EXPECT_STREQ(text, "unset") << row.call << " wrote into the buffer";
        }
        // No refused call may write an output handle.
        EXPECT_EQ(out, nullptr) << row.call;
        GC_ERROR code = 0;
        // Each refusal must also be recorded as the last error, with a text that names a GC_ERR_
        // code.
        const std::string last = LastErrorText(&code);
        EXPECT_EQ(code, row.expected) << row.call;
        EXPECT_NE(last.find("GC_ERR_"), std::string::npos) << row.call << ": " << last;
    }
    // A too-small buffer leaves the size as the caller gave it.
    size = 3;
    EXPECT_EQ(api.DevGetInfo(cam.dev, DEVICE_INFO_ID, &type, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3u);
    // A null buffer asks for the size.
    size = 0;
    ASSERT_EQ(api.DevGetInfo(cam.dev, DEVICE_INFO_ID, &type, nullptr, &size), GC_ERR_SUCCESS);
    // A null buffer reports the length including the NUL; for a 20-character id, size becomes 21.
    EXPECT_EQ(size, cam.id.size() + 1);
}

}  // namespace
}  // namespace KovonTest
