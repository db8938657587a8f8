// CStreamUSBBase on an opened device of a simulated camera: its parameters, the marker test, the
// payload sizes, the states of its worker, and that no worker outlives its stream. Also the
// simulated camera's frame generator and statistics, which the stream tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KovonSim/SimUsb2.h"
#include "platform/Clock.h"
#include "sim/usb2/SimUsb2Scene.h"
#include "usb2/Usb2DeviceFixture.h"
#include "usb2/image/StreamSignals.h"
#include "usb2/image/StreamUSBBase.h"

namespace Kovon::Test {
namespace {

// These are the same pixel-format values the fixture writes to the format register 0x120 and that
// FrameMarker is asked to read.
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kMono10 = 0x01100003;
constexpr uint32_t kMono12 = 0x01100005;
constexpr uint32_t kBayerBG8 = 0x0108000B;
constexpr uint32_t kBGR8Packed = 0x02180015;

// ---- the marker -------------------------------------------------------------------------------

TEST(StreamMarker, LeastSignificantBitsOfTheFirstSixteenPixels) {
    // FrameMarker puts the low bit of pixel i at bit i of the marker. Bits 0, 2, 4 and 6 give
    // 0x55, and bits 9, 11, 13 and 15 give 0xAA00, so this pattern reads back as 0xAA55.
    const uint8_t bits[16] = {1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1};
    struct Case {
        uint32_t format;
        unsigned bytesPerPixel;
        bool checked;
    };
    // 0x01100025 is read like the other two-byte formats, and 0x02180014 is a format FrameMarker
    // refuses, so it returns false. For kBGR8Packed the bits go into sixteen consecutive bytes, so
    // the marker is taken from the first sixteen bytes rather than from one byte in every three.
    for (const Case c :
         {Case{kMono8, 1, true}, Case{kBayerBG8, 1, true}, Case{kBGR8Packed, 1, true}, Case{kMono10, 2, true},
          Case{kMono12, 2, true}, Case{0x01100025, 2, true}, Case{0x02180014, 1, false}}) {
        SCOPED_TRACE(c.format);
        // 64 bytes cover the 32 that sixteen two-byte pixels need. The 0xF0 fill shows that only
        // the lowest bit of each pixel counts.
        std::vector<uint8_t> frame(64, 0xF0);  // high bits set, low bits clear
        for (unsigned i = 0; i < 16; ++i) frame[i * c.bytesPerPixel] |= bits[i];
        uint32_t marker = 0;
        ASSERT_EQ(CStreamUSBBase::FrameMarker(frame.data(), frame.size(), c.format, marker), c.checked);
        if (!c.checked) continue;
        EXPECT_EQ(marker, 0xAA55u);
        // Clearing pixel 15's bit clears marker bit 15, so 0xAA55 becomes 0x2A55.
        frame[c.bytesPerPixel * 15] ^= 1;  // pixel 15 out of step
        ASSERT_TRUE(CStreamUSBBase::FrameMarker(frame.data(), frame.size(), c.format, marker));
        EXPECT_EQ(marker, 0x2A55u);
        // The high byte of a 16-bit pixel carries no marker bit.
        if (c.bytesPerPixel == 2) {
            // frame[1] is the second byte of pixel 0. The marker is unchanged, so the low bit is
            // taken from the first byte of each two-byte pixel.
            frame[1] ^= 1;
            ASSERT_TRUE(CStreamUSBBase::FrameMarker(frame.data(), frame.size(), c.format, marker));
            EXPECT_EQ(marker, 0x2A55u);
        }
    }
    uint32_t marker = 0;
    // 31 bytes are one short of the 32 that sixteen Mono12 pixels need, and a null buffer is
    // refused however large the size is.
    const uint8_t shortFrame[31] = {};
    EXPECT_FALSE(CStreamUSBBase::FrameMarker(shortFrame, sizeof shortFrame, kMono12, marker));
    EXPECT_FALSE(CStreamUSBBase::FrameMarker(nullptr, 64, kMono8, marker));
}

// ---- an info copy -----------------------------------------------------------------------------

TEST(StreamInfoCopy, ParametersAndRefusals) {
    // A default-constructed stream has no device. Parameter 0 is its name, and the size comes back
    // as 4, counting the terminator. Parameters 1 and 4 (frame count and payload) start at 0, and
    // parameter 2 (image time-out) starts at 5000.
    CStreamUSBBase stream;
    char name[8] = {};
    Lumora::u64 size = sizeof name;
    ASSERT_EQ(stream.GetParam(0, name, size), 0);
    EXPECT_STREQ(name, "DS0");
    EXPECT_EQ(size, 4u);

    uint64_t value64 = 99;
    size = sizeof value64;
    ASSERT_EQ(stream.GetParam(1, &value64, size), 0);
    EXPECT_EQ(value64, 0u);
    size = sizeof value64;
    ASSERT_EQ(stream.GetParam(4, &value64, size), 0);
    EXPECT_EQ(value64, 0u);
    uint32_t value32 = 0;
    size = sizeof value32;
    ASSERT_EQ(stream.GetParam(2, &value32, size), 0);
    EXPECT_EQ(value32, 5000u);
    value32 = 7;
    size = sizeof value32;
    ASSERT_EQ(stream.GetParam(3, &value32, size), 0) << "not acquiring: answered at once";
    EXPECT_EQ(value32, 0u);
    // A null buffer with size 0 is a size query: it succeeds and reports the 4 bytes that
    // parameter 3 needs. A 2-byte buffer is refused with -1009.
    size = 0;
    ASSERT_EQ(stream.GetParam(3, nullptr, size), 0);
    EXPECT_EQ(size, 4u);
    size = 2;
    EXPECT_EQ(stream.GetParam(3, &value32, size), -1009);

    // Ids outside the table, and the read-only ones, in both directions.
    for (Lumora::u64 id : {0ull, 1ull, 3ull, 4ull, 5ull, 0x154ull}) {
        size = sizeof value32;
        EXPECT_EQ(stream.SetParam(id, &value32, size), -1001) << id;
    }
    size = sizeof value32;
    EXPECT_EQ(stream.GetParam(5, &value32, size), -1001);

    value32 = 250;
    size = sizeof value32;
    ASSERT_EQ(stream.SetParam(2, &value32, size), 0);
    size = sizeof value32;
    ASSERT_EQ(stream.GetParam(2, &value32, size), 0);
    EXPECT_EQ(value32, 250u);
    size = sizeof value64;
    // Parameter 2 takes exactly 4 bytes, so an 8-byte write is refused even though the value would
    // fit.
    EXPECT_EQ(stream.SetParam(2, &value64, size), -1009) << "more than 4 bytes";

    // Without a camera, Acquire and Share refuse with -1001, GetImage gives -1 and GetConvertImage
    // gives all ones. Freeze succeeds even though nothing was acquiring.
    EXPECT_EQ(stream.Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0), -1001)
        << "an info copy has no camera";
    uint8_t image[16];
    EXPECT_EQ(stream.GetImage(image, 0), -1);
    EXPECT_EQ(stream.Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    EXPECT_EQ(stream.Share(), static_cast<unsigned>(-1001));
    EXPECT_EQ(stream.GetConvertImage(image, image, 4, 4, kMono8), 0xFFFFFFFFu);
}

// ---- an opened stream -------------------------------------------------------------------------

class StreamOnDevice : public Usb2DeviceTest {
protected:
    // The stream is built on the fixture's opened device and its channel, with the first two
    // constructor arguments null.
    void OpenStream(const std::string& model = "RT-GA47E", const std::string& firmware = "1.2.0.3") {
        Open(model, firmware);
        stream.reset(new CStreamUSBBase(nullptr, nullptr, device.get(), device->Channel()));
    }
    // The stream was built on device.get(), so it is destroyed before the base class resets the
    // device.
    void TearDown() override {
        stream.reset();
        Usb2DeviceTest::TearDown();
    }
    int Set(uint64_t address, uint32_t value) {
        Lumora::u64 size = sizeof value;
        return device->SetParam(address, &value, size);
    }
    // Reads through GetValue, not GetParam; the result is 0 if nothing was copied.
    uint32_t Cached(uint64_t address) {
        uint32_t value = 0;
        Lumora::u64 size = sizeof value;
        device->GetValue(address, &value, size);
        return value;
    }
    uint64_t Payload() {
        uint64_t payload = 0;
        Lumora::u64 size = sizeof payload;
        stream->GetParam(4, &payload, size);
        return payload;
    }
    // While acquiring, parameter 3 waits up to the image time-out and reads 1 once a frame is
    // ready. Any other status or value counts as no frame.
    bool WaitFrame() {
        uint32_t ready = 0;
        Lumora::u64 size = sizeof ready;
        return stream->GetParam(3, &ready, size) == 0 && ready == 1;
    }
    // A 64 x 48 Mono8 acquisition, started on the stream (the camera itself not yet started).
    void AcquireMono8_64x48() {
        // 0x108, 0x10C and 0x120 are width, height and pixel format. Only the stream's Acquire
        // runs; 0x154 (AcquisitionStart) is left for the test.
        ASSERT_EQ(Set(0x108, 64), 0);
        ASSERT_EQ(Set(0x10C, 48), 0);
        ASSERT_EQ(Set(0x120, kMono8), 0);
        ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0), 0);
    }
    // Parameter 2 is the image time-out in milliseconds, the same wait that WaitFrame and GetImage
    // use.
    int SetImageTimeout(uint32_t ms) {
        Lumora::u64 size = sizeof ms;
        return stream->SetParam(2, &ms, size);
    }

    std::unique_ptr<CStreamUSBBase> stream;
};

TEST_F(StreamOnDevice, ConstructionStopsTheCameraAndReadsItsIdentity) {
    // The constructor alone leaves register 0x454 at 1 and the simulated camera not acquiring.
    OpenStream();
    unsigned short stop = 0;
    ASSERT_EQ(KovonSimUsb2_PeekRegister(kInstance, 0x454, &stop), KOVON_SIM_OK);
    EXPECT_EQ(stop, 1) << "the raw stop of the constructor";
    int acquiring = 1;
    KovonSimUsb2_IsAcquiring(kInstance, &acquiring);
    EXPECT_EQ(acquiring, 0);
}

TEST_F(StreamOnDevice, PayloadFollowsFormatAndBinning) {
    OpenStream();
    struct Case {
        uint32_t width, height, format, binning, payload;
    };
    // The payload is width times height times bytes per pixel: 1280 x 1024 x 2 = 2621440 for
    // Mono12. kBGR8Packed counts one byte per pixel (640 x 480 = 307200), and binning 2 on Mono8
    // doubles 307200 to 614400.
    for (const Case c : {Case{1280, 1024, kMono12, 1, 2621440}, Case{1280, 1024, kMono8, 1, 1310720},
                         Case{640, 480, kBGR8Packed, 1, 307200}, Case{640, 480, kMono10, 1, 614400},
                         Case{640, 480, kMono8, 2, 614400}}) {
        SCOPED_TRACE(c.payload);
        // Binning is written before the geometry. Freeze at the end of each case lets the next
        // Acquire succeed, because a second Acquire while acquiring gives -1001.
        ASSERT_EQ(Set(0x118, c.binning), 0);
        ASSERT_EQ(Set(0x108, c.width), 0);
        ASSERT_EQ(Set(0x10C, c.height), 0);
        ASSERT_EQ(Set(0x120, c.format), 0);
        ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0), 0);
        EXPECT_EQ(Payload(), c.payload);
        EXPECT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0), -1001) << "already acquiring";
        EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    }
}

TEST_F(StreamOnDevice, GeometryWithoutAFrameOrBeyondTheSensorIsRefused) {
    OpenStream();
    struct Case {
        bool sensorSet;
        uint32_t width, height;
        int status;
    };
    // Until the sensor is known the limit is the camera's 16-bit size registers.
    for (const Case c : {Case{false, 0, 48, -1001}, Case{false, 64, 0, -1001}, Case{false, 0x10000, 48, -1001},
                         Case{false, 64, 0x10000, -1001}, Case{false, 0xFFFFFFFF, 480, -1001},
                         Case{false, 0xFFFF, 2, 0}, Case{true, 753, 480, -1001}, Case{true, 752, 481, -1001},
                         Case{true, 752, 480, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        if (c.sensorSet) stream->SetSensorSize(752, 480);
        ASSERT_EQ(Set(0x120, kMono8), 0);
        ASSERT_EQ(Set(0x108, c.width), 0);
        ASSERT_EQ(Set(0x10C, c.height), 0);
        EXPECT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0), c.status);
        // A refused Acquire leaves payload 0 and GetImage at -1, and Freeze still returns 0.
        if (c.status != 0) {
            EXPECT_EQ(Payload(), 0u);
            uint8_t image[4];
            EXPECT_EQ(stream->GetImage(image, 0), -1);
        }
        EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    }
}

TEST_F(StreamOnDevice, WorkerWaitingForTheStartDiesWithTheStream) {
    OpenStream();
    ASSERT_NO_FATAL_FAILURE(AcquireMono8_64x48());
    // With a 20 ms time-out and no AcquisitionStart, WaitFrame returns false after 20 ms and
    // GetImage gives -1011 after the same wait.
    ASSERT_EQ(SetImageTimeout(20), 0);
    EXPECT_FALSE(WaitFrame()) << "no frame before AcquisitionStart";
    uint8_t image[64 * 48];
    EXPECT_EQ(stream->GetImage(image, 0), -1011) << "GetImage gives up after the image time-out";
    stream.reset();  // the worker still polls 0x154: it must be stopped and joined here
    // After the stream is destroyed, 0x154 still reads 0, so no AcquisitionStart reached the
    // device.
    EXPECT_EQ(Cached(0x154), 0u);
}

TEST_F(StreamOnDevice, FreezeWakesAWaitingHostThread) {
    OpenStream();
    ASSERT_NO_FATAL_FAILURE(AcquireMono8_64x48());
    // 0xFFFFFFFF lets GetImage wait with no limit, so only Freeze can return it.
    ASSERT_EQ(SetImageTimeout(0xFFFFFFFF), 0);  // the host waits as long as it takes
    int result = 99;
    std::thread host([&] {
        uint8_t image[64 * 48];
        result = stream->GetImage(image, 0);
    });
    // No frame ever comes; Freeze from another thread ends the wait (or, should it come first,
    // leaves a stopped stream: -1 either way).
    Platform::Sleep(20);
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    host.join();
    EXPECT_EQ(result, -1);
}

TEST_F(StreamOnDevice, NewImageTimeoutEndsAWaitInProgress) {
    OpenStream();
    ASSERT_NO_FATAL_FAILURE(AcquireMono8_64x48());
    ASSERT_EQ(SetImageTimeout(0xFFFFFFFF), 0);
    // No acquisition start, so no frame: only the shorter time-out, given while the host already
    // waits, can end the wait.
    bool ready = true;
    std::thread host([&] { ready = WaitFrame(); });
    Platform::Sleep(20);
    // The 1 ms time-out is set while the other thread is already inside WaitFrame with no limit,
    // and the wait still returns false.
    ASSERT_EQ(SetImageTimeout(1), 0);
    host.join();
    EXPECT_FALSE(ready);
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
}

TEST_F(StreamOnDevice, OldFirmwareKeepsFramesWithoutTheMarker) {
    // 0.0.5.0 is not above 0.0.5.0: no marker, no resynchronisation, frames delivered as they come.
    OpenStream("RT-GA47E", "0.0.5.0");
    ASSERT_NO_FATAL_FAILURE(AcquireMono8_64x48());
    ASSERT_EQ(Set(0x154, 1), 0);
    std::vector<uint8_t> image(64 * 48);
    // The simulated camera's firmware register is 0x0059 ("0.0.5.9", with the marker); the device
    // was told "0.0.5.0". A lost byte moves every later frame: the stream does not notice.
    ASSERT_TRUE(WaitFrame());
    ASSERT_EQ(stream->GetImage(image.data(), 0), 0);
    KovonSimUsb2_LoseBytes(kInstance, 1);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(WaitFrame());
        ASSERT_EQ(stream->GetImage(image.data(), 0), 0);
    }
    uint64_t count = 0;
    Lumora::u64 size = sizeof count;
    ASSERT_EQ(stream->GetParam(1, &count, size), 0);
    // One frame before the lost byte plus six after it makes 7. Every frame counts, because none
    // is dropped for resynchronisation.
    EXPECT_EQ(count, 7u);
}

TEST_F(StreamOnDevice, UnpluggedCameraFailsTheFrameAndFreezeStillEnds) {
    OpenStream();
    ASSERT_NO_FATAL_FAILURE(AcquireMono8_64x48());
    ASSERT_EQ(Set(0x154, 1), 0);
    std::vector<uint8_t> image(64 * 48);
    ASSERT_TRUE(WaitFrame());
    ASSERT_EQ(stream->GetImage(image.data(), 0), 0);
    // Frames read before the disconnect may still return 0, so up to four calls are allowed. The
    // loop stops at the first -2, which makes failed exactly 1 when the failure comes in time.
    ASSERT_EQ(KovonSimUsb2_SetDisconnected(kInstance, 1), KOVON_SIM_OK);
    int failed = 0;
    for (int i = 0; i < 4 && failed == 0; ++i) {
        const int r = stream->GetImage(image.data(), 0);
        if (r == -2)
            ++failed;
        else
            ASSERT_EQ(r, 0);
    }
    EXPECT_EQ(failed, 1) << "a read that failed with 'not connected' ends its GetImage with -2";
    EXPECT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
}

TEST_F(StreamOnDevice, ColourFrameWithoutTheBayerLibraryIsDroppedWithAStatus) {
    Open("RT-KA47E", "1.2.0.3");
    // The trailing {} argument builds the stream without a converter. For kBGR8Packed and kMono8,
    // LastConvertStatus then reports kNoConverter.
    stream.reset(new CStreamUSBBase(nullptr, nullptr, device.get(), device->Channel(), {}));
    ASSERT_EQ(Set(0x108, 64), 0);
    ASSERT_EQ(Set(0x10C, 48), 0);
    std::vector<uint8_t> image(64 * 48 * 3, 0xEE);
    struct Case {
        uint32_t format;
        int result;  // Bayer passes through without the library; demosaicing needs it
    };
    for (const Case c : {Case{kBGR8Packed, -1014}, Case{kMono8, -1014}, Case{kBayerBG8, 0}}) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(Set(0x120, c.format), 0);
        ASSERT_EQ(stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0), 0);
        ASSERT_EQ(Set(0x154, 1), 0);
        ASSERT_TRUE(WaitFrame());
        // The image is refilled with 0xEE before each call, so image[0] shows whether a dropped
        // frame wrote anything.
        std::fill(image.begin(), image.end(), 0xEE);
        EXPECT_EQ(stream->GetImage(image.data(), 0), c.result);
        if (c.result != 0) {
            EXPECT_EQ(stream->LastConvertStatus(), Usb2Image::ConvertStatus::kNoConverter);
            EXPECT_EQ(image[0], 0xEE) << "nothing written";
        }
        // The count is preset to 9 so that a GetParam which copies nothing would fail the check.
        // Only a delivered frame counts: 1 for Bayer, 0 when the frame was dropped.
        uint64_t count = 9;
        Lumora::u64 size = sizeof count;
        ASSERT_EQ(stream->GetParam(1, &count, size), 0);
        EXPECT_EQ(count, c.result == 0 ? 1u : 0u);
        ASSERT_TRUE(WaitFrame()) << "the stream goes on";
        // AcquisitionStop is written and the stream frozen, so the next case's Acquire starts from
        // a stopped camera.
        ASSERT_EQ(Set(0x154, 0), 0);
        ASSERT_EQ(stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    }
}

// ---- the hand-over signals -------------------------------------------------------------------

TEST(StreamSignals, TakeWaitAndPoke) {
    using Usb2Image::CStreamSignals;
    CStreamSignals signals;
    const auto past = CStreamSignals::Clock::now();
    signals.Set(CStreamSignals::Free(0) | CStreamSignals::Frame(1));
    // WaitUntil returns the asked-for bits that are set, even after the deadline. Frame(0) alone
    // is not set, so that call returns 0 at once.
    EXPECT_EQ(signals.WaitUntil(CStreamSignals::Frame(0) | CStreamSignals::Frame(1), past),
              CStreamSignals::Frame(1))
        << "a set signal is seen also after the deadline";
    EXPECT_EQ(signals.WaitUntil(CStreamSignals::Frame(0), past), 0u);
    // Take returns true and clears Free(0). Frame(1) stays set because it was only waited on, not
    // taken.
    ASSERT_TRUE(signals.Take(CStreamSignals::Free(0), CStreamSignals::kStop));
    EXPECT_EQ(signals.Test(CStreamSignals::kAll), CStreamSignals::Frame(1)) << "taking resets the signal";

    // The stop wins over the signal and leaves it set.
    signals.Set(CStreamSignals::Free(1) | CStreamSignals::kStop);
    EXPECT_FALSE(signals.Take(CStreamSignals::Free(1), CStreamSignals::kStop));
    EXPECT_NE(signals.Test(CStreamSignals::Free(1)), 0u);
    signals.Reset(CStreamSignals::kAll);

    // A waiting thread wakes on the signal it waits for, and a poke ends a wait with nothing set.
    std::thread taker([&] { EXPECT_TRUE(signals.Take(CStreamSignals::Proceed(1), CStreamSignals::kStop)); });
    // Proceed(0) does not satisfy the taker. It is still set after the join, while Proceed(1) has
    // been taken.
    signals.Set(CStreamSignals::Proceed(0));  // not the one it waits for
    signals.Set(CStreamSignals::Proceed(1));
    taker.join();
    EXPECT_EQ(signals.Test(CStreamSignals::kAll), CStreamSignals::Proceed(0));
    // The poke count read before the thread starts is passed to WaitUntil. The single Poke ends
    // the one-hour wait with no bits, and the count comes back as 1.
    uint64_t pokes = signals.Pokes();
    CStreamSignals::Bits got = 1;
    std::thread waiter([&] {
        got = signals.WaitUntil(CStreamSignals::Frame(0),
                                CStreamSignals::Clock::now() + std::chrono::hours(1), pokes);
    });
    signals.Poke();
    waiter.join();
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(pokes, 1u);
}

// ---- the simulated camera's frames ------------------------------------------------------------

TEST(StreamSimScene, FramesFollowSettingsAndStatisticsDescribeThem) {
    using namespace Kovon::Sim;
    SimUsb2FrameSettings s;
    s.width = 64;
    s.height = 32;
    s.pixelFormat = kMono8;
    // With unit ratios of 1024, the mean of all 64 x 32 pixels is within 1 of the level 100.
    s.exposureTicks = 393000;  // level 100
    s.gain = 199;
    s.ratios = {1024, 1024, 1024};
    SimUsb2Frame frame = BuildSimUsb2Frame(s, 0);
    ASSERT_TRUE(frame.bytes);
    ASSERT_EQ(frame.bytes->size(), 64u * 32u);
    EXPECT_EQ(frame.statistics.aeCount, 64u * 32u);
    EXPECT_NEAR(double(frame.statistics.aeSum) / frame.statistics.aeCount, 100.0, 1.0);
    EXPECT_EQ((*frame.bytes)[0], 50) << "the ramp starts at half the level";

    // Ten gain steps double the level; Mono12 carries it 16 times larger, the statistics in 8 bits.
    s.gain = 199 + 75;
    s.pixelFormat = kMono12;
    s.exposureTicks = 196500;
    frame = BuildSimUsb2Frame(s, 1);
    ASSERT_EQ(frame.bytes->size(), 64u * 32u * 2u);
    EXPECT_NEAR(double(frame.statistics.aeSum) / frame.statistics.aeCount, 100.0, 1.5);

    // Marker bits in the first 16 pixels.
    s.marker = true;
    // With marker set, the frame carries the same 0xAA55 that FrameMarker decodes in the marker
    // test.
    frame = BuildSimUsb2Frame(s, 2);
    uint32_t marker = 0;
    ASSERT_TRUE(CStreamUSBBase::FrameMarker(frame.bytes->data(), frame.bytes->size(), kMono12, marker));
    EXPECT_EQ(marker, 0xAA55u);

    // Colour: the cast, then the ratios undoing it.
    s.colour = true;
    s.marker = false;
    s.pixelFormat = kBayerBG8;
    s.gain = 199;
    s.exposureTicks = 393000;
    frame = BuildSimUsb2Frame(s, 3);
    const auto& st = frame.statistics;
    // There is one white-balance sample per 2 x 2 cell: 32 x 16 = 512 for 64 x 32 pixels.
    EXPECT_EQ(st.awbCount, 32u * 16u);
    EXPECT_NEAR(double(st.awbRed) / st.awbGreen, 0.8, 0.01);
    EXPECT_NEAR(double(st.awbBlue) / st.awbGreen, 1.25, 0.01);
    // 1280/1024 = 1.25 undoes the red cast of 0.8, and 819/1024 ≈ 0.8 undoes the blue cast of
    // 1.25, so both ratios to green come back to 1.
    s.ratios = {1280, 1024, 819};
    frame = BuildSimUsb2Frame(s, 3);
    EXPECT_NEAR(double(frame.statistics.awbRed) / frame.statistics.awbGreen, 1.0, 0.01);
    EXPECT_NEAR(double(frame.statistics.awbBlue) / frame.statistics.awbGreen, 1.0, 0.01);

    // Settings that make no frame.
    s.pixelFormat = 0;
    EXPECT_FALSE(BuildSimUsb2Frame(s, 0).bytes);
    s.pixelFormat = kMono8;
    s.width = 0;
    EXPECT_FALSE(BuildSimUsb2Frame(s, 0).bytes);
}

}  // namespace
}  // namespace Kovon::Test
