/*
 * Grabs a set number of frames from a camera and can store each as a PNG file. Grab reads Width,
 * Height and PixelFormat through Features, then opens stream 0 with short waits and starts it. It
 * runs AcquisitionStart when the camera has it and sizes one buffer from the module's reports and
 * the format. It then loops: wait, GetImage, optionally measure and write, and report progress.
 * The loop ends on the frame count, the stop flag, the time-out or a write failure. Every exit
 * after a successful Acquire runs AcquisitionStop (when started), Freeze and Release.
 */
#include "Grab.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "PngWriter.h"

namespace KovonGrab {
namespace {

using Clock = std::chrono::steady_clock;

// Parameter ids passed to the stream's SetParam and GetParam.
constexpr Lumora::u64 kStreamImageTimeout = 2;
constexpr Lumora::u64 kStreamWaitForImage = 3;
constexpr Lumora::u64 kStreamPayloadSize = 4;
constexpr Lumora::u64 kStreamImageBytes = 0x10000000;
// The progress line is redrawn at most this often on a terminal; elsewhere a line is added at
// most once a second.
constexpr auto kProgressPeriod = std::chrono::milliseconds(200);
constexpr auto kProgressLogPeriod = std::chrono::seconds(1);
// Frames larger than this are refused rather than allocated.
constexpr uint64_t kMaxFrameBytes = 1ull << 30;

// Converts a clock duration to fractional seconds, e.g. 1500 ms gives 1.5.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Rates are averages over the whole run, e.g. 50 frames in 2.0 s shows 25.0 frames/s. In place,
// the line starts with a carriage return and ends in three spaces so a shorter line covers the
// previous one. The last line, or any line not drawn in place, ends in a newline.
void ShowProgress(std::FILE* out, bool inPlace, const GrabResult& r, uint64_t wanted, bool last) {
    if (out == nullptr) return;
    const double rate = r.seconds > 0 ? static_cast<double>(r.frames) / r.seconds : 0.0;
    const double mib = r.seconds > 0 ? static_cast<double>(r.bytes) / r.seconds / (1024.0 * 1024.0) : 0.0;
    std::fprintf(out, "%sframes %llu/%llu  %.1f frames/s  %.1f MiB/s  lost %llu  errors %llu%s", inPlace ? "\r" : "",
                 static_cast<unsigned long long>(r.frames), static_cast<unsigned long long>(wanted), rate, mib,
                 static_cast<unsigned long long>(r.lost), static_cast<unsigned long long>(r.errors),
                 last || !inPlace ? "\n" : "   ");
    std::fflush(out);
}

// Sums the stream's lost-frame counters. A counter whose read fails or reports a size other than
// eight bytes adds nothing.
uint64_t LostFrames(Lumora::IStream* stream, const std::vector<Lumora::u64>& ids) {
    uint64_t lost = 0;
    for (const Lumora::u64 id : ids) {
        uint64_t value = 0;
        Lumora::u64 size = sizeof value;
        if (stream->GetParam(id, &value, size) == 0 && size == sizeof value) lost += value;
    }
    return lost;
}

// The flag's nonzero value is also reported as the signal number.
bool Stopped(const GrabOptions& options) {
    return options.stop != nullptr && *options.stop != 0;
}

// Fallback example: 640 x 480 at 12 bits per pixel is (3686400 + 7) / 8 = 460800 bytes; the +7
// rounds a partial byte up.
uint64_t FrameBytesOf(uint32_t width, uint32_t height, uint32_t pixelFormat) {
    PngLayout layout;
    if (PngLayoutFor(pixelFormat, layout)) return FrameBytes(layout, width, height);
    // Any other format: the bits per pixel that the GenICam format value carries.
    return (uint64_t{width} * height * ((pixelFormat >> 16) & 0xFF) + 7) / 8;
}

}  // namespace

// Any transport other than GEV is assumed to deliver every format. GEV delivers only the listed
// values and the two closed ranges below.
bool ModuleDelivers(const std::string& transport, uint32_t pf) {
    if (transport != "GEV") return true;
    switch (pf) {
        case 0x01080001: case 0x01080008: case 0x01080009: case 0x0108000A: case 0x0108000B:  // Mono8, Bayer 8
        case 0x01100003: case 0x01100005:                                                  // Mono10, Mono12
        case 0x010C0004: case 0x010C0006:                                                  // packed Mono
        case 0x02180014: case 0x0210001F: case 0x02100032:  // RGB8Packed, YUV422Packed, YUV422_YUYV_Packed
            return true;
        default:
            break;
    }
    return (pf >= 0x0110000C && pf <= 0x01100013) || (pf >= 0x010C0026 && pf <= 0x010C002D);
}

// Writes to a hidden ".<name>.part" file in the same directory, then renames it. A reader sees
// either no file or a complete one, e.g. "out/f_000001.png" is first written as
// "out/.f_000001.png.part".
bool WriteFrameFile(const std::string& path, uint32_t width, uint32_t height, uint32_t pixelFormat,
                    const uint8_t* data, size_t size, std::string& error) {
    const std::filesystem::path final(path);
    const std::string temporary = (final.parent_path() / ("." + final.filename().string() + ".part")).string();
    if (!WritePng(temporary, width, height, pixelFormat, data, size, error)) {
        // WritePng names the file it wrote; the user knows the final name.
        for (size_t at; (at = error.find(temporary)) != std::string::npos;) error.replace(at, temporary.size(), path);
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        // A failed rename leaves no part file behind.
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Every character other than letters, digits, '.', '-' and '_' becomes '_', e.g. prefix "cam 1"
// and index 7 give "cam_1_000007.png". Indexes beyond six digits simply get longer.
std::string FrameFileName(const std::string& prefix, uint64_t index) {
    std::string name = prefix.empty() ? "frame" : prefix;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    char number[32];
    std::snprintf(number, sizeof number, "_%06llu.png", static_cast<unsigned long long>(index));
    return name + number;
}

GrabResult Grab(Lumora::IDevice* device, Features& features, const GrabOptions& options) {
    GrabResult result;
    int64_t width = 0, height = 0, pixelFormat = 0;
    // Stops at the first feature that cannot be read; featureStatus keeps that feature's status.
    for (auto [name, value] : {std::pair<const char*, int64_t*>{"Width", &width},
                               {"Height", &height},
                               {"PixelFormat", &pixelFormat}}) {
        result.featureStatus = features.GetInteger(name, *value);
        if (!result.featureStatus.Ok()) {
            result.outcome = GrabOutcome::NoGeometry;
            result.message = "cannot read the image geometry: " + result.featureStatus.message;
            return result;
        }
    }
    // The limits keep both sizes and the format within uint32_t before the casts below.
    if (width <= 0 || height <= 0 || width > 0xFFFFFF || height > 0xFFFFFF || pixelFormat < 0 ||
        pixelFormat > 0xFFFFFFFF) {
        result.outcome = GrabOutcome::NoGeometry;
        result.message =
            "the camera reports an image of " + std::to_string(width) + " x " + std::to_string(height);
        return result;
    }
    result.width = static_cast<uint32_t>(width);
    result.height = static_cast<uint32_t>(height);
    result.pixelFormat = static_cast<uint32_t>(pixelFormat);
    PngLayout layout;
    // The PNG and directory checks come before the stream opens, so these failures need no
    // cleanup.
    if (!options.outputDir.empty() && !PngLayoutFor(result.pixelFormat, layout)) {
        result.outcome = GrabOutcome::NotStorable;
        result.message = "frames in " + PixelFormatName(result.pixelFormat) +
                         " cannot be written as PNG; choose another PixelFormat";
        return result;
    }
    if (!options.outputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.outputDir, ec);
        if (ec) {
            result.outcome = GrabOutcome::WriteFailed;
            result.message = "cannot create " + options.outputDir + ": " + ec.message();
            return result;
        }
    }

    Lumora::IStream* stream = nullptr;
    int rc = device->OpenStream(0, stream);
    if (rc != 0 || stream == nullptr) {
        result.outcome = GrabOutcome::NoStream;
        result.message = "the camera's stream cannot be opened: OpenStream(0) returned " + std::to_string(rc);
        return result;
    }
    // Short waits keep the time-out and the progress line moving.
    uint32_t waitMs = std::min(options.timeoutMs, 1000u);
    Lumora::u64 size = sizeof waitMs;
    stream->SetParam(kStreamImageTimeout, &waitMs, size);

    // The stream is started before the camera's AcquisitionStart. If that command fails, the
    // stream is frozen and released again.
    rc = stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull);
    if (rc != 0) {
        stream->Release();
        result.outcome = GrabOutcome::StartFailed;
        result.message = "the camera's stream does not start: Acquire returned " + std::to_string(rc);
        return result;
    }
    // Remembered so AcquisitionStop is sent only when AcquisitionStart was.
    const bool hasStartCommand = features.Has("AcquisitionStart");
    if (hasStartCommand) {
        result.featureStatus = features.Execute("AcquisitionStart");
        if (!result.featureStatus.Ok()) {
            stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
            stream->Release();
            result.outcome = GrabOutcome::StartFailed;
            result.message = "the camera does not start: " + result.featureStatus.message;
            return result;
        }
    }

    uint64_t payload = 0;
    size = sizeof payload;
    // A failed read, or a reported size larger than the variable, counts as no report (0).
    if (stream->GetParam(kStreamPayloadSize, &payload, size) != 0 || size > sizeof payload) payload = 0;
    // What GetImage writes: the module tells it; older modules do not, so the raw frame size
    // and the format's own size are the floor.
    uint64_t imageBytes = 0;
    size = sizeof imageBytes;
    if (stream->GetParam(kStreamImageBytes, &imageBytes, size) != 0 || size > sizeof imageBytes) imageBytes = 0;
    const uint64_t frameBytes = FrameBytesOf(result.width, result.height, result.pixelFormat);
    // The largest of the three wins, e.g. payload 307200, format size 307200 and no module report
    // give a 307200-byte buffer.
    const uint64_t bufferBytes = std::max({payload, frameBytes, imageBytes});
    // Sets the outcome without returning, so the loop is skipped and the stop, Freeze and Release
    // at the end still run.
    if (bufferBytes == 0 || bufferBytes > kMaxFrameBytes) {
        result.outcome = GrabOutcome::StartFailed;
        result.message = "the camera reports frames of " + std::to_string(bufferBytes) + " bytes";
    }
    // The buffer is left empty when the size was refused.
    std::vector<uint8_t> buffer(result.outcome == GrabOutcome::Ok ? static_cast<size_t>(bufferBytes) : 0);

    const auto start = Clock::now();
    auto lastGood = start;
    const Clock::duration period =
        options.progressInPlace ? Clock::duration(kProgressPeriod) : Clock::duration(kProgressLogPeriod);
    // On a terminal the line shows at once; in a log the first line comes after a period.
    auto lastShown = options.progressInPlace ? start - period : start;
    while (result.outcome == GrabOutcome::Ok && result.frames < options.frames) {
        if (Stopped(options)) {
            result.outcome = GrabOutcome::Interrupted;
            result.message = "stopped by signal " + std::to_string(*options.stop);
            break;
        }
        const auto now = Clock::now();
        result.seconds = Seconds(now - start);
        if (now - lastShown >= period) {
            result.lost = LostFrames(stream, options.lostCounterIds);
            ShowProgress(options.progress, options.progressInPlace, result, options.frames, false);
            lastShown = now;
        }
        // lastGood is reset by each good frame, so the time-out counts from the last success. If
        // GetImage errors came in between, the run is reported as Failing rather than Stalled.
        if (now - lastGood > std::chrono::milliseconds(options.timeoutMs)) {
            if (result.errorsSinceGood > 0) {
                result.outcome = GrabOutcome::Failing;
                result.message = "no good frame within " + std::to_string(options.timeoutMs) + " ms: GetImage failed " +
                                 std::to_string(result.errorsSinceGood) + " times, last with status " +
                                 std::to_string(result.lastError);
            } else {
                result.outcome = GrabOutcome::Stalled;
                result.message = "no frame within " + std::to_string(options.timeoutMs) + " ms";
            }
            break;
        }
        uint32_t ready = 0;
        size = sizeof ready;
        const int waited = stream->GetParam(kStreamWaitForImage, &ready, size);
        // A nonzero return from the wait skips the frame read; the 10 ms sleep still lets the
        // time-out end the run.
        if (waited != 0) {
            // A stream that refuses the wait at once must not turn this loop into a spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // No image yet: loop again so the stop flag and time-out are rechecked.
        if (ready == 0) continue;
        rc = stream->GetImage(buffer.data(), static_cast<int32_t>(waitMs));
        // A failed frame is counted but does not end the run; only the time-out does.
        if (rc != 0) {
            ++result.errors;
            ++result.errorsSinceGood;
            result.lastError = rc;
            continue;
        }
        lastGood = Clock::now();
        result.errorsSinceGood = 0;
        // Only 8-bit PNG layouts are measured. The mean covers the first frameBytes bytes and each
        // measured frame replaces the previous value.
        if (options.measureLevel && PngLayoutFor(result.pixelFormat, layout) && layout.bitDepth == 8 &&
            frameBytes <= buffer.size() && frameBytes > 0) {
            uint64_t sum = 0;
            for (uint64_t i = 0; i < frameBytes; ++i) sum += buffer[i];
            result.meanLevel = static_cast<double>(sum) / static_cast<double>(frameBytes);
        }
        if (!options.outputDir.empty()) {
            const std::string path =
                (std::filesystem::path(options.outputDir) / FrameFileName(options.filePrefix, result.frames))
                    .string();
            std::string error;
            // The whole buffer is passed, which may be larger than the frame when the module
            // reported a larger payload.
            if (!WriteFrameFile(path, result.width, result.height, result.pixelFormat, buffer.data(), buffer.size(),
                          error)) {
                result.outcome = GrabOutcome::WriteFailed;
                result.message = error;
                break;
            }
            // The file name uses the frame count before it is incremented, so the first file is
            // numbered 000000.
            if (result.written++ == 0) result.firstFile = path;
            result.lastFile = path;
        }
        ++result.frames;
        // Counts the format's frame size, not the buffer size, so the MiB/s figure reflects image
        // data.
        result.bytes += frameBytes;
    }
    // Time, lost frames and the final line are updated on every exit from the loop, including
    // failures.
    result.seconds = Seconds(Clock::now() - start);
    result.lost = LostFrames(stream, options.lostCounterIds);
    ShowProgress(options.progress, options.progressInPlace, result, options.frames, true);

    if (hasStartCommand && features.Has("AcquisitionStop")) features.Execute("AcquisitionStop");
    stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
    stream->Release();
    return result;
}

}  // namespace KovonGrab
