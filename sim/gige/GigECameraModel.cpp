/*
 * Simulates the register and memory space of a GigE Vision camera for the control server. A byte
 * vector holds the bootstrap registers in big-endian order, seeded by the constructor from the
 * identity. Camera registers past the bootstrap end live in member fields, the XML description is
 * readable at DescriptionAddress, and a separate user-memory block is read and write. Every read
 * and write first refreshes the controller's heartbeat, then checks alignment and control
 * privilege. The server polls the model afterwards through Stream, ExpireHeartbeat and the Take
 * methods, while generation_ rises with every change that invalidates frames already prepared.
 */
#include "sim/gige/GigECameraModel.h"

#include <cstdio>
#include <cstring>

#include "gige/pelion/Bootstrap.h"
#include "sim/gige/GigECameraXml.h"
#include "sim/gige/GigEFrameGenerator.h"

namespace Kovon::Sim {

namespace Reg = Pelion::Reg;
namespace DS = Pelion::Gvcp::DeviceStatus;

namespace {
constexpr uint32_t kGvcpCapability = 0x80000000u | 0x40000000u |  // user name, serial number
                                     0x20u | 0x10u | 0x8u | 0x4u | 0x2u | 0x1u;  // pending ack, event data,
                                     // event, packet resend, write memory, concatenation
constexpr uint32_t kMinPacketSize = 576;
constexpr uint32_t kMaxPacketSize = 9000;          // a jumbo frame on a network link
constexpr uint32_t kMaxLoopbackPacketSize = 0xFFFF;  // the largest IPv4 datagram, on loopback
// Timestamp ticks per second, so one tick is a nanosecond and ReadRegister scales milliseconds by
// 1,000,000.
constexpr uint64_t kTickFrequency = 1'000'000'000;
}  // namespace

// Both byte vectors start zeroed, so unset bootstrap registers and user memory read 0. The XML is
// built before UpdateUrl runs because the URL embeds the XML's length.
GigECameraModel::GigECameraModel(GigECameraIdentity identity)
    : identity_(std::move(identity)), bootstrap_(Reg::BootstrapEnd, 0), userMemory_(Reg::UserMemorySize, 0) {
    xml_ = BuildGigECameraXml(identity_.model);
    SetReg32(Reg::Version, 0x00010002);
    SetReg32(Reg::DeviceMode, 0x80000001);  // big-endian registers, transmitter, UTF-8
    // The six MAC bytes split two into MacHigh and four into MacLow. For 00:11:22:33:44:55,
    // MacHigh is 0x0011 and MacLow is 0x22334455.
    SetReg32(Reg::MacHigh, (uint32_t{identity_.mac[0]} << 8) | identity_.mac[1]);
    SetReg32(Reg::MacLow, (uint32_t{identity_.mac[2]} << 24) | (uint32_t{identity_.mac[3]} << 16) |
                              (uint32_t{identity_.mac[4]} << 8) | identity_.mac[5]);
    SetReg32(Reg::IpConfigOptions, 0x80000007);
    SetReg32(Reg::IpConfigCurrent, 0x00000006);
    SetReg32(Reg::CurrentIp, identity_.ip);
    SetReg32(Reg::CurrentMask, identity_.mask);
    SetReg32(Reg::CurrentGateway, identity_.gateway);
    SetText(Reg::ManufacturerName, 32, identity_.manufacturer);
    SetText(Reg::ModelName, 32, identity_.model);
    SetText(Reg::DeviceVersion, 32, identity_.version);
    SetText(Reg::ManufacturerInfo, 48, identity_.manufacturerInfo);
    SetText(Reg::SerialNumber, 16, identity_.serial);
    SetText(Reg::UserName, 16, identity_.userName);
    UpdateUrl();
    SetReg32(Reg::NetworkInterfaces, 1);
    SetReg32(Reg::MessageChannels, 1);
    SetReg32(Reg::StreamChannels, 1);
    SetReg32(Reg::GvcpCapability, kGvcpCapability);
    SetReg32(Reg::HeartbeatTimeout, 3000);
    // The 64-bit frequency spans two registers. 1,000,000,000 fits in 32 bits, so the high word is
    // 0.
    SetReg32(Reg::TimestampFrequencyHigh, static_cast<uint32_t>(kTickFrequency >> 32));
    SetReg32(Reg::TimestampFrequencyLow, static_cast<uint32_t>(kTickFrequency));
    SetReg32(Reg::PendingTimeout, 500);
    SetReg32(Reg::MessageTimeout, 300);
    SetReg32(Reg::MessageRetries, 2);
    // Default packet size of 1500, with neither the do-not-fragment nor the test-packet flag set.
    SetReg32(Reg::StreamPacketSize0, 1500);
}

void GigECameraModel::UpdateUrl() {
    char url[128];
    std::snprintf(url, sizeof url, "Local:%s;%x;%zx", kGigEDescriptionFile, Reg::DescriptionAddress, xml_.size());
    SetText(Reg::FirstUrl, 512, url);
}

// Big-endian read of four bootstrap bytes. Callers keep a+3 below BootstrapEnd.
uint32_t GigECameraModel::Reg32(uint32_t a) const {
    return (uint32_t{bootstrap_[a]} << 24) | (uint32_t{bootstrap_[a + 1]} << 16) | (uint32_t{bootstrap_[a + 2]} << 8) |
           bootstrap_[a + 3];
}

void GigECameraModel::SetReg32(uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) bootstrap_[a + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Clears the whole field and copies at most field-1 bytes, so the text always ends with a zero
// inside the field. For example, a 20-character serial in its 16-byte field keeps its first 15
// characters.
void GigECameraModel::SetText(uint32_t address, size_t field, const std::string& text) {
    std::memset(&bootstrap_[address], 0, field);
    std::memcpy(&bootstrap_[address], text.data(), std::min(text.size(), field - 1));
}

// Any command from the controller counts as a heartbeat, not only heartbeat reads.
void GigECameraModel::Touch(const GigEPeer& from, uint64_t nowMs) {
    if (IsController(from)) lastHeartbeatMs_ = nowMs;
}

void GigECameraModel::ReleaseControl() {
    controllerValid_ = false;
    // Clearing the register as well as the flag makes later reads of ControlPrivilege return 0.
    SetReg32(Reg::ControlPrivilege, 0);
    // Without a controller the channels close and the camera stops sending.
    SetReg32(Reg::StreamPort0, 0);
    SetReg32(Reg::MessagePort, 0);
    StopAcquisition();
}

// generation_ changes only when a running acquisition stops. That lets the stream thread's check
// before each frame see the stop and skip the frame.
void GigECameraModel::StopAcquisition() {
    if (acquiring_) ++generation_;
    acquiring_ = false;
}

uint64_t GigECameraModel::NextBlockId() {
    // After 0xFFFF the next id is 1.
    blockId_ = blockId_ >= 0xFFFF ? 1 : blockId_ + 1;  // 16-bit block ids skip 0
    return blockId_;
}

// Returns true only when it has just dropped a controller, which happens when the gap since its
// last command exceeds HeartbeatTimeout milliseconds. With 3000, a silence of 3001 ms releases
// control but 3000 does not. The unsigned subtraction relies on nowMs not being earlier than
// lastHeartbeatMs_.
bool GigECameraModel::ExpireHeartbeat(uint64_t nowMs) {
    if (!controllerValid_) return false;
    if (nowMs - lastHeartbeatMs_ <= Reg32(Reg::HeartbeatTimeout)) return false;
    ReleaseControl();
    return true;
}

// value is cleared first so a failure never hands back stale data. The checks run in a fixed
// order: alignment, then exclusive control held by another peer, then address. The timestamp
// registers are computed from nowMs rather than stored; for example, 5 ms gives 5,000,000 ticks
// with a high word of 0. Any other aligned bootstrap address reads from the vector and succeeds,
// even one with no meaning.
uint16_t GigECameraModel::ReadRegister(uint32_t address, uint32_t& value, const GigEPeer& from, uint64_t nowMs) {
    value = 0;
    Touch(from, nowMs);
    if (address % 4 != 0) return DS::BadAlignment;
    bool exclusiveOther = controllerValid_ && !IsController(from) &&
                          (Reg32(Reg::ControlPrivilege) & Reg::PrivilegeExclusive) != 0;
    if (exclusiveOther) return DS::AccessDenied;
    if (address < Reg::BootstrapEnd) {
        if (address == Reg::TimestampHigh || address == Reg::TimestampLow) {
            uint64_t ticks = nowMs * (kTickFrequency / 1000);
            value = static_cast<uint32_t>(address == Reg::TimestampHigh ? ticks >> 32 : ticks);
        } else {
            value = Reg32(address);
        }
        return DS::Success;
    }
    return ReadCamera(address, value) ? DS::Success : DS::InvalidAddress;
}

// The command registers read back 0. A false return makes callers report InvalidAddress.
bool GigECameraModel::ReadCamera(uint32_t address, uint32_t& value) const {
    switch (address) {
        case Reg::OpenMarker: value = openMarker_; return true;
        case Reg::Width: value = width_; return true;
        case Reg::Height: value = height_; return true;
        case Reg::PixelFormat: value = pixelFormat_; return true;
        case Reg::FramePeriodUs: value = framePeriodUs_; return true;
        case Reg::PayloadSize:
            value = static_cast<uint32_t>(GigEFrameGenerator::PayloadSize(pixelFormat_, width_, height_));
            return true;
        case Reg::AcquisitionStatus: value = acquiring_ ? 1 : 0; return true;
        case Reg::AcquisitionMode: value = acquisitionMode_; return true;
        case Reg::AcquisitionStart:
        case Reg::AcquisitionStop:
        case Reg::TestEvent:
        case Reg::LongCommandCode: value = 0; return true;
        case Reg::LongCommandArgument: value = longArgument_; return true;
        case Reg::LongCommandResult: value = longResult_; return true;
        default: return false;
    }
}

// ControlPrivilege is handled before the controller check so that a free camera can be taken. A
// write with the control or exclusive bit claims the camera for the sender and resets its
// heartbeat. A write with neither bit releases it, and other peers are refused while a controller
// holds it. Bits outside the two privilege flags are dropped. Every other write needs
// IsController(from) to hold.
uint16_t GigECameraModel::WriteRegister(uint32_t address, uint32_t value, const GigEPeer& from, uint64_t nowMs) {
    Touch(from, nowMs);
    if (address % 4 != 0) return DS::BadAlignment;
    if (address == Reg::ControlPrivilege) {
        const uint32_t wanted = value & (Reg::PrivilegeControl | Reg::PrivilegeExclusive);
        if (controllerValid_ && !IsController(from)) return DS::AccessDenied;
        if (wanted == 0) {
            if (controllerValid_) ReleaseControl();
            return DS::Success;
        }
        controllerValid_ = true;
        controller_ = from;
        lastHeartbeatMs_ = nowMs;
        SetReg32(Reg::ControlPrivilege, wanted);
        return DS::Success;
    }
    if (!IsController(from)) return DS::AccessDenied;
    if (address < Reg::BootstrapEnd) return WriteBootstrap(address, value);
    return WriteCamera(address, value);
}

// Only the listed bootstrap registers are writable, and all others answer AccessDenied. Writes to
// the stream channel bump generation_ so the stream thread picks up the change.
uint16_t GigECameraModel::WriteBootstrap(uint32_t address, uint32_t value) {
    switch (address) {
        case Reg::IpConfigCurrent:
        case Reg::TimestampControl:
        case Reg::MessageTimeout:
        case Reg::MessageRetries:
            SetReg32(address, value);
            return DS::Success;
        case Reg::HeartbeatTimeout:
            // Heartbeat timeouts below 500 ms are refused.
            if (value < 500) return DS::InvalidParameter;
            SetReg32(address, value);
            return DS::Success;
        case Reg::MessagePort:
        case Reg::MessageDestination:
            SetReg32(address, value);
            return DS::Success;
        case Reg::StreamPort0:
        case Reg::StreamDestination0:
        case Reg::StreamPacketDelay0:
            SetReg32(address, value);
            ++generation_;
            return DS::Success;
        case Reg::StreamPacketSize0: {
            // Validation uses the masked size field, which must be at least 576 and at most 9000,
            // or 65535 when the camera's own address is in 127/8. While acquiring, the size may
            // not change but the flags may. The fire-test-packet bit is a one-shot request kept in
            // testPacket_ and never stored, so only do-not-fragment and the size remain in the
            // register.
            uint32_t size = value & Reg::PacketSizeMask;
            const uint32_t largest = (identity_.ip >> 24) == 127 ? kMaxLoopbackPacketSize : kMaxPacketSize;
            if (size < kMinPacketSize || size > largest) return DS::InvalidParameter;
            if (acquiring_ && size != (Reg32(address) & Reg::PacketSizeMask)) return DS::Busy;
            if (value & Reg::FireTestPacket) testPacket_ = true;
            SetReg32(address, (value & ~Reg::FireTestPacket) & (Reg::DoNotFragment | Reg::PacketSizeMask));
            ++generation_;
            return DS::Success;
        }
        default:
            return DS::AccessDenied;
    }
}

uint16_t GigECameraModel::WriteCamera(uint32_t address, uint32_t value) {
    // geometry checks a complete candidate triple, so a change to one of width, height or pixel
    // format is checked against the other two. The width must be 8 to 4096 and a multiple of 4,
    // the height 1 to 4096, and the pixel format one for which PayloadSize is nonzero. Nothing
    // changes while acquiring.
    auto geometry = [&](uint32_t w, uint32_t h, uint32_t pf) -> uint16_t {
        if (acquiring_) return DS::Busy;
        if (w < 8 || w > 4096 || w % 4 != 0 || h < 1 || h > 4096 || GigEFrameGenerator::PayloadSize(pf, w, h) == 0)
            return DS::InvalidParameter;
        width_ = w, height_ = h, pixelFormat_ = pf;
        ++generation_;
        return DS::Success;
    };
    switch (address) {
        case Reg::OpenMarker: openMarker_ = value; return DS::Success;
        case Reg::Width: return geometry(value, height_, pixelFormat_);
        case Reg::Height: return geometry(width_, value, pixelFormat_);
        case Reg::PixelFormat: return geometry(width_, height_, value);
        case Reg::FramePeriodUs:
            // A period of 0 is accepted and makes the stream thread send frames back to back.
            framePeriodUs_ = value;
            ++generation_;
            return DS::Success;
        case Reg::AcquisitionMode:
            // Only mode 0 is accepted.
            if (value != 0) return DS::InvalidParameter;
            acquisitionMode_ = value;
            return DS::Success;
        case Reg::AcquisitionStart:
            // Start and stop act on nonzero writes only. A start while already acquiring keeps the
            // same generation.
            if (value != 0 && !acquiring_) {
                acquiring_ = true;
                ++generation_;
            }
            return DS::Success;
        case Reg::AcquisitionStop:
            if (value != 0) StopAcquisition();
            return DS::Success;
        case Reg::TestEvent:
            // Each write queues the low 16 bits as an event id, which the server sends after the
            // command.
            testEvents_.push_back(static_cast<uint16_t>(value));
            return DS::Success;
        case Reg::LongCommandArgument: longArgument_ = value; return DS::Success;
        case Reg::LongCommandCode:
            // Only the self-test code is accepted. It arms pendingLongMs_ with the configured
            // duration for the server to take, and sets the result to 1 at once.
            if (value != Reg::LongCommandSelfTest) return DS::InvalidParameter;
            pendingLongMs_ = longCommandMs_;
            longResult_ = 1;
            return DS::Success;
        // Read-only registers.
        case Reg::PayloadSize:
        case Reg::AcquisitionStatus:
        case Reg::LongCommandResult:
            return DS::AccessDenied;
        default:
            return DS::InvalidAddress;
    }
}

// The whole request must fall in one region, checked in this order. First comes the bootstrap
// range, read word by word through ReadRegister so that exclusive control and timestamps apply.
// Then comes the XML rounded up to four bytes, then user memory, and otherwise every word must be
// a camera register. out is zeroed first, so padding past the XML reads as 0. For example, a
// 101-byte XML ends at offset 104, with three zero bytes.
uint16_t GigECameraModel::ReadMemory(uint32_t address, uint8_t* out, size_t size, const GigEPeer& from,
                                     uint64_t nowMs) {
    std::memset(out, 0, size);
    Touch(from, nowMs);
    if (address % 4 != 0 || size % 4 != 0 || size == 0) return DS::BadAlignment;
    // A 64-bit end keeps address + size from wrapping.
    const uint64_t end = uint64_t{address} + size;
    if (end <= Reg::BootstrapEnd) {
        for (uint32_t a = address; a < end; a += 4) {
            uint32_t v = 0;
            uint16_t st = ReadRegister(a, v, from, nowMs);
            if (st != DS::Success) return st;
            for (int i = 0; i < 4; ++i) out[a - address + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        }
        return DS::Success;
    }
    const uint64_t xmlEnd = Reg::DescriptionAddress + ((xml_.size() + 3) & ~size_t{3});
    if (address >= Reg::DescriptionAddress && end <= xmlEnd) {
        size_t offset = address - Reg::DescriptionAddress;
        // n is the part of the request inside the XML itself, with the rest left as the zeroed
        // padding.
        size_t n = offset < xml_.size() ? std::min(size, xml_.size() - offset) : 0;
        std::memcpy(out, xml_.data() + offset, n);
        return DS::Success;
    }
    if (address >= Reg::UserMemory && end <= uint64_t{Reg::UserMemory} + Reg::UserMemorySize) {
        std::memcpy(out, &userMemory_[address - Reg::UserMemory], size);
        return DS::Success;
    }
    for (uint32_t a = address; a < end; a += 4) {  // camera registers read as memory
        uint32_t v = 0;
        if (!ReadCamera(a, v)) return DS::InvalidAddress;
        for (int i = 0; i < 4; ++i) out[a - address + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    return DS::Success;
}

// Memory writes require the controller before any region check. The user-name field takes the
// bytes with its last byte forced to 0, and user memory takes them as they are. Writes starting
// inside the description are refused. Anything else is split into big-endian words and applied
// through WriteRegister, stopping at the first failure with the earlier words already applied.
uint16_t GigECameraModel::WriteMemory(uint32_t address, const uint8_t* data, size_t size, const GigEPeer& from,
                                      uint64_t nowMs) {
    Touch(from, nowMs);
    if (address % 4 != 0 || size % 4 != 0 || size == 0) return DS::BadAlignment;
    if (!IsController(from)) return DS::AccessDenied;
    const uint64_t end = uint64_t{address} + size;
    if (address >= Reg::UserName && end <= Reg::UserName + 16) {
        std::memcpy(&bootstrap_[address], data, size);
        bootstrap_[Reg::UserName + 15] = 0;
        return DS::Success;
    }
    if (address >= Reg::UserMemory && end <= uint64_t{Reg::UserMemory} + Reg::UserMemorySize) {
        std::memcpy(&userMemory_[address - Reg::UserMemory], data, size);
        return DS::Success;
    }
    if (address >= Reg::DescriptionAddress && address < Reg::DescriptionAddress + xml_.size()) return DS::AccessDenied;
    for (uint32_t a = address; a < end; a += 4) {
        const uint8_t* p = data + (a - address);
        uint32_t v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        uint16_t st = WriteRegister(a, v, from, nowMs);
        if (st != DS::Success) return st;
    }
    return DS::Success;
}

// Builds the discovery answer from the registers and identity. text copies each field up to its
// first zero or its width, truncated to the destination size minus one, so every string is
// terminated.
Pelion::Gvcp::DeviceInfo GigECameraModel::DiscoveryInfo() const {
    Pelion::Gvcp::DeviceInfo d;
    d.versionMajor = 1;
    d.versionMinor = 2;
    d.deviceMode = Reg32(Reg::DeviceMode);
    std::memcpy(d.mac, identity_.mac, 6);
    d.ipConfigOptions = Reg32(Reg::IpConfigOptions);
    d.ipConfigCurrent = Reg32(Reg::IpConfigCurrent);
    d.ip = identity_.ip;
    d.mask = identity_.mask;
    d.gateway = identity_.gateway;
    auto text = [&](char* out, size_t n, uint32_t address, size_t field) {
        size_t len = strnlen(reinterpret_cast<const char*>(&bootstrap_[address]), field);
        len = std::min(len, n - 1);
        std::memcpy(out, &bootstrap_[address], len);
        out[len] = 0;
    };
    text(d.manufacturer, sizeof d.manufacturer, Reg::ManufacturerName, 32);
    text(d.model, sizeof d.model, Reg::ModelName, 32);
    text(d.version, sizeof d.version, Reg::DeviceVersion, 32);
    text(d.manufacturerInfo, sizeof d.manufacturerInfo, Reg::ManufacturerInfo, 48);
    text(d.serial, sizeof d.serial, Reg::SerialNumber, 16);
    text(d.userName, sizeof d.userName, Reg::UserName, 16);
    return d;
}

// Returns false only for another camera's MAC. An ip of 0 is accepted with no change. A new
// address also releases any controller, which closes the stream and message channels.
bool GigECameraModel::ApplyForceIp(const Pelion::Gvcp::ForceIpCommand& cmd) {
    if (std::memcmp(cmd.mac, identity_.mac, 6) != 0) return false;
    if (cmd.ip == 0) return true;  // "restart IP configuration": keep the current address
    identity_.ip = cmd.ip;
    identity_.mask = cmd.mask;
    identity_.gateway = cmd.gateway;
    SetReg32(Reg::CurrentIp, cmd.ip);
    SetReg32(Reg::CurrentMask, cmd.mask);
    SetReg32(Reg::CurrentGateway, cmd.gateway);
    if (controllerValid_) ReleaseControl();
    return true;
}

// Snapshot for the stream thread. Comparing generation between snapshots reveals changes to
// geometry, channel, period and start or stop.
GigEStreamConfig GigECameraModel::Stream() const {
    GigEStreamConfig c;
    c.acquiring = acquiring_;
    c.destination = Reg32(Reg::StreamDestination0);
    c.port = static_cast<uint16_t>(Reg32(Reg::StreamPort0));
    c.packetSize = Reg32(Reg::StreamPacketSize0) & Reg::PacketSizeMask;
    c.packetDelay = Reg32(Reg::StreamPacketDelay0);
    c.width = width_;
    c.height = height_;
    c.pixelFormat = pixelFormat_;
    c.payloadSize = GigEFrameGenerator::PayloadSize(pixelFormat_, width_, height_);
    c.framePeriodUs = framePeriodUs_;
    c.generation = generation_;
    return c;
}

// One-shot hand-off: the request is returned once and cleared, as in the two methods below.
bool GigECameraModel::TakeTestPacketRequest() {
    bool r = testPacket_;
    testPacket_ = false;
    return r;
}

std::vector<uint16_t> GigECameraModel::TakeTestEvents() {
    std::vector<uint16_t> r;
    r.swap(testEvents_);
    return r;
}

// Nonzero only after a self-test write. The server turns it into a pending ack.
uint32_t GigECameraModel::TakeLongCommandDurationMs() {
    uint32_t r = pendingLongMs_;
    pendingLongMs_ = 0;
    return r;
}

}  // namespace Kovon::Sim
