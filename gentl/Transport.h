#pragma once
// What the producer must know of each of the module's transports to present its cameras through
// GenTL: the transport-layer type, where a camera keeps its image geometry, how many bytes the
// module's GetImage writes for it, how camera events and the camera's presence are read, and how
// a GetImage result turns into a delivered, incomplete or absent frame.
#include <cstdint>
#include <string>

#include "Lumora/Lumora.h"

namespace Kovon::GenTL {

enum class Transport { kUsb2, kGigE, kU3V };

// From the module interface's type text ("USB", "GIGE", "U3V"); false for any other.
bool TransportOf(const std::string& interfaceType, Transport& transport);
const char* TlTypeOf(Transport transport);  // "Custom", "GEV", "U3V"
bool BigEndianRegisters(Transport transport);

struct FrameGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint64_t bytes = 0;  // what GetImage writes for one frame of this geometry
};

// Bytes the GigE Vision stream copies for one frame; 0 for a format it does not copy.
uint64_t GigECopySize(uint32_t pixelFormat, uint32_t width, uint32_t height);

// Reads the camera's present geometry through the device's parameter calls.
int ReadGeometry(Transport transport, Lumora::IDevice* device, FrameGeometry& geometry);

// false when the transport cannot tell; otherwise 'connected' says whether the camera is there.
bool ReadConnected(Transport transport, Lumora::IDevice* device, bool& connected);

// Starts camera events: registers the callback with the device and opens the event channel
// where the transport needs that. -1003 on a transport without camera events.
int StartCameraEvents(Transport transport, Lumora::IDevice* device, Lumora::EventCallBack callback,
                      void* context);

struct CameraEvent {
    uint64_t id = 0;
    uint64_t timestamp = 0;
    const void* data = nullptr;
    uint32_t size = 0;
};
// The module's callback arguments of one camera event.
CameraEvent DecodeCameraEvent(Transport transport, int kind, unsigned second, void* data, unsigned fourth,
                              unsigned fifth);

// Prepares an opened stream for the producer's acquisition loop: the stream's own wait for a
// frame (GetParam 3) lasts at most waitMs, and the GigE Vision stream delivers frames that lost
// packets, which the producer flags as incomplete.
void PrepareStream(Transport transport, Lumora::IStream* stream, uint32_t waitMs);

struct FrameOutcome {
    enum class Kind { kDelivered, kIncomplete, kNone } kind = Kind::kNone;
    uint64_t frameId = 0;  // valid when haveFrameId
    bool haveFrameId = false;
    bool filled = true;  // false when GetImage wrote nothing into the buffer
    int status = 0;      // GetImage's result
};
// Turns one GetImage result into what the buffer gets. 'countBefore' is the stream's frame count
// (parameter 1) before the call, for the transports that report a dropped frame only there.
FrameOutcome InterpretFrame(Transport transport, Lumora::IStream* stream, int status, uint64_t countBefore);

uint64_t StreamCount(Lumora::IStream* stream);  // parameter 1; 0 when refused

}  // namespace Kovon::GenTL
