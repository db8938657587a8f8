// The USB 2.0 camera (monochrome, firmware 1.2.0.3, which marks its frames) runs free at 50
// frames a second, 640 x 480 Mono8, while the soak takes bytes out of its frame stream (the frame
// boundaries slip: the module resynchronises), stalls its bulk pipe (the module aborts the pipe
// and restarts the camera) and fails bursts of its register requests with error 31: short ones,
// which the channel's five tries absorb, and long ones, which reach the caller (and a restart the
// stream then retries until the camera takes it).
//
// Accounting. generated: frames that reached the module, each in a bulk read that succeeded
// (simulator: every such read holds one frame's end, also when bytes were lost). delivered:
// GetImage 0, also counted by the stream (parameter 1). lost: frames the stream discarded
// (parameter 9): frames without their marker, frames left in its slots at a resynchronisation or
// the Freeze, frames its conversion dropped. No frame is faulty: a bulk read that failed (-2)
// holds no frame, and its share of the camera's frames, like the frames a restart flushes from
// the camera's pipe and those the camera drops while its pipe is full, never reached the module
// (noted, with the camera's own count of what it sent). The balance is exact: a session stops
// the camera first (AcquisitionStart 0), collects what is left, freezes and then reads the count
// of parameter 9, which takes in whatever the Freeze discarded: nothing is in flight.
#include <exception>
#include <vector>

#include "Runners.h"

namespace KovonSoak {

namespace {

constexpr uint64_t kWidth = 0x108, kHeight = 0x10C, kPixelFormat = 0x120;
constexpr uint64_t kAcquisitionStart = 0x154;
constexpr uint32_t kMono8 = 0x01080001;
// A stopped camera sends what it began and falls silent; collecting after the stop ends long before.
constexpr uint32_t kDrainLimitMs = 10000;
constexpr uint32_t kQuietEndMs = 2000;
constexpr unsigned kShortBurst = 3;  // below the channel's five tries
constexpr unsigned kLongBurst = 12;

int SetU32(Lumora::IDevice* device, Lumora::u64 address, uint32_t value) {
    Lumora::u64 size = sizeof value;
    return device->SetParam(address, &value, size);
}

}  // namespace

bool Usb2Runner::Session() {
    const unsigned instance = Cameras::kUsb2Streamed;
    const std::string name = Cameras::kUsb2StreamedName;
    Lumora::IDevice* device = nullptr;
    Lumora::IStream* stream = nullptr;
    if (!OpenListedStream(name, "the camera was not listed", device, stream)) return false;
    int rc = 0;
    if (SetU32(device, kWidth, 640) != 0 || SetU32(device, kHeight, 480) != 0 ||
        SetU32(device, kPixelFormat, kMono8) != 0) {
        // An error 31 burst of the previous session may still be running out.
        ledger_.Note("image settings refused, retried");
        device->Release();
        return false;
    }
    KovonSimUsb2Frames before{};
    sim_.usb2GetFrames(instance, &before);
    const int acquired = stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, 0);
    if (acquired != 0 || (rc = SetU32(device, kAcquisitionStart, 1)) != 0) {
        ledger_.Note("acquisition start refused, retried");
        Log("Acquire %d, AcquisitionStart %d", acquired, rc);
        stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
        device->Release();
        return false;
    }
    const uint64_t payload = StreamValue<uint64_t>(stream, 4);
    if (payload == 0 || payload > (64u << 20)) {
        ledger_.Problem("payload size " + std::to_string(payload));
        stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
        device->Release();
        return false;
    }

    SessionCount s;
    uint64_t restarts = 0, failedReads = 0, unexpected = 0;
    bool stopped = false;
    // Room for the widest conversion (three bytes a pixel).
    std::vector<uint8_t> frame(payload * 3);
    auto collect = [&]() -> bool {
        if (!FrameReady(stream)) return false;
        const int r = stream->GetImage(frame.data(), 0);
        Step();
        switch (r) {
            case 0:
                ++s.delivered;
                return true;
            case -2:
                ++failedReads;
                return true;
            case -3:
                ++restarts;
                return true;
            case -1:
                stopped = true;
                return false;
            default:
                ++unexpected;
                return true;
        }
    };

    const auto start = Clock::now();
    const uint64_t sessionMs = uint64_t{options_.sessionSeconds} * 1000;
    uint64_t nextFaultMs = options_.faultEveryMs / 2 + Random(options_.faultEveryMs);
    while (!stop_.load() && !stopped) {
        const uint64_t now = MsSince(start);
        if (now >= sessionMs) break;
        if (now >= nextFaultMs && now + kQuietEndMs < sessionMs) {
            switch (Random(4)) {
                case 0:
                    sim_.usb2LoseBytes(instance, 1 + Random(4000));
                    ledger_.Fault("bytes lost from the frame stream");
                    break;
                case 1:
                    sim_.usb2StallPipe(instance);
                    ledger_.Fault("bulk pipe stalled");
                    break;
                case 2:
                    sim_.usb2FailRequests(instance, kShortBurst);
                    ledger_.Fault("3 register requests failed (error 31)");
                    break;
                default:
                    sim_.usb2FailRequests(instance, kLongBurst);
                    ledger_.Fault("12 register requests failed (error 31)");
                    break;
            }
            nextFaultMs = now + options_.faultEveryMs / 2 + Random(options_.faultEveryMs);
        }
        collect();
    }
    if (stopped) ledger_.Problem("the stream reported itself stopped (-1) while acquiring");

    // Stop the camera, then take what is left in its pipe and the stream's slots.
    if (SetU32(device, kAcquisitionStart, 0) != 0) {
        // A long error burst can still be running out: try once more.
        SetU32(device, kAcquisitionStart, 0);
    }
    const auto drain = Clock::now();
    for (int idle = 0; idle < 3 && !stopped;) {
        idle = collect() ? 0 : idle + 1;
        if (MsSince(drain) > kDrainLimitMs) {
            ledger_.Problem("the camera did not stop sending");
            break;
        }
    }
    stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
    const uint64_t counted = StreamValue<uint64_t>(stream, 1);
    const uint64_t discarded = StreamValue<uint64_t>(stream, 9);
    KovonSimUsb2Frames after{};
    sim_.usb2GetFrames(instance, &after);
    device->Release();

    s.generated = after.read - before.read;
    s.lost = discarded;
    if (counted != s.delivered)
        ledger_.Problem("frame count " + std::to_string(counted) + ", frames delivered " +
                        std::to_string(s.delivered));
    if (unexpected != 0)
        ledger_.Problem(std::to_string(unexpected) + " GetImage results other than 0, -1, -2, -3");
    ledger_.Note("resynchronisations and pipe restarts reported (-3)", restarts);
    ledger_.Note("failed bulk reads reported (-2)", failedReads);
    ledger_.Note("frames the camera sent that never reached the module (cut, flushed, lost)",
                 (after.sent - before.sent) - s.generated);
    ledger_.Note("frames the camera dropped with its pipe full (never sent)", after.dropped - before.dropped);
    ledger_.AddSession(s, "stopped");
    Log("session: generated %llu delivered %llu lost %llu (-3: %llu, -2: %llu)",
        static_cast<unsigned long long>(s.generated), static_cast<unsigned long long>(s.delivered),
        static_cast<unsigned long long>(s.lost), static_cast<unsigned long long>(restarts),
        static_cast<unsigned long long>(failedReads));
    return true;
}

}  // namespace KovonSoak
