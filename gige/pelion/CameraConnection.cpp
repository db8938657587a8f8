/*
 * Opens and runs one camera connection. Open claims control privilege and starts a heartbeat
 * thread that polls the privilege register; when the camera has dropped control, the thread claims
 * it again and Restore points the message and stream channels back at the host. An event thread
 * receives event commands on its own socket, acknowledges them when asked and passes each item to
 * the registered handler. StartAcquisition needs an open stream channel and sizes the receiver
 * from the camera's payload and packet size before starting. Close takes things down in the order
 * events, acquisition, stream, heartbeat, then privilege.
 */
#include "gige/pelion/CameraConnection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "gige/pelion/Bootstrap.h"
#include "gige/pelion/GvcpCodec.h"
#include "gige/pelion/GvspCodec.h"

namespace Kovon::Pelion {

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kLargestPacket = 0xFFFF;  // the packet size field's range; an IPv4 datagram's too
constexpr uint32_t kJumboPacket = 9000;
constexpr uint32_t kProbeWaitMs = 100;

// The MTU of the interface that holds `ip` (host order); 0 when none does.
uint32_t InterfaceMtu(uint32_t ip) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    uint32_t mtu = 0;
    // The loop stops at the first interface holding `ip` that reports a positive MTU; if the ioctl
    // fails, the loop goes on to any other interface with the same address.
    for (ifaddrs* a = list; a != nullptr && mtu == 0; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        if (ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr) != ip) continue;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // If no socket can be made, the search ends and 0 is returned.
        if (fd < 0) break;
        ifreq request{};
        // Copying at most IFNAMSIZ - 1 bytes into the zeroed request keeps the name terminated.
        std::strncpy(request.ifr_name, a->ifa_name, IFNAMSIZ - 1);
        if (::ioctl(fd, SIOCGIFMTU, &request) == 0 && request.ifr_mtu > 0) mtu = static_cast<uint32_t>(request.ifr_mtu);
        ::close(fd);
    }
    ::freeifaddrs(list);
    return mtu;
}

}  // namespace

CameraConnection::CameraConnection(const ConnectionRecord& connection) : connection_(connection) {
    cameraIp_ = (uint32_t{connection.cameraIp[0]} << 24) | (uint32_t{connection.cameraIp[1]} << 16) |
                (uint32_t{connection.cameraIp[2]} << 8) | connection.cameraIp[3];
    hostIp_ = ntohl(connection.hostAddress);
    // Defaults until Open or WriteSettings changes them; Open may replace the heartbeat time-out
    // with the camera's own value.
    settings_.heartbeatTimeoutMs = 3000;
    settings_.packetTimeoutMs = 20;
    settings_.resendEnabled = 1;
    settings_.frameRetentionMs = 200;
    settings_.resendRounds = 3;
    settings_.frameWaitTimeoutMs = 1000;
}

CameraConnection::~CameraConnection() { Close(); }

bool CameraConnection::Reaches(const ConnectionRecord& c) const {
    return std::memcmp(c.cameraIp, connection_.cameraIp, 4) == 0;
}

Status CameraConnection::Open() {
    // An unset camera address fails before any socket is opened.
    if (cameraIp_ == 0) return St::Error;
    if (!control_.Open(hostIp_, cameraIp_)) return St::Error;
    Status st = control_.WriteRegister(Reg::ControlPrivilege, Reg::PrivilegeControl);
    // A denied privilege write is reported as AccessRefused, not AccessDenied, and the control
    // socket is closed again.
    if (st == St::AccessDenied) st = St::AccessRefused;
    if (st != St::Ok) {
        control_.Close();
        return st;
    }
    uint32_t heartbeat = 0;
    // The camera's value replaces the default only when the read succeeds and is non-zero.
    if (control_.ReadRegister(Reg::HeartbeatTimeout, heartbeat) == St::Ok && heartbeat != 0) {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        settings_.heartbeatTimeoutMs = heartbeat;
    }
    stream_.SetSettings(settings_);
    open_ = true;
    // stopping_ is cleared before the thread starts, so a connection that was closed and opened
    // again runs its heartbeat again.
    stopping_ = false;
    heartbeat_ = std::thread([this] { HeartbeatLoop(); });
    return St::Ok;
}

void CameraConnection::Close() {
    // Close does nothing the second time, which lets the destructor call it after an explicit
    // Close.
    if (!open_) return;
    CloseEventChannel();
    if (acquiring_) StopAcquisition();
    CloseStreamChannel();
    {
        // stopping_ is set under the heartbeat's mutex so the loop cannot miss the notify between
        // its check and its wait.
        std::lock_guard<std::mutex> lock(heartbeatMutex_);
        stopping_ = true;
    }
    heartbeatWake_.notify_all();
    if (heartbeat_.joinable()) heartbeat_.join();
    // Give control back; a camera that does not answer drops it by itself after its heartbeat time-out.
    control_.SetTimeouts(100, 0);
    control_.WriteRegister(Reg::ControlPrivilege, 0);
    control_.Close();
    open_ = false;
}

Status CameraConnection::ReadSettings(SettingsRecord& settings) const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    settings = settings_;
    return St::Ok;
}

Status CameraConnection::WriteSettings(const SettingsRecord& s) {
    // Rejected settings leave the current ones untouched: the heartbeat must be at least 100 ms,
    // frame wait and retention must be non-zero, and resendEnabled must be 0 or 1.
    if (s.heartbeatTimeoutMs < 100 || s.frameWaitTimeoutMs == 0 || s.resendEnabled > 1 || s.frameRetentionMs == 0)
        return St::InvalidSetting;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        settings_ = s;
    }
    stream_.SetSettings(s);
    // Wakes the heartbeat so a new time-out sets its interval now, not after the old wait ends.
    heartbeatWake_.notify_all();
    return St::Ok;
}

Status CameraConnection::WriteTimeouts(uint32_t timeoutMs, uint8_t retries) {
    // The time-out must be from 1 to 60000 ms and retries at most 20.
    if (timeoutMs == 0 || timeoutMs > 60000 || retries > 20) return St::InvalidSetting;
    control_.SetTimeouts(timeoutMs, retries);
    return St::Ok;
}

// Bit 0 of the mode byte keeps the heartbeat running; other bits are reserved.
Status CameraConnection::WriteMode(uint8_t mode) {
    if ((mode & ~1u) != 0) return St::InvalidSetting;
    mode_ = mode;
    // Wakes the heartbeat so a change of bit 0 applies on the next pass.
    heartbeatWake_.notify_all();
    return St::Ok;
}

void CameraConnection::GetLinkState(uint8_t& state, uint8_t& missed) const {
    state = linkState_;
    missed = missed_;
}

void CameraConnection::HeartbeatLoop() {
    std::unique_lock<std::mutex> lock(heartbeatMutex_);
    while (!stopping_) {
        uint32_t timeoutMs;
        {
            std::lock_guard<std::mutex> s(settingsMutex_);
            timeoutMs = settings_.heartbeatTimeoutMs;
        }
        // Polls four times per heartbeat time-out, but no more than every 50 ms: 3000 ms gives 750
        // ms, while 120 ms gives 30, which is raised to 50.
        heartbeatWake_.wait_for(lock, std::chrono::milliseconds(std::max<uint32_t>(timeoutMs / 4, 50)));
        if (stopping_) break;
        // With bit 0 clear the loop keeps waiting but sends nothing, so the link state stays as
        // last set.
        if ((mode_ & 1) == 0) continue;
        // The mutex is released during the register exchange, so Close can set stopping_ without
        // waiting for a network round trip.
        lock.unlock();
        uint32_t ccp = 0;
        Status st = control_.ReadRegister(Reg::ControlPrivilege, ccp);
        if (st == St::Ok && ccp == 0) {
            // The camera dropped us (silent too long): take control again and set the channels back up.
            if (control_.WriteRegister(Reg::ControlPrivilege, Reg::PrivilegeControl) == St::Ok) {
                Restore();
                missed_ = 0;
                linkState_ = LinkState::Good;
            } else {
                linkState_ = LinkState::Lost;
            }
        } else if (st == St::Ok || st == St::AccessDenied) {
            missed_ = 0;
            linkState_ = st == St::Ok ? LinkState::Good : LinkState::Lost;
        } else {
            // missed_ stops at 255 to fit its byte.
            missed_ = static_cast<uint8_t>(std::min(255, missed_ + 1));
            auto silent = Clock::now() - control_.LastAnswer();
            // Whether the link is Silent or Lost depends on the time since the camera's last
            // answer compared with the heartbeat time-out.
            linkState_ = silent > std::chrono::milliseconds(timeoutMs) ? LinkState::Lost : LinkState::Silent;
        }
        lock.lock();
    }
}

void CameraConnection::Restore() {
    // Only channels this object has open are written again.
    if (eventsRunning_) {
        control_.WriteRegister(Reg::MessageDestination, hostIp_);
        control_.WriteRegister(Reg::MessagePort, eventSocket_.LocalPort());
    }
    if (stream_.IsOpen()) {
        control_.WriteRegister(Reg::StreamDestination0, hostIp_);
        control_.WriteRegister(Reg::StreamPort0, stream_.Port());
        // A camera that restarted is back at its default packet size; the receiver expects the one
        // the acquisition began with.
        if (acquiring_) control_.WriteRegister(Reg::StreamPacketSize0, packetSize_.load() & ~Reg::FireTestPacket);
        if (acquiring_) control_.WriteRegister(Reg::AcquisitionStart, 1);
    }
}

void CameraConnection::SetEventHandler(EventHandler handler, void* context) {
    // Handler and context change together under the lock, so EventLoop never pairs one handler
    // with another's context.
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handler_ = handler;
    context_ = context;
}

Status CameraConnection::OpenEventChannel() {
    // A second call starts no second thread.
    if (eventsRunning_) return St::Ok;
    uint32_t channels = 0;
    Status st = control_.ReadRegister(Reg::MessageChannels, channels);
    if (st != St::Ok) return st;
    if (channels == 0) return St::NoEventChannel;
    if (!eventSocket_.Open(hostIp_, 0)) return St::Error;
    st = control_.WriteRegister(Reg::MessageDestination, hostIp_);
    if (st == St::Ok) st = control_.WriteRegister(Reg::MessagePort, eventSocket_.LocalPort());
    if (st != St::Ok) {
        eventSocket_.Close();
        return st;
    }
    // The flag is set before the thread starts so that EventLoop's loop does not exit at once.
    eventsRunning_ = true;
    eventThread_ = std::thread([this] { EventLoop(); });
    return St::Ok;
}

Status CameraConnection::CloseEventChannel() {
    if (!eventsRunning_) return St::Ok;
    // Once the flag is cleared, the loop ends after at most one 50 ms receive and any handler
    // calls in progress; only then is the camera's message port cleared.
    eventsRunning_ = false;
    if (eventThread_.joinable()) eventThread_.join();
    Status st = control_.WriteRegister(Reg::MessagePort, 0);
    eventSocket_.Close();
    return st;
}

void CameraConnection::EventLoop() {
    uint8_t rx[Gvcp::kMaxPacket + 64];
    uint8_t ack[32];
    Gvcp::EventItem items[Gvcp::kMaxPayload / Gvcp::kEventItemSize];
    while (eventsRunning_) {
        uint32_t ip = 0;
        uint16_t port = 0;
        // The 50 ms receive time-out lets the loop see eventsRunning_ cleared.
        ssize_t n = eventSocket_.ReceiveFrom(rx, sizeof rx, ip, port, 50);
        // Datagrams from any address other than the camera are dropped.
        if (n <= 0 || ip != cameraIp_) continue;
        auto cmd = Gvcp::DecodeCommand(rx, static_cast<size_t>(n));
        if (!cmd) continue;
        size_t count = 0;
        uint16_t answer = 0;
        if (cmd->command == Gvcp::Cmd::Event && Gvcp::DecodeEventCommand(*cmd, items, std::size(items), count)) {
            answer = Gvcp::Cmd::EventAck;
        } else if (auto e = cmd->command == Gvcp::Cmd::EventData ? Gvcp::DecodeEventDataCommand(*cmd) : std::nullopt) {
            items[0] = *e;
            count = 1;
            answer = Gvcp::Cmd::EventDataAck;
        } else {
            continue;
        }
        // The ack goes out before the handler calls, so a slow handler does not delay it.
        if (cmd->flags & Gvcp::Flag::AckRequired) {
            size_t size = Gvcp::EncodeAck(ack, sizeof ack, 0, answer, cmd->reqId, nullptr, 0);
            eventSocket_.SendTo(ack, size, ip, port);
        }
        // The handler is copied under the lock and called outside it, so it can call
        // SetEventHandler without deadlock.
        EventHandler handler;
        void* context;
        {
            std::lock_guard<std::mutex> lock(handlerMutex_);
            handler = handler_;
            context = context_;
        }
        if (handler == nullptr) continue;
        for (size_t i = 0; i < count; ++i) {
            EventRecord r{};
            r.eventId = items[i].eventId;
            r.timestamp = items[i].timestamp;
            r.dataSize = items[i].dataSize;
            r.blockId = items[i].blockId;
            r.data = items[i].data;
            r.channel = items[i].channel;
            handler(0, &r, context);
        }
    }
}

// The argument is written first, then the code with the caller's longer time-out, then the result
// is read; only its low 16 bits are kept, and `result` is unchanged on any failure.
Status CameraConnection::LongCommand(uint16_t& result, uint32_t argument, uint32_t timeoutMs, uint32_t code) {
    if (timeoutMs == 0) return St::Error;
    Status st = control_.WriteRegister(Reg::LongCommandArgument, argument);
    if (st == St::Ok) st = control_.WriteRegisterLong(Reg::LongCommandCode, code, timeoutMs);
    uint32_t value = 0;
    if (st == St::Ok) st = control_.ReadRegister(Reg::LongCommandResult, value);
    if (st == St::Ok) result = static_cast<uint16_t>(value);
    return st;
}

Status CameraConnection::OpenStreamChannel(uint32_t hostAddress, uint16_t port) {
    // Only one stream channel per connection; a second open fails.
    if (stream_.IsOpen()) return St::Error;
    uint32_t channels = 0;
    Status st = control_.ReadRegister(Reg::StreamChannels, channels);
    if (st != St::Ok) return st;
    if (channels == 0) return St::Error;
    // A host address of 0 means the connection's own host address.
    const uint32_t host = hostAddress != 0 ? hostAddress : hostIp_;
    st = stream_.Open(host, port, cameraIp_);
    if (st != St::Ok) return st;
    st = control_.WriteRegister(Reg::StreamDestination0, host);
    if (st == St::Ok) st = control_.WriteRegister(Reg::StreamPort0, stream_.Port());
    if (st != St::Ok) {
        stream_.Close();
        return st;
    }
    // The stream channel counts as open whether or not negotiation raises the packet size.
    NegotiatePacketSize(host);
    return St::Ok;
}

// Raises the camera's packet size to the largest the path carries: the host interface's MTU, else
// a jumbo packet, each tried with a test packet that must not be fragmented. The camera refuses
// sizes beyond its own limit; a size whose test packet does not arrive in time is not kept. When
// nothing larger than the camera's current size passes, its setting stays as it was (it may have
// been chosen for a reason); the host can still write any size afterwards.
void CameraConnection::NegotiatePacketSize(uint32_t host) {
    uint32_t current = 0;
    if (control_.ReadRegister(Reg::StreamPacketSize0, current) != St::Ok) return;
    const uint32_t currentSize = current & Reg::PacketSizeMask;
    const uint32_t mtu = std::min(InterfaceMtu(host), kLargestPacket);
    bool tried = false;
    for (const uint32_t size : {mtu, kJumboPacket}) {
        // For example, with an MTU of 1500 and a current size of 576, only 1500 is tried; 9000 is
        // tried only when the MTU is at least 9000.
        if (size <= currentSize || size > mtu || size <= Gvsp::kPacketOverhead) continue;
        tried = true;
        // The probe is armed before the write that fires it, so a quick test packet is not missed.
        stream_.ArmProbe();
        // Other register bits are kept, the size and fire bits are cleared, and do-not-fragment
        // and the new size are set.
        const uint32_t value = (current & ~(Reg::PacketSizeMask | Reg::FireTestPacket)) | Reg::DoNotFragment | size;
        if (control_.WriteRegister(Reg::StreamPacketSize0, value | Reg::FireTestPacket) != St::Ok) continue;
        // The test packet is a UDP datagram of the packet size less the IP and UDP headers.
        if (stream_.WaitForProbe(size - Gvsp::kIpUdpOverhead, kProbeWaitMs)) {
            control_.WriteRegister(Reg::StreamPacketSize0, value);
            return;
        }
    }
    // After a failed test, the original value goes back without the fire bit; if no candidate was
    // tried, nothing is written.
    if (tried) control_.WriteRegister(Reg::StreamPacketSize0, current & ~Reg::FireTestPacket);
}

Status CameraConnection::CloseStreamChannel() {
    if (!stream_.IsOpen()) return St::Ok;
    // Port 0 stops the camera sending; the receiver is closed even if that write fails, and the
    // write's status is returned.
    Status st = control_.WriteRegister(Reg::StreamPort0, 0);
    stream_.Close();
    return st;
}

Status CameraConnection::StartAcquisition() {
    if (!stream_.IsOpen()) return St::Error;
    // Size the frame slots before the first packet arrives, from what the camera will send.
    uint32_t payload = 0, packetSize = 0;
    Status st = control_.ReadRegister(Reg::PayloadSize, payload);
    if (st == St::Ok) st = control_.ReadRegister(Reg::StreamPacketSize0, packetSize);
    if (st != St::Ok) return st;
    // The full register, flags included, is kept so Restore can write the same size back.
    packetSize_ = packetSize;
    packetSize &= Reg::PacketSizeMask;
    // A packet no larger than the stream overhead would carry no image data.
    if (packetSize <= Gvsp::kPacketOverhead || payload == 0) return St::Error;
    // Room for what a caller usually asks for afterwards (two bytes a pixel and a margin), so that
    // its SetFrameBufferSize does not move the buffers while frames arrive.
    st = stream_.SetBufferSize(uint64_t{payload} * 2 + 0x10000, packetSize - Gvsp::kPacketOverhead);
    if (st != St::Ok) return st;
    // The receiver is reset before AcquisitionStart so no state from an earlier acquisition meets
    // new packets.
    stream_.Reset();
    st = control_.WriteRegister(Reg::AcquisitionStart, 1);
    // acquiring_ is set only after the camera accepts the start, so a failed start is not redone
    // by Restore.
    if (st == St::Ok) acquiring_ = true;
    return st;
}

Status CameraConnection::StopAcquisition() {
    // The flag is cleared first so that a heartbeat Restore running at the same time does not
    // restart acquisition.
    acquiring_ = false;
    Status st = control_.WriteRegister(Reg::AcquisitionStop, 1);
    // The receiver stops accepting frames even when the stop write fails.
    stream_.StopAccepting();
    return st;
}

Status CameraConnection::SetFrameBufferSize(uint64_t bytes, uint32_t packetPayload) {
    return stream_.SetBufferSize(bytes, packetPayload);
}

Status CameraConnection::WaitForFrame(FrameRecord& record) {
    uint32_t timeoutMs;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        // Only the settings read holds the lock; the wait itself runs outside it, so WriteSettings
        // is not blocked by a waiting frame.
        timeoutMs = settings_.frameWaitTimeoutMs;
    }
    return stream_.WaitForFrame(record, timeoutMs);
}

Status CameraConnection::WaitForFrameHeld(FrameRecord& record) {
    uint32_t timeoutMs;
    {
        std::lock_guard<std::mutex> lock(settingsMutex_);
        timeoutMs = settings_.frameWaitTimeoutMs;
    }
    // Same as WaitForFrame, but through the receiver's held-frame wait, whose frame is then copied
    // or released with CopyHeldFrame and ReleaseHeldFrame.
    return stream_.WaitForFrameHeld(record, timeoutMs);
}

}  // namespace Kovon::Pelion
