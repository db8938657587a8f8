// The U3V_ functions: handles, GenCP register access, the description file, events and the stream.
#include "u3v/tessa/Tessa.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "u3v/tessa/AcquisitionCommands.h"
#include "platform/ByteCursor.h"
#include "u3v/tessa/CameraRegisters.h"
#include "u3v/tessa/U3vWire.h"
#include "u3v/tessa/transport/TransportRegistry.h"

namespace Kovon::Tessa {

using namespace Transport;
using Clock = std::chrono::steady_clock;

namespace {

// Limits on what a camera may announce, so that a faulty camera cannot make us allocate or loop
// without bound.
constexpr uint32_t kDefaultTransferLength = 1024;  // until the SBRM has been read
constexpr uint32_t kMaxTransferLength = 1u << 20;
constexpr uint32_t kMinCommandLength = Wire::kControlHeaderSize + Wire::kReadMemCmdScdSize;
constexpr uint32_t kMinAckLength = Wire::kControlHeaderSize + Wire::kWriteMemAckScdSize;
constexpr unsigned kDefaultResponseMs = 1000;
constexpr unsigned kMinResponseMs = 10;
constexpr unsigned kMaxResponseMs = 10000;
constexpr uint64_t kMaxManifestEntries = 64;
constexpr uint64_t kMaxFileSize = 64u << 20;
constexpr uint64_t kMaxPayloadSize = 1ull << 30;
constexpr uint32_t kMaxLeaderTrailer = 64u << 10;
constexpr uint32_t kDefaultStreamTransfer = 1u << 20;
// Leader and trailer reads take whole packets of the largest bulk packet size (SuperSpeed 1024,
// a multiple of High Speed's 512): a longer transfer then continues in the next read instead of
// overflowing this one.
constexpr uint32_t kPacketRound = 1024;
constexpr uint32_t kMaxQueuedFrames = 3;  // frames whose transfers are queued at once
constexpr size_t kMaxQueuedTransfers = 64;
constexpr unsigned kStopPollMs = 200;
constexpr uint32_t kMaxEventTransfer = 64u << 10;
constexpr int kMaxStaleAcks = 32;
constexpr uint32_t kEndless = 0xFFFFFFFF;

uint16_t FromUsb(UsbStatus s) {
    switch (s) {
        case UsbStatus::kOk:
            return Result::kOk;
        case UsbStatus::kTimeout:
            return Result::kMsgTimeout;
        case UsbStatus::kNoDevice:
            return Result::kDeviceLost;
        default:
            return Result::kTransferFailed;
    }
}

// A status the camera reported, as the library returns it. Only the camera's error classes
// (GenCP 0x8xxx, USB3 Vision 0xAxxx) pass through; any other non-zero value is not a status a
// camera may send, and passed on it could read as one of the library's own results (device lost,
// acquisition ended ...): the answer is treated as malformed instead.
uint16_t CameraStatus(uint16_t status, uint16_t malformed) {
    const uint16_t kind = status & 0xF000;
    return kind == 0x8000 || kind == 0xA000 ? status : malformed;
}

uint16_t Unzip(const std::vector<uint8_t>& zipped, std::vector<uint8_t>& out);

void CopyText(char* dst, size_t cap, const std::string& src) {
    const size_t n = std::min(cap - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// ---- handles ------------------------------------------------------------------------------

enum class Kind { kDevice, kControl, kEvent, kStream };

struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    const Kind kind;
    int leases = 0;  // guarded by gHandleMutex
};

std::mutex gHandleMutex;
std::condition_variable gHandleCv;
std::unordered_map<const void*, Handle*> gHandles;

void Register(Handle* h) {
    std::lock_guard<std::mutex> lock(gHandleMutex);
    gHandles[h] = h;
}

// Keeps a handle alive while a call uses it; Retire waits until no lease is left.
template <typename T>
class Lease {
public:
    Lease(U3V_HANDLE raw, Kind kind) {
        std::lock_guard<std::mutex> lock(gHandleMutex);
        auto it = gHandles.find(raw);
        if (it == gHandles.end() || it->second->kind != kind) return;
        h_ = static_cast<T*>(it->second);
        ++h_->leases;
    }
    ~Lease() {
        if (h_ == nullptr) return;
        std::lock_guard<std::mutex> lock(gHandleMutex);
        if (--h_->leases == 0) gHandleCv.notify_all();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T* get() const { return h_; }
    T* Take() {
        T* h = h_;
        h_ = nullptr;
        return h;
    }
    T* operator->() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    T* h_ = nullptr;
};

// Removes a handle from the table (later calls see 0xC01A), waits for the calls still using it
// and hands the object to the caller, taking over the caller's own lease.
template <typename T>
std::unique_ptr<T> Retire(Lease<T>& own) {
    T* h = own.Take();
    std::unique_lock<std::mutex> lock(gHandleMutex);
    gHandles.erase(h);
    --h->leases;
    gHandleCv.wait(lock, [&] { return h->leases == 0; });
    return std::unique_ptr<T>(h);
}

// Puts a retired handle back when its close is refused after all.
template <typename T>
void Restore(std::unique_ptr<T> h) {
    Register(h.release());
}

struct Control;
struct Event;
struct Stream;

struct Device : Handle {
    Device() : Handle(Kind::kDevice) {}
    std::unique_ptr<UsbDevice> usb;
    std::string path;
    std::mutex mutex;  // guards the child pointers
    Control* control = nullptr;
    Event* event = nullptr;
    Stream* stream = nullptr;
};

struct Control : Handle {
    Control() : Handle(Kind::kControl) {}
    Device* device = nullptr;
    std::mutex mutex;  // one transaction at a time; guards everything below
    uint16_t nextRequestId = 1;
    uint32_t maxCommand = kDefaultTransferLength;
    uint32_t maxAck = kDefaultTransferLength;
    unsigned responseMs = kDefaultResponseMs;
    uint64_t manifestAddress = 0;
    uint64_t sirmAddress = 0;
    uint64_t eirmAddress = 0;
    uint32_t streamChannels = 0;
    std::vector<uint8_t> commandBuffer;
    std::vector<uint8_t> ackBuffer;
    std::vector<uint8_t> xml;
    bool commandsKnown = false;  // the description was read and parsed
    AcquisitionCommands commands;
    int users = 0;  // open event and stream channels that use this control channel

    UsbDevice& Usb() const { return *device->usb; }

    uint16_t AwaitAck(uint16_t requestId, uint16_t ackId, Wire::Acknowledge& ack) {
        auto deadline = Clock::now() + std::chrono::milliseconds(responseMs);
        for (int stale = 0; stale <= kMaxStaleAcks;) {
            const auto now = Clock::now();
            if (now >= deadline) return Result::kMsgTimeout;
            const unsigned wait =
                unsigned(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
            size_t got = 0;
            UsbStatus st = Usb().BulkIn(Channel::kControl, ackBuffer.data(), ackBuffer.size(), wait, &got);
            if (st == UsbStatus::kTimeout || st == UsbStatus::kCancelled) continue;
            if (st != UsbStatus::kOk) return FromUsb(st);
            if (Wire::DecodeAcknowledge(ackBuffer.data(), got, ack) != Wire::DecodeError::kOk)
                return Result::kBadAcknowledge;
            if (ack.requestId != requestId) {  // answer to an earlier, abandoned command
                ++stale;
                continue;
            }
            if (ack.commandId == Wire::kPendingAck) {
                uint16_t more = 0;
                if (Wire::DecodePendingAck(ack, more) != Wire::DecodeError::kOk)
                    return Result::kBadAcknowledge;
                deadline = Clock::now() + std::chrono::milliseconds(std::min<unsigned>(more, kMaxResponseMs));
                continue;
            }
            if (ack.commandId != ackId) return Result::kBadAcknowledge;
            return Result::kOk;
        }
        return Result::kBadAcknowledge;
    }

    uint16_t Send(size_t length) {
        if (length == 0) return Result::kInvalidParameter;
        size_t sent = 0;
        UsbStatus st = Usb().BulkOut(Channel::kControl, commandBuffer.data(), length, responseMs, &sent);
        if (st != UsbStatus::kOk) return FromUsb(st);
        return sent == length ? Result::kOk : Result::kTransferFailed;
    }

    uint16_t TakeRequestId() {
        uint16_t id = nextRequestId++;
        if (nextRequestId == 0) nextRequestId = 1;
        return id;
    }

    uint16_t ReadChunk(uint64_t address, uint16_t length, uint8_t* out) {
        const uint16_t id = TakeRequestId();
        uint16_t r =
            Send(Wire::EncodeReadMem(commandBuffer.data(), commandBuffer.size(), id, address, length));
        if (r != Result::kOk) return r;
        Wire::Acknowledge ack;
        if ((r = AwaitAck(id, Wire::kReadMemAck, ack)) != Result::kOk) return r;
        if (ack.status != Wire::Status::kSuccess) return CameraStatus(ack.status, Result::kBadAcknowledge);
        if (ack.scdLength != length || (length != 0 && ack.scd == nullptr)) return Result::kBadAcknowledge;
        if (length != 0) std::memcpy(out, ack.scd, length);
        return Result::kOk;
    }

    uint16_t WriteChunk(uint64_t address, uint16_t length, const uint8_t* data) {
        const uint16_t id = TakeRequestId();
        uint16_t r =
            Send(Wire::EncodeWriteMem(commandBuffer.data(), commandBuffer.size(), id, address, data, length));
        if (r != Result::kOk) return r;
        Wire::Acknowledge ack;
        if ((r = AwaitAck(id, Wire::kWriteMemAck, ack)) != Result::kOk) return r;
        uint16_t written = 0;
        if (Wire::DecodeWriteMemAck(ack, written) != Wire::DecodeError::kOk) return Result::kBadAcknowledge;
        if (ack.status != Wire::Status::kSuccess) return CameraStatus(ack.status, Result::kBadAcknowledge);
        return written == length ? Result::kOk : Result::kBadAcknowledge;
    }

    // Large accesses are split into what one command and one acknowledgement can carry, and what
    // the command's 16-bit length field can ask for.
    uint16_t Read(uint64_t address, size_t length, uint8_t* out) {
        const size_t chunk = std::min<size_t>(maxAck - Wire::kControlHeaderSize, 0xFFFF);
        for (size_t done = 0; done < length;) {
            const size_t n = std::min(chunk, length - done);
            uint16_t r = ReadChunk(address + done, uint16_t(n), out + done);
            if (r != Result::kOk) return r;
            done += n;
        }
        return Result::kOk;
    }

    uint16_t Write(uint64_t address, size_t length, const uint8_t* data) {
        const size_t chunk =
            std::min<size_t>(maxCommand - Wire::kControlHeaderSize - Wire::kWriteMemAddrSize, 0xFFFF);
        for (size_t done = 0; done < length;) {
            const size_t n = std::min(chunk, length - done);
            uint16_t r = WriteChunk(address + done, uint16_t(n), data + done);
            if (r != Result::kOk) return r;
            done += n;
        }
        return Result::kOk;
    }

    uint16_t ReadU32(uint64_t address, uint32_t& v) {
        uint8_t b[4];
        uint16_t r = Read(address, 4, b);
        if (r == Result::kOk) v = Platform::LittleEndianReader(b, 4).U32();
        return r;
    }
    uint16_t ReadU64(uint64_t address, uint64_t& v) {
        uint8_t b[8];
        uint16_t r = Read(address, 8, b);
        if (r == Result::kOk) v = Platform::LittleEndianReader(b, 8).U64();
        return r;
    }
    uint16_t WriteU32(uint64_t address, uint32_t v) {
        uint8_t b[4];
        Platform::LittleEndianWriter(b, 4).U32(v);
        return Write(address, 4, b);
    }

    // Reads the description file (unzipped) into xml and finds the acquisition commands in it.
    // Runs under mutex.
    uint16_t LoadDescription() {
        if (manifestAddress == 0) return Result::kNoManifest;
        uint64_t count = 0;
        uint16_t r = ReadU64(manifestAddress, count);
        if (r != Result::kOk) return r;
        if (count == 0) return Result::kNoManifest;
        count = std::min(count, kMaxManifestEntries);
        Wire::ManifestEntry entry;
        bool found = false;
        for (uint64_t i = 0; i < count && !found; ++i) {
            uint8_t raw[Wire::kManifestEntrySize];
            if ((r = Read(manifestAddress + 8 + i * Wire::kManifestEntrySize, sizeof raw, raw)) !=
                Result::kOk)
                return r;
            Wire::DecodeManifestEntry(raw, sizeof raw, entry);
            found = entry.FileType() == Wire::kManifestTypeDeviceXml;
        }
        if (!found) return Result::kNoManifest;
        if (entry.size == 0) return Result::kBadFile;
        if (entry.size > kMaxFileSize) return Result::kTooLarge;
        const uint32_t format = entry.FileFormat();
        if (format != Wire::kManifestFormatUncompressed && format != Wire::kManifestFormatZip)
            return Result::kBadFile;
        std::vector<uint8_t> file(size_t(entry.size));
        if ((r = Read(entry.address, file.size(), file.data())) != Result::kOk) return r;
        if (format == Wire::kManifestFormatZip) {
            std::vector<uint8_t> text;
            if ((r = Unzip(file, text)) != Result::kOk) return r;
            file.swap(text);
        }
        if (file.empty() || file.size() > kMaxFileSize) return Result::kBadFile;
        xml.swap(file);
        ParseAcquisitionCommands(xml.data(), xml.size(), commands);  // a text it cannot parse has none
        commandsKnown = true;
        return Result::kOk;
    }

    // Writes a command's register as the description defines it; nothing for an absent command.
    uint16_t Execute(const RegisterCommand& command) {
        if (!command.present) return Result::kOk;
        std::vector<uint8_t> current;
        if (!command.WholeRegister()) {
            current.assign(command.length, 0);
            const uint16_t r = Read(command.address, command.length, current.data());
            if (r != Result::kOk) return r;
        }
        const std::vector<uint8_t> bytes = EncodeCommandWrite(command, current);
        return Write(command.address, bytes.size(), bytes.data());
    }

    void SetTransferLengths(uint32_t command, uint32_t ack) {
        maxCommand = command;
        maxAck = ack;
        commandBuffer.assign(command, 0);
        ackBuffer.assign(ack, 0);
    }

    // Reads what the library needs from the ABRM and SBRM.
    uint16_t Bootstrap() {
        SetTransferLengths(kDefaultTransferLength, kDefaultTransferLength);
        uint32_t responseTime = 0;
        uint64_t sbrm = 0;
        uint16_t r = ReadU32(Wire::Abrm::kMaxDeviceResponseTime, responseTime);
        if (r == Result::kOk) r = ReadU64(Wire::Abrm::kSbrmAddress, sbrm);
        if (r == Result::kOk) r = ReadU64(Wire::Abrm::kManifestTableAddress, manifestAddress);
        if (r != Result::kOk) return r;
        responseMs = std::clamp<unsigned>(responseTime, kMinResponseMs, kMaxResponseMs);
        // Field by field: until the SBRM is known, every read must fit the smallest acknowledgement.
        uint32_t maxCmd = 0, maxAckLen = 0;
        if ((r = ReadU32(sbrm + Wire::Sbrm::kMaxCommandTransferLength, maxCmd)) != Result::kOk ||
            (r = ReadU32(sbrm + Wire::Sbrm::kMaxAckTransferLength, maxAckLen)) != Result::kOk ||
            (r = ReadU32(sbrm + Wire::Sbrm::kNumberOfStreamChannels, streamChannels)) != Result::kOk ||
            (r = ReadU64(sbrm + Wire::Sbrm::kSirmAddress, sirmAddress)) != Result::kOk ||
            (r = ReadU64(sbrm + Wire::Sbrm::kEirmAddress, eirmAddress)) != Result::kOk)
            return r;
        if (maxCmd < kMinCommandLength || maxAckLen < kMinAckLength || maxCmd > kMaxTransferLength ||
            maxAckLen > kMaxTransferLength)
            return Result::kBadRegisterMap;
        SetTransferLengths(maxCmd, maxAckLen);
        return Result::kOk;
    }
};

struct Event : Handle {
    Event() : Handle(Kind::kEvent) {}
    Device* device = nullptr;
    Control* control = nullptr;
    U3V_EVENT_CALLBACK callback = nullptr;
    void* context = nullptr;
    unsigned pollMs = 100;
    std::vector<uint8_t> buffer;
    std::atomic<bool> stop{false};
    std::thread thread;

    void Run() {
        UsbDevice& usb = *device->usb;
        while (!stop.load()) {
            size_t got = 0;
            UsbStatus st = usb.BulkIn(Channel::kEvent, buffer.data(), buffer.size(), pollMs, &got);
            if (st == UsbStatus::kNoDevice) return;
            if (st != UsbStatus::kOk) continue;
            // A malformed packet is dropped whole.
            Wire::DecodeEvents(buffer.data(), got, [&](const Wire::Event& e) {
                callback(e.eventId, e.timestamp, int(e.dataLength), const_cast<uint8_t*>(e.data), context);
            });
        }
    }
};

// One frame's buffers: the camera sends a leader, the payload in the planned transfers and a
// trailer; each lands in its own part of the slot.
struct FrameSlot {
    std::vector<uint8_t> leader;
    std::vector<uint8_t> payload;  // the planned transfers end to end (at least the payload size)
    std::vector<uint8_t> trailer;
};

struct Stream : Handle {
    Stream() : Handle(Kind::kStream) {}
    Device* device = nullptr;
    Control* control = nullptr;

    std::mutex settingsMutex;  // guards the three settings
    uint32_t bufferCount = 8;
    uint32_t timeoutMs = 1000;
    uint32_t transferSize = 0;  // 0: the library's default

    std::mutex receiveMutex;  // held by GetImage, AcquisitionStart and AcquisitionStop; guards the rest
    std::atomic<bool> started{false};
    std::atomic<bool> stopRequested{false};
    uint32_t alignment = 1;
    uint32_t frameLimit = kEndless;
    uint64_t payloadSize = 0;
    uint64_t delivered = 0;
    uint64_t failed = 0;

    // The reads of a frame in order: [0] leader, [1..n] payload transfers, [n+1] trailer.
    std::vector<uint32_t> readSize;
    std::vector<uint64_t> readOffset;  // payload reads: where in the slot's payload
    std::vector<FrameSlot> slots;
    uint32_t huntSize = 0;  // whole packets that fit a slot's payload area, at most one payload transfer
    // Frames are numbered from the start; frame f lives in slots[f % slots.size()]. The reads of
    // frames curFrame .. are queued in order from (curFrame, nextRead) to (subFrame, subRead).
    uint64_t curFrame = 0;
    size_t nextRead = 0;
    uint64_t subFrame = 0;
    size_t subRead = 0;
    size_t queued = 0;
    // After a fault the queued reads no longer match what the camera sends: one leader read at a
    // time until a leader arrives.
    bool hunting = true;
    bool frameBegun = false;
    Wire::Leader leader;
    uint64_t received = 0;
    Clock::time_point lastProgress{};

    UsbDevice& Usb() const { return *device->usb; }
    size_t TrailerRead() const { return readSize.size() - 1; }
    FrameSlot& Slot(uint64_t frame) { return slots[size_t(frame % slots.size())]; }

    uint8_t* ReadBuffer(uint64_t frame, size_t read) {
        FrameSlot& slot = Slot(frame);
        // A hunt reads into the payload area in large whole-packet reads: the rest of a frame
        // fills them, its trailer's short packet ends one, and the next read begins at a leader.
        if (read == 0 && hunting && huntSize > readSize[0]) return slot.payload.data();
        if (read == 0) return slot.leader.data();
        if (read == TrailerRead()) return slot.trailer.data();
        return slot.payload.data() + readOffset[read];
    }

    // Queues reads ahead, up to the queue limits; in a hunt only the one leader read.
    UsbStatus Fill() {
        while (queued < kMaxQueuedTransfers) {
            if (hunting && queued != 0) break;
            if (subFrame >= curFrame + slots.size()) break;
            const uint32_t size = hunting ? std::max(huntSize, readSize[0]) : readSize[subRead];
            const UsbStatus st = Usb().SubmitIn(Channel::kStream, ReadBuffer(subFrame, subRead), size);
            if (st != UsbStatus::kOk) return st;
            ++queued;
            if (hunting) break;
            if (++subRead == readSize.size()) {
                subRead = 0;
                ++subFrame;
            }
        }
        return UsbStatus::kOk;
    }

    // Drops every queued read and starts a hunt for the next leader in a fresh slot.
    void Resynchronise() {
        Usb().CancelQueued(Channel::kStream);
        queued = 0;
        hunting = true;
        frameBegun = false;
        ++curFrame;
        nextRead = subRead = 0;
        subFrame = curFrame;
    }

    // A halted stream endpoint: the stream interface is disabled, the halt cleared and the
    // interface enabled again, so that the camera restarts with a leader.
    uint16_t Recover() {
        Usb().CancelQueued(Channel::kStream);
        uint16_t r;
        {
            std::lock_guard<std::mutex> lock(control->mutex);
            const uint64_t si = control->sirmAddress + Wire::Sirm::kControl;
            r = control->WriteU32(si, 0);
            const UsbStatus st = Usb().ClearHalt(Channel::kStream);
            if (r == Result::kOk && st != UsbStatus::kOk) r = FromUsb(st);
            if (r == Result::kOk) r = control->WriteU32(si, Wire::Sirm::kControlEnable);
        }
        Resynchronise();
        return r;
    }

    uint16_t StopCamera() {
        std::lock_guard<std::mutex> lock(control->mutex);
        uint16_t r = control->Execute(control->commands.stop);
        uint16_t r2 = control->WriteU32(control->sirmAddress + Wire::Sirm::kControl, 0);
        return r != Result::kOk ? r : r2;
    }
};

// ---- discovery ----------------------------------------------------------------------------

std::mutex gDiscoveryMutex;
std::vector<UsbDeviceEntry> gDiscovered;
std::mutex gOpenMutex;
std::set<std::string> gOpenPaths;

// ---- stream reception ----------------------------------------------------------------------

void FillInfo(U3V_FRAME_INFO* info, const Wire::Leader& l, const Wire::Trailer* t, uint64_t valid,
              uint32_t count) {
    if (info == nullptr) return;
    std::memset(info, 0, sizeof *info);
    info->blockId = l.blockId;
    info->timestamp = l.timestamp;
    info->pixelFormat = l.pixelFormat;
    info->sizeX = l.sizeX;
    info->sizeY = l.sizeY;
    info->payloadType = l.payloadType;
    info->paddingX = l.paddingX;
    info->offsetX = l.offsetX;
    info->offsetY = l.offsetY;
    info->validPayloadSize = valid;
    info->count = count;
    if (t != nullptr) {
        info->trailerStatus = t->status;
        info->validLines = t->sizeY;
    }
}

// The verdict on a frame whose trailer arrived after `received` payload bytes.
uint16_t Judge(const Stream& s, const Wire::Trailer& t, uint64_t received) {
    if (t.blockId != s.leader.blockId) return Result::kIncompleteFrame;
    if (t.validPayloadSize > s.payloadSize) return Result::kDataOverrun;
    if (t.status != Wire::Status::kSuccess) return CameraStatus(t.status, Result::kIncompleteFrame);
    if (t.validPayloadSize > received) return Result::kIncompleteFrame;
    return Result::kOk;
}

// A frame that failed after its leader: reported once, counted by the caller.
uint16_t Cut(Stream& s, U3V_FRAME_INFO* info, const Wire::Trailer* t, uint16_t result) {
    FillInfo(info, s.leader, t, 0, 1);
    s.frameBegun = false;
    return result;
}

// A whole frame, judged by its trailer, into the caller's buffer.
void Deliver(Stream& s, uint8_t* buffer, uint64_t frame, const Wire::Trailer& t, U3V_FRAME_INFO* info) {
    std::memcpy(buffer, s.Slot(frame).payload.data(), size_t(t.validPayloadSize));
    FillInfo(info, s.leader, &t, t.validPayloadSize, 0);
}

// The current frame cut short by the next frame's leader. The reads queued behind the leader have
// taken that frame's first transfers at the wrong places, so they are dropped, and the frame with
// them: the queue hunts for the leader after it.
uint16_t CutByLeader(Stream& s, U3V_FRAME_INFO* info) {
    s.Resynchronise();
    return Cut(s, info, nullptr, Result::kIncompleteFrame);
}

// One frame into the caller's buffer. The camera's transfers land in the queued reads of the
// library's frame slots; a frame is copied to the caller only when it arrived whole, so a call
// that times out leaves the caller's buffer as it was and the frame in progress to the next call.
// Runs under receiveMutex.
uint16_t ReceiveFrame(Stream& s, uint8_t* buffer, uint32_t timeoutMs, uint32_t streamTimeoutMs,
                      U3V_FRAME_INFO* info) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (bool first = true;; first = false) {
        if (s.stopRequested.load()) return Result::kAcquisitionEnded;
        // Every round consumes a transfer or waits: a camera that sends nothing usable, or stalls
        // again and again, still ends the call at its time-out.
        if (!first && Clock::now() >= deadline) return Result::kTimeout;
        const UsbStatus filled = s.Fill();
        if (filled != UsbStatus::kOk)
            return filled == UsbStatus::kNoDevice ? Result::kDeviceLost : FromUsb(filled);

        // Wait for the next read, within the call's time-out and, inside a frame, the stream's.
        // Slices of at most kStopPollMs: a stop that came just before the wait began still ends it.
        auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(kStopPollMs));
        if (s.frameBegun)
            until = std::min(until, s.lastProgress + std::chrono::milliseconds(streamTimeoutMs));
        const auto now = Clock::now();
        const unsigned wait =
            now >= until ? 0 : unsigned(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        size_t got = 0;
        const UsbStatus st = s.Usb().ReapIn(Channel::kStream, wait, &got);
        if (st == UsbStatus::kInvalidArg) return Result::kTransferFailed;  // nothing queued: cannot happen
        if (st == UsbStatus::kTimeout) {
            if (s.frameBegun && Clock::now() >= s.lastProgress + std::chrono::milliseconds(streamTimeoutMs)) {
                s.Resynchronise();  // the rest of the frame never came
                return Cut(s, info, nullptr, Result::kIncompleteFrame);
            }
            continue;
        }
        if (st == UsbStatus::kCancelled) {
            if (s.stopRequested.load()) return Result::kAcquisitionEnded;
            continue;
        }
        --s.queued;
        const uint64_t frame = s.curFrame;
        const size_t read = s.nextRead;
        if (st == UsbStatus::kNoDevice) return Result::kDeviceLost;
        if (st != UsbStatus::kOk) {
            const bool begun = s.frameBegun;
            uint16_t r = Result::kOk;
            if (st == UsbStatus::kStall)
                r = s.Recover();
            else
                s.Resynchronise();
            if (r == Result::kDeviceLost) return r;
            if (!begun) {
                if (st == UsbStatus::kIo) return Result::kTransferFailed;
                continue;
            }
            return Cut(s, info, nullptr,
                       st == UsbStatus::kOverflow ? Result::kDataOverrun : Result::kIncompleteFrame);
        }

        const uint8_t* bytes = s.ReadBuffer(frame, read);
        Wire::Leader leader;
        Wire::Trailer trailer;
        if (read == 0) {
            if (Wire::DecodeLeader(bytes, got, leader) != Wire::DecodeError::kOk) {
                // Not a leader: the rest of a frame joined late, or the queue lost its step.
                if (!s.hunting) s.Resynchronise();
                continue;
            }
            s.leader = leader;
            s.frameBegun = true;
            s.received = 0;
            s.lastProgress = Clock::now();
            s.nextRead = 1;
            if (s.hunting) {  // found: the rest of this frame and the frames after it are queued
                s.hunting = false;
                s.subFrame = frame;
                s.subRead = 1;
            }
            continue;
        }
        s.lastProgress = Clock::now();
        if (read < s.TrailerRead()) {
            const uint32_t size = s.readSize[read];
            if (got < size) {
                // A short payload transfer: the trailer of a frame that ended early, the next
                // frame's leader after a cut one, or the last bytes of a shorter payload.
                if (Wire::DecodeTrailer(bytes, got, trailer) == Wire::DecodeError::kOk) {
                    // The reads queued for the rest of the payload are out of step with the camera.
                    const uint16_t verdict = Judge(s, trailer, s.received);
                    if (verdict == Result::kOk) Deliver(s, buffer, frame, trailer, info);
                    s.Resynchronise();
                    return verdict == Result::kOk ? verdict : Cut(s, info, &trailer, verdict);
                }
                if (Wire::DecodeLeader(bytes, got, leader) == Wire::DecodeError::kOk)
                    return CutByLeader(s, info);
            }
            s.received += got;
            s.nextRead = read + 1;
            continue;
        }

        // The trailer read.
        s.nextRead = 0;
        if (Wire::DecodeTrailer(bytes, got, trailer) != Wire::DecodeError::kOk) {
            // A leader: this frame's trailer was lost. Anything else: more payload than announced.
            if (Wire::DecodeLeader(bytes, got, leader) == Wire::DecodeError::kOk)
                return CutByLeader(s, info);
            s.Resynchronise();
            return Cut(s, info, nullptr, Result::kDataOverrun);
        }
        const uint16_t verdict = Judge(s, trailer, s.received);
        ++s.curFrame;
        s.frameBegun = false;
        if (verdict != Result::kOk) return Cut(s, info, &trailer, verdict);
        Deliver(s, buffer, frame, trailer, info);
        return Result::kOk;
    }
}

// ---- description file ---------------------------------------------------------------------

uint16_t Unzip(const std::vector<uint8_t>& zipped, std::vector<uint8_t>& out) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(zipped.data(), zipped.size(), 0, &error);
    if (src == nullptr) {
        zip_error_fini(&error);
        return Result::kBadFile;
    }
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(src);
        return Result::kBadFile;
    }
    uint16_t result = Result::kBadFile;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    zip_int64_t pick = entries > 0 ? 0 : -1;
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
        const size_t len = name ? std::strlen(name) : 0;
        if (len >= 4 && strcasecmp(name + len - 4, ".xml") == 0) {
            pick = i;
            break;
        }
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (pick >= 0 && zip_stat_index(archive, zip_uint64_t(pick), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        if (st.size > kMaxFileSize) {
            result = Result::kTooLarge;
        } else if (zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(pick), 0)) {
            out.assign(size_t(st.size), 0);
            const zip_int64_t n = zip_fread(f, out.data(), st.size);
            if (n >= 0 && zip_uint64_t(n) == st.size) result = Result::kOk;
            zip_fclose(f);
        }
    }
    zip_discard(archive);
    if (result != Result::kOk) out.clear();
    return result;
}

}  // namespace

// ---- discovery ----------------------------------------------------------------------------

uint16_t U3V_DiscoveryDevices(uint16_t* count) {
    if (count == nullptr) return Result::kInvalidBuffer;
    std::vector<UsbDeviceEntry> found = Registry::Instance().Enumerate();
    if (found.size() > 0xFFFF) found.resize(0xFFFF);
    std::lock_guard<std::mutex> lock(gDiscoveryMutex);
    gDiscovered = std::move(found);
    *count = uint16_t(gDiscovered.size());
    return Result::kOk;
}

uint16_t U3V_GetDeviceInfo(uint16_t index, U3V_DISCOVERY_INFO* record) {
    if (record == nullptr) return Result::kInvalidBuffer;
    UsbDeviceEntry e;
    {
        std::lock_guard<std::mutex> lock(gDiscoveryMutex);
        if (index == 0 || index > gDiscovered.size()) return Result::kNoSuchDevice;
        e = gDiscovered[index - 1];
    }
    if (e.path.size() >= sizeof record->devicePath) return Result::kTooLarge;  // the path must survive whole
    std::memset(record, 0, sizeof *record);
    record->vendorId = e.vendorId;
    record->productId = e.productId;
    record->busNumber = e.busNumber;
    record->deviceAddress = e.deviceAddress;
    record->speed = e.speed;
    CopyText(record->devicePath, sizeof record->devicePath, e.path);
    CopyText(record->modelName, sizeof record->modelName, e.model);
    CopyText(record->deviceGuid, sizeof record->deviceGuid, e.guid);
    CopyText(record->serialNumber, sizeof record->serialNumber, e.serial);
    std::lock_guard<std::mutex> lock(gOpenMutex);
    record->accessCode = gOpenPaths.count(e.path) ? 1 : 0;
    return Result::kOk;
}

// ---- device -------------------------------------------------------------------------------

uint16_t U3V_OpenDevice(const char* devicePath, U3V_HANDLE* device, uint32_t reserved1, uint32_t reserved2,
                        U3V_DEVICE_INFORMATION* record) {
    if (device == nullptr || record == nullptr) return Result::kInvalidBuffer;
    if (devicePath == nullptr || reserved1 != 0 || reserved2 != 0) return Result::kInvalidParameter;
    const std::string path(devicePath);
    {
        std::lock_guard<std::mutex> lock(gOpenMutex);
        if (!gOpenPaths.insert(path).second) return Result::kBusy;
    }
    auto fail = [&](uint16_t r) {
        std::lock_guard<std::mutex> lock(gOpenMutex);
        gOpenPaths.erase(path);
        return r;
    };
    std::unique_ptr<UsbDevice> usb;
    UsbStatus st = Registry::Instance().Open(path, &usb);
    if (st == UsbStatus::kNotFound) return fail(Result::kNoSuchDevice);
    if (st != UsbStatus::kOk || !usb) return fail(Result::kOpenFailed);
    if (usb->Claim(Channel::kControl) != UsbStatus::kOk) return fail(Result::kClaimFailed);

    const UsbDeviceEntry& e = usb->Entry();
    std::memset(record, 0, sizeof *record);
    record->vendorId = e.vendorId;
    record->productId = e.productId;
    CopyText(record->deviceDescription, sizeof record->deviceDescription, "USB3 Vision camera");
    CopyText(record->manufacturer, sizeof record->manufacturer, e.manufacturer);
    CopyText(record->instanceId, sizeof record->instanceId, e.instanceId);
    CopyText(record->deviceGuid, sizeof record->deviceGuid, e.guid);
    CopyText(record->modelName, sizeof record->modelName, e.model);
    CopyText(record->serialNumber, sizeof record->serialNumber, e.serial);
    CopyText(record->devicePath, sizeof record->devicePath, e.path);
    CopyText(record->familyName, sizeof record->familyName, e.family);
    record->busNumber = e.busNumber;
    record->deviceAddress = e.deviceAddress;
    record->speed = e.speed;

    auto* d = new Device;
    d->usb = std::move(usb);
    d->path = path;
    Register(d);
    *device = d;
    return Result::kOk;
}

uint16_t U3V_CloseDevice(U3V_HANDLE device) {
    Lease<Device> lease(device, Kind::kDevice);
    if (!lease) return Result::kInvalidHandle;
    std::unique_ptr<Device> d = Retire(lease);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->control || d->event || d->stream) {
            Restore(std::move(d));
            return Result::kBusy;
        }
    }
    d->usb->ReleaseClaim(Channel::kControl);
    std::lock_guard<std::mutex> lock(gOpenMutex);
    gOpenPaths.erase(d->path);
    return Result::kOk;
}

// ---- control ------------------------------------------------------------------------------

uint16_t U3V_OpenControl(U3V_HANDLE device, U3V_HANDLE* control) {
    if (control == nullptr) return Result::kInvalidBuffer;
    Lease<Device> d(device, Kind::kDevice);
    if (!d) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->control != nullptr) return Result::kBusy;
    auto c = std::make_unique<Control>();
    c->device = d.get();
    uint16_t r;
    {
        std::lock_guard<std::mutex> clock(c->mutex);
        r = c->Bootstrap();
    }
    if (r != Result::kOk)
        return r == Result::kBadRegisterMap || r == Result::kDeviceLost ? r : Result::kNotU3vDevice;
    d->control = c.get();
    Register(c.get());
    *control = c.release();
    return Result::kOk;
}

uint16_t U3V_CloseControl(U3V_HANDLE control) {
    Lease<Control> lease(control, Kind::kControl);
    if (!lease) return Result::kInvalidHandle;
    std::unique_ptr<Control> c = Retire(lease);
    std::lock_guard<std::mutex> lock(c->device->mutex);
    if (c->users != 0) {
        Restore(std::move(c));
        return Result::kBusy;
    }
    c->device->control = nullptr;
    return Result::kOk;
}

uint16_t U3V_ReadMem(U3V_HANDLE control, uint64_t address, uint16_t length, void* buffer) {
    Lease<Control> c(control, Kind::kControl);
    if (!c) return Result::kInvalidHandle;
    if (buffer == nullptr && length != 0) return Result::kInvalidBuffer;
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->Read(address, length, static_cast<uint8_t*>(buffer));
}

uint16_t U3V_WriteMem(U3V_HANDLE control, uint64_t address, uint16_t length, const void* buffer) {
    Lease<Control> c(control, Kind::kControl);
    if (!c) return Result::kInvalidHandle;
    if (buffer == nullptr && length != 0) return Result::kInvalidBuffer;
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->Write(address, length, static_cast<const uint8_t*>(buffer));
}

uint16_t U3V_ReadXml(U3V_HANDLE control, const void** data, uint32_t* size, uint32_t reserved) {
    if (data == nullptr || size == nullptr) return Result::kInvalidBuffer;
    if (reserved != 0) return Result::kInvalidParameter;
    Lease<Control> c(control, Kind::kControl);
    if (!c) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(c->mutex);
    const uint16_t r = c->LoadDescription();
    if (r != Result::kOk) return r;
    *data = c->xml.data();
    *size = uint32_t(c->xml.size());
    return Result::kOk;
}

// ---- events -------------------------------------------------------------------------------

uint16_t U3V_OpenEvent(U3V_HANDLE device, U3V_HANDLE control, U3V_HANDLE* event, U3V_EVENT_CALLBACK callback,
                       uint32_t pollMs, void* context) {
    if (event == nullptr) return Result::kInvalidBuffer;
    if (callback == nullptr || pollMs == 0) return Result::kInvalidParameter;
    Lease<Device> d(device, Kind::kDevice);
    Lease<Control> c(control, Kind::kControl);
    if (!d || !c || c->device != d.get()) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->event != nullptr) return Result::kBusy;
    if (!d->usb->Entry().hasEvent || c->eirmAddress == 0) return Result::kNoChannel;
    uint32_t maxTransfer = 0;
    uint16_t r;
    {
        std::lock_guard<std::mutex> clock(c->mutex);
        r = c->ReadU32(c->eirmAddress + Wire::Eirm::kMaxEventTransferLength, maxTransfer);
    }
    if (r != Result::kOk) return r;
    if (maxTransfer < Wire::kControlHeaderSize + Wire::kEventHeaderSize || maxTransfer > kMaxEventTransfer)
        return Result::kBadRegisterMap;
    if (d->usb->Claim(Channel::kEvent) != UsbStatus::kOk) return Result::kClaimFailed;
    {
        std::lock_guard<std::mutex> clock(c->mutex);
        r = c->WriteU32(c->eirmAddress + Wire::Eirm::kControl, Wire::Eirm::kControlEnable);
    }
    if (r != Result::kOk) {
        d->usb->ReleaseClaim(Channel::kEvent);
        return r;
    }
    auto e = std::make_unique<Event>();
    e->device = d.get();
    e->control = c.get();
    e->callback = callback;
    e->context = context;
    e->pollMs = pollMs;
    e->buffer.assign(maxTransfer, 0);
    Event* raw = e.get();
    e->thread = std::thread([raw] { raw->Run(); });
    d->event = raw;
    ++c->users;
    Register(raw);
    *event = e.release();
    return Result::kOk;
}

uint16_t U3V_CloseEvent(U3V_HANDLE event) {
    Lease<Event> lease(event, Kind::kEvent);
    if (!lease) return Result::kInvalidHandle;
    if (lease->thread.get_id() == std::this_thread::get_id())
        return Result::kBusy;  // from inside the callback
    std::unique_ptr<Event> e = Retire(lease);
    e->stop = true;
    e->device->usb->Cancel(Channel::kEvent);
    if (e->thread.joinable()) e->thread.join();
    {
        std::lock_guard<std::mutex> clock(e->control->mutex);
        e->control->WriteU32(e->control->eirmAddress + Wire::Eirm::kControl,
                             0);  // best effort: may be unplugged
    }
    e->device->usb->ReleaseClaim(Channel::kEvent);
    std::lock_guard<std::mutex> lock(e->device->mutex);
    e->device->event = nullptr;
    --e->control->users;
    return Result::kOk;
}

// ---- stream -------------------------------------------------------------------------------

uint16_t U3V_OpenStream(U3V_HANDLE device, U3V_HANDLE control, U3V_HANDLE* stream, uint32_t timeoutMs) {
    if (stream == nullptr) return Result::kInvalidBuffer;
    Lease<Device> d(device, Kind::kDevice);
    Lease<Control> c(control, Kind::kControl);
    if (!d || !c || c->device != d.get()) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->stream != nullptr) return Result::kBusy;
    if (!d->usb->Entry().hasStream || c->sirmAddress == 0 || c->streamChannels == 0)
        return Result::kNoChannel;
    uint32_t siInfo = 0;
    uint16_t r;
    {
        std::lock_guard<std::mutex> clock(c->mutex);
        r = c->ReadU32(c->sirmAddress + Wire::Sirm::kInfo, siInfo);
        if (r == Result::kOk) r = c->WriteU32(c->sirmAddress + Wire::Sirm::kControl, 0);
    }
    if (r != Result::kOk) return r;
    const uint32_t alignShift = siInfo >> 24;
    if (alignShift > 16) return Result::kBadRegisterMap;
    if (d->usb->Claim(Channel::kStream) != UsbStatus::kOk) return Result::kClaimFailed;
    // A halt left by an earlier user of the camera would stop the first frame.
    if (d->usb->ClearHalt(Channel::kStream) == UsbStatus::kNoDevice) {
        d->usb->ReleaseClaim(Channel::kStream);
        return Result::kDeviceLost;
    }
    auto s = std::make_unique<Stream>();
    s->device = d.get();
    s->control = c.get();
    s->timeoutMs = timeoutMs;
    s->alignment = 1u << alignShift;
    d->stream = s.get();
    ++c->users;
    Register(s.get());
    *stream = s.release();
    return Result::kOk;
}

uint16_t U3V_CloseStream(U3V_HANDLE stream) {
    Lease<Stream> lease(stream, Kind::kStream);
    if (!lease) return Result::kInvalidHandle;
    // Wake a receiver, then wait for every call on the handle to leave.
    lease->stopRequested = true;
    lease->device->usb->Cancel(Channel::kStream);
    std::unique_ptr<Stream> s = Retire(lease);
    if (s->started.load()) s->StopCamera();  // best effort: may be unplugged
    s->device->usb->CancelQueued(Channel::kStream);
    s->device->usb->ReleaseClaim(Channel::kStream);
    std::lock_guard<std::mutex> lock(s->device->mutex);
    s->device->stream = nullptr;
    --s->control->users;
    return Result::kOk;
}

uint16_t U3V_SetBufferCount(U3V_HANDLE stream, uint32_t count) {
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    if (count == 0) return Result::kInvalidParameter;
    std::lock_guard<std::mutex> lock(s->settingsMutex);
    s->bufferCount = count;
    return Result::kOk;
}

uint16_t U3V_GetBufferCount(U3V_HANDLE stream, uint32_t* count) {
    if (count == nullptr) return Result::kInvalidBuffer;
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(s->settingsMutex);
    *count = s->bufferCount;
    return Result::kOk;
}

uint16_t U3V_SetStreamTimeout(U3V_HANDLE stream, uint32_t timeoutMs) {
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(s->settingsMutex);
    s->timeoutMs = timeoutMs;
    return Result::kOk;
}

uint16_t U3V_GetStreamTimeout(U3V_HANDLE stream, uint32_t* timeoutMs) {
    if (timeoutMs == nullptr) return Result::kInvalidBuffer;
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    std::lock_guard<std::mutex> lock(s->settingsMutex);
    *timeoutMs = s->timeoutMs;
    return Result::kOk;
}

uint16_t U3V_SetTransferSize(U3V_HANDLE stream, uint32_t bytes) {
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    if (bytes < s->alignment || bytes > (256u << 20)) return Result::kInvalidParameter;
    if (s->started.load()) return Result::kBusy;
    std::lock_guard<std::mutex> lock(s->settingsMutex);
    s->transferSize = bytes;
    return Result::kOk;
}

uint16_t U3V_AcquisitionStart(U3V_HANDLE stream, uint32_t frames) {
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    if (frames == 0) return Result::kInvalidParameter;
    std::lock_guard<std::mutex> rx(s->receiveMutex);
    if (s->started.load()) return Result::kBusy;
    uint32_t transfer;
    {
        std::lock_guard<std::mutex> lock(s->settingsMutex);
        transfer = s->transferSize;
    }
    Control& c = *s->control;
    std::lock_guard<std::mutex> clock(c.mutex);
    // The acquisition commands come from the description; read it now if nobody has.
    if (!c.commandsKnown && c.manifestAddress != 0) c.LoadDescription();
    const uint64_t sirm = c.sirmAddress;
    uint8_t regs[Wire::Sirm::kSize];
    uint16_t r = c.Read(sirm, sizeof regs, regs);
    if (r != Result::kOk) return r;
    Platform::LittleEndianReader rd(regs, sizeof regs);
    rd.Skip(Wire::Sirm::kRequiredPayloadSize);
    const uint64_t payload = rd.U64();
    const uint32_t leaderSize = rd.U32();
    const uint32_t trailerSize = rd.U32();
    if (payload == 0 || leaderSize < Wire::kLeaderHeaderSize || trailerSize < Wire::kTrailerHeaderSize ||
        leaderSize > kMaxLeaderTrailer || trailerSize > kMaxLeaderTrailer)
        return Result::kStreamSetupFailed;
    if (payload > kMaxPayloadSize) return Result::kTooLarge;
    if (transfer == 0) transfer = uint32_t(std::min<uint64_t>(kDefaultStreamTransfer, payload));
    transfer = std::max(transfer & ~(s->alignment - 1), s->alignment);
    Wire::TransferLayout layout;
    if (!Wire::ComputeTransferLayout(payload, transfer, s->alignment, layout))
        return Result::kStreamSetupFailed;

    uint32_t depth;
    {
        std::lock_guard<std::mutex> lock(s->settingsMutex);
        depth = std::clamp<uint32_t>(s->bufferCount, 1, kMaxQueuedFrames);
    }
    // The reads of one frame and the slots they land in, sized once here; frames reuse them.
    auto round = [](uint32_t n) { return (n + kPacketRound - 1) / kPacketRound * kPacketRound; };
    std::vector<uint32_t> readSize{round(leaderSize)};
    std::vector<uint64_t> readOffset{0};
    uint64_t planned = 0;
    auto plan = [&](uint32_t size) {
        readSize.push_back(size);
        readOffset.push_back(planned);
        planned += size;
    };
    for (uint32_t i = 0; i < layout.transferCount; ++i) plan(layout.transferSize);
    if (layout.finalTransfer1) plan(layout.finalTransfer1);
    if (layout.finalTransfer2) plan(layout.finalTransfer2);
    // Room for a leader too: when a frame is cut short, the next frame's leader arrives where its
    // trailer was expected and must be recognised rather than overflow the read.
    readSize.push_back(round(std::max(trailerSize, leaderSize)));
    readOffset.push_back(0);
    try {
        s->slots.assign(depth, FrameSlot{});
        for (FrameSlot& slot : s->slots) {
            slot.leader.assign(readSize.front(), 0);
            slot.payload.assign(size_t(std::max(planned, payload)), 0);
            slot.trailer.assign(readSize.back(), 0);
        }
    } catch (const std::bad_alloc&) {
        s->slots.clear();
        return Result::kTooLarge;
    }

    const struct {
        uint64_t offset;
        uint32_t value;
    } writes[] = {
        {Wire::Sirm::kMaxLeaderSize, leaderSize},
        {Wire::Sirm::kPayloadTransferSize, layout.transferSize},
        {Wire::Sirm::kPayloadTransferCount, layout.transferCount},
        {Wire::Sirm::kPayloadFinalTransfer1Size, layout.finalTransfer1},
        {Wire::Sirm::kPayloadFinalTransfer2Size, layout.finalTransfer2},
        {Wire::Sirm::kMaxTrailerSize, trailerSize},
    };
    for (const auto& w : writes)
        if ((r = c.WriteU32(sirm + w.offset, w.value)) != Result::kOk) return r;
    const uint64_t huntRoom = std::min<uint64_t>(s->slots.front().payload.size(), layout.transferSize);
    s->huntSize = uint32_t(huntRoom / kPacketRound * kPacketRound);
    s->readSize = std::move(readSize);
    s->readOffset = std::move(readOffset);
    s->payloadSize = payload;
    s->frameLimit = frames;
    s->delivered = 0;
    s->failed = 0;
    s->curFrame = s->subFrame = 0;
    s->nextRead = s->subRead = 0;
    s->queued = 0;
    s->hunting = false;  // the camera begins with a leader
    s->frameBegun = false;
    s->stopRequested = false;
    // A frame aborted by the last stop may have left the endpoint halted.
    s->Usb().CancelQueued(Channel::kStream);
    if (s->Usb().ClearHalt(Channel::kStream) == UsbStatus::kNoDevice) return Result::kDeviceLost;
    if ((r = c.WriteU32(sirm + Wire::Sirm::kControl, Wire::Sirm::kControlEnable)) != Result::kOk) return r;
    // The reads are waiting before the camera sends its first leader.
    const UsbStatus filled = s->Fill();
    if (filled != UsbStatus::kOk || (r = c.Execute(c.commands.start)) != Result::kOk) {
        s->Usb().CancelQueued(Channel::kStream);
        s->queued = 0;
        c.WriteU32(sirm + Wire::Sirm::kControl, 0);
        return filled != UsbStatus::kOk ? FromUsb(filled) : r;
    }
    s->started = true;
    return Result::kOk;
}

uint16_t U3V_GetImage(U3V_HANDLE stream, void* buffer, uint32_t timeoutMs, U3V_FRAME_INFO* info) {
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    if (buffer == nullptr) return Result::kInvalidBuffer;
    if (info != nullptr) std::memset(info, 0, sizeof *info);
    std::lock_guard<std::mutex> rx(s->receiveMutex);
    if (!s->started.load()) return s->stopRequested.load() ? Result::kAcquisitionEnded : Result::kNotStarted;
    if (s->frameLimit != kEndless && s->delivered + s->failed >= s->frameLimit)
        return Result::kAcquisitionEnded;
    uint32_t streamTimeout;
    {
        std::lock_guard<std::mutex> lock(s->settingsMutex);
        streamTimeout = s->timeoutMs;
    }
    const uint16_t r = ReceiveFrame(*s.get(), static_cast<uint8_t*>(buffer), timeoutMs, streamTimeout, info);
    switch (r) {
        case Result::kOk:
            ++s->delivered;
            break;
        case Result::kTimeout:
        case Result::kAcquisitionEnded:
        case Result::kDeviceLost:
        case Result::kTransferFailed:
            return r;
        default:
            ++s->failed;
            break;
    }
    if (s->frameLimit != kEndless && s->delivered + s->failed >= s->frameLimit) s->StopCamera();
    return r;
}

uint16_t U3V_AcquisitionStop(U3V_HANDLE stream, uint64_t* delivered, uint64_t* failed) {
    Lease<Stream> s(stream, Kind::kStream);
    if (!s) return Result::kInvalidHandle;
    s->stopRequested = true;
    s->device->usb->Cancel(Channel::kStream);
    std::lock_guard<std::mutex> rx(s->receiveMutex);
    uint16_t r = Result::kOk;
    if (s->started.load()) r = s->StopCamera();
    s->Usb().CancelQueued(Channel::kStream);
    s->queued = 0;
    s->started = false;
    if (delivered) *delivered = s->delivered;
    if (failed) *failed = s->failed;
    return r == Result::kDeviceLost ? Result::kOk : r;
}

// ---- removal notices ----------------------------------------------------------------------

uint16_t TessaRegisterRemoval(U3V_REMOVAL_CALLBACK callback, void* context, uint32_t* token) {
    if (callback == nullptr) return Result::kInvalidParameter;
    if (token == nullptr) return Result::kInvalidBuffer;
    *token = Registry::Instance().Subscribe(
        [callback, context](const std::string& id) { callback(id.c_str(), context); });
    return Result::kOk;
}

uint16_t TessaUnregisterRemoval(uint32_t token) {
    if (token == 0) return Result::kInvalidParameter;
    Registry::Instance().Unsubscribe(token);
    return Result::kOk;
}

}  // namespace Kovon::Tessa
