// USB 2.0 cameras end to end, as a host sees them: the module loaded with dlopen, simulated
// cameras plugged in through its simulator API, the tree walked from GetSystem to the stream,
// features set by map address, acquisition started with AcquisitionStart, frames taken with
// GetImage and compared with what the camera's frame generator sent. Demosaiced frames are
// compared with OpenCV's own conversion of the sent Bayer data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "usb2/StreamHostRig.h"

namespace {

using namespace KovonTest::Usb2Stream;
using KovonTest::Usb2Stream::OpenedCamera;

// The simulator slot that every test plugs its camera into and addresses again with LoseBytes,
// StallPipe, FailRequests, GetFrames and IgnoreTriggers; SetUp and TearDown empty all slots, so
// reusing one number across tests is fine.
constexpr unsigned kInstance = 7;
constexpr uint16_t kNewFirmware = 0x1203;  // "1.2.0.3": frame marker, exposure loop, camera colour statistics
constexpr uint16_t kOldFirmware = 0x0040;  // "0.0.4.0": no marker, white balance measured by the module
// Frames a test waits for before it calls a behaviour missing: at 100 frames/s, seconds.
constexpr int kPatience = 600;

// Each test passes its own tag. Mono and Colour take the same firmware and tag and differ only in
// the second field and the model string, which decide whether Expected treats the camera as a
// colour model.
CameraSpec Mono(uint16_t firmware, unsigned tag) {
    return {0x48, 0x11, firmware, tag, "RT-GA47E"};
}
CameraSpec Colour(uint16_t firmware, unsigned tag) {
    return {0x48, 0x51, firmware, tag, "RT-KA47E"};
}

// Formats deeper than 8 bits travel as two bytes per pixel, low byte first as Expected reads them.
// Every other format, BGR8Packed included, arrives as one byte per pixel because the module builds
// BGR from 8-bit Bayer data.
uint32_t RawBytes(uint32_t format) {
    return format == kMono10 || format == kMono12 || format == kMono14 ? 2 : 1;
}
// The largest value the format's depth can hold, 2^bits − 1, used as the ceiling when binning adds
// two pixels; for example a Mono12 pair 3000 + 2000 = 5000 is clamped to 4095.
uint32_t FullScale(uint32_t format) {
    switch (format) {
        case kMono10:
            return 1023;
        case kMono12:
            return 4095;
        case kMono14:
            return 16383;
        default:
            return 255;
    }
}

// What the host must receive for a raw frame: a copy, pairs added with saturation, or OpenCV's
// demosaic of the BayerBG data (OpenCV's "RG" family: it names layouts by the second row). Empty
// when the module drops such frames (16-bit formats on a colour model).
std::vector<uint8_t> Expected(const std::vector<uint8_t>& raw, bool colourModel, uint32_t format,
                              bool binning, uint32_t wireWidth, uint32_t height) {
    // wireWidth is the width the camera sends, which with binning is twice the width the host
    // configured (160 for an 80-wide image).
    const int w = static_cast<int>(wireWidth), h = static_cast<int>(height);
    auto demosaic = [&](int code, int channels) {
        // The Mat wraps the raw bytes without copying them; the const_cast only satisfies the Mat
        // constructor, since cvtColor reads its source and never writes it.
        cv::Mat src(h, w, CV_8UC1, const_cast<uint8_t*>(raw.data()));
        cv::Mat dst(h, w, channels == 1 ? CV_8UC1 : CV_8UC3);
        cv::cvtColor(src, dst, code);
        // Copies the converted pixels out as h × w × channels bytes, for example 160 × 120 × 3 =
        // 57600 bytes for BGR.
        return std::vector<uint8_t>(dst.data, dst.data + dst.total() * dst.elemSize());
    };
    // On a colour model Mono8 is a grey conversion of the Bayer data rather than the raw bytes,
    // BayerBG8 passes through unchanged, and the 10-, 12- and 14-bit formats give an empty vector,
    // which marks a dropped frame.
    if (colourModel) {
        if (format == kMono8) return demosaic(cv::COLOR_BayerRG2GRAY, 1);
        if (format == kBGR8Packed) return demosaic(cv::COLOR_BayerRG2BGR, 3);
        if (format == kBayerBG8) return raw;
        return {};
    }
    // A mono model asked for BGR8Packed is still expected to demosaic its 8-bit data, so both
    // models produce the same three-channel layout.
    if (format == kBGR8Packed) return demosaic(cv::COLOR_BayerRG2BGR, 3);
    if (!binning) return raw;
    const uint32_t bytes = RawBytes(format);
    // Pixels are counted on the wire. Pairs (2i, 2i+1) are horizontal neighbours, and with an even
    // wire width a pair never spans two lines, so a 160-wide line yields 80 outputs.
    const size_t pixels = raw.size() / bytes;
    std::vector<uint8_t> out(pixels / 2 * bytes);
    auto at = [&](size_t i) {
        // For two-byte formats pixel i sits at bytes 2i (low) and 2i+1 (high); for example bytes
        // 0x34, 0x0C give 0x0C34 = 3124.
        return bytes == 2 ? uint32_t(raw[2 * i] | raw[2 * i + 1] << 8) : uint32_t(raw[i]);
    };
    for (size_t i = 0; i < pixels / 2; ++i) {
        // The clamp is what the binning test relies on: in Mono8, 200 + 100 = 300 becomes 255,
        // while 100 + 50 stays 150.
        const uint32_t v = std::min(at(2 * i) + at(2 * i + 1), FullScale(format));
        if (bytes == 2) {
            // The sum is written back low byte first, the same order 'at' reads.
            out[2 * i] = static_cast<uint8_t>(v);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            out[i] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

// The phase whose expected image equals 'got', or -1.
int MatchingPhase(const std::vector<std::vector<uint8_t>>& expected, const std::vector<uint8_t>& got) {
    // An empty expected image (a dropped format) never matches. Only expected[k].size() bytes of
    // 'got' are compared, so the guard bytes after the image do not matter. The first matching
    // phase is returned, so two identical phases would both report the lower index.
    for (size_t k = 0; k < expected.size(); ++k)
        if (!expected[k].empty() && std::equal(expected[k].begin(), expected[k].end(), got.begin()))
            return int(k);
    return -1;
}

// Means of the blue, green and red pixels of a BayerBG frame (blue at the top left of each cell).
struct BayerMeans {
    double blue = 0, green = 0, red = 0;
};
BayerMeans MeansOf(const std::vector<uint8_t>& bayer, uint32_t width, uint32_t height) {
    double sum[3] = {};
    double n[3] = {};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Class 0 is blue at even row and even column, class 2 is red at odd row and odd
            // column, and the other two positions are green; so (0,0) is blue, (0,1) and (1,0) are
            // green, (1,1) is red, and green gets twice as many samples.
            const int c = (y % 2 == 0 && x % 2 == 0) ? 0 : (y % 2 == 1 && x % 2 == 1) ? 2 : 1;
            sum[c] += bayer[size_t(y) * width + x];
            n[c] += 1;
        }
    // Returned in blue, green, red order to match BayerMeans' fields.
    return {sum[0] / n[0], sum[1] / n[1], sum[2] / n[2]};
}

double MeanOf(const std::vector<uint8_t>& frame) {
    double sum = 0;
    for (uint8_t v : frame) sum += v;
    // The average byte value. An empty frame gives 0 instead of dividing by zero. On Mono8 frames
    // one byte is one pixel, which is how the exposure test uses it.
    return frame.empty() ? 0.0 : sum / double(frame.size());
}

class E2eStream : public ::testing::Test {
protected:
    // UnplugAll runs after the export check, so no simulated camera from an earlier test is still
    // plugged when this one opens its own.
    void SetUp() override {
        ASSERT_TRUE(sim.Complete()) << "the module does not export the whole simulator API";
        sim.UnplugAll();
    }
    // The host-side camera is closed while its simulated device is still plugged, and only then is
    // every simulated camera removed.
    void TearDown() override {
        camera.Close();
        sim.UnplugAll();
    }
    void Open(const CameraSpec& spec) {
        // Open reports success as an empty string and otherwise returns text about the failure,
        // which ASSERT_EQ prints.
        const std::string failed = camera.Open(sim, kInstance, spec);
        ASSERT_EQ(failed, "");
    }

    SimApi sim;
    OpenedCamera camera;
};

// ---- formats ----------------------------------------------------------------------------------

struct FormatCase {
    // Selects Colour() instead of Mono() for the camera spec and is passed on to Expected as
    // colourModel.
    bool colour;
    uint32_t format;
    // Becomes the suffix of the generated test name through the lambda in the instantiation.
    const char* name;
};

class E2eFormats : public E2eStream, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(E2eFormats, FramesCarryWhatTheCameraSent) {
    const FormatCase c = GetParam();
    const uint32_t width = 160, height = 120;
    Open(c.colour ? Colour(kNewFirmware, 1) : Mono(kNewFirmware, 1));
    // rfind with position 0 can only match at the start, so a result of 0 means the description
    // begins with an XML declaration.
    EXPECT_EQ(camera.Description().rfind("<?xml", 0), 0u);
    ASSERT_TRUE(camera.Configure(width, height, c.format));
    ASSERT_EQ(camera.SetF32(Map::kExposureTime, 9000.0f), 0);

    std::vector<std::vector<uint8_t>> expected;
    for (const auto& raw : camera.Templates(sim)) {
        // Every phase the frame generator sends must have the full raw size, width × height ×
        // RawBytes: for Mono12 that is 160 × 120 × 2 = 38400 bytes.
        ASSERT_EQ(raw.size(), size_t(width) * height * RawBytes(c.format));
        expected.push_back(Expected(raw, c.colour, c.format, false, width, height));
    }
    ASSERT_EQ(expected.size(), size_t(KOVON_SIM_USB2_FRAME_PHASES));
    // A colour model with a 10- to 14-bit format makes every expected image empty. In that case
    // only a 16-byte buffer is needed, because nothing may be written into it.
    const bool dropped = expected[0].empty();
    const size_t imageBytes = dropped ? 16 : expected[0].size();

    ASSERT_TRUE(camera.Start());
    uint64_t payload = 0;
    Lumora::u64 size = sizeof payload;
    // Parameter 4 is checked against the raw payload per frame, whatever the conversion does:
    // BGR8Packed still expects 19200 bytes here although GetImage writes 57600.
    ASSERT_EQ(camera.Stream()->GetParam(4, &payload, size), 0);
    EXPECT_EQ(payload, uint64_t(width) * height * RawBytes(c.format));
    // What GetImage writes, for the host to size its buffer: the converted image (0 when the
    // model cannot convert the format).
    uint64_t written = 1;
    size = sizeof written;
    // 'written' starts at 1, so a GetParam that left it untouched cannot pass as the dropped
    // case's 0.
    ASSERT_EQ(camera.Stream()->GetParam(0x10000000, &written, size), 0);
    EXPECT_EQ(written, dropped ? 0u : expected[0].size());

    // The 64 bytes of 0xEE after the image catch any write past its end.
    std::vector<uint8_t> image(imageBytes + 64, 0xEE);
    std::vector<int> phases;
    for (int i = 0; i < 6; ++i) {
        // The buffer is refilled for each frame, so the previous frame's content cannot satisfy
        // the checks for the next one.
        std::fill(image.begin(), image.end(), 0xEE);
        ASSERT_EQ(camera.NextFrame(image.data()), 0) << "frame " << i;
        // For a dropped format NextFrame still returns 0, but the buffer must come back untouched.
        if (dropped) {
            EXPECT_EQ(image[0], 0xEE) << "a frame the model cannot convert is dropped untouched";
            continue;
        }
        EXPECT_EQ(image[imageBytes], 0xEE) << "written past the image";
        const int phase = MatchingPhase(expected, image);
        EXPECT_GE(phase, 0) << "frame " << i << " is none of the frames the camera sent";
        phases.push_back(phase);
    }
    // FrameCount counts delivered frames only, so dropped frames leave it at 0.
    EXPECT_EQ(camera.FrameCount(), dropped ? 0u : 6u);
    if (!dropped) {
        // The first frame must be phase 0, and no two neighbouring frames may be the same phase,
        // so a repeated delivery fails even when both copies match a sent frame.
        EXPECT_EQ(phases[0], 0) << "the first frame after the start is the camera's first";
        for (size_t i = 1; i < phases.size(); ++i)
            EXPECT_NE(phases[i], phases[i - 1]) << "a frame delivered twice";
    }
    if (c.colour && c.format == kBGR8Packed) {
        // The colour cast survives the demosaic in the right channels: blue 1.25, red 0.8 of green.
        double mean[3] = {};
        // 'image' holds the last frame. In OpenCV's BGR order, channel 0 is blue and channel 2 is
        // red, so the ratios are taken against channel 1, green.
        for (size_t p = 0; p < size_t(width) * height; ++p)
            for (int ch = 0; ch < 3; ++ch) mean[ch] += image[3 * p + ch];
        EXPECT_NEAR(mean[0] / mean[1], 1.25, 0.03);
        EXPECT_NEAR(mean[2] / mean[1], 0.80, 0.03);
    }
    EXPECT_EQ(camera.Stop(), 0);
}

// Six formats on each of the two models, twelve cases in all, named by FormatCase::name.
INSTANTIATE_TEST_SUITE_P(
    SixFormats, E2eFormats,
    ::testing::Values(FormatCase{false, kMono8, "MonoMono8"}, FormatCase{false, kMono10, "MonoMono10"},
                      FormatCase{false, kMono12, "MonoMono12"}, FormatCase{false, kMono14, "MonoMono14"},
                      FormatCase{false, kBayerBG8, "MonoBayerBG8"},
                      FormatCase{false, kBGR8Packed, "MonoBGR8Packed"},
                      FormatCase{true, kMono8, "ColourMono8"}, FormatCase{true, kMono10, "ColourMono10"},
                      FormatCase{true, kMono12, "ColourMono12"}, FormatCase{true, kMono14, "ColourMono14"},
                      FormatCase{true, kBayerBG8, "ColourBayerBG8"},
                      FormatCase{true, kBGR8Packed, "ColourBGR8Packed"}),
    [](const ::testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

// ---- binning ----------------------------------------------------------------------------------

class E2eBinning : public E2eStream, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(E2eBinning, PairsAreAddedWithSaturation) {
    const uint32_t format = GetParam();
    Open(Mono(kNewFirmware, 2));
    // Binning is set before Configure. The 80 × 60 passed to Configure is the host's image size;
    // the camera then sends 160-wide lines.
    ASSERT_EQ(camera.SetU32(Map::kBinningHorizontal, 2), 0);
    ASSERT_TRUE(camera.Configure(80, 60, format));
    // Bright enough that many pairs exceed the full scale.
    ASSERT_EQ(camera.SetF32(Map::kExposureTime, 15000.0f), 0);

    std::vector<std::vector<uint8_t>> expected;
    for (const auto& raw : camera.Templates(sim)) {
        ASSERT_EQ(raw.size(), size_t(160) * 60 * RawBytes(format))
            << "the camera sends lines of twice the width";
        expected.push_back(Expected(raw, false, format, true, 160, 60));
    }
    // Counts the pixels of phase 0 that reach full scale. Requiring some but not all of them means
    // the frames exercise both the clamp and the plain sum, so a module that skips either one
    // fails.
    size_t saturated = 0;
    for (size_t i = 0; i < expected[0].size() / RawBytes(format); ++i) {
        const uint32_t v = RawBytes(format) == 2 ? uint32_t(expected[0][2 * i] | expected[0][2 * i + 1] << 8)
                                                 : expected[0][i];
        saturated += v == FullScale(format);
    }
    ASSERT_GT(saturated, 0u);
    ASSERT_LT(saturated, expected[0].size() / RawBytes(format));

    ASSERT_TRUE(camera.Start());
    uint64_t written = 0;
    Lumora::u64 size = sizeof written;
    // The converted size is half the raw frame: for Mono12, 80 × 60 × 2 = 9600 bytes against 19200
    // sent.
    ASSERT_EQ(camera.Stream()->GetParam(0x10000000, &written, size), 0);
    EXPECT_EQ(written, expected[0].size()) << "half the raw frame";
    std::vector<uint8_t> image(expected[0].size());
    // Only membership in the sent phases is checked here, not their order.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(camera.NextFrame(image.data()), 0);
        EXPECT_GE(MatchingPhase(expected, image), 0) << "frame " << i;
    }
    EXPECT_EQ(camera.Stop(), 0);
}

// One one-byte format and one two-byte format, covering both branches of the pair sum and of its
// byte order.
INSTANTIATE_TEST_SUITE_P(Formats, E2eBinning, ::testing::Values(kMono8, kMono12));

// ---- recovery ---------------------------------------------------------------------------------

// Takes frames until GetImage gives 'wanted', at most kPatience frames; true when it did.
bool FramesUntil(OpenedCamera& camera, std::vector<uint8_t>& image, int wanted, int& other) {
    // 'other' counts results that are neither 0, kNoFrame nor 'wanted'. So the sequence 0,
    // kNoFrame, -3 returns true with other 0, while 0, -5, -3 returns true with other 1.
    other = 0;
    for (int i = 0; i < kPatience; ++i) {
        const int r = camera.NextFrame(image.data());
        if (r == wanted) return true;
        if (r != 0 && r != OpenedCamera::kNoFrame) ++other;
    }
    return false;
}

TEST_F(E2eStream, LostBytesResynchroniseTheStream) {
    Open(Mono(kNewFirmware, 3));
    ASSERT_TRUE(camera.Configure(160, 120, kMono8));
    // The templates are taken before Start so that frames received after the disturbance can be
    // matched against them.
    const auto expected = camera.Templates(sim);
    ASSERT_TRUE(camera.Start());
    std::vector<uint8_t> image(160 * 120);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(camera.NextFrame(image.data()), 0);
        ASSERT_GE(MatchingPhase(expected, image), 0);
    }

    // 1001 bytes are dropped from the wire. The test then waits for NextFrame to return -3, the
    // result it expects when the frame boundary is lost, and allows no other error on the way.
    ASSERT_EQ(sim.LoseBytes(kInstance, 1001), KOVON_SIM_OK);
    int other = 0;
    ASSERT_TRUE(FramesUntil(camera, image, -3, other)) << "the stream never noticed the lost frame boundary";
    EXPECT_EQ(other, 0);
    const uint64_t before = camera.FrameCount();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(camera.NextFrame(image.data()), 0) << "frame " << i << " after the resynchronisation";
        EXPECT_GE(MatchingPhase(expected, image), 0) << "frame " << i << " after the resynchronisation";
    }
    // Each of the five frames after the resynchronisation is counted, none twice.
    EXPECT_EQ(camera.FrameCount(), before + 5);
    KovonSimUsb2Frames frames{};
    ASSERT_EQ(sim.GetFrames(kInstance, &frames), KOVON_SIM_OK);
    // The simulator's own counter confirms that exactly 1001 bytes were dropped.
    EXPECT_EQ(frames.lost, 1001u);
    EXPECT_EQ(camera.Stop(), 0);
}

TEST_F(E2eStream, StalledPipeIsAbortedAndTheCameraRestarted) {
    Open(Mono(kNewFirmware, 4));
    ASSERT_TRUE(camera.Configure(160, 120, kMono12));
    const auto expected = camera.Templates(sim);
    ASSERT_TRUE(camera.Start());
    // Mono12 needs two bytes per pixel: 160 × 120 × 2.
    std::vector<uint8_t> image(160 * 120 * 2);
    ASSERT_EQ(camera.NextFrame(image.data()), 0);

    ASSERT_EQ(sim.StallPipe(kInstance), KOVON_SIM_OK);
    int other = 0;
    // A stall is expected to be reported with the same -3 as a lost frame boundary, and then
    // frames flow again.
    ASSERT_TRUE(FramesUntil(camera, image, -3, other)) << "the stalled pipe was never recovered";
    EXPECT_EQ(other, 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(camera.NextFrame(image.data()), 0) << "frame " << i << " after the recovery";
        EXPECT_GE(MatchingPhase(expected, image), 0);
    }
    EXPECT_EQ(camera.Stop(), 0);
}

// A stalled pipe whose restart the camera refuses (its register requests fail for a while), then
// lost bytes: the stream keeps trying the restart until the camera runs again, and every frame that
// reached the module is either delivered (parameter 1) or counted as discarded (parameter 9).
TEST_F(E2eStream, ARefusedRestartIsRetriedAndEveryFrameIsAccountedFor) {
    Open(Mono(kNewFirmware, 9));
    ASSERT_TRUE(camera.Configure(160, 120, kMono8));
    KovonSimUsb2Frames before{};
    // The simulator's read counter is taken before Start, so the difference at the end covers
    // exactly this stream's frames.
    ASSERT_EQ(sim.GetFrames(kInstance, &before), KOVON_SIM_OK);
    ASSERT_TRUE(camera.Start());
    std::vector<uint8_t> image(160 * 120);
    ASSERT_EQ(camera.NextFrame(image.data()), 0);

    // Twelve failures: more than the channel's five tries of the restart's stop and the
    // resynchronisation's stop, so that the camera is still running when the stream starts it.
    ASSERT_EQ(sim.FailRequests(kInstance, 12), KOVON_SIM_OK);
    ASSERT_EQ(sim.StallPipe(kInstance), KOVON_SIM_OK);
    int other = 0;
    ASSERT_TRUE(FramesUntil(camera, image, -3, other)) << "the stalled pipe was never reported";
    for (int i = 0; i < 5; ++i) ASSERT_EQ(camera.NextFrame(image.data()), 0) << "frame " << i << " after the stall";

    // The second disturbance reuses 'other' only as scratch; its value is not checked after either
    // wait.
    ASSERT_EQ(sim.LoseBytes(kInstance, 777), KOVON_SIM_OK);
    ASSERT_TRUE(FramesUntil(camera, image, -3, other)) << "the lost frame boundary was never noticed";
    for (int i = 0; i < 5; ++i) ASSERT_EQ(camera.NextFrame(image.data()), 0) << "frame " << i << " after the loss";

    EXPECT_EQ(camera.Stop(), 0);
    KovonSimUsb2Frames after{};
    ASSERT_EQ(sim.GetFrames(kInstance, &after), KOVON_SIM_OK);
    uint64_t discarded = 0;
    Lumora::u64 size = sizeof discarded;
    // Parameter 9 is the discarded count; the lost boundary leaves at least the frame that lacks
    // its marker.
    ASSERT_EQ(camera.Stream()->GetParam(9, &discarded, size), 0);
    EXPECT_GE(discarded, 1u) << "the frame without its marker";
    // Every frame the simulator reports as read must be either delivered or discarded; for
    // example, 40 frames read with 38 delivered means exactly 2 discarded.
    EXPECT_EQ(camera.FrameCount() + discarded, after.read - before.read);
    uint64_t value = 0;
    size = sizeof value;
    EXPECT_NE(camera.Stream()->SetParam(9, &value, size), 0) << "the count is read only";
}

// ---- trigger ----------------------------------------------------------------------------------

TEST_F(E2eStream, TriggeredStreamSendsOneFramePerTriggerAndStopsWithoutOne) {
    Open(Mono(kNewFirmware, 5));
    ASSERT_TRUE(camera.Configure(64, 48, kMono8));
    // Trigger mode is set before Start, so the camera waits for a trigger from the first frame on.
    ASSERT_EQ(camera.SetU32(Map::kTriggerMode, 1), 0);
    uint32_t timeout = 50;
    Lumora::u64 size = sizeof timeout;
    // Parameter 2 takes a uint32 timeout. The short value 50 makes an absent frame come back as
    // kNoFrame quickly instead of blocking.
    ASSERT_EQ(camera.Stream()->SetParam(2, &timeout, size), 0);
    ASSERT_TRUE(camera.Start());
    std::vector<uint8_t> image(64 * 48);

    EXPECT_EQ(camera.NextFrame(image.data()), OpenedCamera::kNoFrame) << "a frame without a trigger";
    for (int i = 0; i < 3; ++i) {
        // After each software trigger the timeout is raised to 5000 so the frame has time to
        // arrive; 'size' still holds sizeof timeout.
        ASSERT_EQ(camera.SetU32(Map::kTriggerSoftware, 1), 0);
        timeout = 5000;
        ASSERT_EQ(camera.Stream()->SetParam(2, &timeout, size), 0);
        ASSERT_EQ(camera.NextFrame(image.data()), 0) << "trigger " << i;
    }
    timeout = 50;
    ASSERT_EQ(camera.Stream()->SetParam(2, &timeout, size), 0);
    // Once triggers stop, frames stop too, and exactly three were delivered, one per trigger.
    EXPECT_EQ(camera.NextFrame(image.data()), OpenedCamera::kNoFrame);
    EXPECT_EQ(camera.FrameCount(), 3u);

    // A camera that never triggers: the read that waits for it is cut short by Freeze.
    ASSERT_EQ(sim.IgnoreTriggers(kInstance, 1), KOVON_SIM_OK);
    ASSERT_EQ(camera.SetU32(Map::kTriggerSoftware, 1), 0);
    // The camera accepts the trigger write but sends nothing, so the short timeout ends the read
    // with kNoFrame.
    EXPECT_EQ(camera.NextFrame(image.data()), OpenedCamera::kNoFrame);
    EXPECT_EQ(camera.Stream()->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    // After Freeze, GetImage returns -1, even with a second argument of 0.
    EXPECT_EQ(camera.Stream()->GetImage(image.data(), 0), -1) << "a frozen stream is stopped";
}

TEST_F(E2eStream, FreezeAfterTheHostStoppedAFreeRunningCamera) {
    Open(Mono(kNewFirmware, 6));
    ASSERT_TRUE(camera.Configure(64, 48, kMono8));
    ASSERT_TRUE(camera.Start());
    std::vector<uint8_t> image(64 * 48);
    ASSERT_EQ(camera.NextFrame(image.data()), 0);
    // AcquisitionStop first: the camera sends nothing more while the worker waits in a read.
    ASSERT_EQ(camera.SetU32(Map::kAcquisitionStart, 0), 0);
    EXPECT_EQ(camera.Stream()->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT), 0);
    // And the stream starts again.
    ASSERT_TRUE(camera.Start());
    ASSERT_EQ(camera.NextFrame(image.data()), 0);
    // The count is 1, not 2, so the frame taken before the freeze is not carried over to the
    // restarted stream.
    EXPECT_EQ(camera.FrameCount(), 1u);
}

// ---- exposure ---------------------------------------------------------------------------------

class E2eExposure : public E2eStream, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(E2eExposure, MeanReachesTheTarget) {
    const uint32_t mode = GetParam();  // 1 Once, 3 Continuous
    Open(Mono(kNewFirmware, 7));
    ASSERT_TRUE(camera.Configure(320, 240, kMono8));
    // 30 frames/s with a starting exposure of 2000, low enough that the first frame's mean is
    // below 30, far from the target mean of 100.
    ASSERT_EQ(camera.SetF32(Map::kAcquisitionFrameRate, 30.0f), 0);
    ASSERT_EQ(camera.SetU32(Map::kExposureAutoTarget, 100), 0);
    ASSERT_EQ(camera.SetF32(Map::kExposureTime, 2000.0f), 0);
    ASSERT_EQ(camera.SetU32(Map::kExposureAuto, mode), 0);
    ASSERT_TRUE(camera.Start());

    std::vector<uint8_t> image(320 * 240);
    ASSERT_EQ(camera.NextFrame(image.data()), 0);
    EXPECT_LT(MeanOf(image), 30.0);
    bool reached = false;
    for (int i = 0; i < kPatience && !reached; ++i) {
        ASSERT_EQ(camera.NextFrame(image.data()), 0);
        // Once is done when ExposureAuto reads back 0. Continuous never resets itself, so it is
        // done when a frame's mean comes within 1.5 of 100.
        if (mode == 1) {
            reached = camera.GetU32(Map::kExposureAuto) == 0;  // a single-shot run ends itself
        } else {
            reached = std::fabs(MeanOf(image) - 100.0) < 1.5;
        }
    }
    ASSERT_TRUE(reached);
    // Frames taken from now on show the new exposure.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(camera.NextFrame(image.data()), 0);
    EXPECT_NEAR(MeanOf(image), 100.0, 2.0);
    // The target is reached at about 10000, five times the starting exposure.
    EXPECT_NEAR(camera.GetF32(Map::kExposureTime), 10000.0f, 300.0f);
    if (mode == 3) {
        EXPECT_EQ(camera.GetU32(Map::kExposureAuto), 3u) << "Continuous runs until the host stops it";
    }
    EXPECT_EQ(camera.Stop(), 0);
}

// 1 selects Once and 3 selects Continuous, as the mode comment in the test notes.
INSTANTIATE_TEST_SUITE_P(OnceAndContinuous, E2eExposure, ::testing::Values(1u, 3u));

// ---- white balance ----------------------------------------------------------------------------

class E2eWhiteBalance : public E2eStream, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(E2eWhiteBalance, OnceBalancesTheColourCast) {
    const uint16_t firmware = GetParam();
    Open(Colour(firmware, 8));
    ASSERT_TRUE(camera.Configure(320, 240, kBayerBG8));
    // A fixed exposure of 13000 gives a bright enough image for the colour ratios to be measured.
    ASSERT_EQ(camera.SetF32(Map::kExposureTime, 13000.0f), 0);
    ASSERT_TRUE(camera.Start());
    std::vector<uint8_t> image(320 * 240);
    ASSERT_EQ(camera.NextFrame(image.data()), 0);
    const BayerMeans before = MeansOf(image, 320, 240);
    // Before balancing, the simulator's cast shows: red is 0.8 and blue 1.25 of green.
    EXPECT_NEAR(before.red / before.green, 0.8, 0.03);
    EXPECT_NEAR(before.blue / before.green, 1.25, 0.03);

    // 1 starts a single-shot run, which ends by resetting BalanceWhiteAuto to 0.
    ASSERT_EQ(camera.SetU32(Map::kBalanceWhiteAuto, 1), 0);
    bool ended = false;
    for (int i = 0; i < kPatience && !ended; ++i) {
        ASSERT_EQ(camera.NextFrame(image.data()), 0);
        ended = camera.GetU32(Map::kBalanceWhiteAuto) == 0;
    }
    ASSERT_TRUE(ended) << "the single-shot run never ended";
    for (int i = 0; i < 6; ++i) ASSERT_EQ(camera.NextFrame(image.data()), 0);
    const BayerMeans after = MeansOf(image, 320, 240);
    EXPECT_NEAR(after.red / after.green, 1.0, 0.02);
    EXPECT_NEAR(after.blue / after.green, 1.0, 0.02);
    // The ratios are compared with 1024 taken as 1.0. A red gain of 1.25 undoes red's 0.8 (0.8 ×
    // 1.25 = 1.0), and a blue gain of 0.8 undoes blue's 1.25.
    EXPECT_NEAR(camera.GetF32(Map::kBalanceRatioRed) / 1024.0f, 1.25f, 0.03f);
    EXPECT_NEAR(camera.GetF32(Map::kBalanceRatioBlue) / 1024.0f, 0.8f, 0.03f);
    EXPECT_EQ(camera.Stop(), 0);
}

// New firmware: the camera's colour statistics; old firmware: the module measures the frames.
INSTANTIATE_TEST_SUITE_P(BothRoutes, E2eWhiteBalance, ::testing::Values(kNewFirmware, kOldFirmware),
                         [](const ::testing::TestParamInfo<uint16_t>& param) {
                             // The firmware value picks a readable suffix for the test name.
                             return std::string(param.param == kNewFirmware ? "CameraStatistics"
                                                                            : "SoftwareRoute");
                         });

}  // namespace
