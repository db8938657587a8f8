/*
 * Models a USB3 Vision camera as a list of byte regions addressed like device memory, and every
 * access goes through Find, which picks a region holding the whole range. The constructor fills
 * the bootstrap maps, the manifest, the description file and the camera registers. HandleCommand
 * decodes GenCP read and write commands into Read and Write, which check the address and
 * writability, roll back an oversized geometry and detect when streaming starts. The start of
 * streaming builds the frames and resets the phase, and each NextStreamTransfer call then yields a
 * leader, a payload piece or a trailer in turn. Injected fault counts are used up by HandleCommand
 * and StartBlock, and Counters reports the tallies.
 */
#include "sim/u3v/SimU3vCamera.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteCursor.h"
#include "u3v/tessa/CameraRegisters.h"
#include "u3v/tessa/U3vWire.h"

namespace Kovon::Sim {

namespace W = Kovon::Tessa::Wire;
namespace Reg = Kovon::Tessa::CameraRegister;

namespace {

// Base of the 0x60-byte region made in the constructor; camera registers that fall inside it need
// no region of their own.
constexpr uint64_t kCameraBlock = 0x50000;     // width ... device text, 0x60 bytes
// Writable opens the 64 bytes starting at this address to host writes.
constexpr uint64_t kUserName = W::Abrm::kUserDefinedName;

// Takes the bits-per-pixel field in bits 16 to 23 and divides by 8, truncating: a field of 16
// gives 2, a field of 12 gives 1, and anything below 8 gives 0, which callers raise to 1.
uint32_t BytesPerPixel(uint32_t pixelFormat) { return ((pixelFormat >> 16) & 0xFF) / 8; }

}  // namespace

// Copies the options, then points options_.serial and options_.model at the owned strings so the
// stored options keep no pointers into the caller's data.
SimU3vCamera::SimU3vCamera(const KovonSimU3VOptions& o) : options_(o), serial_(o.serial), model_(o.model) {
    options_.serial = serial_.c_str();
    options_.model = model_.c_str();
    description_ = SimU3vDescription(model_, o.descriptionSize, o.acquisitionLayout);

    // Region 0 spans 0x1000 bytes, so it covers the SBRM, SIRM, EIRM and manifest addresses (0x400
    // to 0x800). Each region must exist before the Put calls below, because a Put to an address
    // that no region holds is silently skipped.
    regions_.push_back({0, std::vector<uint8_t>(0x1000, 0)});
    regions_.push_back({Reg::kDeviceLevel, std::vector<uint8_t>(4, 0)});
    regions_.push_back({kCameraBlock, std::vector<uint8_t>(0x60, 0)});
    regions_.push_back({Reg::kMaxTransferSize, std::vector<uint8_t>(4, 0)});
    // Only layout 1 gets the control register, so in other layouts reads and writes there fail
    // with an invalid address.
    if (o.acquisitionLayout == 1) regions_.push_back({kAcquisitionControl, std::vector<uint8_t>(4, 0)});

    // ABRM
    auto text = [&](uint64_t at, const std::string& s) {
        // Copies at most 63 bytes into the zero-filled region, so a 64-byte field keeps at least
        // one trailing zero; the empty user name writes nothing.
        std::memcpy(regions_[0].bytes.data() + at, s.data(), std::min<size_t>(s.size(), 63));
    };
    Put32(W::Abrm::kGenCpVersion, 0x00010000);
    text(W::Abrm::kManufacturerName, "Tarvek");
    text(W::Abrm::kModelName, model_);
    text(W::Abrm::kFamilyName, "SimU3V");
    text(W::Abrm::kDeviceVersion, "1.0.0");
    text(W::Abrm::kManufacturerInfo, "Simulated USB3 Vision camera");
    text(W::Abrm::kSerialNumber, serial_);
    text(W::Abrm::kUserDefinedName, "");
    Put32(W::Abrm::kMaxDeviceResponseTime, o.responseTimeMs);
    Put64(W::Abrm::kManifestTableAddress, kManifestAddress);
    Put64(W::Abrm::kSbrmAddress, kSbrmAddress);
    Put32(W::Abrm::kProtocolEndianness, 0xFFFFFFFF);
    // SBRM
    Put32(kSbrmAddress + W::Sbrm::kU3vVersion, 0x00010000);
    Put32(kSbrmAddress + W::Sbrm::kMaxCommandTransferLength, o.maxCommandLength);
    Put32(kSbrmAddress + W::Sbrm::kMaxAckTransferLength, o.maxAckLength);
    Put32(kSbrmAddress + W::Sbrm::kNumberOfStreamChannels, 1);
    Put64(kSbrmAddress + W::Sbrm::kSirmAddress, kSirmAddress);
    Put32(kSbrmAddress + W::Sbrm::kSirmLength, uint32_t(W::Sirm::kSize));
    Put64(kSbrmAddress + W::Sbrm::kEirmAddress, kEirmAddress);
    Put32(kSbrmAddress + W::Sbrm::kEirmLength, uint32_t(W::Eirm::kSize));
    Put32(kSbrmAddress + W::Sbrm::kCurrentSpeed, 4);
    // SIRM, EIRM
    Put32(kSirmAddress + W::Sirm::kInfo, o.alignmentShift << 24);
    Put32(kSirmAddress + W::Sirm::kRequiredLeaderSize, uint32_t(W::kImageLeaderSize));
    Put32(kSirmAddress + W::Sirm::kRequiredTrailerSize, uint32_t(W::kImageTrailerSize));
    Put32(kEirmAddress + W::Eirm::kMaxEventTransferLength, kMaxEventTransfer);

    // The description file, stored as is or zipped, and its manifest entry.
    std::vector<uint8_t> file(description_.begin(), description_.end());
    // If zipping fails, the plain text is kept and the entry stays marked uncompressed.
    uint32_t format = W::kManifestFormatUncompressed;
    if (o.zipDescription) {
        std::vector<uint8_t> zipped;
        if (SimU3vZip("SimU3V.xml", description_, zipped)) {
            file.swap(zipped);
            format = W::kManifestFormatZip;
        }
    }
    // The file gets its own region, sized exactly to the stored bytes, so a read past its end
    // fails.
    regions_.push_back({kFileAddress, file});
    W::ManifestEntry entry;
    entry.fileVersion = 0x01000000;
    entry.formatInfo = W::ManifestEntry::MakeFormatInfo(W::kManifestTypeDeviceXml, format, 1, 1);
    entry.address = kFileAddress;
    entry.size = file.size();
    // The manifest starts with a 64-bit entry count of 1, and its single entry is encoded in the
    // bytes that follow.
    Put64(kManifestAddress, 1);
    W::EncodeManifestEntry(regions_[0].bytes.data() + kManifestAddress + 8, W::kManifestEntrySize, entry);

    // Camera registers.
    Put32(Reg::kDeviceLevel, o.deviceLevel);
    Put32(Reg::kWidth, o.width);
    Put32(Reg::kHeight, o.height);
    Put32(Reg::kPixelFormat, o.pixelFormat);
    Put32(Reg::kAcquisitionMode, 1);
    Put32(Reg::kMaxTransferSize, o.maxTransferSize);
    // The text is copied only if one region holds the whole device-text field; otherwise it is
    // dropped.
    const std::string deviceText = "SimU3V firmware 1.0";
    if (Region* r = Find(Reg::kDeviceText, Reg::kDeviceTextLength))
        std::memcpy(r->bytes.data() + (Reg::kDeviceText - r->base), deviceText.data(), deviceText.size());
    // Derives PayloadSize and the SIRM required payload size from the geometry just written, which
    // the Put32 calls alone do not do.
    UpdateGeometry();
}

// Reuses the const lookup; casting away const is allowed because this overload is only reached on
// a non-const object.
SimU3vCamera::Region* SimU3vCamera::Find(uint64_t address, size_t length) {
    return const_cast<Region*>(static_cast<const SimU3vCamera*>(this)->Find(address, length));
}

// Returns the first region that holds all of [address, address + length), using subtraction so the
// checks cannot overflow. Example: a region at 0x50000 of 0x60 bytes matches 0x5005C for 4 bytes
// but not 0x5005E. A zero-length range at a region's end still matches.
const SimU3vCamera::Region* SimU3vCamera::Find(uint64_t address, size_t length) const {
    for (const Region& r : regions_)
        if (address >= r.base && address - r.base <= r.bytes.size() && length <= r.bytes.size() - (address - r.base))
            return &r;
    return nullptr;
}

// A write is allowed only when it lies wholly inside one of these ranges, so a write that
// straddles two ranges is denied even when both are writable.
bool SimU3vCamera::Writable(uint64_t address, size_t length) const {
    auto inside = [&](uint64_t lo, uint64_t hi) { return address >= lo && address + length <= hi; };
    const uint64_t sirmRw0 = kSirmAddress + W::Sirm::kControl;
    if (inside(kUserName, kUserName + 64)) return true;
    if (inside(sirmRw0, sirmRw0 + 4)) return true;
    if (inside(kSirmAddress + W::Sirm::kMaxLeaderSize, kSirmAddress + W::Sirm::kSize)) return true;
    if (inside(kEirmAddress + W::Eirm::kControl, kEirmAddress + W::Eirm::kControl + 4)) return true;
    if (inside(kEirmAddress + W::Eirm::kEventTestControl, kEirmAddress + W::Eirm::kSize)) return true;
    // Covers width, height, pixel format and anything else below PayloadSize; PayloadSize itself
    // is derived and is never writable.
    if (inside(Reg::kWidth, Reg::kPayloadSize)) return !Streaming();  // geometry is fixed while streaming
    if (inside(Reg::kAcquisitionMode, Reg::kAcquisitionMode + 4)) return true;
    // The command register takes writes only in layout 0 and the control register only in layout
    // 1, matching the nodes the description gives each layout.
    if (inside(Reg::kAcquisitionCommand, Reg::kAcquisitionCommand + 4)) return options_.acquisitionLayout == 0;
    if (inside(kAcquisitionControl, kAcquisitionControl + 4)) return options_.acquisitionLayout == 1;
    return false;
}

// Unmapped or region-crossing ranges give an invalid-address status; a zero length copies nothing
// but succeeds if the address maps.
uint16_t SimU3vCamera::Read(uint64_t address, uint16_t length, uint8_t* out) const {
    const Region* r = Find(address, length);
    if (r == nullptr) return W::Status::kInvalidAddress;
    if (length != 0) std::memcpy(out, r->bytes.data() + (address - r->base), length);
    return W::Status::kSuccess;
}

// The address is checked before access, so an unmapped write reports an invalid address rather
// than denied access. Streaming is sampled before the copy so that a write which starts
// acquisition is detected afterwards.
uint16_t SimU3vCamera::Write(uint64_t address, const uint8_t* data, uint16_t length) {
    Region* r = Find(address, length);
    if (r == nullptr) return W::Status::kInvalidAddress;
    if (!Writable(address, length)) return W::Status::kAccessDenied;
    const bool wasStreaming = Streaming();
    uint8_t* at = r->bytes.data() + (address - r->base);
    // Keeps the old bytes so a rejected geometry can be restored.
    const std::vector<uint8_t> before(at, at + length);
    if (length != 0) std::memcpy(at, data, length);
    // Runs whenever the written range overlaps [kWidth, kPayloadSize).
    if (address < Reg::kPayloadSize && address + length > Reg::kWidth) {
        // Like a sensor, the camera refuses a geometry larger than it can give.
        if (GeometryPayload() > kSimU3vMaxPayload) {
            std::memcpy(at, before.data(), length);
            return W::Status::kInvalidParameter;
        }
        UpdateGeometry();
    }
    // Only a write starting exactly at the control register triggers this. With both bits set,
    // start is applied and then stop, so acquisition ends up stopped; after the clear, reads
    // return 0.
    if (address == kAcquisitionControl && options_.acquisitionLayout == 1) {
        const uint32_t bits = Get32(kAcquisitionControl);
        if (bits & 1) acquiring_ = true;
        if (bits & 2) acquiring_ = false;
        Put32(kAcquisitionControl, 0);  // self-clearing
    }
    // Only the transition into streaming builds the frames and resets the stream to a leader;
    // writes made while streaming leave the block in progress alone.
    if (!wasStreaming && Streaming()) {
        PrepareFrames();
        phase_ = Phase::kLeader;
    }
    return W::Status::kSuccess;
}

// Little-endian store; a missing region makes this a silent no-op, and the same holds for Put64.
void SimU3vCamera::Put32(uint64_t address, uint32_t v) {
    Region* r = Find(address, 4);
    if (r) Kovon::Platform::LittleEndianWriter(r->bytes.data() + (address - r->base), 4).U32(v);
}
void SimU3vCamera::Put64(uint64_t address, uint64_t v) {
    Region* r = Find(address, 8);
    if (r) Kovon::Platform::LittleEndianWriter(r->bytes.data() + (address - r->base), 8).U64(v);
}
// Returns 0 for an unmapped address, so Streaming and the geometry code treat missing registers as
// zero.
uint32_t SimU3vCamera::Get32(uint64_t address) const {
    const Region* r = Find(address, 4);
    return r ? Kovon::Platform::LittleEndianReader(r->bytes.data() + (address - r->base), 4).U32() : 0;
}

// Skips Writable, the streaming lock and the payload limit, but still refreshes the derived sizes
// when the start address falls in the geometry range.
void SimU3vCamera::Poke(uint64_t address, uint32_t value) {
    Put32(address, value);
    if (address >= Reg::kWidth && address < Reg::kPayloadSize) UpdateGeometry();
}
uint32_t SimU3vCamera::Peek(uint64_t address) const { return Get32(address); }

// Computed in 64 bits so large geometries do not wrap, with a format under 8 bits counted as one
// byte. Example: 640 x 480 at 2 bytes gives 614,400.
uint64_t SimU3vCamera::GeometryPayload() const {
    return uint64_t(Get32(Reg::kWidth)) * Get32(Reg::kHeight) *
           std::max<uint32_t>(1, BytesPerPixel(Get32(Reg::kPixelFormat)));
}

// PayloadSize is 32 bits and saturates at 0xFFFFFFFF, while the SIRM field gets the full 64-bit
// value that PrepareFrames reads back.
void SimU3vCamera::UpdateGeometry() {
    const uint64_t payload = GeometryPayload();
    Put32(Reg::kPayloadSize, uint32_t(std::min<uint64_t>(payload, 0xFFFFFFFF)));
    Put64(kSirmAddress + W::Sirm::kRequiredPayloadSize, payload);
}

// Assembles the 64-bit required payload from two little-endian halves, and keeps the existing
// frames when that size is unchanged.
void SimU3vCamera::PrepareFrames() {
    const uint64_t payload = uint64_t(Get32(kSirmAddress + W::Sirm::kRequiredPayloadSize)) |
                             uint64_t(Get32(kSirmAddress + W::Sirm::kRequiredPayloadSize + 4)) << 32;
    if (payload == framesPayload_ && !frames_.empty()) return;
    // Width and bytes per pixel are raised to 1 so the divisions below never divide by zero.
    const uint32_t width = std::max<uint32_t>(1, Get32(Reg::kWidth));
    const uint32_t bpp = std::max<uint32_t>(1, BytesPerPixel(Get32(Reg::kPixelFormat)));
    frames_.assign(kSimU3vFrameCount, std::vector<uint8_t>(size_t(payload)));
    for (uint32_t k = 0; k < kSimU3vFrameCount; ++k) {
        uint8_t* p = frames_[k].data();
        // Byte i belongs to pixel i / bpp. With width 4 and bpp 2, byte 10 is pixel 5, at x 1 and
        // y 1, and both bytes of a pixel get the same value.
        for (uint64_t i = 0; i < payload; ++i) {
            const uint64_t pixel = i / bpp;
            p[i] = SimU3vPixel(uint32_t(pixel % width), uint32_t(pixel / width), k);
        }
    }
    framesPayload_ = payload;
}

// Needs the SIRM enable bit first. After that, layout 0 needs the command register to hold 1,
// layout 1 needs the latched acquiring_ flag, and any other layout streams as soon as the channel
// is enabled.
bool SimU3vCamera::Streaming() const {
    if (!(Get32(kSirmAddress + W::Sirm::kControl) & W::Sirm::kControlEnable)) return false;
    switch (options_.acquisitionLayout) {
        case 0: return Get32(Reg::kAcquisitionCommand) == 1;
        case 1: return acquiring_;
        default: return true;
    }
}

bool SimU3vCamera::EventsEnabled() const {
    return Get32(kEirmAddress + W::Eirm::kControl) & W::Eirm::kControlEnable;
}

// Bytes that do not decode as a command get no ack and are not counted. One injected fault of each
// kind is used per command: a lost ack swallows the command and skips its execution; otherwise a
// stale ack, then a pending ack, may come before the real one.
void SimU3vCamera::HandleCommand(const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>& acks) {
    W::Command cmd;
    if (W::DecodeCommand(data, size, cmd) != W::DecodeError::kOk) return;  // not a command: ignored
    ++counters_.commands;
    if (lostAcks_ > 0) {
        --lostAcks_;
        return;
    }
    const uint32_t maxAck = Get32(kSbrmAddress + W::Sbrm::kMaxAckTransferLength);
    auto ack = [&](auto&& encode) {
        // The buffer is at least 64 bytes even when the SBRM limit is smaller, and is then trimmed
        // to the encoded length.
        std::vector<uint8_t> out(std::max<uint32_t>(maxAck, 64));
        size_t n = encode(out.data(), out.size());
        out.resize(n);
        acks.push_back(std::move(out));
    };
    if (staleAcks_ > 0) {
        --staleAcks_;
        // Uses the previous request id, with 0 wrapping to 0xFFFF, plus a success status and
        // length 4, so it reads like a leftover write ack.
        ack([&](uint8_t* o, size_t c) { return W::EncodeWriteMemAck(o, c, 0, uint16_t(cmd.requestId - 1), 4); });
    }
    if (pendingAcks_ > 0) {
        --pendingAcks_;
        ack([&](uint8_t* o, size_t c) { return W::EncodePendingAck(o, c, cmd.requestId, 500); });
    }
    if (cmd.commandId == W::kReadMemCmd) {
        W::ReadMemRequest rq;
        if (W::DecodeReadMemRequest(cmd, rq) != W::DecodeError::kOk) {
            ack([&](uint8_t* o, size_t c) { return W::EncodeAck(o, c, W::Status::kInvalidHeader, W::kReadMemAck, cmd.requestId, nullptr, 0); });
            return;
        }
        // A read whose data plus control header would exceed the ack limit is refused before
        // memory is touched.
        if (size_t(rq.length) + W::kControlHeaderSize > maxAck) {
            ack([&](uint8_t* o, size_t c) { return W::EncodeAck(o, c, W::Status::kInvalidParameter, W::kReadMemAck, cmd.requestId, nullptr, 0); });
            return;
        }
        std::vector<uint8_t> bytes(rq.length);
        const uint16_t st = Read(rq.address, rq.length, bytes.data());
        ack([&](uint8_t* o, size_t c) {
            // A failed read's ack carries the status and no data.
            return W::EncodeAck(o, c, st, W::kReadMemAck, cmd.requestId, st ? nullptr : bytes.data(), st ? 0 : rq.length);
        });
    } else if (cmd.commandId == W::kWriteMemCmd) {
        W::WriteMemRequest rq;
        const uint32_t maxCmd = Get32(kSbrmAddress + W::Sbrm::kMaxCommandTransferLength);
        // The whole command size, not just its data length, is compared with the SBRM command
        // limit; only a decodable command that fits reaches Write.
        uint16_t st = W::DecodeWriteMemRequest(cmd, rq) != W::DecodeError::kOk ? W::Status::kInvalidHeader
                      : size > maxCmd                                        ? W::Status::kInvalidParameter
                                                                             : Write(rq.address, rq.data, rq.length);
        ack([&](uint8_t* o, size_t c) { return W::EncodeWriteMemAck(o, c, st, cmd.requestId, st ? 0 : rq.length); });
    } else {
        // Unknown commands are answered with the command id plus one as the ack id and a
        // not-implemented status.
        ack([&](uint8_t* o, size_t c) {
            return W::EncodeAck(o, c, W::Status::kNotImplemented, uint16_t(cmd.commandId + 1), cmd.requestId, nullptr, 0);
        });
    }
}

// Dropped frames use up block ids, so the host sees a gap: with 2 drops pending and a next id of
// 5, this block gets id 7. A failure takes precedence over a cut, so a block uses at most one of
// those two counts, and each block moves the timestamp on by 1,000,000.
void SimU3vCamera::StartBlock() {
    if (dropPending_ > 0) {
        counters_.framesDropped += dropPending_;
        nextBlockId_ += dropPending_;
        dropPending_ = 0;
    }
    blockId_ = nextBlockId_++;
    offset_ = 0;
    transfer_ = 0;
    failing_ = failPending_ > 0;
    if (failing_) --failPending_;
    cutting_ = !failing_ && incompletePending_ > 0;
    if (cutting_) --incompletePending_;
    // An incomplete frame stops at half the payload, rounded down.
    cutAt_ = framesPayload_ / 2;
    timestamp_ += 1000000;
}

bool SimU3vCamera::NextStreamTransfer(uint8_t* dst, size_t cap, size_t* got, bool* overflow) {
    *got = 0;
    *overflow = false;
    if (!Streaming()) return false;
    // An oversized transfer copies nothing and leaves *got at 0, but the stream state still
    // advances, so those bytes are lost.
    auto emit = [&](const uint8_t* src, size_t n) {
        if (n > cap) {
            *overflow = true;
            return;
        }
        if (n != 0) std::memcpy(dst, src, n);
        *got = n;
    };
    if (phase_ == Phase::kLeader) {
        StartBlock();
        W::Leader l;
        l.blockId = blockId_;
        l.timestamp = timestamp_;
        l.pixelFormat = Get32(Reg::kPixelFormat);
        l.sizeX = Get32(Reg::kWidth);
        l.sizeY = Get32(Reg::kHeight);
        uint8_t buf[W::kImageLeaderSize];
        W::EncodeImageLeader(buf, sizeof buf, l);
        emit(buf, sizeof buf);
        // A zero-byte payload goes straight to the trailer.
        phase_ = framesPayload_ ? Phase::kPayload : Phase::kTrailer;
        return true;
    }
    if (phase_ == Phase::kPayload) {
        const uint32_t ts = Get32(kSirmAddress + W::Sirm::kPayloadTransferSize);
        const uint32_t count = Get32(kSirmAddress + W::Sirm::kPayloadTransferCount);
        const uint32_t final1 = Get32(kSirmAddress + W::Sirm::kPayloadFinalTransfer1Size);
        // Transfers before count use the regular size, the one at index count uses final size 1 if
        // it is nonzero, and later ones use final size 2. Example: payload 1000, size 300, count 3
        // and final1 100 give 300, 300, 300, 100.
        uint64_t n = transfer_ < count ? ts
                     : (transfer_ == count && final1) ? final1
                                                     : Get32(kSirmAddress + W::Sirm::kPayloadFinalTransfer2Size);
        const uint64_t left = framesPayload_ - offset_;
        n = n == 0 ? left : std::min(n, left);  // the last transfer carries only what is left
        ++transfer_;
        // Block ids cycle through the pre-generated frames, so the pattern repeats every
        // kSimU3vFrameCount blocks.
        const std::vector<uint8_t>& frame = frames_[blockId_ % kSimU3vFrameCount];
        emit(frame.data() + offset_, size_t(n));
        offset_ += n;
        // A cut block jumps to a new leader with no trailer, and the cut is tested before
        // completion.
        if (cutting_ && offset_ >= cutAt_) {
            ++counters_.framesIncomplete;
            phase_ = Phase::kLeader;  // the rest and the trailer are lost
        } else if (offset_ >= framesPayload_) {
            phase_ = Phase::kTrailer;
        }
        return true;
    }
    W::Trailer t;
    t.blockId = blockId_;
    // A failed block still sends a trailer reporting the full payload; only its status differs.
    t.status = failing_ ? W::Status::kDataOverrun : W::Status::kSuccess;
    t.validPayloadSize = framesPayload_;
    t.sizeY = Get32(Reg::kHeight);
    uint8_t buf[W::kImageTrailerSize];
    W::EncodeImageTrailer(buf, sizeof buf, t);
    emit(buf, sizeof buf);
    if (failing_) ++counters_.framesFailed;
    else ++counters_.framesSent;
    phase_ = Phase::kLeader;
    return true;
}

// The block counts as incomplete only if its leader was already sent.
void SimU3vCamera::RestartBlock() {
    ++counters_.streamHaltsCleared;
    if (phase_ != Phase::kLeader) ++counters_.framesIncomplete;
    phase_ = Phase::kLeader;
}

// The event is discarded when events are disabled or when both headers plus the data exceed
// kMaxEventTransfer. The request id goes up with each sent event and wraps at 16 bits.
bool SimU3vCamera::MakeEvent(uint16_t eventId, const uint8_t* data, uint16_t length, std::vector<uint8_t>& packet) {
    if (!EventsEnabled() || size_t(length) + W::kControlHeaderSize + W::kEventHeaderSize > kMaxEventTransfer) {
        ++counters_.eventsDiscarded;
        return false;
    }
    packet.resize(W::kControlHeaderSize + W::kEventHeaderSize + length);
    W::EncodeEvent(packet.data(), packet.size(), eventRequestId_++, eventId, timestamp_, data, length);
    ++counters_.eventsSent;
    return true;
}

// The next block id lives in the stream state, so it is copied into the snapshot here.
KovonSimU3VCounters SimU3vCamera::Counters() const {
    KovonSimU3VCounters c = counters_;
    c.nextBlockId = nextBlockId_;
    return c;
}

}  // namespace Kovon::Sim
