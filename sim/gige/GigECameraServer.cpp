/*
 * Runs a simulated camera over UDP. A control thread answers GVCP commands on the control socket,
 * plus discovery and ForceIP on an extra broadcast socket, while a stream thread sends GVSP frames
 * and packet resends. Both threads share the model, the counters and the resend queue under
 * mutex_, and wake_ lets commands cut short the stream thread's waits. Start claims a machine-wide
 * name for the camera address before binding, and Stop joins both threads before closing sockets
 * and the name. Link state, link speed and packet loss are read by the threads without taking
 * mutex_.
 */
#include "sim/gige/GigECameraServer.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "gige/pelion/Bootstrap.h"
#include "gige/pelion/GvspCodec.h"
#include "sim/gige/GigEFrameGenerator.h"

namespace Kovon::Sim {

namespace Gvcp = Pelion::Gvcp;
namespace Gvsp = Pelion::Gvsp;
namespace DS = Pelion::Gvcp::DeviceStatus;
using Clock = std::chrono::steady_clock;

namespace {
// Packets queued per sendmmsg call, which also sizes the header, iovec and message arrays.
constexpr size_t kBatch = 64;
constexpr uint32_t kPatterns = 4;       // frames repeat their pattern every 4 block ids
constexpr size_t kRecentBlocks = 512;   // blocks whose packets can still be resent
constexpr uint32_t kWireOverhead = 28 + 38;  // IP + UDP headers, Ethernet framing and gap

bool IsLoopback(uint32_t ip) { return (ip >> 24) == 127; }

// Takes the machine-wide name of a camera address: the sockets share port 3956, so the bind no
// longer keeps two cameras off one address.
bool ClaimAddress(uint32_t ip, Kovon::Platform::NamedMutex& name) {
    // Succeeds only when this call created the name. If it is already held, Start fails or the
    // ForceIP move is refused.
    return name.Create("kovon-sim-gige:" + std::to_string(ip)) == Kovon::Platform::NamedMutex::Result::Created;
}
}  // namespace

GigECameraServer::GigECameraServer(GigECameraIdentity identity) : model_(std::move(identity)) {}

// Stopping here joins the threads before the members they use are destroyed.
GigECameraServer::~GigECameraServer() { Stop(); }

// Milliseconds of the steady clock, which is monotonic with an arbitrary epoch. This is the time
// base fed to the model's heartbeat and timestamps.
uint64_t GigECameraServer::NowMs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Returns true at once when already running. On failure, everything opened so far is closed and
// false is returned. The broadcast socket's open result is not required, and ControlLoop polls
// that socket only when it is valid. running_ is set before the threads start because both loops
// exit while it is false.
bool GigECameraServer::Start() {
    if (running_) return true;
    const uint32_t ip = model_.Ip();
    if (!ClaimAddress(ip, addressName_) || !control_.Open(ip, Gvcp::kPort, true)) {
        addressName_.Close();
        return false;
    }
    // A camera on a real interface hears its subnet's broadcasts on the wildcard address; one on
    // loopback (which has no subnet broadcast) the limited broadcast only, so that discovery sent
    // to another loopback address does not reach it.
    broadcast_.Open(IsLoopback(ip) ? 0xFFFFFFFFu : 0u, Gvcp::kPort, true);
    // The message socket gets an ephemeral port on the camera address and carries events and test
    // packets.
    if (!message_.Open(ip, 0)) {
        control_.Close();
        broadcast_.Close();
        addressName_.Close();
        return false;
    }
    running_ = true;
    controlThread_ = std::thread([this] { ControlLoop(); });
    streamThread_ = std::thread([this] { StreamLoop(); });
    return true;
}

// Clearing running_ and waking the waits ends both loops within one poll or wait period. Sockets
// close only after the joins because the threads use them.
void GigECameraServer::Stop() {
    running_ = false;
    wake_.notify_all();
    if (controlThread_.joinable()) controlThread_.join();
    if (streamThread_.joinable()) streamThread_.join();
    control_.Close();
    broadcast_.Close();
    message_.Close();
    addressName_.Close();
}

void GigECameraServer::SetPacketLoss(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Stored as rounded parts per million, with values outside 0 to 1 clamped first. For example,
    // 0.1 gives 100000.
    lossPpm_ = static_cast<uint32_t>(fraction * 1e6 + 0.5);
}

void GigECameraServer::SetLinkUp(bool up) { linkUp_ = up; }
void GigECameraServer::SetLinkSpeed(uint64_t bps) { linkBitsPerSecond_ = bps; }

void GigECameraServer::SetLongCommandDuration(uint32_t ms) {
    // Locked because the control thread reads this duration when a self-test is written.
    std::lock_guard<std::mutex> lock(mutex_);
    model_.SetLongCommandDurationMs(ms);
}

GigECameraCounters GigECameraServer::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

uint32_t GigECameraServer::Ip() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.Ip();
}

GigEStreamConfig GigECameraServer::StreamConfig() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.Stream();
}

bool GigECameraServer::FireEvent(uint16_t eventId, const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    return SendEventLocked(eventId, data, size);
}

// The caller holds mutex_. Nothing is sent when the link is down, no message channel is set, or
// the data exceeds the event limit. Request ids cycle from 1 to 0xFFFF, skipping 0. Events with
// data use the event-data command and those without use a one-item event command. Timestamps are
// nanoseconds, matching the 1 GHz tick. Only datagrams sent in full are counted.
bool GigECameraServer::SendEventLocked(uint16_t eventId, const uint8_t* data, size_t size) {
    const uint16_t port = model_.MessagePort();
    const uint32_t dest = model_.MessageDestination();
    if (!linkUp_ || port == 0 || dest == 0 || size > Gvcp::kMaxEventData) return false;
    Gvcp::EventItem item;
    item.eventId = eventId;
    item.timestamp = NowMs() * 1'000'000;
    item.data = data;
    item.dataSize = static_cast<uint16_t>(size);
    eventReqId_ = eventReqId_ == 0xFFFF ? 1 : eventReqId_ + 1;
    uint8_t packet[Gvcp::kMaxPacket];
    size_t n = size > 0 ? Gvcp::EncodeEventDataCommand(packet, sizeof packet, eventReqId_, item, true)
                        : Gvcp::EncodeEventCommand(packet, sizeof packet, eventReqId_, &item, 1, true);
    if (n == 0 || message_.SendTo(packet, n, dest, port) != static_cast<ssize_t>(n)) return false;
    ++counters_.eventsSent;
    return true;
}

void GigECameraServer::SendAck(const uint8_t* packet, size_t size, uint32_t ip, uint16_t port) {
    // A size of 0 means the encoder failed. Nothing is sent while the link is down.
    if (size != 0 && linkUp_) control_.SendTo(packet, size, ip, port);
}

// Polls for at most 20 ms so that running_ and the heartbeat are checked even without traffic.
// Packets that arrive while the link is down are read and dropped. HandleCommand takes mutex_
// itself and is called unlocked, while the heartbeat check locks once per pass.
void GigECameraServer::ControlLoop() {
    uint8_t buffer[2048];
    while (running_) {
        pollfd fds[2] = {{control_.fd(), POLLIN, 0}, {broadcast_.fd(), POLLIN, 0}};
        int count = broadcast_.valid() ? 2 : 1;
        ::poll(fds, count, 20);
        for (int i = 0; i < count; ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            // Index 1 marks packets from the broadcast socket, which HandleCommand restricts.
            Pelion::UdpSocket& s = i == 0 ? control_ : broadcast_;
            uint32_t ip = 0;
            uint16_t port = 0;
            ssize_t n = s.ReceiveFrom(buffer, sizeof buffer, ip, port, 0);
            if (n > 0 && linkUp_) HandleCommand(buffer, static_cast<size_t>(n), ip, port, i == 1);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (model_.ExpireHeartbeat(NowMs())) ++counters_.heartbeatExpiries;
    }
}

// Runs with mutex_ held at the end of HandleCommand, so queued test events and the test packet go
// out before the ack. The test packet is packetSize minus the IP and UDP overhead in zero bytes,
// sent with don't-fragment set, so a size the path cannot carry does not arrive. The flag stays
// set on the message socket for later events too.
void GigECameraServer::AfterCommand() {
    for (uint16_t id : model_.TakeTestEvents()) SendEventLocked(id, nullptr, 0);
    if (model_.TakeTestPacketRequest()) {
        GigEStreamConfig c = model_.Stream();
        if (c.port != 0 && c.packetSize > Gvsp::kIpUdpOverhead) {
            // Never fragmented: a test packet shows whether packets of this size reach the host.
            int dontFragment = IP_PMTUDISC_DO;
            ::setsockopt(message_.fd(), IPPROTO_IP, IP_MTU_DISCOVER, &dontFragment, sizeof dontFragment);
            std::vector<uint8_t> test(c.packetSize - Gvsp::kIpUdpOverhead, 0);
            message_.SendTo(test.data(), test.size(), c.destination, c.port);
        }
    }
}

// Decodes the packet, then updates the model and encodes the ack under mutex_, and sends only
// after unlocking. Undecodable packets are ignored, and every decoded command is counted, even one
// filtered out below. Broadcast-socket packets are handled only for discovery and ForceIP.
void GigECameraServer::HandleCommand(const uint8_t* data, size_t size, uint32_t ip, uint16_t port,
                                     bool broadcastSocket) {
    auto cmd = Gvcp::DecodeCommand(data, size);
    if (!cmd) return;
    const bool ackRequired = (cmd->flags & Gvcp::Flag::AckRequired) != 0;
    const GigEPeer from{ip, port};
    uint8_t ack[Gvcp::kMaxPacket];
    size_t ackSize = 0;
    uint32_t pendingMs = 0;

    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t now = NowMs();
    ++counters_.commands;
    if (broadcastSocket && cmd->command != Gvcp::Cmd::Discovery && cmd->command != Gvcp::Cmd::ForceIp) return;
    // A camera on loopback answers broadcasts from loopback only: one sent on a network
    // interface would otherwise find it there, on a subnet it is not on.
    if (broadcastSocket && IsLoopback(model_.Ip()) && !IsLoopback(ip)) return;

    switch (cmd->command) {
        case Gvcp::Cmd::Discovery:
            ackSize = Gvcp::EncodeDiscoveryAck(ack, sizeof ack, cmd->reqId, model_.DiscoveryInfo());
            break;
        case Gvcp::Cmd::ForceIp: {
            auto f = Gvcp::DecodeForceIpCommand(*cmd);
            if (!f || std::memcmp(f->mac, model_.Identity().mac, 6) != 0) return;  // not for us
            uint16_t status = DS::Success;
            // A move first claims the new address's name and binds both sockets there. Only then
            // is the ack sent from the old socket, the model updated and the sockets swapped, so a
            // failure leaves the camera where it was and answers Error. An ip of 0, or the current
            // address, gets Success with no change.
            if (f->ip != 0 && f->ip != model_.Ip()) {
                Pelion::UdpSocket moved, movedMessage;
                Platform::NamedMutex movedName;
                if (ClaimAddress(f->ip, movedName) && moved.Open(f->ip, Gvcp::kPort, true) &&
                    movedMessage.Open(f->ip, 0)) {
                    ackSize = Gvcp::EncodeAck(ack, sizeof ack, status, Gvcp::Cmd::ForceIpAck, cmd->reqId, nullptr, 0);
                    if (ackRequired) SendAck(ack, ackSize, ip, port);
                    model_.ApplyForceIp(*f);
                    control_ = std::move(moved);
                    message_ = std::move(movedMessage);
                    // The name is not movable: handed over, with a moment in between.
                    movedName.Close();
                    addressName_.Close();
                    ClaimAddress(f->ip, addressName_);
                    // Wakes the stream thread so that it rebinds to the new address.
                    wake_.notify_all();
                    return;
                }
                status = DS::Error;
            }
            ackSize = Gvcp::EncodeAck(ack, sizeof ack, status, Gvcp::Cmd::ForceIpAck, cmd->reqId, nullptr, 0);
            break;
        }
        case Gvcp::Cmd::ReadReg: {
            uint32_t addresses[Gvcp::kMaxReadRegisters];
            uint32_t values[Gvcp::kMaxReadRegisters];
            size_t count = 0;
            if (!Gvcp::DecodeReadRegCommand(*cmd, addresses, Gvcp::kMaxReadRegisters, count)) {
                ackSize = Gvcp::EncodeAck(ack, sizeof ack, DS::InvalidHeader, Gvcp::Cmd::ReadRegAck, cmd->reqId, nullptr, 0);
                break;
            }
            uint16_t status = DS::Success;
            // Reads stop at the first failure, and the ack then carries only that status with no
            // values.
            for (size_t i = 0; i < count && status == DS::Success; ++i)
                status = model_.ReadRegister(addresses[i], values[i], from, now);
            ackSize = status == DS::Success
                          ? Gvcp::EncodeReadRegAck(ack, sizeof ack, cmd->reqId, values, count)
                          : Gvcp::EncodeAck(ack, sizeof ack, status, Gvcp::Cmd::ReadRegAck, cmd->reqId, nullptr, 0);
            break;
        }
        case Gvcp::Cmd::WriteReg: {
            Gvcp::RegisterWrite writes[Gvcp::kMaxWriteRegisters];
            size_t count = 0;
            if (!Gvcp::DecodeWriteRegCommand(*cmd, writes, Gvcp::kMaxWriteRegisters, count)) {
                ackSize = Gvcp::EncodeWriteAck(ack, sizeof ack, DS::InvalidHeader, Gvcp::Cmd::WriteRegAck, cmd->reqId, 0);
                break;
            }
            uint16_t status = DS::Success;
            uint16_t done = 0;
            // Writes apply in order up to the first failure, and the ack reports how many
            // succeeded. For example, with three writes and the second refused, the ack has that
            // refusal's status and a count of 1.
            for (size_t i = 0; i < count; ++i) {
                status = model_.WriteRegister(writes[i].address, writes[i].value, from, now);
                if (status != DS::Success) break;
                ++done;
            }
            // Taken after the batch, so a self-test anywhere in it delays the ack.
            pendingMs = model_.TakeLongCommandDurationMs();
            ackSize = Gvcp::EncodeWriteAck(ack, sizeof ack, status, Gvcp::Cmd::WriteRegAck, cmd->reqId, done);
            break;
        }
        case Gvcp::Cmd::ReadMem: {
            auto m = Gvcp::DecodeReadMemCommand(*cmd);
            if (!m) {
                ackSize = Gvcp::EncodeAck(ack, sizeof ack, DS::InvalidHeader, Gvcp::Cmd::ReadMemAck, cmd->reqId, nullptr, 0);
                break;
            }
            uint8_t bytes[Gvcp::kMaxMemoryBlock];
            uint16_t status = model_.ReadMemory(m->address, bytes, m->count, from, now);
            ackSize = status == DS::Success
                          ? Gvcp::EncodeReadMemAck(ack, sizeof ack, cmd->reqId, m->address, bytes, m->count)
                          : Gvcp::EncodeAck(ack, sizeof ack, status, Gvcp::Cmd::ReadMemAck, cmd->reqId, nullptr, 0);
            break;
        }
        case Gvcp::Cmd::WriteMem: {
            auto m = Gvcp::DecodeWriteMemCommand(*cmd);
            // A decode failure answers InvalidHeader. The ack carries the full size only on
            // success.
            uint16_t status = m ? model_.WriteMemory(m->address, m->data, m->size, from, now) : DS::InvalidHeader;
            pendingMs = model_.TakeLongCommandDurationMs();
            ackSize = Gvcp::EncodeWriteAck(ack, sizeof ack, status, Gvcp::Cmd::WriteMemAck, cmd->reqId,
                                           status == DS::Success ? m->size : 0);
            break;
        }
        case Gvcp::Cmd::PacketResend: {
            auto r = Gvcp::DecodePacketResendCommand(*cmd);
            ++counters_.resendRequests;
            if (r) {
                // The queue holds at most 4096 requests. Later ones are counted but dropped until
                // the stream thread drains the queue.
                if (resends_.size() < 4096) resends_.push_back(*r);
                wake_.notify_all();
            }
            return;  // never acknowledged
        }
        default:
            // Unknown commands are answered NotImplemented under the ack code command + 1.
            ackSize = Gvcp::EncodeAck(ack, sizeof ack, DS::NotImplemented, cmd->command + 1, cmd->reqId, nullptr, 0);
            break;
    }
    AfterCommand();
    lock.unlock();
    if (!ackRequired) return;
    // The pending ack announces the wait, capped at 0xFFFF ms. The thread then sleeps in 5 ms
    // steps, ending early on Stop, before sending the final ack. During this wait the control loop
    // handles no other packets.
    if (pendingMs > 0) {
        // A long command: tell the host how long it takes, then answer when it is done.
        uint8_t pending[16];
        size_t n = Gvcp::EncodePendingAck(pending, sizeof pending, cmd->reqId,
                                          static_cast<uint16_t>(std::min<uint32_t>(pendingMs, 0xFFFF)));
        SendAck(pending, n, ip, port);
        auto until = Clock::now() + std::chrono::milliseconds(pendingMs);
        while (running_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SendAck(ack, ackSize, ip, port);
}

// Owns its own sending socket, reopened whenever the camera's address changes, and four pattern
// frames, rebuilt on each generation change. Each pass takes a snapshot of the stream settings and
// drains the resend queue under mutex_. It then serves resends for blocks still in recent, and
// sends one frame when acquiring and the period has passed. Sent and dropped counts build up
// locally and are added to counters_ after each frame or while idle.
void GigECameraServer::StreamLoop() {
    Pelion::UdpSocket sock;
    uint32_t boundIp = 0;
    uint64_t framesGeneration = 0;
    std::vector<std::vector<uint8_t>> frames(kPatterns);
    std::deque<uint64_t> recent;  // block ids sent with the current frames
    // A fixed seed, so simulated loss follows the same sequence on every run.
    std::mt19937 rng(0x5EED);
    std::uniform_int_distribution<uint32_t> ppm(0, 999'999);

    // One header slot per queued packet, indexed by pending. Each payload iovec points straight
    // into frames.
    uint8_t headers[kBatch][64];
    iovec iov[kBatch][2];
    mmsghdr msgs[kBatch];
    size_t pending = 0;
    sockaddr_in dest{};
    auto nextSend = Clock::now();
    auto nextFrame = Clock::now();
    uint64_t sent = 0, dropped = 0;

    // Retries sendmmsg until it has taken every queued packet or returns 0 or less; packets still
    // unsent are then discarded. With a link speed set, it sleeps until nextSend when that is more
    // than 0.5 ms ahead, and resets nextSend to now when it lags by more than 20 ms.
    auto flush = [&]() {
        if (pending == 0) return;
        size_t done = 0;
        while (done < pending) {
            int r = ::sendmmsg(sock.fd(), msgs + done, static_cast<unsigned>(pending - done), 0);
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        pending = 0;
        const uint64_t bps = linkBitsPerSecond_;
        if (bps == 0) return;
        auto now = Clock::now();
        if (nextSend > now + std::chrono::microseconds(500)) std::this_thread::sleep_until(nextSend);
        else if (nextSend + std::chrono::milliseconds(20) < now) nextSend = now;  // do not burst to catch up
    };
    // Queues one packet: a header and optionally a pointer into frame data.
    auto queue = [&](size_t headerSize, const uint8_t* data, size_t dataSize) {
        // Loss is decided per packet before queueing. With lossPpm_ at 100000, about one draw in
        // ten falls below it and the packet is counted as dropped.
        if (lossPpm_ != 0 && ppm(rng) < lossPpm_) {
            ++dropped;
            return;
        }
        iov[pending][0] = {headers[pending], headerSize};
        iov[pending][1] = {const_cast<uint8_t*>(data), dataSize};
        msgs[pending].msg_hdr = {};
        msgs[pending].msg_hdr.msg_name = &dest;
        msgs[pending].msg_hdr.msg_namelen = sizeof dest;
        msgs[pending].msg_hdr.msg_iov = iov[pending];
        msgs[pending].msg_hdr.msg_iovlen = dataSize != 0 ? 2 : 1;
        ++pending;
        ++sent;
        const uint64_t bps = linkBitsPerSecond_;
        if (bps != 0)
            nextSend += std::chrono::nanoseconds((headerSize + dataSize + kWireOverhead) * 8'000'000'000ull / bps);
        // A full batch is sent at once, so pending never indexes past kBatch-1.
        if (pending == kBatch) flush();
    };
    // Sends packets first..last of a block.
    auto sendRange = [&](const GigEStreamConfig& c, uint64_t blockId, uint32_t first, uint32_t last) {
        // The block id picks one of the four prebuilt frames.
        const std::vector<uint8_t>& frame = frames[blockId % kPatterns];
        // Each data packet carries packetSize minus the GVSP, UDP and IP overhead. Packet 0 is the
        // leader, 1 to dataPackets carry data, and dataPackets+1 is the trailer. For example, a
        // 10000-byte payload with a 1000-byte chunk gives 10 data packets and trailer id 11.
        const uint32_t chunk = c.packetSize - Gvsp::kPacketOverhead;
        const uint32_t dataPackets = static_cast<uint32_t>((c.payloadSize + chunk - 1) / chunk);
        // last is clamped to the trailer, so 0xFFFFFF means the whole block.
        last = std::min(last, dataPackets + 1);
        for (uint32_t id = first; id <= last && running_; ++id) {
            uint8_t* h = headers[pending];
            if (id == 0) {
                Gvsp::Leader l;
                l.timestamp = NowMs() * 1'000'000;
                l.pixelFormat = c.pixelFormat;
                l.width = c.width;
                l.height = c.height;
                queue(Gvsp::EncodeImageLeader(h, 64, blockId, false, l), nullptr, 0);
            } else if (id == dataPackets + 1) {
                queue(Gvsp::EncodeImageTrailer(h, 64, blockId, id, false, c.height), nullptr, 0);
            } else {
                size_t offset = size_t{id - 1} * chunk;
                // The final data packet carries the remainder.
                size_t n = std::min<size_t>(chunk, c.payloadSize - offset);
                queue(Gvsp::EncodeHeader(h, 64, 0, blockId, Gvsp::Format::Payload, id, false), frame.data() + offset, n);
            }
        }
    };

    while (running_) {
        GigEStreamConfig c;
        uint32_t ip;
        std::deque<Gvcp::PacketResendCommand> resends;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            c = model_.Stream();
            ip = model_.Ip();
            resends.swap(resends_);
            // With nothing to resend and no stream able to run, the counters are flushed and the
            // thread waits up to 10 ms or until woken.
            if (resends.empty() && (!c.acquiring || c.port == 0 || c.payloadSize == 0 || !linkUp_)) {
                counters_.packetsSent += sent;
                counters_.packetsDropped += dropped;
                sent = dropped = 0;
                wake_.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
        }
        // A changed camera address, as after ForceIP, reopens the sending socket on it with a 4
        // MiB send buffer.
        if (ip != boundIp) {
            sock.Open(ip, 0);
            int big = 4 << 20;
            ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
            // Stream packets are never fragmented: one larger than the path carries is not sent.
            int dontFragment = IP_PMTUDISC_DO;
            ::setsockopt(sock.fd(), IPPROTO_IP, IP_MTU_DISCOVER, &dontFragment, sizeof dontFragment);
            boundIp = ip;
        }
        // A new generation rebuilds the four frames for the current geometry and forgets the
        // recent blocks. Resends of older blocks are then ignored.
        if (c.generation != framesGeneration) {
            for (uint32_t s = 0; s < kPatterns; ++s) {
                frames[s].assign(c.payloadSize, 0);
                GigEFrameGenerator::Fill(c.pixelFormat, c.width, c.height, s, frames[s].data());
            }
            framesGeneration = c.generation;
            recent.clear();
        }
        dest = {};
        dest.sin_family = AF_INET;
        dest.sin_addr.s_addr = htonl(c.destination);
        dest.sin_port = htons(c.port);
        // dest is rebuilt from each snapshot. With the link down, no port, or a packet size not
        // above the overhead, nothing is sent and the loop starts over at once.
        if (!linkUp_ || c.port == 0 || c.packetSize <= Gvsp::kPacketOverhead) continue;

        uint64_t resent = 0;
        for (const auto& r : resends) {
            // Requests for blocks no longer in recent are ignored.
            if (std::find(recent.begin(), recent.end(), r.blockId) == recent.end()) continue;
            uint64_t before = sent + dropped;
            sendRange(c, r.blockId, r.firstPacketId, r.lastPacketId);
            // The resent count includes packets lost to simulated loss.
            resent += sent + dropped - before;
        }
        flush();
        if (resent != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            counters_.packetsResent += resent;
        }
        if (!c.acquiring) continue;
        // Waits for the next frame time, waking early for a new resend request or Stop.
        if (c.framePeriodUs != 0 && Clock::now() < nextFrame) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_until(lock, nextFrame, [&] { return !running_ || !resends_.empty(); });
            continue;
        }

        uint64_t blockId;
        {
            // A stop or a new geometry since the snapshot: no frame of the old one starts.
            std::lock_guard<std::mutex> lock(mutex_);
            GigEStreamConfig now = model_.Stream();
            if (!now.acquiring || now.generation != c.generation) continue;
            // The block id is taken under the lock after the check, so a skipped frame uses no id.
            blockId = model_.NextBlockId();
        }
        auto frameStart = Clock::now();
        sendRange(c, blockId, 0, 0xFFFFFF);
        flush();
        recent.push_back(blockId);
        if (recent.size() > kRecentBlocks) recent.pop_front();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.framesSent;
            counters_.packetsSent += sent;
            counters_.packetsDropped += dropped;
            sent = dropped = 0;
        }
        // The next frame is timed from this frame's start, so sending time counts toward the
        // period.
        nextFrame = frameStart + std::chrono::microseconds(c.framePeriodUs);
    }
}

}  // namespace Kovon::Sim
