/*
 * Parses and builds GVSP stream packet headers and image leader and trailer bodies. DecodePacket
 * reads the standard 8-byte header, with a 16-bit block id and a 24-bit packet id. When bit 0x80
 * of the format byte is set, it reads instead an extended header that follows those 8 bytes with a
 * 64-bit block id and a 32-bit packet id. It leaves everything after the header in data, which
 * DecodeLeader and DecodeTrailer then parse. The encoders write the same layouts and return 0 on
 * any bound they cannot meet.
 */
#include "gige/pelion/GvspCodec.h"

#include "platform/ByteCursor.h"

namespace Kovon::Pelion::Gvsp {
namespace {
constexpr uint8_t kExtendedFlag = 0x80;
}

std::optional<Packet> DecodePacket(const uint8_t* data, size_t size) {
    Platform::BigEndianReader r(data, size);
    Packet p;
    p.status = r.U16();
    // In the standard form this field is the block id; the extended form ignores it.
    uint16_t blockOrFlags = r.U16();
    uint8_t formatByte = r.U8();
    // The standard packet id is the last 24 bits of the 8-byte header.
    uint32_t low24 = (static_cast<uint32_t>(r.U16()) << 8) | r.U8();
    if (!r.ok()) return std::nullopt;
    p.extendedId = (formatByte & kExtendedFlag) != 0;
    uint8_t format = formatByte & 0x0F;
    // Only the low 4 bits select the format, and values outside 1 to 3 are rejected.
    if (format < 1 || format > 3) return std::nullopt;
    p.format = static_cast<Format>(format);
    if (p.extendedId) {
        p.blockId = r.U64();
        p.packetId = r.U32();
        if (!r.ok()) return std::nullopt;
    } else {
        p.blockId = blockOrFlags;
        p.packetId = low24;
    }
    // Block id 0 is never used by a transmitter; packet 0 is always the leader.
    if (p.blockId == 0) return std::nullopt;
    if ((p.format == Format::Leader) != (p.packetId == 0)) return std::nullopt;
    p.dataSize = r.remaining();
    p.data = r.current();
    // A payload packet must carry at least one byte. Leaders and trailers may be empty here and
    // are checked by their own decoders.
    if (p.format == Format::Payload && p.dataSize == 0) return std::nullopt;
    return p;
}

std::optional<Leader> DecodeLeader(const Packet& packet) {
    if (packet.format != Format::Leader) return std::nullopt;
    Platform::BigEndianReader r(packet.data, packet.dataSize);
    Leader l;
    r.U16();
    l.payloadType = r.U16();
    l.timestamp = r.U64();
    if (!r.ok()) return std::nullopt;
    // A non-image leader keeps only its payload type and timestamp.
    if (l.payloadType == kPayloadTypeImage) {
        l.pixelFormat = r.U32();
        l.width = r.U32();
        l.height = r.U32();
        l.offsetX = r.U32();
        l.offsetY = r.U32();
        l.paddingX = r.U16();
        l.paddingY = r.U16();
        if (!r.ok()) return std::nullopt;
    }
    return l;
}

std::optional<Trailer> DecodeTrailer(const Packet& packet) {
    if (packet.format != Format::Trailer) return std::nullopt;
    Platform::BigEndianReader r(packet.data, packet.dataSize);
    Trailer t;
    r.U16();
    t.payloadType = r.U16();
    if (!r.ok()) return std::nullopt;
    if (t.payloadType == kPayloadTypeImage) {
        t.height = r.U32();
        if (!r.ok()) return std::nullopt;
    }
    return t;
}

size_t EncodeHeader(uint8_t* out, size_t capacity, uint16_t status, uint64_t blockId, Format format,
                    uint32_t packetId, bool extendedId) {
    if (blockId == 0) return 0;
    Platform::BigEndianWriter w(out, capacity);
    w.U16(status);
    if (extendedId) {
        w.U16(0);
        // The extended form writes a zero block field and the flag plus format, then zeros up to
        // the 64-bit block id and the 32-bit packet id.
        w.U8(static_cast<uint8_t>(kExtendedFlag | static_cast<uint8_t>(format)));
        w.U8(0);
        w.U16(0);
        w.U64(blockId);
        w.U32(packetId);
    } else {
        // The standard form splits the packet id into its top 8 and low 16 bits: 0x012345 writes
        // 0x01 then 0x2345.
        if (blockId > 0xFFFF || packetId > kMaxStandardPacketId) return 0;
        w.U16(static_cast<uint16_t>(blockId));
        w.U8(static_cast<uint8_t>(format));
        w.U8(static_cast<uint8_t>(packetId >> 16));
        w.U16(static_cast<uint16_t>(packetId));
    }
    return w.ok() ? w.position() : 0;
}

size_t EncodeImageLeader(uint8_t* out, size_t capacity, uint64_t blockId, bool extendedId, const Leader& l) {
    // A leader is always packet 0 with status 0.
    size_t header = EncodeHeader(out, capacity, 0, blockId, Format::Leader, 0, extendedId);
    if (header == 0) return 0;
    Platform::BigEndianWriter w(out + header, capacity - header);
    w.U16(0);
    w.U16(kPayloadTypeImage);
    w.U64(l.timestamp);
    w.U32(l.pixelFormat);
    w.U32(l.width);
    w.U32(l.height);
    w.U32(l.offsetX);
    w.U32(l.offsetY);
    w.U16(l.paddingX);
    w.U16(l.paddingY);
    return w.ok() ? header + w.position() : 0;
}

size_t EncodeImageTrailer(uint8_t* out, size_t capacity, uint64_t blockId, uint32_t packetId, bool extendedId,
                          uint32_t height) {
    size_t header = EncodeHeader(out, capacity, 0, blockId, Format::Trailer, packetId, extendedId);
    // A trailer cannot use packet 0, which belongs to the leader. The header has already been
    // written when 0 is returned.
    if (header == 0 || packetId == 0) return 0;
    Platform::BigEndianWriter w(out + header, capacity - header);
    w.U16(0);
    w.U16(kPayloadTypeImage);
    w.U32(height);
    return w.ok() ? header + w.position() : 0;
}

}  // namespace Kovon::Pelion::Gvsp
