/*
 * Encodes and decodes the little-endian USB3 Vision wire formats: control commands and
 * acknowledgements, event packets, image leaders and trailers, manifest entries, and the split of
 * a payload into aligned bulk transfers. Encoders write into a caller buffer through a
 * LittleEndianWriter and return the byte count, or 0 on any failure. Decoders run in two stages:
 * DecodeCommand, DecodeAcknowledge or CheckEvents validate the shared 12-byte header and its
 * length, and the per-command decoders then parse the command-specific part held in the resulting
 * Command or Acknowledge. Every decoder writes its output only when it returns kOk.
 */
#include "u3v/tessa/U3vWire.h"

#include <cstring>
#include <limits>

#include "platform/ByteCursor.h"

namespace Kovon::Tessa::Wire {

// Gives a short text for each error code.
const char* ToString(DecodeError e) {
    switch (e) {
        case DecodeError::kOk: return "ok";
        case DecodeError::kShort: return "short";
        case DecodeError::kBadPrefix: return "bad prefix";
        case DecodeError::kInconsistent: return "inconsistent";
        case DecodeError::kOversized: return "oversized";
        case DecodeError::kUnexpected: return "unexpected";
    }
    // Reached only for a value outside the named enumerators.
    return "?";
}

namespace {

// A writer that ended not ok yields 0, so 0 is the failure result of every encoder here, as it is
// for their argument checks.
size_t Finish(const Platform::LittleEndianWriter& w) { return w.ok() ? w.position() : 0; }

// Writes the 12-byte header as prefix (4), flags or status (2), id (2), length of the part that
// follows (2) and request id (2); commands put flags in the second field and acknowledgements put
// a status there.
void WriteHeader(Platform::LittleEndianWriter& w, uint32_t prefix, uint16_t flagsOrStatus, uint16_t id, uint16_t length,
                 uint16_t requestId) {
    w.U32(prefix);
    w.U16(flagsOrStatus);
    w.U16(id);
    w.U16(length);
    w.U16(requestId);
}

// Reads the 12-byte header shared by commands and acknowledgements and checks that the length
// field accounts for exactly the bytes that follow.
DecodeError ReadHeader(const uint8_t* data, size_t size, uint32_t prefix, uint16_t& first, uint16_t& id,
                       uint16_t& requestId, const uint8_t*& scd, uint16_t& scdLength) {
    Platform::LittleEndianReader r(data, size);
    uint32_t p = r.U32();
    first = r.U16();
    id = r.U16();
    uint16_t length = r.U16();
    requestId = r.U16();
    // A truncated header is reported as kShort before the prefix is compared, so short input never
    // yields kBadPrefix.
    if (!r.ok()) return DecodeError::kShort;
    if (p != prefix) return DecodeError::kBadPrefix;
    // The length field must match the remaining bytes exactly: with 20 bytes of input, 8 remain
    // after the header, so length 8 passes, 10 gives kShort and 6 gives kOversized.
    if (length > r.remaining()) return DecodeError::kShort;
    if (length < r.remaining()) return DecodeError::kOversized;
    // An empty command-specific part leaves scd null, with scdLength 0.
    scd = length ? r.View(length) : nullptr;
    scdLength = length;
    return DecodeError::kOk;
}

}  // namespace

// The command-specific part is the 64-bit address, a zero 16-bit reserved field and the 16-bit
// read length; the header asks the device for an acknowledgement.
size_t EncodeReadMem(uint8_t* out, size_t cap, uint16_t requestId, uint64_t address, uint16_t length) {
    Platform::LittleEndianWriter w(out, cap);
    WriteHeader(w, kControlPrefix, kFlagRequestAck, kReadMemCmd, kReadMemCmdScdSize, requestId);
    w.U64(address);
    w.U16(0);
    w.U16(length);
    return Finish(w);
}

size_t EncodeWriteMem(uint8_t* out, size_t cap, uint16_t requestId, uint64_t address, const uint8_t* data,
                      uint16_t length) {
    if (length != 0 && data == nullptr) return 0;
    // The header length field is 16 bits and must cover the address plus the data, so the data can
    // be at most 65535 minus kWriteMemAddrSize bytes.
    if (size_t(length) + kWriteMemAddrSize > std::numeric_limits<uint16_t>::max()) return 0;
    Platform::LittleEndianWriter w(out, cap);
    WriteHeader(w, kControlPrefix, kFlagRequestAck, kWriteMemCmd, uint16_t(kWriteMemAddrSize + length),
                requestId);
    w.U64(address);
    w.Bytes(data, length);
    return Finish(w);
}

// Generic acknowledgement: the status goes in the second header field and the payload is copied
// verbatim; a null scd is accepted only when scdLength is 0.
size_t EncodeAck(uint8_t* out, size_t cap, uint16_t status, uint16_t commandId, uint16_t requestId,
                 const uint8_t* scd, uint16_t scdLength) {
    if (scdLength != 0 && scd == nullptr) return 0;
    Platform::LittleEndianWriter w(out, cap);
    WriteHeader(w, kControlPrefix, status, commandId, scdLength, requestId);
    w.Bytes(scd, scdLength);
    return Finish(w);
}

// The command-specific part is a zero reserved 16-bit field followed by the count of bytes
// written.
size_t EncodeWriteMemAck(uint8_t* out, size_t cap, uint16_t status, uint16_t requestId, uint16_t lengthWritten) {
    Platform::LittleEndianWriter w(out, cap);
    WriteHeader(w, kControlPrefix, status, kWriteMemAck, kWriteMemAckScdSize, requestId);
    w.U16(0);
    w.U16(lengthWritten);
    return Finish(w);
}

// Always carries a success status; the part is a zero reserved field and then the time-out in
// milliseconds.
size_t EncodePendingAck(uint8_t* out, size_t cap, uint16_t requestId, uint16_t timeoutMs) {
    Platform::LittleEndianWriter w(out, cap);
    WriteHeader(w, kControlPrefix, Status::kSuccess, kPendingAck, kPendingAckScdSize, requestId);
    w.U16(0);
    w.U16(timeoutMs);
    return Finish(w);
}

// Decodes into a local first, so out is left untouched on any error.
DecodeError DecodeCommand(const uint8_t* data, size_t size, Command& out) {
    Command c;
    DecodeError e = ReadHeader(data, size, kControlPrefix, c.flags, c.commandId, c.requestId, c.scd, c.scdLength);
    if (e == DecodeError::kOk) out = c;
    return e;
}

DecodeError DecodeAcknowledge(const uint8_t* data, size_t size, Acknowledge& out) {
    Acknowledge a;
    DecodeError e = ReadHeader(data, size, kControlPrefix, a.status, a.commandId, a.requestId, a.scd, a.scdLength);
    if (e == DecodeError::kOk) out = a;
    return e;
}

// The part must be exactly kReadMemCmdScdSize bytes; the reserved field between address and length
// is read and dropped.
DecodeError DecodeReadMemRequest(const Command& cmd, ReadMemRequest& out) {
    if (cmd.commandId != kReadMemCmd) return DecodeError::kUnexpected;
    if (cmd.scdLength < kReadMemCmdScdSize) return DecodeError::kShort;
    if (cmd.scdLength > kReadMemCmdScdSize) return DecodeError::kOversized;
    Platform::LittleEndianReader r(cmd.scd, cmd.scdLength);
    ReadMemRequest q;
    q.address = r.U64();
    r.U16();
    q.length = r.U16();
    if (!r.ok()) return DecodeError::kShort;
    out = q;
    return DecodeError::kOk;
}

// Everything after the address is write data, so q.length is scdLength minus kWriteMemAddrSize and
// always fits 16 bits because scdLength does.
DecodeError DecodeWriteMemRequest(const Command& cmd, WriteMemRequest& out) {
    if (cmd.commandId != kWriteMemCmd) return DecodeError::kUnexpected;
    if (cmd.scdLength < kWriteMemAddrSize) return DecodeError::kShort;
    Platform::LittleEndianReader r(cmd.scd, cmd.scdLength);
    WriteMemRequest q;
    q.address = r.U64();
    q.length = uint16_t(r.remaining());
    q.data = q.length ? r.View(q.length) : nullptr;
    if (!r.ok()) return DecodeError::kShort;
    out = q;
    return DecodeError::kOk;
}

DecodeError DecodeWriteMemAck(const Acknowledge& ack, uint16_t& lengthWritten) {
    if (ack.commandId != kWriteMemAck) return DecodeError::kUnexpected;
    // A device that refuses a write may answer with an empty command-specific part.
    if (ack.scdLength == 0 && ack.status != Status::kSuccess) {
        lengthWritten = 0;
        return DecodeError::kOk;
    }
    // Other than the empty refusal case above, the part must be exactly kWriteMemAckScdSize bytes:
    // reserved 16 bits, then the written length.
    if (ack.scdLength < kWriteMemAckScdSize) return DecodeError::kShort;
    if (ack.scdLength > kWriteMemAckScdSize) return DecodeError::kOversized;
    Platform::LittleEndianReader r(ack.scd, ack.scdLength);
    r.U16();
    lengthWritten = r.U16();
    return DecodeError::kOk;
}

// Same layout as the write-memory acknowledgement: an exact-size part with a reserved field, then
// the time-out.
DecodeError DecodePendingAck(const Acknowledge& ack, uint16_t& timeoutMs) {
    if (ack.commandId != kPendingAck) return DecodeError::kUnexpected;
    if (ack.scdLength < kPendingAckScdSize) return DecodeError::kShort;
    if (ack.scdLength > kPendingAckScdSize) return DecodeError::kOversized;
    Platform::LittleEndianReader r(ack.scd, ack.scdLength);
    r.U16();
    timeoutMs = r.U16();
    return DecodeError::kOk;
}

// Builds a packet with exactly one event, whose own size field repeats the header length: size
// (2), event id (2), timestamp (8), then the data.
size_t EncodeEvent(uint8_t* out, size_t cap, uint16_t requestId, uint16_t eventId, uint64_t timestamp,
                   const uint8_t* data, uint16_t dataLength) {
    if (dataLength != 0 && data == nullptr) return 0;
    const size_t eventSize = kEventHeaderSize + size_t(dataLength);
    // Both the header length and the event size field are 16 bits, so header plus data must not
    // exceed 65535.
    if (eventSize > std::numeric_limits<uint16_t>::max()) return 0;
    Platform::LittleEndianWriter w(out, cap);
    WriteHeader(w, kEventPrefix, 0, kEventCmd, uint16_t(eventSize), requestId);
    w.U16(uint16_t(eventSize));
    w.U16(eventId);
    w.U64(timestamp);
    w.Bytes(data, dataLength);
    return Finish(w);
}

// Walks every event in the packet by its size field, checking that each one is at least a full
// event header and fits inside the part; the count is optional.
DecodeError CheckEvents(const uint8_t* data, size_t size, size_t* count) {
    uint16_t flags = 0, id = 0, requestId = 0, scdLength = 0;
    const uint8_t* scd = nullptr;
    DecodeError e = ReadHeader(data, size, kEventPrefix, flags, id, requestId, scd, scdLength);
    if (e != DecodeError::kOk) return e;
    if (id != kEventCmd) return DecodeError::kUnexpected;
    Platform::LittleEndianReader r(scd, scdLength);
    size_t n = 0;
    while (r.remaining() > 0) {
        uint16_t eventSize = r.U16();
        if (!r.ok()) return DecodeError::kShort;
        if (eventSize < kEventHeaderSize) return DecodeError::kInconsistent;
        // The size counts its own 2 bytes, so only eventSize - 2 are skipped; an event of size 12
        // followed by one of size 16 fills a 28-byte part exactly and gives n = 2.
        if (!r.Skip(eventSize - 2)) return DecodeError::kShort;
        ++n;
    }
    // A valid header with an empty part holds no events and is reported as kShort.
    if (n == 0) return DecodeError::kShort;
    if (count) *count = n;
    return DecodeError::kOk;
}

// Validates the whole packet with CheckEvents on each call, then walks again from the start to the
// wanted event, so reading every event costs time quadratic in the count.
DecodeError EventAt(const uint8_t* data, size_t size, size_t index, Event& out) {
    size_t count = 0;
    DecodeError e = CheckEvents(data, size, &count);
    if (e != DecodeError::kOk) return e;
    // An index past the last event is kUnexpected rather than a format error.
    if (index >= count) return DecodeError::kUnexpected;
    Platform::LittleEndianReader r(data + kControlHeaderSize, size - kControlHeaderSize);
    for (size_t i = 0;; ++i) {
        uint16_t eventSize = r.U16();
        if (i == index) {
            out.eventId = r.U16();
            out.timestamp = r.U64();
            out.dataLength = uint16_t(eventSize - kEventHeaderSize);
            out.data = out.dataLength ? r.View(out.dataLength) : nullptr;
            return DecodeError::kOk;
        }
        // No result check is needed because CheckEvents already proved that every skipped event
        // fits.
        r.Skip(eventSize - 2);
    }
}

// Writes the full image leader: prefix, reserved, leader size, block id, reserved, payload type,
// timestamp, pixel format, size and offset in both axes, X padding and a final reserved field.
size_t EncodeImageLeader(uint8_t* out, size_t cap, const Leader& l) {
    Platform::LittleEndianWriter w(out, cap);
    w.U32(kLeaderPrefix);
    w.U16(0);
    w.U16(uint16_t(kImageLeaderSize));
    w.U64(l.blockId);
    w.U16(0);
    // A payloadType of 0 is written as kPayloadImage.
    w.U16(l.payloadType ? l.payloadType : kPayloadImage);
    w.U64(l.timestamp);
    w.U32(l.pixelFormat);
    w.U32(l.sizeX);
    w.U32(l.sizeY);
    w.U32(l.offsetX);
    w.U32(l.offsetY);
    w.U16(l.paddingX);
    w.U16(0);
    return Finish(w);
}

size_t EncodeImageTrailer(uint8_t* out, size_t cap, const Trailer& t) {
    Platform::LittleEndianWriter w(out, cap);
    w.U32(kTrailerPrefix);
    w.U16(0);
    w.U16(uint16_t(kImageTrailerSize));
    w.U64(t.blockId);
    w.U16(t.status);
    w.U16(0);
    w.U64(t.validPayloadSize);
    w.U32(t.sizeY);
    return Finish(w);
}

// Reads the common leader fields first and reads the image fields only for the two image payload
// types; other types keep the Leader defaults for those fields.
DecodeError DecodeLeader(const uint8_t* data, size_t size, Leader& out) {
    Platform::LittleEndianReader r(data, size);
    uint32_t prefix = r.U32();
    if (!r.ok()) return DecodeError::kShort;
    if (prefix != kLeaderPrefix) return DecodeError::kBadPrefix;
    Leader l;
    r.U16();
    l.leaderSize = r.U16();
    l.blockId = r.U64();
    r.U16();
    l.payloadType = r.U16();
    if (!r.ok()) return DecodeError::kShort;
    // The leader size must be at least the common part and must equal the input size exactly, in
    // the same way the header length does in ReadHeader.
    if (l.leaderSize < kLeaderHeaderSize) return DecodeError::kInconsistent;
    if (l.leaderSize > size) return DecodeError::kShort;
    if (l.leaderSize < size) return DecodeError::kOversized;
    if (l.payloadType == kPayloadImage || l.payloadType == kPayloadImageExtChunk) {
        // An image leader must also be large enough for the image fields.
        if (l.leaderSize < kImageLeaderSize) return DecodeError::kInconsistent;
        l.timestamp = r.U64();
        l.pixelFormat = r.U32();
        l.sizeX = r.U32();
        l.sizeY = r.U32();
        l.offsetX = r.U32();
        l.offsetY = r.U32();
        l.paddingX = r.U16();
        if (!r.ok()) return DecodeError::kShort;
    }
    out = l;
    return DecodeError::kOk;
}

// Same checks as DecodeLeader: a common part, then a size that must equal the input exactly.
DecodeError DecodeTrailer(const uint8_t* data, size_t size, Trailer& out) {
    Platform::LittleEndianReader r(data, size);
    uint32_t prefix = r.U32();
    if (!r.ok()) return DecodeError::kShort;
    if (prefix != kTrailerPrefix) return DecodeError::kBadPrefix;
    Trailer t;
    r.U16();
    t.trailerSize = r.U16();
    t.blockId = r.U64();
    t.status = r.U16();
    r.U16();
    t.validPayloadSize = r.U64();
    if (!r.ok()) return DecodeError::kShort;
    if (t.trailerSize < kTrailerHeaderSize) return DecodeError::kInconsistent;
    if (t.trailerSize > size) return DecodeError::kShort;
    if (t.trailerSize < size) return DecodeError::kOversized;
    // sizeY is present only in trailers that reach kImageTrailerSize; shorter trailers keep the
    // default.
    if (t.trailerSize >= kImageTrailerSize) t.sizeY = r.U32();
    out = t;
    return DecodeError::kOk;
}

// Writes version, format info, address, size and the digest, then zero padding that fills the
// entry out to kManifestEntrySize.
size_t EncodeManifestEntry(uint8_t* out, size_t cap, const ManifestEntry& e) {
    Platform::LittleEndianWriter w(out, cap);
    w.U32(e.fileVersion);
    w.U32(e.formatInfo);
    w.U64(e.address);
    w.U64(e.size);
    w.Bytes(e.sha1, sizeof e.sha1);
    w.Zeros(kManifestEntrySize - 44);
    return Finish(w);
}

// Unlike the other decoders, input longer than one entry is accepted; the reader is limited to
// kManifestEntrySize and the padding is never read.
DecodeError DecodeManifestEntry(const uint8_t* data, size_t size, ManifestEntry& out) {
    if (size < kManifestEntrySize) return DecodeError::kShort;
    Platform::LittleEndianReader r(data, kManifestEntrySize);
    ManifestEntry e;
    e.fileVersion = r.U32();
    e.formatInfo = r.U32();
    e.address = r.U64();
    e.size = r.U64();
    for (uint8_t& b : e.sha1) b = r.U8();
    out = e;
    return DecodeError::kOk;
}

// Splits a payload into transferCount transfers of transferSize, rounded down to the alignment,
// then an aligned finalTransfer1 and, for an unaligned tail, a finalTransfer2 of one full
// alignment unit. For example, payload 10000, transferSize 4100 and alignment 512 give size 4096,
// count 2, rest 1808, finalTransfer1 1536 and a 272-byte tail, so finalTransfer2 is 512.
bool ComputeTransferLayout(uint64_t payloadSize, uint32_t transferSize, uint32_t alignment, TransferLayout& out) {
    // The alignment must be a nonzero power of two, because the masks below round down with
    // ~(alignment - 1).
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return false;
    const uint32_t size = transferSize & ~(alignment - 1);
    // A transfer size below one alignment unit rounds to 0 and is refused, as is an empty payload.
    if (size == 0 || payloadSize == 0) return false;
    const uint64_t count = payloadSize / size;
    if (count > std::numeric_limits<uint32_t>::max()) return false;
    const uint64_t rest = payloadSize % size;  // < size, fits 32 bits
    TransferLayout l;
    l.transferSize = size;
    l.transferCount = uint32_t(count);
    l.finalTransfer1 = uint32_t(rest) & ~(alignment - 1);
    const uint32_t tail = uint32_t(rest) - l.finalTransfer1;
    l.finalTransfer2 = tail ? alignment : 0;
    out = l;
    return true;
}

}  // namespace Kovon::Tessa::Wire
