/*
 * Maps each of the module's three transports onto what GenTL needs. It reads the transport from
 * the interface type text, the TL type text, and the register byte order, and it reads a camera's
 * geometry through the device's GetParam or cached GetValue calls. ReadGeometry picks a register
 * set by transport and derives the bytes one frame takes. StartCameraEvents registers the callback
 * whose five arguments DecodeCameraEvent later turns into a CameraEvent. For acquisition,
 * PrepareStream sets the stream's wait once, StreamCount is read before each GetImage, and
 * InterpretFrame then classifies the result against that count.
 */
#include "gentl/Transport.h"

#include <arpa/inet.h>

#include <algorithm>

namespace Kovon::GenTL {
namespace {

constexpr Lumora::u64 kStreamFrameCount = 1;
constexpr Lumora::u64 kStreamImageTimeout = 2;
constexpr Lumora::u64 kGigEPacketsPerFrame = 7;
constexpr Lumora::u64 kGigELastFramePackets = 8;
constexpr Lumora::u64 kGigEAcceptFaultyFrames = 4096;
// Device register that ReadConnected reads; any nonzero reply counts as connected.
constexpr Lumora::u64 kLinkUp = 0x1000002C;
constexpr Lumora::u64 kGigEEventChannel = 0x10000000;

struct GeometryRegisters {
    Lumora::u64 width, height, pixelFormat;
};
// The maker's register layout on GigE Vision and USB3 Vision cameras, and the map addresses of
// the USB 2.0 cameras' emulated register map.
constexpr GeometryRegisters kGigERegisters{0xA004, 0xA008, 0xA018};
constexpr GeometryRegisters kU3vRegisters{0x50000, 0x50004, 0x50008};
constexpr GeometryRegisters kUsb2Registers{0x108, 0x10C, 0x120};
constexpr Lumora::u64 kGigEPayloadSize = 0xA024;
constexpr Lumora::u64 kU3vPayloadSize = 0x5000C;

// Reads one 4-byte value from the device's cached copy (GetValue) or from the camera (GetParam). A
// reply of any other size is an error, and 'value' stays untouched on every failure, so callers
// keep their old value.
int Read32(Lumora::IDevice* device, Lumora::u64 id, bool bigEndian, bool cacheOnly, uint32_t& value) {
    uint32_t raw = 0;
    Lumora::u64 size = sizeof raw;
    const int rc = cacheOnly ? device->GetValue(id, &raw, size) : device->GetParam(id, &raw, size);
    if (rc != 0) return rc;
    if (size != sizeof raw) return Lumora::GC_ERR_ERROR;
    value = bigEndian ? ntohl(raw) : raw;
    return 0;
}

// Returns the zero-initialised T unless the stream writes into it; the stream's status goes into
// 'rc', which the caller must check.
template <typename T>
T StreamValue(Lumora::IStream* stream, Lumora::u64 id, int& rc) {
    T value{};
    Lumora::u64 size = sizeof value;
    rc = stream->GetParam(id, &value, size);
    return value;
}

}  // namespace

bool TransportOf(const std::string& interfaceType, Transport& transport) {
    if (interfaceType == "USB")
        transport = Transport::kUsb2;
    else if (interfaceType == "GIGE")
        transport = Transport::kGigE;
    else if (interfaceType == "U3V")
        transport = Transport::kU3V;
    else
        return false;
    return true;
}

// USB 2.0 has no standard GenTL transport-layer type, so it reports "Custom".
const char* TlTypeOf(Transport transport) {
    switch (transport) {
        case Transport::kUsb2:
            return "Custom";
        case Transport::kGigE:
            return "GEV";
        case Transport::kU3V:
            return "U3V";
    }
    // Reached only for a value outside the enum.
    return "Custom";
}

bool BigEndianRegisters(Transport transport) {
    return transport == Transport::kGigE;
}

// Bytes by pixel format: one a pixel for the 8-bit formats, two for 16-bit containers, three per
// pixel pair for the packed formats, and three a pixel for RGB8. For example, Mono12Packed at
// 640x480 gives (640/2)*480*3 = 460800.
uint64_t GigECopySize(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    const uint64_t w = width, h = height;
    switch (pixelFormat) {
        case 0x01080001:  // Mono8
        case 0x01080008:
        case 0x01080009:
        case 0x0108000A:
        case 0x0108000B:  // Bayer 8-bit
            return w * h;
        case 0x01100003:
        case 0x01100005:  // Mono10, Mono12
        case 0x0210001F:
        case 0x02100032:  // YUV422Packed, YUV422_YUYV_Packed
            return w * h * 2;
        case 0x010C0004:
        case 0x010C0006:  // Mono10Packed, Mono12Packed
            return (w / 2) * h * 3;
        case 0x02180014:  // RGB8Packed
            return w * h * 3;
        default:
            break;
    }
    // The formats in these two ranges share the 16-bit and packed sizes; any other format returns
    // 0, which ReadGeometry treats as a format the stream does not copy.
    if (pixelFormat >= 0x0110000C && pixelFormat <= 0x01100013) return w * h * 2;
    if (pixelFormat >= 0x010C0026 && pixelFormat <= 0x010C002D) return (w / 2) * h * 3;
    return 0;
}

// Reads width, height and format in that order and stops at the first failure. It writes 'g' only
// at the end, so a failed read leaves the caller's geometry as it was.
int ReadGeometry(Transport transport, Lumora::IDevice* device, FrameGeometry& g) {
    const GeometryRegisters& r = transport == Transport::kGigE  ? kGigERegisters
                                 : transport == Transport::kU3V ? kU3vRegisters
                                                                : kUsb2Registers;
    const bool big = BigEndianRegisters(transport);
    // USB 2.0 geometry comes from the emulated register map's cached values, not from a camera
    // round trip.
    const bool cache = transport == Transport::kUsb2;
    FrameGeometry out;
    int rc = Read32(device, r.width, big, cache, out.width);
    if (rc == 0) rc = Read32(device, r.height, big, cache, out.height);
    if (rc == 0) rc = Read32(device, r.pixelFormat, big, cache, out.pixelFormat);
    if (rc != 0) return rc;
    // Widened to 64 bits before multiplying, so 65535x65535 cannot wrap; only the USB 2.0 case
    // uses it.
    const uint64_t pixels = uint64_t{out.width} * out.height;
    switch (transport) {
        case Transport::kGigE: {
            // What the stream copies; a format it does not copy falls back to the camera's payload
            // size (the stream then refuses each frame and nothing is written).
            out.bytes = GigECopySize(out.pixelFormat, out.width, out.height);
            if (out.bytes == 0) {
                uint32_t payload = 0;
                Read32(device, kGigEPayloadSize, true, false, payload);
                out.bytes = payload;
            }
            break;
        }
        case Transport::kU3V: {
            uint32_t payload = 0;
            // U3V takes the camera's payload size register as it is, and a failure there fails the
            // whole geometry.
            rc = Read32(device, kU3vPayloadSize, false, false, payload);
            if (rc != 0) return rc;
            out.bytes = payload;
            break;
        }
        case Transport::kUsb2: {
            // The converted image: one, two or three bytes a pixel by the format's bit count.
            const uint32_t bits = (out.pixelFormat >> 16) & 0xFF;
            out.bytes = pixels * ((bits + 7) / 8 == 0 ? 1 : (bits + 7) / 8);
            break;
        }
    }
    g = out;
    return 0;
}

// On a refused read, 'connected' keeps its previous value and false is returned, as for USB 2.0.
bool ReadConnected(Transport transport, Lumora::IDevice* device, bool& connected) {
    if (transport == Transport::kUsb2) return false;
    uint32_t raw = 0;
    Lumora::u64 size = sizeof raw;
    if (device->GetParam(kLinkUp, &raw, size) != 0) return false;
    connected = raw != 0;  // 1 in either byte order
    return true;
}

// The callback is registered first, and a registration error returns before any channel write.
// Only GigE then writes 1 to its event channel register in network order, matching
// BigEndianRegisters; U3V returns right after registering.
int StartCameraEvents(Transport transport, Lumora::IDevice* device, Lumora::EventCallBack callback,
                      void* context) {
    if (transport == Transport::kUsb2) return Lumora::GC_ERR_NOT_IMPLEMENTED;
    const int rc = device->RegisterEventCallBack(callback, context);
    if (rc != 0 || transport != Transport::kGigE) return rc;
    uint32_t open = htonl(1);
    Lumora::u64 size = sizeof open;
    return device->SetParam(kGigEEventChannel, &open, size);
}

CameraEvent DecodeCameraEvent(Transport transport, int kind, unsigned second, void* data, unsigned fourth,
                              unsigned fifth) {
    // GigE passes no timestamp, so it stays 0, and a null data pointer forces size 0 so no
    // consumer reads a length without bytes.
    CameraEvent e;
    e.id = static_cast<uint16_t>(kind);
    e.data = data;
    if (transport == Transport::kGigE) {
        e.size = fourth;  // (id, channel, data, size, block id)
        e.timestamp = 0;
    } else {
        e.size = second;  // (id, size, data, value low, value high)
        // Example: fourth 0x10 and fifth 0x2 give the timestamp 0x200000010.
        e.timestamp = (uint64_t{fifth} << 32) | fourth;
    }
    if (data == nullptr) e.size = 0;
    return e;
}

void PrepareStream(Transport transport, Lumora::IStream* stream, uint32_t waitMs) {
    Lumora::u64 size = sizeof waitMs;
    // waitMs goes in as a 4-byte value under parameter 2, with no check of the result.
    stream->SetParam(kStreamImageTimeout, &waitMs, size);
    if (transport == Transport::kGigE) {
        uint32_t accept = 1;
        size = sizeof accept;
        stream->SetParam(kGigEAcceptFaultyFrames, &accept, size);
    }
}

uint64_t StreamCount(Lumora::IStream* stream) {
    int rc = 0;
    const auto count = StreamValue<uint64_t>(stream, kStreamFrameCount, rc);
    // Any refusal yields 0, and InterpretFrame on USB 2.0 compares this value against a later
    // count.
    return rc == 0 ? count : 0;
}

FrameOutcome InterpretFrame(Transport transport, Lumora::IStream* stream, int status, uint64_t countBefore) {
    // The outcome starts as kNone with filled true; only the cases below change it.
    FrameOutcome o;
    o.status = status;
    switch (transport) {
        case Transport::kGigE: {
            // Status 0 is a frame that was written, and -3 is a frame that lost packets and wrote
            // nothing, so filled is false. For example, 100 packets expected and 97 received with
            // status 0 gives kIncomplete with the buffer filled.
            if (status == 0 || status == -3) {
                int rc = 0;
                o.frameId = StreamValue<uint64_t>(stream, kStreamFrameCount, rc);
                // haveFrameId reflects the frame count read only; 'rc' is then reused, so the
                // packet comparison relies on the last read's status alone.
                o.haveFrameId = rc == 0;
                const auto expected = StreamValue<uint32_t>(stream, kGigEPacketsPerFrame, rc);
                const auto received = StreamValue<uint32_t>(stream, kGigELastFramePackets, rc);
                const bool lost = status == -3 || (rc == 0 && received < expected);
                o.kind = lost ? FrameOutcome::Kind::kIncomplete : FrameOutcome::Kind::kDelivered;
                o.filled = status == 0;
            }
            break;  // -2: no frame (link lost); -1: a format the stream does not copy
        }
        case Transport::kU3V:
            if (status == 0) o.kind = FrameOutcome::Kind::kDelivered;
            break;  // -1: no frame within the wait
        case Transport::kUsb2:
            // 0 also ends a frame the conversion refused; only a grown frame count tells a delivery.
            if (status == 0 && StreamCount(stream) != countBefore) o.kind = FrameOutcome::Kind::kDelivered;
            break;
    }
    return o;
}

}  // namespace Kovon::GenTL
