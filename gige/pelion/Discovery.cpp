/*
 * Finds cameras and forces their IP addresses over GVCP. Routes opens one broadcast-enabled UDP
 * socket per IPv4 address of each interface that is up. SendEverywhere pushes one command out of
 * all those sockets, and Collect polls every socket until a deadline, handing each decoded
 * acknowledgement to a callback. DiscoverCameras merges each matching discovery answer into the
 * caller's buffer through MergeDiscoveryAnswer, then can probe the control privilege register of
 * each Free camera. ForceCameraIp resends FORCEIP up to three times until an acknowledgement
 * carrying its request id arrives.
 */
#include "gige/pelion/Discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "gige/pelion/Bootstrap.h"
#include "gige/pelion/GvcpClient.h"
#include "gige/pelion/GvcpCodec.h"
#include "gige/pelion/UdpSocket.h"

namespace Kovon::Pelion {

namespace {

using Clock = std::chrono::steady_clock;

// One IPv4 address of an up interface, with a socket opened on that address. The address and mask
// are in host order, and a broadcast of 0 means no subnet broadcast is sent from this route.
struct Route {
    std::string name;
    uint32_t address = 0;  // host order
    uint32_t mask = 0;
    bool loopback = false;
    uint32_t broadcast = 0;
    UdpSocket socket;
};

// Returns an empty list when getifaddrs fails or no address qualifies, and both callers then
// return St::Error. Entries whose socket cannot be opened are dropped, so they neither send nor
// get polled.
std::vector<Route> Routes() {
    std::vector<Route> routes;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return routes;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
        Route r;
        r.name = i->ifa_name != nullptr ? i->ifa_name : "";
        r.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        r.mask = i->ifa_netmask != nullptr ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : 0;
        r.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if ((i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr)
            r.broadcast = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
        else if (r.loopback)
            r.broadcast = r.address | ~r.mask;  // loopback keeps its subnet's broadcast address
        if (r.broadcast == r.address) r.broadcast = 0;  // a host route has no broadcast
        if (!r.socket.Open(r.address, 0)) continue;
        r.socket.SetBroadcast(true);
        routes.push_back(std::move(r));
    }
    ::freeifaddrs(list);
    return routes;
}

// Sends one packet the ways a camera can hear it: from every route to its subnet's broadcast and
// to the limited broadcast (a socket bound to an interface's address sends the limited broadcast
// out of that interface), and once to each simulated camera's loopback address.
void SendEverywhere(std::vector<Route>& routes, const uint8_t* packet, size_t size) {
    // The flag keeps a second loopback route from sending the 32 unicasts again.
    bool loopbackUnicastSent = false;
    for (Route& r : routes) {
        if (r.broadcast != 0) r.socket.SendTo(packet, size, r.broadcast, Gvcp::kPort);
        r.socket.SendTo(packet, size, kLimitedBroadcast, Gvcp::kPort);
        if (r.loopback && !loopbackUnicastSent) {
            for (uint32_t k = 0; k < kLoopbackCount; ++k) r.socket.SendTo(packet, size, kLoopbackFirst + k, Gvcp::kPort);
            loopbackUnicastSent = true;
        }
    }
}

// Calls `onAck(route, ack, ip)` for every acknowledgement until the deadline or until it returns true.
template <typename F>
void Collect(std::vector<Route>& routes, Clock::time_point deadline, F onAck) {
    std::vector<pollfd> fds(routes.size());
    uint8_t rx[Gvcp::kMaxPacket + 64];
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) return;
        // The pollfd entries are rebuilt on every pass so that the revents left over from the last
        // poll are reset.
        for (size_t i = 0; i < routes.size(); ++i) fds[i] = {routes[i].socket.fd(), POLLIN, 0};
        // One millisecond is added so that truncation cannot produce a 0 ms poll that spins just
        // before the deadline; for example, 0.4 ms left becomes a 1 ms wait.
        int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        // A poll timeout or error loops back to the deadline check instead of ending the wait.
        if (::poll(fds.data(), fds.size(), waitMs) <= 0) continue;
        for (size_t i = 0; i < routes.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            uint32_t ip = 0;
            uint16_t port = 0;
            // Only one datagram is read per ready socket on each pass; any further datagrams are
            // taken on the next poll.
            ssize_t n = routes[i].socket.ReceiveFrom(rx, sizeof rx, ip, port, 0);
            if (n <= 0) continue;
            auto ack = Gvcp::DecodeAck(rx, static_cast<size_t>(n));
            // Datagrams that fail to decode are dropped. A true from the callback ends collection
            // at once, leaving any other ready sockets unread.
            if (ack && onAck(routes[i], *ack, ip)) return;
        }
    }
}

// The shared counter starts at 0x4000 and wraps; 0 is skipped, so the id after 65535 is 1.
uint16_t NextRequestId() {
    static std::atomic<uint16_t> id{0x4000};
    uint16_t v = ++id;
    return v == 0 ? ++id : v;
}

// The field is zero-filled first, so every byte after the text is NUL. size must be nonzero.
void CopyText(char* out, size_t size, const char* text) {
    // Record texts keep their NUL: a text as long as the field loses its last character.
    std::memset(out, 0, size);
    std::memcpy(out, text, strnlen(text, size - 1));
}

}  // namespace

bool RouteHoldsCamera(const AnswerRoute& route, uint32_t cameraIp) {
    if (route.loopback) return (cameraIp >> 24) == 127;
    return (cameraIp & route.mask) == (route.address & route.mask);
}

bool MergeDiscoveryAnswer(DiscoveryBuffer& buffer, const AnswerRoute& route, const Gvcp::DeviceInfo& info) {
    // A full buffer takes nothing more and keeps reporting full, which stops Collect.
    if (buffer.count >= kMaxDiscoveredCameras) return true;
    const bool holds = RouteHoldsCamera(route, info.ip);
    CameraRecord* rec = nullptr;
    // Records are matched by MAC. The first match either rejects this answer or is chosen for
    // overwrite.
    for (uint32_t i = 0; i < buffer.count && rec == nullptr; ++i) {
        if (std::memcmp(buffer.records[i].mac, info.mac, 6) != 0) continue;
        // Heard again: only an answer on the camera's own subnet replaces one from elsewhere.
        if (buffer.records[i].accessCode != Access::Unreachable || !holds) return false;
        rec = &buffer.records[i];
    }
    // A camera not listed yet takes the next record and raises the count; a replacement leaves the
    // count unchanged.
    if (rec == nullptr) rec = &buffer.records[buffer.count++];
    // The record is rebuilt from nothing, so a replaced entry keeps none of its earlier answer.
    std::memset(rec, 0, sizeof *rec);
    // The camera address is stored as octets, first octet first: 0xC0A80105 becomes {192, 168, 1,
    // 5}.
    for (int k = 0; k < 4; ++k) rec->ip[k] = static_cast<uint8_t>(info.ip >> (24 - 8 * k));
    CopyText(rec->manufacturer, sizeof rec->manufacturer, info.manufacturer);
    CopyText(rec->model, sizeof rec->model, info.model);
    CopyText(rec->deviceVersion, sizeof rec->deviceVersion, info.version);
    // The host address, the host mask and the camera mask and gateway are stored in network byte
    // order, unlike ip.
    rec->hostAddress = htonl(route.address);
    rec->hostMask = htonl(route.mask);
    std::memcpy(rec->mac, info.mac, 6);
    rec->cameraMask = htonl(info.mask);
    rec->cameraGateway = htonl(info.gateway);
    CopyText(rec->hostInterface, sizeof rec->hostInterface, route.name.c_str());
    CopyText(rec->serial, sizeof rec->serial, info.serial);
    CopyText(rec->userName, sizeof rec->userName, info.userName);
    rec->accessCode = holds ? Access::Free : Access::Unreachable;
    // Returns true exactly when this answer filled the last slot.
    return buffer.count == kMaxDiscoveredCameras;
}

Status DiscoverCameras(DiscoveryBuffer& buffer, uint32_t timeoutMs, bool checkAccess) {
    std::memset(&buffer, 0, sizeof buffer);
    std::vector<Route> routes = Routes();
    if (routes.empty()) return St::Error;
    const uint16_t reqId = NextRequestId();
    // A discovery command has no payload, so a header-sized buffer is enough.
    uint8_t packet[Gvcp::kHeaderSize];
    size_t size = Gvcp::EncodeDiscoveryCommand(packet, sizeof packet, reqId, true);
    SendEverywhere(routes, packet, size);

    // Answers with another request id and answers that are not successful discovery replies are
    // skipped without ending the wait. Collection ends early only when the buffer fills.
    Collect(routes, Clock::now() + std::chrono::milliseconds(timeoutMs), [&](Route& r, const Gvcp::AckPacket& ack, uint32_t) {
        if (ack.ackId != reqId) return false;
        auto info = Gvcp::DecodeDiscoveryAck(ack);
        if (!info) return false;
        AnswerRoute route;
        route.address = r.address;
        route.mask = r.mask;
        route.loopback = r.loopback;
        route.name = r.name;
        return MergeDiscoveryAnswer(buffer, route, *info);
    });

    if (checkAccess) {
        for (uint32_t i = 0; i < buffer.count; ++i) {
            CameraRecord& rec = buffer.records[i];
            // Only cameras that answered on their own subnet are probed; Unreachable ones keep
            // that code.
            if (rec.accessCode != Access::Free) continue;
            GvcpClient probe;
            uint32_t ip = (uint32_t{rec.ip[0]} << 24) | (uint32_t{rec.ip[1]} << 16) | (uint32_t{rec.ip[2]} << 8) | rec.ip[3];
            // The probe is opened from the host address the camera answered on, converted back to
            // host order.
            if (!probe.Open(ntohl(rec.hostAddress), ip)) continue;
            probe.SetTimeouts(100, 1);
            uint32_t ccp = 0;
            Status st = probe.ReadRegister(Reg::ControlPrivilege, ccp);
            // A denied read or a nonzero privilege value marks the camera Controlled. Any other
            // outcome, such as a timeout, leaves it Free.
            if (st == St::AccessDenied || (st == St::Ok && ccp != 0)) rec.accessCode = Access::Controlled;
        }
    }
    return St::Ok;
}

Status ForceCameraIp(uint32_t address, uint32_t mask, uint32_t gateway, const uint8_t mac[6], uint32_t timeoutMs) {
    static const uint8_t zero[6] = {};
    // A null or all-zero MAC is rejected before any socket is opened.
    if (mac == nullptr || std::memcmp(mac, zero, 6) == 0) return St::Error;
    std::vector<Route> routes = Routes();
    if (routes.empty()) return St::Error;
    Gvcp::ForceIpCommand cmd;
    std::memcpy(cmd.mac, mac, 6);
    cmd.ip = address;
    cmd.mask = mask;
    cmd.gateway = gateway;
    const uint16_t reqId = NextRequestId();
    uint8_t packet[Gvcp::kMaxPacket];
    size_t size = Gvcp::EncodeForceIpCommand(packet, sizeof packet, reqId, cmd);
    // Timeout stays only while no matching acknowledgement has arrived; the first match ends the
    // retries.
    Status result = St::Timeout;
    for (int attempt = 0; attempt < 3 && result == St::Timeout; ++attempt) {
        SendEverywhere(routes, packet, size);
        // Each attempt waits a third of timeoutMs, but at least 50 ms. A timeoutMs of 300 gives
        // three 100 ms tries and 90 gives three 50 ms tries, so the total wait can exceed
        // timeoutMs.
        Collect(routes, Clock::now() + std::chrono::milliseconds(std::max<uint32_t>(timeoutMs / 3, 50)),
                [&](Route&, const Gvcp::AckPacket& ack, uint32_t) {
                    // Only a FORCEIP acknowledgement carrying this request id counts. Its status 0
                    // maps to St::Ok and any other status maps to St::Error.
                    if (ack.ackId != reqId || ack.answer != Gvcp::Cmd::ForceIpAck) return false;
                    result = ack.status == 0 ? St::Ok : St::Error;
                    return true;
                });
    }
    return result;
}

}  // namespace Kovon::Pelion
