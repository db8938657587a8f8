// kovon-grab's grab loop on a fake camera and stream: frames collected and written with their
// content, failed frames counted, a stream that stops delivering, and the stream always stopped
// and released.
#include <gtest/gtest.h>
#include <png.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FakeCamera.h"
#include "FakeDescription.h"
#include "FakeStream.h"
#include "Grab.h"

namespace {

using namespace KovonGrabTest::FakeDescription;
using KovonGrab::GrabOutcome;
using KovonGrab::GrabResult;
using KovonGrabTest::FakeCamera;
using KovonGrabTest::FakeStream;

// Each 16 x 4 Mono8 frame is 64 bytes, the size given to FakeStream.
constexpr uint32_t kW = 16, kH = 4;

// Grey samples of an 8-bit PNG file, empty when it cannot be read.
std::vector<uint8_t> GreyPixels(const std::string& path, uint32_t& width, uint32_t& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // The libpng simplified API needs version set in a zeroed png_image before begin_read.
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    // Asks libpng to convert the image to 8-bit grey, so PNG_IMAGE_SIZE is width × height bytes.
    image.format = PNG_FORMAT_GRAY;
    pixels.resize(PNG_IMAGE_SIZE(image));
    // When the decode fails, the vector is cleared but width and height are still set from the
    // header. If begin_read fails, they keep whatever the caller passed in.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    width = image.width;
    height = image.height;
    return pixels;
}

// Members are built in declaration order, so camera_ and stream_ exist before features_ takes
// &camera_.
class GrabTest : public ::testing::Test {
protected:
    GrabTest() : camera_(Location("Fake.xml", Description().size()), Description()), stream_(kW * kH) {
        camera_.SetU32(kWidth, kW);
        camera_.SetU32(kHeight, kH);
        camera_.SetU32(kPixelFormat, 0x01080001);
        // The stream is attached before any test runs, so a test can detach it with
        // SetStream(nullptr) to check the NoStream case.
        camera_.SetStream(&stream_);
    }
    void SetUp() override {
        ASSERT_TRUE(features_.Load().Ok());
        // Each test gets its own temporary directory, and TearDown removes it together with the
        // out subdirectory.
        char pattern[] = "/tmp/kovon-grab-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    GrabResult Run(uint64_t frames, bool write = true, unsigned timeoutMs = 5000) {
        KovonGrab::GrabOptions options;
        options.frames = frames;
        // An empty outputDir means no frame is written, which the tests check as written == 0.
        options.outputDir = write ? dir_ + "/out" : std::string();
        // The prefix contains a colon so that files are looked up through FrameFileName, which
        // turns the colon into an underscore.
        options.filePrefix = "Cam:1";
        options.timeoutMs = timeoutMs;
        return KovonGrab::Grab(&camera_, features_, options);
    }

    FakeCamera camera_;
    FakeStream stream_;
    KovonGrab::Features features_{&camera_};
    std::string dir_;
};

TEST_F(GrabTest, WritesEachFrameWithItsContent) {
    const GrabResult result = Run(3);
    ASSERT_EQ(result.outcome, GrabOutcome::Ok) << result.message;
    EXPECT_EQ(result.frames, 3u);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.written, 3u);
    EXPECT_EQ(result.width, kW);
    EXPECT_EQ(result.height, kH);
    // Grab starts the camera through its AcquisitionStart feature, which writes CommandValue 1.
    EXPECT_EQ(camera_.U32(kAcquisitionStart), 1u);  // the camera's own start command
    for (uint64_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::string path = dir_ + "/out/" + KovonGrab::FrameFileName("Cam:1", k);
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = GreyPixels(path, width, height);
        ASSERT_EQ(pixels.size(), kW * kH) << path;
        EXPECT_EQ(width, kW);
        EXPECT_EQ(height, kH);
        // Frame k must match FakeStream's pattern for k byte for byte, so any frame that is
        // dropped, reordered or copied short fails here.
        for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], FakeStream::PatternByte(k, i)) << i;
    }
    // Exactly one acquire, freeze and release per grab.
    EXPECT_EQ(stream_.acquires, 1);
    EXPECT_EQ(stream_.freezes, 1);
    EXPECT_EQ(stream_.releases, 1);
}

TEST_F(GrabTest, CountsFailedFramesAndStillCollectsTheWantedNumber) {
    stream_.FailEverySecondWith(-3);
    // Failed frames do not count toward the four wanted, so the loop keeps collecting until four
    // good frames arrive.
    const GrabResult result = Run(4, false);
    ASSERT_EQ(result.outcome, GrabOutcome::Ok) << result.message;
    EXPECT_EQ(result.frames, 4u);
    EXPECT_EQ(result.errors, 3u);  // calls 2, 4 and 6 of 7
    EXPECT_EQ(result.written, 0u);
}

TEST_F(GrabTest, StopsWhenNoFrameComesAndReleasesTheStream) {
    stream_.NeverReady();
    // A 50 ms timeout makes the stall quick; the stream is frozen and released even though no
    // frame came.
    const GrabResult result = Run(2, true, 50);
    EXPECT_EQ(result.outcome, GrabOutcome::Stalled);
    EXPECT_EQ(result.frames, 0u);
    EXPECT_EQ(stream_.freezes, 1);
    EXPECT_EQ(stream_.releases, 1);
}

// Each refusal happens before the stream is acquired or the start command is written, as the final
// checks show.
TEST_F(GrabTest, RefusesWhatItCannotGrabBeforeStartingTheCamera) {
    camera_.SetStream(nullptr);
    GrabResult result = Run(1);
    EXPECT_EQ(result.outcome, GrabOutcome::NoStream);
    camera_.SetStream(&stream_);

    // A height of 0 gives no usable frame size.
    camera_.SetU32(kHeight, 0);
    result = Run(1);
    EXPECT_EQ(result.outcome, GrabOutcome::NoGeometry);
    camera_.SetU32(kHeight, kH);

    // A failure to read the geometry is reported as NoGeometry, and featureStatus keeps the module
    // status.
    camera_.FailRegistersWith(Lumora::GC_ERR_IO);
    result = Run(1);
    EXPECT_EQ(result.outcome, GrabOutcome::NoGeometry);
    EXPECT_EQ(result.featureStatus.moduleStatus, Lumora::GC_ERR_IO);
    camera_.FailRegistersWith(0);

    EXPECT_EQ(stream_.acquires, 0);
    EXPECT_EQ(camera_.U32(kAcquisitionStart), 0u);
}

TEST(FrameFileNameTest, KeepsOnlySafeCharacters) {
    EXPECT_EQ(KovonGrab::FrameFileName("RT-GA47E_SN_48115000001", 7), "RT-GA47E_SN_48115000001_000007.png");
    // '/', ' ' and ':' become '_' while dots are kept; the index is padded to six digits.
    EXPECT_EQ(KovonGrab::FrameFileName("../a b/c:d", 0), ".._a_b_c_d_000000.png");
    // An empty prefix is replaced by "frame".
    EXPECT_EQ(KovonGrab::FrameFileName("", 12), "frame_000012.png");
}

}  // namespace

namespace {

// A frame file on a full disk: the message says so, and neither the file nor its temporary name
// is left behind. The disk is a 64 KiB tmpfs mounted in a mount namespace of a child process (so
// nothing outside the child sees it); without the privilege for that there is nothing to check.
TEST(WriteFrameFileTest, AFullDiskIsReportedAndLeavesNoFile) {
    char pattern[] = "/tmp/kovon-full-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    int fds[2];
    // The child reports through this pipe, so its result reaches the parent without any shared
    // memory.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string report;
        // Making "/" recursively private keeps the tmpfs mount from spreading out of the child's
        // new namespace. If any of the three calls fails, the child reports "skip".
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
            report = "skip";
        } else {
            // Noise does not compress: the file is larger than the disk.
            std::vector<uint8_t> frame(512 * 512);
            uint32_t x = 1;
            // 512 × 512 = 262144 bytes from a linear congruential generator. The high byte of each
            // step is used, so the PNG cannot shrink below the 64 KiB limit.
            for (uint8_t& b : frame) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
            std::string error;
            const std::string path = dir + "/frame.png";
            const bool ok = KovonGrab::WriteFrameFile(path, 512, 512, 0x01080001, frame.data(), frame.size(), error);
            report = ok ? "written" : error;
            // These checks cover both the final name and the temporary ".part" name.
            if (access(path.c_str(), F_OK) == 0) report += " [file left]";
            if (access((dir + "/.frame.png.part").c_str(), F_OK) == 0) report += " [temporary file left]";
        }
        // _exit skips the forked copy's gtest and atexit handlers, so the child cannot print test
        // results or run a second teardown.
        if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    // The parent closes its write end, so the read loop below reaches end of file once the child
    // exits.
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // The parent waits for the child before removing the directory. The tmpfs lived only in the
    // child's namespace, so the parent sees an empty directory.
    waitpid(child, &status, 0);
    rmdir(dir.c_str());
    if (report == "skip") GTEST_SKIP() << "no mount namespace for a small disk";
    // The message must carry the system's text for ENOSPC and the file path, not a generic "Write
    // Error".
    EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;
    EXPECT_EQ(report.find("Write Error"), std::string::npos) << report;
    EXPECT_EQ(report.find("left]"), std::string::npos) << report;
    EXPECT_NE(report.find(dir + "/frame.png"), std::string::npos) << "the message names the file: " << report;
}

}  // namespace
