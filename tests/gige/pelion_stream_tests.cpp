// Stream reception from the simulated camera: pixel-exact frames in every format of the copy
// table, frames held for one copy into the caller's buffer, the packet size the stream channel
// negotiates, several cameras at once, resend under injected loss, faulty frames, and hostile
// packets at the stream port.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "PelionTestCamera.h"
#include "gige/pelion/Bootstrap.h"
#include "gige/pelion/GvspCodec.h"
#include "gige/pelion/Pelion.h"
#include "gige/pelion/StreamReceiver.h"
#include "gige/pelion/UdpSocket.h"
#include "sim/gige/GigEFrameGenerator.h"

using namespace Kovon;
using namespace Kovon::Pelion;
using PelionTest::Connection;
using PelionTest::Identity;
using PelionTest::Loopback;

namespace {

// Owns one simulated camera and the host camera index that talks to it. The constructor starts the
// server with an identity built from last, opens the camera at index over the loopback connection
// for that address, and opens its stream channel. ok is true only when all three succeed, and the
// chain stops at the first failure, so a server that fails to start is never opened.
struct StreamingCamera {
    StreamingCamera(uint8_t last, uint8_t idx) : server(Identity(last, "STREAM")), index(idx) {
        ConnectionRecord c = Connection(Loopback(last));
        ok = server.Start() && OpenCamera(index, &c, 0, 0, 1) == St::Ok &&
             OpenStreamChannel(index, c.hostAddress, 0, 0) == St::Ok;
    }
    // Tears down in the reverse order of opening and runs even when ok is false, so a test that
    // fails midway still stops the stream before the camera is closed.
    ~StreamingCamera() {
        StopAcquisition(index);
        CloseStreamChannel(index);
        CloseCamera(index);
    }
    // Width and height go out as one two-register write starting at Reg::Width. expected is then
    // sized from the payload size the camera reports, so packed and multi-byte formats need no
    // size rule here.
    void Configure(uint32_t w, uint32_t h, uint32_t pixelFormat, uint32_t packetSize = 1500) {
        const uint32_t values[] = {w, h};
        ASSERT_EQ(WriteRegisters(index, Reg::Width, 2, values), St::Ok);
        ASSERT_EQ(WriteRegisters(index, Reg::PixelFormat, 1, &pixelFormat), St::Ok);
        ASSERT_EQ(WriteRegisters(index, Reg::StreamPacketSize0, 1, &packetSize), St::Ok);
        uint32_t payload = 0;
        ASSERT_EQ(ReadRegisters(index, Reg::PayloadSize, 1, &payload), St::Ok);
        expected.resize(payload);
        width = w, height = h, format = pixelFormat;
        // Rounds the payload up over the packetSize minus 36 bytes each packet carries. For 640 x
        // 480 Mono8 at 1500, (307200 + 1463) / 1464 = 210. For 160 x 120 Mono8 at 576, (19200 +
        // 539) / 540 = 36.
        packetsPerFrame = (payload + packetSize - 37) / (packetSize - 36);
    }
    // Checks a delivered frame byte for byte against what the camera generated for its block.
    ::testing::AssertionResult Matches(const FrameRecord& r, const void* buffer) {
        // Regenerates the reference on every call and picks the pattern by blockId modulo 4, so
        // block 6 is checked against pattern 2. The size check comes first, so memcmp reads only
        // as many bytes as the frame reported.
        Sim::GigEFrameGenerator::Fill(format, width, height, static_cast<uint32_t>(r.blockId % 4), expected.data());
        if (r.payloadBytes != expected.size())
            return ::testing::AssertionFailure() << "payload " << r.payloadBytes << " of " << expected.size();
        if (std::memcmp(buffer, expected.data(), expected.size()) != 0)
            return ::testing::AssertionFailure() << "pixels differ in block " << r.blockId;
        return ::testing::AssertionSuccess();
    }
    Sim::GigECameraServer server;
    uint8_t index;
    bool ok = false;
    // Resized by Configure to the camera's payload size and refilled by every Matches call; a
    // delivered payload must equal its size.
    std::vector<uint8_t> expected;
    uint32_t width = 0, height = 0, format = 0, packetsPerFrame = 0;
};

}  // namespace

// Reconfigures the same camera for each of the thirteen formats and checks five consecutive frames
// of each. Only Mono8 uses 576-byte packets, so the small-packet path is covered without a second
// camera.
TEST(PelionStream, FramesOfEveryCopiedFormatArriveExactly) {
    StreamingCamera cam(14, 14);
    ASSERT_TRUE(cam.ok);
    const uint32_t formats[] = {
        Sim::PixelFormat::Mono8,        Sim::PixelFormat::Mono10,     Sim::PixelFormat::Mono12,
        Sim::PixelFormat::Mono10Packed, Sim::PixelFormat::Mono12Packed, Sim::PixelFormat::BayerBG8,
        Sim::PixelFormat::BayerBG12,    Sim::PixelFormat::BayerBG12Packed, Sim::PixelFormat::RGB8Packed,
        Sim::PixelFormat::BGR8Packed,   Sim::PixelFormat::YUV422Packed, Sim::PixelFormat::YUV422YUYVPacked,
        Sim::PixelFormat::Mono16};
    for (uint32_t pf : formats) {
        SCOPED_TRACE(::testing::Message() << std::hex << pf);
        cam.Configure(160, 120, pf, pf == Sim::PixelFormat::Mono8 ? 576 : 1500);
        ASSERT_EQ(StartAcquisition(14, 0), St::Ok);
        void* buffer = nullptr;
        // The test reads each delivered frame through this buffer, which is why Matches is given
        // it right after each WaitForFrame.
        ASSERT_EQ(GetFrameBuffer(14, 0, &buffer), St::Ok);
        ASSERT_NE(buffer, nullptr);
        uint64_t lastBlock = 0;
        for (int i = 0; i < 5; ++i) {
            FrameRecord r{};
            ASSERT_EQ(WaitForFrame(14, &r), St::Ok);
            EXPECT_TRUE(cam.Matches(r, buffer));
            EXPECT_EQ(r.packetCount, cam.packetsPerFrame);
            EXPECT_EQ(r.pixelFormat, pf);
            EXPECT_EQ(r.width, 160u);
            // Block ids must rise strictly. lastBlock starts at 0, so even the first frame needs a
            // block id above 0.
            EXPECT_GT(r.blockId, lastBlock);
            lastBlock = r.blockId;
        }
        // Each format gets its own acquisition, because the next pass reconfigures and starts
        // again.
        ASSERT_EQ(StopAcquisition(14), St::Ok);
    }
}

TEST(PelionStream, AHeldFrameIsCopiedIntoTheCallersBufferUntilTheNextWait) {
    StreamingCamera cam(140, 140);
    ASSERT_TRUE(cam.ok);
    cam.Configure(160, 120, Sim::PixelFormat::Mono8);
    const size_t bytes = cam.expected.size();
    // image is 16 bytes longer than a frame and filled with 0xEE, so any byte written past a
    // requested length or past the frame shows up as changed.
    std::vector<uint8_t> image(bytes + 16, 0xEE), again(bytes, 0);
    EXPECT_EQ(CopyFrame(140, image.data(), bytes), St::Error);  // nothing held yet
    ASSERT_EQ(StartAcquisition(140, 0), St::Ok);
    FrameRecord r{};
    ASSERT_EQ(WaitForFrameHeld(140, &r), St::Ok);
    ASSERT_EQ(CopyFrame(140, image.data(), 1000), St::Ok);  // no further than asked
    EXPECT_EQ(image[1000], 0xEE);
    // Offered the whole, larger buffer, CopyFrame still writes only the frame's bytes.
    ASSERT_EQ(CopyFrame(140, image.data(), image.size()), St::Ok);
    EXPECT_TRUE(cam.Matches(r, image.data()));
    EXPECT_EQ(image[bytes], 0xEE);  // no further than the frame
    ASSERT_EQ(CopyFrame(140, again.data(), bytes), St::Ok);  // still held: the same frame
    EXPECT_TRUE(std::equal(again.begin(), again.end(), image.begin()));

    FrameRecord next{};
    ASSERT_EQ(WaitForFrameHeld(140, &next), St::Ok);  // lets the first one go
    EXPECT_GT(next.blockId, r.blockId);
    ASSERT_EQ(CopyFrame(140, again.data(), bytes), St::Ok);
    EXPECT_TRUE(cam.Matches(next, again.data()));
    // After ReleaseFrame nothing is held, so copies fail as they did before the first wait. A null
    // destination and a null record are refused as well.
    EXPECT_EQ(ReleaseFrame(140), St::Ok);
    EXPECT_EQ(CopyFrame(140, again.data(), bytes), St::Error);
    EXPECT_EQ(CopyFrame(140, nullptr, bytes), St::Error);
    EXPECT_EQ(WaitForFrameHeld(140, nullptr), St::Error);
}

// Only the StreamingCamera constructor has touched the packet-size register, so the value read
// here is what opening the stream channel left there.
TEST(PelionStream, TheStreamChannelTakesTheLargestPacketTheLinkCarries) {
    // Loopback carries the largest IPv4 datagram and the simulated camera sends it there; the
    // camera's test packet showed it arrives whole.
    StreamingCamera cam(141, 141);
    ASSERT_TRUE(cam.ok);
    uint32_t size = 0;
    ASSERT_EQ(ReadRegisters(141, Reg::StreamPacketSize0, 1, &size), St::Ok);
    // The size field reads 0xFFFF, DoNotFragment is set, and the test-packet request bit is clear
    // again.
    EXPECT_EQ(size & Reg::PacketSizeMask, 0xFFFFu);
    EXPECT_NE(size & Reg::DoNotFragment, 0u);
    EXPECT_EQ(size & Reg::FireTestPacket, 0u);
    // A size the host writes afterwards stands.
    const uint32_t standard = 1500;
    ASSERT_EQ(WriteRegisters(141, Reg::StreamPacketSize0, 1, &standard), St::Ok);
    ASSERT_EQ(ReadRegisters(141, Reg::StreamPacketSize0, 1, &size), St::Ok);
    EXPECT_EQ(size & Reg::PacketSizeMask, 1500u);
}

// Four cameras at indices 142 to 145 each stream 320 x 240 Mono8 in 9000-byte packets over a
// throttled simulated link, and one host thread per camera takes 40 held frames. Each thread
// writes only its own element of exact, and all threads are joined before the counts are read.
TEST(PelionStream, FourCamerasStreamIntoOneProcessAtOnce) {
    constexpr int kCameras = 4, kFrames = 40;
    std::vector<std::unique_ptr<StreamingCamera>> cams;
    for (int i = 0; i < kCameras; ++i) {
        const auto n = static_cast<uint8_t>(142 + i);
        cams.push_back(std::make_unique<StreamingCamera>(n, n));
        ASSERT_TRUE(cams.back()->ok);
        cams.back()->Configure(320, 240, Sim::PixelFormat::Mono8, 9000);
        cams.back()->server.SetLinkSpeed(200'000'000);
    }
    for (auto& cam : cams) ASSERT_EQ(StartAcquisition(cam->index, 0), St::Ok);
    std::vector<int> exact(kCameras, 0);
    std::vector<std::thread> hosts;
    for (int i = 0; i < kCameras; ++i)
        hosts.emplace_back([&, i] {
            StreamingCamera& cam = *cams[static_cast<size_t>(i)];
            std::vector<uint8_t> image(cam.expected.size());
            for (int f = 0; f < kFrames; ++f) {
                FrameRecord r{};
                // A failed wait still uses up one of the 40 turns, so any failure shows as a count
                // below kFrames.
                if (WaitForFrameHeld(cam.index, &r) != St::Ok) continue;
                if (CopyFrame(cam.index, image.data(), image.size()) == St::Ok && cam.Matches(r, image.data()))
                    ++exact[static_cast<size_t>(i)];
            }
        });
    for (auto& t : hosts) t.join();
    for (int i = 0; i < kCameras; ++i) EXPECT_EQ(exact[static_cast<size_t>(i)], kFrames) << "camera " << i;
}

TEST(PelionStream, ResendRecoversEveryFrameUnderOnePercentLoss) {
    StreamingCamera cam(15, 15);
    ASSERT_TRUE(cam.ok);
    cam.Configure(640, 480, Sim::PixelFormat::Mono8);
    EXPECT_EQ(cam.packetsPerFrame, 210u);  // 307200 bytes in 1464-byte packets
    // The simulator drops packets at a rate of 0.01, so over 300 frames of 210 packets the
    // counters checked afterwards must show drops and resend requests.
    cam.server.SetPacketLoss(0.01);
    ASSERT_EQ(StartAcquisition(15, 0), St::Ok);
    void* buffer = nullptr;
    ASSERT_EQ(GetFrameBuffer(15, 0, &buffer), St::Ok);
    int complete = 0, resent = 0;
    const int frames = 300;
    std::ostringstream failures;
    for (int i = 0; i < frames; ++i) {
        FrameRecord r{};
        Status st = WaitForFrame(15, &r);
        // A timeout ends the test at once. Any other non-Ok status, or a pixel mismatch, counts
        // against completeness and is described in failures.
        ASSERT_NE(st, St::Timeout);
        if (st == St::Ok && cam.Matches(r, buffer)) ++complete;
        else
            failures << " [block " << r.blockId << " status " << std::hex << st << std::dec << " missing "
                     << r.missingPackets << " of " << r.expectedPackets << "]";
        resent += static_cast<int>(r.resentPackets);
    }
    auto counters = cam.server.Counters();
    EXPECT_GT(counters.packetsDropped, 0u);
    EXPECT_GT(counters.resendRequests, 0u);
    EXPECT_GT(resent, 0);
    // complete * 1000 >= 300 * 999 = 299700 needs complete >= 299.7, so all 300 frames must arrive
    // whole.
    EXPECT_GE(complete * 1000, frames * 999) << complete << " of " << frames << failures.str();
}

TEST(PelionStream, FramesStayFaultyWithoutResend) {
    StreamingCamera cam(16, 16);
    ASSERT_TRUE(cam.ok);
    cam.Configure(320, 240, Sim::PixelFormat::Mono8);
    SettingsRecord s{};
    ASSERT_EQ(ReadSettings(16, &s), St::Ok);
    // The settings are read, edited and written back whole, so the other fields keep their values.
    // Resend is switched off and retention is cut to 50 ms before acquisition starts.
    s.resendEnabled = 0;
    s.frameRetentionMs = 50;
    ASSERT_EQ(WriteSettings(16, &s), St::Ok);
    // 320 x 240 Mono8 is (76800 + 1463) / 1464 = 53 payload packets per frame, each exposed to 5%
    // loss.
    cam.server.SetPacketLoss(0.05);
    ASSERT_EQ(StartAcquisition(16, 0), St::Ok);
    int faulty = 0;
    for (int i = 0; i < 40; ++i) {
        FrameRecord r{};
        Status st = WaitForFrame(16, &r);
        ASSERT_NE(st, St::Timeout);
        // A faulty frame still fills its record: the record's status must repeat the returned
        // status, and an incomplete frame must name at least one missing packet.
        if (st == St::FrameIncomplete || st == St::FrameDamaged) {
            ++faulty;
            EXPECT_EQ(r.status, st);
            if (st == St::FrameIncomplete) {
                EXPECT_GT(r.missingPackets, 0u);
            }
        }
    }
    EXPECT_GT(faulty, 0);
    // The camera counting no resend request shows that the host honoured resendEnabled = 0.
    EXPECT_EQ(cam.server.Counters().resendRequests, 0u);
}

TEST(PelionStream, WaitTimesOutWithoutFramesAndChecksItsArguments) {
    StreamingCamera cam(17, 17);
    ASSERT_TRUE(cam.ok);
    FrameRecord r{};
    EXPECT_EQ(WaitForFrame(17, &r), St::Error);  // no frame buffer yet
    // A 1 MiB buffer with 1464-byte packets lets WaitForFrame get as far as actually waiting.
    ASSERT_EQ(SetFrameBufferSize(17, 1 << 20, 1464), St::Ok);
    SettingsRecord s{};
    // The results of ReadSettings and WriteSettings are not checked here.
    ReadSettings(17, &s);
    s.frameWaitTimeoutMs = 50;
    WriteSettings(17, &s);
    // No acquisition has been started, so the wait can only end in Timeout.
    EXPECT_EQ(WaitForFrame(17, &r), St::Timeout);
    EXPECT_EQ(WaitForFrame(17, nullptr), St::Error);
    // A zero buffer size or a zero packet size is refused.
    EXPECT_EQ(SetFrameBufferSize(17, 0, 1464), St::Error);
    EXPECT_EQ(SetFrameBufferSize(17, 1 << 20, 0), St::Error);
    void* buffer = nullptr;
    EXPECT_EQ(GetFrameBuffer(17, 0, nullptr), St::Error);
    ASSERT_EQ(GetFrameBuffer(17, 0, &buffer), St::Ok);
    EXPECT_EQ(OpenStreamChannel(17, 0, 0, 0), St::Error);  // already open
    // Index 200 was never opened.
    EXPECT_EQ(StartAcquisition(200, 0), St::Error);
}

TEST(PelionStream, HostilePacketsAtTheStreamPortAreDropped) {
    StreamingCamera cam(18, 18);
    ASSERT_TRUE(cam.ok);
    cam.Configure(64, 32, Sim::PixelFormat::Mono8, 576);
    ASSERT_EQ(StartAcquisition(18, 0), St::Ok);
    FrameRecord r{};
    ASSERT_EQ(WaitForFrame(18, &r), St::Ok);
    // config.port is where the camera sends its stream, the host port that the rogue packets
    // target.
    const auto config = cam.server.StreamConfig();
    ASSERT_NE(config.port, 0);

    // From the camera's own address, so that only the contents decide.
    UdpSocket rogue;
    // Bound to Loopback(18), the camera's own address, so a check on the source address cannot
    // drop these packets.
    ASSERT_TRUE(rogue.Open(Loopback(18), 0));
    std::vector<std::vector<uint8_t>> packets;
    packets.push_back({0, 0, 0, 1});                                       // short header
    packets.push_back({0, 0, 0xFF, 0xF0, 3, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4});  // packet id far past the frame
    std::vector<uint8_t> oversized(2000, 0xEE);  // payload larger than a packet may carry
    // The header claims block 0xFFF0 and packet 1, leaving 1992 payload bytes against the 540 that
    // a 576-byte packet carries.
    Gvsp::EncodeHeader(oversized.data(), oversized.size(), 0, 0xFFF0, Gvsp::Format::Payload, 1, false);
    packets.push_back(oversized);
    std::vector<uint8_t> leader(8 + 36, 0);  // a leader whose geometry exceeds the buffer
    Gvsp::Leader l;
    l.pixelFormat = Sim::PixelFormat::Mono8;
    l.width = 60000;
    l.height = 60000;
    // 60000 x 60000 Mono8 asks for 3.6 billion bytes, while the real frame is 64 x 32 = 2048.
    // Block 0xFFF1 differs from the oversized packet's block.
    Gvsp::EncodeImageLeader(leader.data(), leader.size(), 0xFFF1, false, l);
    packets.push_back(leader);
    // All 80 hostile packets are sent while acquisition runs, before the following frames are
    // read.
    for (int round = 0; round < 20; ++round)
        for (const auto& p : packets) rogue.SendTo(p.data(), p.size(), 0x7F000001, config.port);

    void* buffer = nullptr;
    ASSERT_EQ(GetFrameBuffer(18, 0, &buffer), St::Ok);
    int good = 0;
    for (int i = 0; i < 20; ++i) {
        Status st = WaitForFrame(18, &r);
        ASSERT_NE(st, St::Timeout);
        if (st == St::Ok && cam.Matches(r, buffer)) ++good;
    }
    // None of the 20 frames may time out, and at least 15 must be Ok and pixel-exact.
    EXPECT_GE(good, 15);
}

// Every packet counts once: one that does not fit its frame is rejected, not also received.
TEST(PelionStream, PacketTooLargeForItsFrameCountsOnlyAsRejected) {
    constexpr uint32_t kHost = 0x7F000001, kCamera = 0x7F4D0002;  // 127.0.0.1, 127.77.0.2
    StreamReceiver receiver;
    // Opened on port 0, the receiver reports its actual port through Port(). The third argument is
    // the camera address the packets come from.
    ASSERT_EQ(receiver.Open(kHost, 0, kCamera), St::Ok);
    // Sets a 4096-byte buffer with 512 payload bytes per packet, so a 600-byte payload cannot fit
    // while 512 fits exactly.
    ASSERT_EQ(receiver.SetBufferSize(4096, 512), St::Ok);
    SettingsRecord settings{};
    settings.packetTimeoutMs = 20;
    settings.frameRetentionMs = 200;
    receiver.SetSettings(settings);  // no resend requests
    UdpSocket camera;
    ASSERT_TRUE(camera.Open(kCamera, 0));
    std::vector<uint8_t> oversized(8 + 600, 0xAB), fitting(8 + 512, 0xCD);
    // EncodeHeader returns the 8 header bytes it wrote. Both packets belong to block 1, with
    // packet ids 1 and 2, and no leader is sent.
    ASSERT_EQ(Gvsp::EncodeHeader(oversized.data(), oversized.size(), 0, 1, Gvsp::Format::Payload, 1, false), 8u);
    ASSERT_EQ(Gvsp::EncodeHeader(fitting.data(), fitting.size(), 0, 1, Gvsp::Format::Payload, 2, false), 8u);
    camera.SendTo(oversized.data(), oversized.size(), kHost, receiver.Port());
    camera.SendTo(fitting.data(), fitting.size(), kHost, receiver.Port());

    StreamStatistics stats;
    for (int i = 0; i < 6000; ++i) {  // a bound only against a broken build
        stats = receiver.Statistics();
        // Stops as soon as both packets have been counted somewhere, as received or as rejected.
        if (stats.packetsReceived + stats.packetsRejected >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The oversized packet appears only among the rejected, and the fitting one only among the
    // received.
    EXPECT_EQ(stats.packetsRejected, 1u);
    EXPECT_EQ(stats.packetsReceived, 1u);
}

// A camera that sends smaller packets than the receiver was set up for (one that restarted at its
// default size, say) would have its bytes land at the wrong offsets: such a frame is never whole.
TEST(PelionStream, PacketsShorterThanTheNegotiatedSizeMakeTheFrameDamaged) {
    constexpr uint32_t kHost = 0x7F000001, kCamera = 0x7F4D0003;  // 127.0.0.1, 127.77.0.3
    StreamReceiver receiver;
    ASSERT_EQ(receiver.Open(kHost, 0, kCamera), St::Ok);
    ASSERT_EQ(receiver.SetBufferSize(4096, 512), St::Ok);
    SettingsRecord settings{};
    settings.packetTimeoutMs = 20;
    settings.frameRetentionMs = 200;
    settings.frameWaitTimeoutMs = 5000;
    receiver.SetSettings(settings);  // no resend requests
    UdpSocket camera;
    ASSERT_TRUE(camera.Open(kCamera, 0));
    // 64 x 32 Mono8: 2048 bytes, four packets of 512 for the receiver, eight of 256 as sent.
    std::vector<uint8_t> leader(64, 0), data(8 + 256, 0x5A), trailer(64, 0);
    Gvsp::Leader l;
    l.pixelFormat = Sim::PixelFormat::Mono8;
    l.width = 64;
    l.height = 32;
    // A leader for block 1 describing 64 x 32 Mono8; a returned size of 0 means encoding failed.
    const size_t leaderSize = Gvsp::EncodeImageLeader(leader.data(), leader.size(), 1, false, l);
    ASSERT_NE(leaderSize, 0u);
    camera.SendTo(leader.data(), leaderSize, kHost, receiver.Port());
    // Packet ids 1 to 8, each carrying 256 bytes, hold the whole 2048 bytes. At the receiver's 512
    // bytes per packet, id 2 would belong at 512 rather than 256, and ids 5 to 8 lie beyond the
    // frame.
    for (uint32_t id = 1; id <= 8; ++id) {
        Gvsp::EncodeHeader(data.data(), data.size(), 0, 1, Gvsp::Format::Payload, id, false);
        camera.SendTo(data.data(), data.size(), kHost, receiver.Port());
    }
    // The trailer for block 1 takes packet id 9, right after the last payload packet.
    const size_t trailerSize = Gvsp::EncodeImageTrailer(trailer.data(), trailer.size(), 1, 9, false, 32);
    ASSERT_NE(trailerSize, 0u);
    camera.SendTo(trailer.data(), trailerSize, kHost, receiver.Port());
    FrameRecord r{};
    // The frame must come back damaged, neither Ok nor merely incomplete, within the 5000 ms wait.
    EXPECT_EQ(receiver.WaitForFrameHeld(r, 5000), St::FrameDamaged);
}
