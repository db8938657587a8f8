#pragma once
// Finding cameras: DISCOVERY_CMD from every IPv4 address of every interface that is up, each to
// its subnet's broadcast address and to the limited broadcast 255.255.255.255 (some cameras
// answer only that), and directly to the loopback addresses 127.0.0.1 to 127.0.0.32, where
// simulated cameras live one per address and hear no broadcast. FORCEIP_CMD travels the same
// ways. A camera heard on several routes is listed once, with the answer of the route whose
// subnet holds the camera's address where there is one.
#include <cstdint>
#include <string>

#include "gige/pelion/GvcpCodec.h"
#include "gige/pelion/Records.h"
#include "gige/pelion/Status.h"

namespace Kovon::Pelion {

constexpr uint32_t kLoopbackFirst = 0x7F000001;  // 127.0.0.1
constexpr uint32_t kLoopbackCount = 32;          // up to 127.0.0.32
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

// The host side of one discovery answer: the address (host order) and mask of the route that heard
// it, whether that is a loopback route, and the interface's name.
struct AnswerRoute {
    uint32_t address = 0;
    uint32_t mask = 0;
    bool loopback = false;
    std::string name;
};

// Whether the route's subnet holds 'cameraIp' (host order); every loopback route holds 127/8.
bool RouteHoldsCamera(const AnswerRoute& route, uint32_t cameraIp);

// Adds one decoded answer to 'buffer': a camera not listed yet takes the next record (its access
// code Free when the route holds it, Unreachable otherwise); a camera listed already (same MAC)
// takes the new answer only when its listed route does not hold it and the new one does.
// Returns true once the buffer is full.
bool MergeDiscoveryAnswer(DiscoveryBuffer& buffer, const AnswerRoute& route, const Gvcp::DeviceInfo& info);

// Fills `buffer` with up to 20 cameras that answer within timeoutMs. When `checkAccess` is set,
// each reachable camera's control register is read to fill its access code.
Status DiscoverCameras(DiscoveryBuffer& buffer, uint32_t timeoutMs, bool checkAccess);

// Sends FORCEIP for `mac` (addresses host order, first octet high) and waits for the answer.
Status ForceCameraIp(uint32_t address, uint32_t mask, uint32_t gateway, const uint8_t mac[6], uint32_t timeoutMs);

}  // namespace Kovon::Pelion
