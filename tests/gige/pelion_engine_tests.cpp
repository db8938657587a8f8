// The library against the simulated camera over real loopback UDP: every operation, its
// statuses, time-outs, link loss, events, force-IP and streaming with resend.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "PelionTestCamera.h"
#include "gige/pelion/Bootstrap.h"
#include "gige/pelion/Discovery.h"
#include "gige/pelion/GvcpCodec.h"
#include "gige/pelion/Pelion.h"
#include "sim/gige/GigEFrameGenerator.h"

using namespace Kovon;
using namespace Kovon::Pelion;
using PelionTest::Connection;
using PelionTest::Eventually;
using PelionTest::Identity;
using PelionTest::Loopback;

namespace {

// A camera at 127.0.0.<last>, opened under camera index `index`.
struct OpenCameraFixture {
    // Builds the simulated camera from `last` and a connection record aimed at its loopback
    // address; members are initialised in declaration order: server, index, connection, then ok.
    OpenCameraFixture(uint8_t last, uint8_t idx, const std::string& serial = "SN")
        : server(Identity(last, serial)), index(idx), connection(Connection(Loopback(last))) {
        // The && means OpenCamera is tried only after Start succeeds; either failure leaves ok
        // false, and each test stops at ASSERT_TRUE(cam.ok) before using the camera.
        ok = server.Start() && OpenCamera(index, &connection, 0, 0, 1) == St::Ok;
    }
    // Closes even when the open failed; the status is ignored, so closing an index that was never
    // opened (St::Error, as the control test shows) does not fail the test.
    ~OpenCameraFixture() { CloseCamera(index); }
    // Members are destroyed after the destructor body, so CloseCamera still reaches a running
    // server.
    Sim::GigECameraServer server;
    uint8_t index;
    ConnectionRecord connection;
    bool ok = false;
};

// A failed read records a non-fatal failure naming the address in hex and returns 0, so the
// caller's own comparison fails as well instead of the test aborting here.
uint32_t Read(uint8_t index, uint32_t address) {
    uint32_t v = 0;
    EXPECT_EQ(ReadRegisters(index, address, 1, &v), St::Ok) << std::hex << address;
    return v;
}

}  // namespace

TEST(PelionDiscovery, FindsTheCameraAndFillsItsRecord) {
    Sim::GigECameraServer server(Identity(3, "DISC-3"));
    ASSERT_TRUE(server.Start());
    auto buffer = std::make_unique<DiscoveryBuffer>();
    ASSERT_EQ(Discover(buffer.get(), 0, 300, 0), St::Ok);
    const CameraRecord* rec = nullptr;
    // Other simulated cameras may answer the same discovery, so the record is picked by serial
    // rather than by position; if the serial came twice, the last match would win.
    for (uint32_t i = 0; i < buffer->count; ++i)
        if (std::strcmp(buffer->records[i].serial, "DISC-3") == 0) rec = &buffer->records[i];
    ASSERT_NE(rec, nullptr);
    EXPECT_LE(buffer->count, kMaxDiscoveredCameras);
    const uint8_t ip[4] = {127, 0, 0, 3};
    EXPECT_EQ(0, std::memcmp(rec->ip, ip, 4));
    EXPECT_STREQ(rec->model, "ZRA-GE500");
    EXPECT_STREQ(rec->manufacturer, "Tarvek");
    EXPECT_EQ(rec->mac[5], 3);
    EXPECT_EQ(rec->hostAddress, htonl(0x7F000001));
    EXPECT_EQ(rec->hostMask, htonl(0xFF000000));
    EXPECT_STREQ(rec->hostInterface, "lo");
    EXPECT_EQ(rec->accessCode, Access::Free);

    // Once a host controls it, an access check reports it as controlled.
    ConnectionRecord c = Connection(Loopback(3));
    // Index 30 is used by no other test here, so this open cannot clash with a fixture's index.
    ASSERT_EQ(OpenCamera(30, &c, 0, 0, 1), St::Ok);
    // The same buffer is reused; the test expects Discover to refill it, since it scans count
    // again from zero.
    ASSERT_EQ(Discover(buffer.get(), 0, 300, 1), St::Ok);
    bool seen = false;
    for (uint32_t i = 0; i < buffer->count; ++i)
        if (std::strcmp(buffer->records[i].serial, "DISC-3") == 0) {
            seen = true;
            EXPECT_EQ(buffer->records[i].accessCode, Access::Controlled);
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(CloseCamera(30), St::Ok);
    // Argument checks: a null buffer, or 1 as the second argument, is refused with St::Error.
    EXPECT_EQ(Discover(nullptr, 0, 10, 0), St::Error);
    EXPECT_EQ(Discover(buffer.get(), 1, 10, 0), St::Error);
}

TEST(PelionControl, OpenTakesControlAndASecondHostIsRefused) {
    Sim::GigECameraServer server(Identity(4, "CTRL-4"));
    ASSERT_TRUE(server.Start());
    ConnectionRecord c = Connection(Loopback(4));
    ASSERT_EQ(OpenCamera(1, &c, 0, 0, 1), St::Ok);
    EXPECT_EQ(Read(1, Reg::ControlPrivilege), Reg::PrivilegeControl);
    // Reopening an index that is already open is refused before the camera's privilege comes into
    // it.
    EXPECT_EQ(OpenCamera(1, &c, 0, 0, 1), St::AlreadyOpen);
    EXPECT_EQ(OpenCamera(2, &c, 0, 0, 1), St::AccessRefused);  // another socket: another host
    EXPECT_EQ(CloseCamera(1), St::Ok);
    // A second close of the same index has nothing left to close and gives St::Error.
    EXPECT_EQ(CloseCamera(1), St::Error);
    // The same record c is reused under index 2; the earlier refusal at this index left nothing
    // open, so this open succeeds.
    ASSERT_EQ(OpenCamera(2, &c, 0, 0, 1), St::Ok);  // released by the close
    EXPECT_EQ(CloseCamera(2), St::Ok);
    // Nobody answers at an address without a camera.
    ConnectionRecord nobody = Connection(Loopback(99));
    // Loopback(99) has no server, so the open waits out its time-out.
    EXPECT_EQ(OpenCamera(3, &nobody, 0, 0, 1), St::Timeout);
    EXPECT_EQ(OpenCamera(3, nullptr, 0, 0, 1), St::Error);
}

TEST(PelionControl, RegistersAndMemory) {
    OpenCameraFixture cam(5, 5);
    ASSERT_TRUE(cam.ok);
    EXPECT_EQ(Read(5, Reg::Version), 0x00010002u);

    // The first URL names the description, which reads back from camera memory.
    char url[513] = {};
    ASSERT_EQ(ReadMemory(5, Reg::FirstUrl, 512, reinterpret_cast<uint8_t*>(url)), St::Ok);
    std::string text(url);
    // rfind with position 0 is a prefix test: it returns 0 only if the text starts with the given
    // string.
    ASSERT_EQ(text.rfind("Local:KovonSimGigE.xml;10000;", 0), 0u) << text;
    // The field after the last ';' is the description's length in hex; for example a trailing
    // "1F4" gives 500 bytes. The "10000" before it matches the 0x10000 address read next.
    size_t length = std::stoul(text.substr(text.rfind(';') + 1), nullptr, 16);
    std::vector<uint8_t> xml(length);
    ASSERT_EQ(ReadMemory(5, 0x10000, static_cast<uint32_t>(length), xml.data()), St::Ok);
    EXPECT_EQ(std::string(xml.begin(), xml.begin() + 5), "<?xml");
    // 23 is the length of "</RegisterDescription>", 22 characters, plus the newline.
    EXPECT_EQ(std::string(xml.end() - 23, xml.end()), "</RegisterDescription>\n");

    // Consecutive registers in one call, and a write the payload follows.
    const uint32_t geometry[2] = {320, 200};
    ASSERT_EQ(WriteRegisters(5, Reg::Width, 2, geometry), St::Ok);
    uint32_t wh[2] = {};
    ASSERT_EQ(ReadRegisters(5, Reg::Width, 2, wh), St::Ok);
    EXPECT_EQ(wh[0], 320u);
    EXPECT_EQ(wh[1], 200u);
    // The payload size follows the geometry just written: 320 times 200 gives 64000.
    EXPECT_EQ(Read(5, Reg::PayloadSize), 320u * 200u);

    // The camera's own statuses come through.
    uint32_t v = 0;
    EXPECT_EQ(ReadRegisters(5, 0xB000, 1, &v), St::InvalidAddress);
    const uint32_t one = 1;
    // Read-only registers refuse a write with the camera's own AccessDenied status.
    EXPECT_EQ(WriteRegisters(5, Reg::PayloadSize, 1, &one), St::AccessDenied);
    EXPECT_EQ(WriteRegisters(5, Reg::FirstUrl, 1, &one), St::AccessDenied);

    // Memory: larger than one packet, unaligned, and odd lengths.
    std::vector<uint8_t> pattern(1000);
    // Multiplying by 7 and truncating to a byte makes neighbouring bytes differ, so a shifted or
    // misplaced copy shows up in the comparison.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(WriteMemory(5, Reg::UserMemory, 1000, pattern.data()), St::Ok);
    std::vector<uint8_t> back(1000);
    ASSERT_EQ(ReadMemory(5, Reg::UserMemory, 1000, back.data()), St::Ok);
    EXPECT_EQ(back, pattern);
    const uint8_t five[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // Five bytes at offset 3: unaligned, and of a length that is not a whole word.
    ASSERT_EQ(WriteMemory(5, Reg::UserMemory + 3, 5, five), St::Ok);
    uint8_t window[12] = {};
    // window[k] holds the byte at UserMemory+1+k. So window[1] is offset 2 (pattern[2]),
    // window[2..6] are offsets 3 to 7 (the five bytes), and window[7] is offset 8 (pattern[8]).
    // Only 10 of the 12 bytes are read.
    ASSERT_EQ(ReadMemory(5, Reg::UserMemory + 1, 10, window), St::Ok);
    EXPECT_EQ(window[1], pattern[2]);  // untouched neighbour
    EXPECT_EQ(0, std::memcmp(window + 2, five, 5));
    EXPECT_EQ(window[7], pattern[8]);

    // Register addresses must be multiples of 4; the library refuses 0x202 itself with St::Error,
    // not with a camera status.
    EXPECT_EQ(ReadRegisters(5, 0x202, 1, &v), St::Error);  // unaligned register
    EXPECT_EQ(ReadRegisters(5, Reg::Version, 0, &v), St::Error);
    EXPECT_EQ(ReadRegisters(200, Reg::Version, 1, &v), St::Error);  // no camera under that index
    EXPECT_EQ(ReadMemory(5, 0, 0, window), St::Error);
}

TEST(PelionControl, SettingsTimeoutsModeAndTheirChecks) {
    OpenCameraFixture cam(6, 6);
    ASSERT_TRUE(cam.ok);
    SettingsRecord s{};
    ASSERT_EQ(ReadSettings(6, &s), St::Ok);
    EXPECT_EQ(s.heartbeatTimeoutMs, 3000u);  // read from the camera at open
    s.frameWaitTimeoutMs = 1000;
    EXPECT_EQ(WriteSettings(6, &s), St::Ok);
    // Each bad record starts as a copy of the accepted one, so exactly one field differs and that
    // field alone causes the refusal.
    SettingsRecord bad = s;
    bad.frameWaitTimeoutMs = 0;
    EXPECT_EQ(WriteSettings(6, &bad), St::InvalidSetting);
    bad = s;
    bad.resendEnabled = 7;
    EXPECT_EQ(WriteSettings(6, &bad), St::InvalidSetting);
    EXPECT_EQ(WriteSettings(6, nullptr), St::Error);

    uint32_t t = 0;
    uint8_t r = 0;
    ASSERT_EQ(WriteTimeouts(6, 2000, 2), St::Ok);
    ASSERT_EQ(ReadTimeouts(6, &t, &r), St::Ok);
    EXPECT_EQ(t, 2000u);
    EXPECT_EQ(r, 2);
    // A zero time-out is refused, as in the settings record above.
    EXPECT_EQ(WriteTimeouts(6, 0, 2), St::InvalidSetting);

    uint8_t mode = 0;
    ASSERT_EQ(ReadMode(6, &mode), St::Ok);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(WriteMode(6, 0), St::Ok);
    // Mode 2 is refused; only 0 and 1 are accepted in this test.
    EXPECT_EQ(WriteMode(6, 2), St::InvalidSetting);
    ASSERT_EQ(ReadMode(6, &mode), St::Ok);
    EXPECT_EQ(mode, 0);
}

TEST(PelionControl, TimeoutAndLinkStateFollowTheLink) {
    OpenCameraFixture cam(7, 7);
    ASSERT_TRUE(cam.ok);
    // A 50 ms time-out with a second argument of 1, so the read below fails quickly once the link
    // is down instead of stalling the test.
    ASSERT_EQ(WriteTimeouts(7, 50, 1), St::Ok);
    SettingsRecord s{};
    ReadSettings(7, &s);
    s.heartbeatTimeoutMs = 600;  // the library's view; the camera keeps its own 3000 ms
    ASSERT_EQ(WriteSettings(7, &s), St::Ok);
    uint8_t state = 9, missed = 0;
    // state starts at 9, so a call that left it unwritten would fail the check for 0.
    ASSERT_EQ(GetLinkState(7, &state, &missed), St::Ok);
    EXPECT_EQ(state, 0);

    cam.server.SetLinkUp(false);
    uint32_t v = 0;
    // With the link down the camera answers nothing, and the read ends in the library's Timeout
    // status.
    EXPECT_EQ(ReadRegisters(7, Reg::Version, 1, &v), St::Timeout);
    // The state goes from 0 to 1, and then to 2, as heartbeats go unanswered; missed then counts
    // at least one.
    EXPECT_TRUE(Eventually([&] {
        GetLinkState(7, &state, &missed);
        return state == 1;
    }));
    EXPECT_TRUE(Eventually([&] {
        GetLinkState(7, &state, &missed);
        return state == 2;
    }));
    EXPECT_GE(missed, 1);

    // Once the link carries answers again, the state returns to 0 without the test reopening the
    // camera.
    cam.server.SetLinkUp(true);
    EXPECT_TRUE(Eventually([&] {
        GetLinkState(7, &state, &missed);
        return state == 0;
    }));
    EXPECT_EQ(ReadRegisters(7, Reg::Version, 1, &v), St::Ok);
}

TEST(PelionControl, ControlIsTakenBackAfterTheCameraDroppedIt) {
    OpenCameraFixture cam(8, 8);
    ASSERT_TRUE(cam.ok);
    const uint32_t shortHeartbeat = 500;
    // The camera's own heartbeat time-out is cut to 500 ms, so while the link is down it expires
    // and the camera drops control.
    ASSERT_EQ(WriteRegisters(8, Reg::HeartbeatTimeout, 1, &shortHeartbeat), St::Ok);
    cam.server.SetLinkUp(false);
    // Waits until the server has counted exactly one expiry before restoring the link.
    ASSERT_TRUE(Eventually([&] { return cam.server.Counters().heartbeatExpiries == 1; }));
    cam.server.SetLinkUp(true);
    uint8_t state = 9;
    EXPECT_TRUE(Eventually([&] {
        GetLinkState(8, &state, nullptr);
        // Read runs inside the predicate, so the check repeats until the library has both seen the
        // link up and taken control back on its own.
        return state == 0 && Read(8, Reg::ControlPrivilege) == Reg::PrivilegeControl;
    }));
    const uint32_t w = 64;
    EXPECT_EQ(WriteRegisters(8, Reg::Width, 1, &w), St::Ok);  // a write needs control again
}

namespace {
// Gathers events from the library's handler. The mutex guards both vectors, because the test polls
// Count while events arrive.
struct EventLog {
    std::mutex mutex;
    std::vector<EventRecord> records;
    std::vector<std::vector<uint8_t>> data;
    // Static, so it can be registered as a plain function pointer; context carries the EventLog.
    // The payload bytes are copied out of e->data into the log's own vector.
    static bool Handler(uint32_t, const EventRecord* e, void* context) {
        auto* log = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> lock(log->mutex);
        log->records.push_back(*e);
        log->data.emplace_back(e->data, e->data + e->dataSize);
        return false;
    }
    // Locked like the handler, so Eventually can poll it while the handler appends.
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
};
}  // namespace

TEST(PelionEvents, EventsReachTheHandlerWithTheirRecord) {
    OpenCameraFixture cam(9, 9);
    ASSERT_TRUE(cam.ok);
    EventLog log;
    // The camera has no event channel open yet, so firing fails.
    EXPECT_FALSE(cam.server.FireEvent(0x9000, nullptr, 0));  // no channel yet
    // The handler is set before the channel opens, so no event arriving on the new channel can
    // miss it.
    ASSERT_EQ(SetEventHandler(9, &EventLog::Handler, &log), St::Ok);
    ASSERT_EQ(OpenEventChannel(9), St::Ok);
    const uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(cam.server.FireEvent(0x9001, payload, sizeof payload));
    const uint32_t testEvent = 0x9002;
    ASSERT_EQ(WriteRegisters(9, Reg::TestEvent, 1, &testEvent), St::Ok);
    // Two events are awaited: one fired by the server directly, and one the camera raises because
    // the TestEvent register was written.
    ASSERT_TRUE(Eventually([&] { return log.Count() == 2; }));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.records[0].eventId, 0x9001);
        // Six payload bytes arrive as 8, padded to two 4-byte words; only the first 6 are
        // compared.
        ASSERT_EQ(log.data[0].size(), 8u);  // carried padded to whole words
        EXPECT_EQ(0, std::memcmp(log.data[0].data(), payload, 6));
        EXPECT_NE(log.records[0].timestamp, 0u);
        EXPECT_EQ(log.records[1].eventId, 0x9002);
        EXPECT_EQ(log.records[1].dataSize, 0u);
    }
    ASSERT_EQ(CloseEventChannel(9), St::Ok);
    // After the close the camera has no channel again; firing fails and the log still holds the
    // two earlier events.
    EXPECT_FALSE(cam.server.FireEvent(0x9003, nullptr, 0));
    EXPECT_EQ(log.Count(), 2u);
}

TEST(PelionControl, LongCommandWaitsThroughPendingAcks) {
    OpenCameraFixture cam(10, 10);
    ASSERT_TRUE(cam.ok);
    // The self-test now takes 400 ms, four times the 100 ms time-out set next with a second
    // argument of 0.
    cam.server.SetLongCommandDuration(400);
    ASSERT_EQ(WriteTimeouts(10, 100, 0), St::Ok);  // far shorter than the command
    uint16_t result = 0;
    // The command outlives the per-request time-out and still succeeds, because the pending
    // acknowledgements keep the wait going up to the 20000 limit.
    EXPECT_EQ(LongCommand(10, &result, 0, 20000, Reg::LongCommandSelfTest), St::Ok);
    EXPECT_EQ(result, 1);
    // A limit shorter than the command gives up.
    EXPECT_EQ(LongCommand(10, &result, 0, 150, Reg::LongCommandSelfTest), St::Timeout);
    // The longer time-out is restored so the following calls are not cut short at 100 ms.
    ASSERT_EQ(WriteTimeouts(10, 1000, 1), St::Ok);
    // The camera's refusal comes back as St::Ok offset by the camera's own status value.
    EXPECT_EQ(LongCommand(10, &result, 0, 20000, 99), St::Ok + 0x8002);  // unknown code: the camera refuses
    EXPECT_EQ(LongCommand(10, nullptr, 0, 20000, 4), St::Error);
}

// A camera heard on several routes keeps the answer of the route whose subnet holds it, whatever
// the order of the answers; a camera no route holds keeps its first answer.
TEST(PelionDiscovery, KeepsTheAnswerOfTheRouteThatHoldsTheCamera) {
    // Each route is an address, a mask, a flag (set only for the loopback route) and an interface
    // name.
    AnswerRoute office{0x0A000005, 0xFFFFFF00, false, "eth0"};  // 10.0.0.5/24
    AnswerRoute lab{0xC0A80105, 0xFFFFFF00, false, "eth1"};     // 192.168.1.5/24
    AnswerRoute loopback{0x7F000001, 0xFF000000, true, "lo"};
    Gvcp::DeviceInfo camera;
    camera.mac[5] = 0x42;
    camera.ip = 0xC0A80114;  // 192.168.1.20
    struct Case {
        std::vector<const AnswerRoute*> heardOn;
        uint32_t cameraIp;
        const char* kept;
        uint8_t access;
    };
    const Case cases[] = {
        {{&office, &lab}, 0xC0A80114, "eth1", Access::Free},
        {{&lab, &office}, 0xC0A80114, "eth1", Access::Free},
        {{&office, &loopback, &lab, &office}, 0xC0A80114, "eth1", Access::Free},
        {{&office, &lab}, 0xAC100001, "eth0", Access::Unreachable},  // 172.16.0.1: no route holds it
        {{&lab, &loopback}, 0x7F000063, "lo", Access::Free},         // 127.0.0.99
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        auto buffer = std::make_unique<DiscoveryBuffer>();
        std::memset(buffer.get(), 0, sizeof *buffer);
        camera.ip = c.cameraIp;
        // Every answer carries the same device, so the buffer keeps a single record however many
        // routes heard it.
        for (const AnswerRoute* route : c.heardOn) EXPECT_FALSE(MergeDiscoveryAnswer(*buffer, *route, camera));
        ASSERT_EQ(buffer->count, 1u);
        EXPECT_STREQ(buffer->records[0].hostInterface, c.kept);
        EXPECT_EQ(buffer->records[0].accessCode, c.access);
        // ip[0] holds the top byte of the address, so the record stores the address most
        // significant byte first.
        EXPECT_EQ(buffer->records[0].ip[0], c.cameraIp >> 24);
    }
}

// A camera that answers only the limited broadcast, at an address beyond the simulated cameras'
// 127.0.0.1 to 127.0.0.32, is found. It runs in a network namespace of its own (root only), so
// that nothing else on the machine hears or answers.
TEST(PelionDiscovery, FindsACameraThatAnswersOnlyTheLimitedBroadcast) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
    std::string failure;
    bool found = false;
    // unshare changes only the calling thread's namespace, so the work runs in a thread of its own
    // and the test's main thread stays in the machine's namespace.
    std::thread inNamespace([&] {
        // Namespaces belong to the thread: this thread and the camera thread it starts are the
        // only ones in the new namespace.
        if (unshare(CLONE_NEWNET) != 0) {
            failure = "unshare failed";
            return;
        }
        // A new network namespace starts with its loopback interface down; it is brought up
        // through SIOCSIFFLAGS before anything is bound.
        const int control = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        std::strcpy(lo.ifr_name, "lo");
        lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        if (control < 0 || ioctl(control, SIOCSIFFLAGS, &lo) != 0) {
            failure = "loopback not up";
            if (control >= 0) close(control);
            return;
        }
        close(control);
        const int cameraSocket = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(cameraSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // IP_PKTINFO makes recvmsg report each datagram's destination address, which is used below
        // to tell broadcasts from unicast.
        setsockopt(cameraSocket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(Gvcp::kPort);
        // Bound to INADDR_ANY on the GVCP port, so that broadcast datagrams reach the socket as
        // well.
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(cameraSocket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            failure = "camera socket not bound";
            close(cameraSocket);
            return;
        }
        std::atomic<bool> stop{false};
        std::thread camera([&] {
            while (!stop.load()) {
                pollfd p{cameraSocket, POLLIN, 0};
                // A 20 ms poll bounds how long the loop takes to notice stop.
                if (poll(&p, 1, 20) <= 0) continue;
                uint8_t packet[Gvcp::kMaxPacket];
                char ancillary[256];
                sockaddr_in from{};
                iovec io{packet, sizeof packet};
                msghdr message{};
                message.msg_name = &from;
                message.msg_namelen = sizeof from;
                message.msg_iov = &io;
                message.msg_iovlen = 1;
                message.msg_control = ancillary;
                message.msg_controllen = sizeof ancillary;
                const ssize_t n = recvmsg(cameraSocket, &message, 0);
                if (n <= 0) continue;
                in_addr destination{};
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                        destination = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
                const auto command = Gvcp::DecodeCommand(packet, static_cast<size_t>(n));
                if (destination.s_addr != htonl(INADDR_BROADCAST) || !command ||
                    command->command != Gvcp::Cmd::Discovery)
                    continue;
                Gvcp::DeviceInfo info;
                info.mac[0] = 0x02;
                info.mac[5] = 0x99;
                info.ip = 0x7F000063;  // 127.0.0.99
                info.mask = 0xFF000000;
                std::strcpy(info.serial, "LIMITED-99");
                uint8_t ack[Gvcp::kMaxPacket];
                // The acknowledgement echoes the request id of the command, and is sent back to
                // the address it came from.
                const size_t size = Gvcp::EncodeDiscoveryAck(ack, sizeof ack, command->reqId, info);
                sendto(cameraSocket, ack, size, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
        });
        auto buffer = std::make_unique<DiscoveryBuffer>();
        if (DiscoverCameras(*buffer, 300, false) != St::Ok) failure = "discovery failed";
        for (uint32_t i = 0; i < buffer->count; ++i)
            if (std::strcmp(buffer->records[i].serial, "LIMITED-99") == 0) found = true;
        // The camera thread is stopped and joined before its socket is closed, so it never uses a
        // closed descriptor.
        stop = true;
        camera.join();
        close(cameraSocket);
    });
    inNamespace.join();
    // failure and found are written inside the thread; reading them after join is ordered after
    // those writes.
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(found);
}

TEST(PelionDiscovery, ForceIpMovesTheCamera) {
    Sim::GigECameraServer server(Identity(11, "FORCE-11"));
    ASSERT_TRUE(server.Start());
    uint8_t mac[6];
    // Identity is rebuilt only to get the server's MAC for the force-IP request.
    std::memcpy(mac, Identity(11, "").mac, 6);
    ASSERT_EQ(ForceIp(Loopback(12), 0xFF000000, 0, mac), St::Ok);
    EXPECT_EQ(server.Ip(), Loopback(12));
    auto buffer = std::make_unique<DiscoveryBuffer>();
    ASSERT_EQ(Discover(buffer.get(), 0, 300, 0), St::Ok);
    bool found = false;
    for (uint32_t i = 0; i < buffer->count; ++i)
        if (std::strcmp(buffer->records[i].serial, "FORCE-11") == 0) {
            found = true;
            EXPECT_EQ(buffer->records[i].ip[3], 12);
        }
    EXPECT_TRUE(found);
    // The camera answers at its new address.
    ConnectionRecord c = Connection(Loopback(12));
    ASSERT_EQ(OpenCamera(11, &c, 0, 0, 1), St::Ok);
    EXPECT_EQ(Read(11, Reg::CurrentIp), Loopback(12));
    CloseCamera(11);

    const uint8_t unknown[6] = {0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // No camera has this MAC, so nobody acknowledges and the request times out.
    EXPECT_EQ(ForceIp(Loopback(13), 0xFF000000, 0, unknown), St::Timeout);
    const uint8_t zero[6] = {};
    EXPECT_EQ(ForceIp(Loopback(13), 0xFF000000, 0, zero), St::Error);
}
