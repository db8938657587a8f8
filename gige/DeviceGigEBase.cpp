/*
 * A GigE Vision camera device built on the camera library's calls, which are keyed by camera
 * index, behind the module's generic parameter interface. OpenDriver connects, writes the
 * frame-wait setting, writes 0 to register 0xA000, finds and downloads the register description
 * named by the URL registers, then sets mode 1; CloseDriver and CloseCamera undo this. SetParam
 * and GetParam route 32-bit ids to camera memory, identity texts, library settings, the event
 * channel, stream forwarding, cached state, or a single big-endian register. connected_ gates
 * camera access, and library events reach the consumer's callback under eventLock_.
 */
#include "gige/DeviceGigEBase.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "gige/DescriptionLocation.h"
#include "gige/GigEStatus.h"
#include "gige/StreamGigEBase.h"
#include "gige/pelion/Pelion.h"
#include "system/ParamCall.h"
#include "system/ParamCopy.h"
#include "system/TreeText.h"

namespace Kovon {
namespace {

using namespace Lumora;
namespace St = Pelion::St;

// Camera registers and memory the device treats specially.
constexpr uint32_t kManufacturerName = 0x48;
constexpr uint32_t kModelName = 0x68;
constexpr uint32_t kDeviceVersion = 0x88;
constexpr uint32_t kManufacturerInfo = 0xA8;
constexpr uint32_t kSerialNumber = 0xD8;
constexpr uint32_t kUserName = 0xE8;
constexpr uint32_t kFirstUrl = 0x200;
constexpr uint32_t kSecondUrl = 0x400;
constexpr uint32_t kHeartbeatTimeout = 0x938;
// OpenDriver writes 0 here, and every successful read or write of this register records its value
// in lastA000_, which kStreamIdle reports.
constexpr uint32_t kOpenMarker = 0xA000;
// Writes to these two registers run under a raised library time-out; reads succeed without
// touching the camera or the buffer.
constexpr uint32_t kTimeoutPairA = 0xB04C;
constexpr uint32_t kTimeoutPairB = 0xB050;
// Refused on set only; a get falls through to an ordinary register read.
constexpr uint32_t kDeviceScan = 0xFFFF;
// The size of both URL registers, and of the stack area CopyMemoryOut reads into.
constexpr uint32_t kUrlBytes = 512;
// The description is downloaded in reads of at most this many bytes.
constexpr uint32_t kMemoryPiece = 512;
// Where a description may lie: the maker's description addresses.
constexpr uint32_t kDescriptionIds[] = {0x10000, 0x11000, 0x13000, 0x19800};

// The module's own registers.
constexpr uint32_t kEventChannel = 0x10000000;
constexpr uint32_t kPacketTimeout = 0x10000004;
constexpr uint32_t kResendEnabled = 0x10000008;
constexpr uint32_t kFrameRetention = 0x1000000C;
constexpr uint32_t kStreamForward = 0x10000010;
constexpr uint32_t kStreamIdle = 0x10000014;
constexpr uint32_t kModeByte = 0x10000018;
constexpr uint32_t kResendRounds = 0x1000001C;
// Writing kLongCommand runs the library's long command with the self-test argument and a 20 s
// timeout, and stores its result for kLongCommandResult. Reading the command and writing the
// result are both refused.
constexpr uint32_t kLongCommandResult = 0x10000020;
constexpr uint32_t kLongCommand = 0x10000024;
// Reads 1 only with a connection and library link state 0, and needs no connection to answer.
constexpr uint32_t kLinkUp = 0x1000002C;
// The stream id that the forwarding registers reach.
constexpr Lumora::u64 kStreamForwardedId = 0x1000;

// OpenDriver writes this frame wait into the library settings at every open.
constexpr uint32_t kSettingsFrameWaitMs = 1000;
constexpr uint32_t kRaisedTimeoutMs = 2000;
constexpr uint32_t kLongCommandTimeoutMs = 20000;
constexpr uint32_t kSelfTest = 4;

// Ids in these inclusive ranges address camera memory directly, 'size' bytes at the id as address,
// rather than a single register.
bool InMemoryWindow(uint64_t id) {
    return (id >= 0x20000 && id <= 0x21000) || (id >= 0x30000 && id <= 0x6FFFF) ||
           (id >= 0x20000000 && id <= 0x20003FFF);
}

// Used together with the parsed address, so the downloaded copy answers only at the maker address
// where the description actually lies.
bool IsDescriptionId(uint64_t id) {
    for (uint32_t d : kDescriptionIds)
        if (id == d) return true;
    return false;
}

// Offsets of the settings record fields the module registers reach.
constexpr uint32_t kSettingsPacketTimeout = 4;
constexpr uint32_t kSettingsResend = 8;
constexpr uint32_t kSettingsRetention = 12;
constexpr uint32_t kSettingsRounds = 16;

// Any offset other than the first three returns resendRounds, and callers pass only SettingsOffset
// results.
uint32_t SettingsField(const Pelion::SettingsRecord& s, uint32_t offset) {
    switch (offset) {
        case kSettingsPacketTimeout: return s.packetTimeoutMs;
        case kSettingsResend: return s.resendEnabled;
        case kSettingsRetention: return s.frameRetentionMs;
        default: return s.resendRounds;
    }
}

// Any id other than the first three maps to the rounds field, and callers pass only the four
// settings ids.
uint32_t SettingsOffset(uint32_t id) {
    switch (id) {
        case kPacketTimeout: return kSettingsPacketTimeout;
        case kResendEnabled: return kSettingsResend;
        case kFrameRetention: return kSettingsRetention;
        default: return kSettingsRounds;
    }
}

// Reads a 4-byte big-endian value from the caller (at most 4 bytes), in host order.
uint32_t ValueIn(const void* buffer, const Lumora::u64& size) {
    uint32_t wire = 0;
    CopyParamIn(&wire, sizeof wire, buffer, &size);
    return ntohl(wire);
}

void ValueOut(void* buffer, Lumora::u64& size, uint32_t value) {
    // Values always leave in network byte order, mirroring ValueIn.
    const uint32_t wire = htonl(value);
    CopyParamBytes(buffer, &size, &wire, sizeof wire);
}

// The library hands events to this function with the device as context.
bool OnLibraryEvent(uint32_t, const Pelion::EventRecord* event, void* context) {
    // Events without a record or device context are dropped; otherwise the record's fields go to
    // EventCallBack, which takes the event lock.
    if (event == nullptr || context == nullptr) return false;
    static_cast<CDeviceGigEBase*>(context)->EventCallBack(event->eventId, event->channel,
                                                          const_cast<unsigned char*>(event->data), event->dataSize,
                                                          event->blockId);
    return false;
}

}  // namespace

CDeviceGigEBase::CDeviceGigEBase() {
    // Only the vendor texts are set; this object is given no connection, discovery record or
    // camera index.
    texts_.vendorName = kVendorNameText;
    texts_.vendorInfo = kVendorInfoText;
}

CDeviceGigEBase::CDeviceGigEBase(INewSystem* system, INewInterface* parentInterface, GigEDeviceTexts texts,
                                 const Pelion::ConnectionRecord& connection, const Pelion::CameraRecord& discovery,
                                 uint8_t cameraIndex, int32_t accessValue)
    : CDeviceBase(system, parentInterface),
      connection_(connection),
      discovery_(discovery),
      cameraIndex_(cameraIndex),
      accessValue_(accessValue),
      texts_(std::move(texts)) {}

CDeviceGigEBase::~CDeviceGigEBase() {
    // The event channel closes first because CloseDriver does nothing once CloseCamera has cleared
    // connected_.
    TearDown([this] {
        CloseDriver();
        CloseCamera();
    });
}

// Opening and closing.

bool CDeviceGigEBase::Create_Mutex() { return CreateNamedMutex(texts_.deviceName); }

bool CDeviceGigEBase::Release_Mutex() { return CloseNamedMutex(); }

void CDeviceGigEBase::CloseCamera() {
    if (!connected_) return;
    // The event handler is removed before closing so no library event reaches a closing device;
    // both flags then drop together.
    Pelion::SetEventHandler(cameraIndex_, nullptr, nullptr);
    Pelion::CloseCamera(cameraIndex_);
    connected_ = false;
    cameraOpen_ = false;
}

// Returns kOpenRefused when the library refuses access, and treats an already open camera as a
// success.
int CDeviceGigEBase::OpenDriver() {
    if (!ClaimCamera()) return GC_ERR_ERROR;
    // Cleared first, so a failed open reports no stale URL through GetInfo id 8.
    descriptionUrl_.clear();
    const Pelion::Status opened = Pelion::OpenCamera(cameraIndex_, &connection_, 0, 0, 1);
    if (opened == St::AccessRefused) return kOpenRefused;
    if (opened != St::Ok && opened != St::AlreadyOpen) return GC_ERR_ERROR;
    connected_ = true;

    // Every failure after the connection exists closes it again, so connected_ never stays true
    // after a failed open.
    auto fail = [this] {
        CloseCamera();
        return static_cast<int>(GC_ERR_ERROR);
    };
    Pelion::SettingsRecord settings{};
    if (Pelion::ReadSettings(cameraIndex_, &settings) != St::Ok) return fail();
    // A read-modify-write: only the frame wait changes, and the camera's other settings stay as
    // read.
    settings.frameWaitTimeoutMs = kSettingsFrameWaitMs;
    if (Pelion::WriteSettings(cameraIndex_, &settings) != St::Ok) return fail();

    uint32_t zero = 0;
    Lumora::u64 size = sizeof zero;
    // Goes through SetParam, so the write also sets lastA000_ to 0.
    if (SetParam(kOpenMarker, &zero, size) != 0) return fail();

    // The description's location: the first URL, or the second where the first names no block of
    // camera memory (a file or web address). The location the host reads is the camera's own text.
    std::optional<DescriptionLocation> location;
    for (const uint32_t urlRegister : {kFirstUrl, kSecondUrl}) {
        // One extra zero byte keeps the text terminated even when the camera fills all 512 bytes.
        char url[kUrlBytes + 1] = {};
        size = kUrlBytes;
        if (GetParam(urlRegister, url, size) != 0) return fail();
        location = ParseDescriptionLocation(url);
        if (location) {
            descriptionUrl_ = url;
            break;
        }
    }
    if (!location) return fail();
    descriptionAddress_ = location->address;
    descriptionLength_ = location->length;

    // Example: length 0x1235 rounds to 0x1238 and is read as nine 512-byte pieces and one of 0x38
    // bytes. The vector holds one more byte for a terminator.
    const uint32_t rounded = (descriptionLength_ + 3) & ~3u;
    description_.assign(size_t{rounded} + 1, 0);
    for (uint32_t done = 0; done < rounded; done += kMemoryPiece) {
        const uint32_t piece = std::min(kMemoryPiece, rounded - done);
        if (ReadMemory(static_cast<uint32_t>(descriptionAddress_ + done), description_.data() + done, piece) != 0)
            return fail();
    }
    // The terminator goes at the true length, over the first padding byte.
    description_[descriptionLength_] = 0;

    // mode_ caches the mode just written, and cameraOpen_ becomes true only after every step has
    // succeeded.
    mode_ = 1;
    if (Pelion::WriteMode(cameraIndex_, mode_) != St::Ok) return fail();
    cameraOpen_ = true;
    return 0;
}

void CDeviceGigEBase::CloseDriver() {
    // Acts only when the channel was opened through kEventChannel and the connection still exists.
    if (!eventChannelOpen_ || !connected_) return;
    Pelion::CloseEventChannel(cameraIndex_);
    eventChannelOpen_ = false;
}

// Camera access.

bool CDeviceGigEBase::LinkDown() {
    if (!connected_) return false;
    uint8_t state = 0, missed = 0;
    Pelion::GetLinkState(cameraIndex_, &state, &missed);
    // Link states 1 and 2 count as down; the missed count is not used.
    return state == 1 || state == 2;
}

// Each camera access checks the connection and link first, so a dropped link reports not available
// without a library call; MapGigEStatus maps the library status by call kind.
int CDeviceGigEBase::ReadRegister(uint32_t address, uint32_t* values, uint8_t count) {
    if (!connected_) return GC_ERR_NOT_INITIALIZED;
    if (LinkDown()) return GC_ERR_NOT_AVAILABLE;
    return MapGigEStatus(GigECall::Register, Pelion::ReadRegisters(cameraIndex_, address, count, values));
}

int CDeviceGigEBase::WriteRegister(uint32_t address, const uint32_t* values, uint8_t count) {
    if (!connected_) return GC_ERR_NOT_INITIALIZED;
    if (LinkDown()) return GC_ERR_NOT_AVAILABLE;
    return MapGigEStatus(GigECall::Register, Pelion::WriteRegisters(cameraIndex_, address, count, values));
}

int CDeviceGigEBase::ReadMemory(uint32_t address, uint8_t* bytes, uint32_t length) {
    if (!connected_) return GC_ERR_NOT_INITIALIZED;
    if (LinkDown()) return GC_ERR_NOT_AVAILABLE;
    return MapGigEStatus(GigECall::Memory, Pelion::ReadMemory(cameraIndex_, address, length, bytes));
}

int CDeviceGigEBase::WriteMemory(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (!connected_) return GC_ERR_NOT_INITIALIZED;
    if (LinkDown()) return GC_ERR_NOT_AVAILABLE;
    return MapGigEStatus(GigECall::Memory, Pelion::WriteMemory(cameraIndex_, address, length, bytes));
}

// A read-modify-write of the settings record. The 32-bit fields take *value32 and the byte fields
// *value8, so the caller must pass the matching pointer; offset 0 is the heartbeat timeout.
int CDeviceGigEBase::WriteSetting(uint32_t offset, const uint32_t* value32, const uint8_t* value8) {
    if (!connected_) return GC_ERR_NOT_INITIALIZED;
    Pelion::SettingsRecord settings{};
    const Pelion::Status read = Pelion::ReadSettings(cameraIndex_, &settings);
    if (read != St::Ok) return MapGigEStatus(GigECall::SettingRead, read);
    switch (offset) {
        case 0: settings.heartbeatTimeoutMs = *value32; break;
        case kSettingsPacketTimeout: settings.packetTimeoutMs = *value32; break;
        case kSettingsResend: settings.resendEnabled = *value8; break;
        case kSettingsRetention: settings.frameRetentionMs = *value32; break;
        case kSettingsRounds: settings.resendRounds = *value8; break;
        default: return GC_ERR_INVALID_PARAMETER;
    }
    return MapGigEStatus(GigECall::Setting, Pelion::WriteSettings(cameraIndex_, &settings));
}

// 'length' must not exceed kUrlBytes, the size of the local area; callers pass 16, 32, 48 or 512.
// The caller's size must hold the whole text.
int CDeviceGigEBase::CopyMemoryOut(uint32_t address, uint32_t length, void* buffer, Lumora::u64& size) {
    if (buffer == nullptr) {
        size = length;  // a size query touches no camera
        return 0;
    }
    if (size < length) return GC_ERR_INVALID_BUFFER;
    uint8_t area[kUrlBytes];
    const int status = ReadMemory(address, area, length);
    if (status != 0) return status;
    CopyParamBytes(buffer, &size, area, length);
    return 0;
}

// Parameters.

int CDeviceGigEBase::SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        // Every device id is a 32-bit register or memory address, so a larger id is refused.
        if (id > 0xFFFFFFFFu) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
        return SetDeviceParam(static_cast<uint32_t>(id), buffer, size);
    });
}

int CDeviceGigEBase::SetRegister(uint32_t id, uint32_t value) { return WriteRegister(id, &value, 1); }

int CDeviceGigEBase::SetDeviceParam(uint32_t id, void* buffer, Lumora::u64& size) {
    // A device that holds no connection (an info object or copy) never reaches the library: its
    // camera index may name a camera that another object opened.
    const bool local = id == kStreamForward || id == kStreamIdle || id == kLongCommandResult;
    if (!connected_ && !local) return GC_ERR_NOT_INITIALIZED;
    if (InMemoryWindow(id)) {
        // Memory writes are staged in a local area, so an empty, null or oversized write is
        // refused before the camera is reached.
        if (buffer == nullptr || size == 0 || size > kMemoryArea) return GC_ERR_INVALID_PARAMETER;
        uint8_t area[kMemoryArea];
        std::memcpy(area, buffer, static_cast<size_t>(size));
        return WriteMemory(id, area, static_cast<uint32_t>(size));
    }
    switch (id) {
        case kManufacturerName: case kModelName: case kDeviceVersion: case kManufacturerInfo:
        case kSerialNumber: case kFirstUrl: case kSecondUrl: case kDeviceScan:
            return GC_ERR_ACCESS_DENIED;
        case kUserName: {
            // The area starts zeroed, and all 16 bytes are written whatever the caller's size.
            uint8_t area[16] = {};
            CopyParamIn(area, sizeof area, buffer, &size);
            return WriteMemory(kUserName, area, sizeof area);
        }
        case kTimeoutPairA:
        case kTimeoutPairB: {
            const uint32_t value = ValueIn(buffer, size);
            uint32_t timeoutMs = 0;
            uint8_t retries = 0;
            // The current time-out and retry count are saved, and the write runs at 2000 ms with
            // the same retries.
            Pelion::ReadTimeouts(cameraIndex_, &timeoutMs, &retries);
            Pelion::WriteTimeouts(cameraIndex_, kRaisedTimeoutMs, retries);
            const int status = SetRegister(id, value);
            // The raised time-out served this one write only, whether it succeeded or not.
            Pelion::WriteTimeouts(cameraIndex_, timeoutMs, retries);
            return status;
        }
        case kEventChannel: {
            const uint32_t value = ValueIn(buffer, size);
            // A value of 0 closes the channel and clears the flag even when closing fails; any
            // other value opens it, and the flag is set only on success.
            if (value == 0) {
                const int status = MapGigEStatus(GigECall::EventClose, Pelion::CloseEventChannel(cameraIndex_));
                eventChannelOpen_ = false;
                return status;
            }
            const int status = MapGigEStatus(GigECall::EventOpen, Pelion::OpenEventChannel(cameraIndex_));
            if (status == 0) eventChannelOpen_ = true;
            return status;
        }
        case kPacketTimeout:
        case kFrameRetention: {
            const uint32_t value = ValueIn(buffer, size);
            return WriteSetting(SettingsOffset(id), &value, nullptr);
        }
        case kResendEnabled:
        case kResendRounds: {
            // Only the low byte is kept: 0x101 stores 1.
            const uint8_t value = static_cast<uint8_t>(ValueIn(buffer, size));
            return WriteSetting(SettingsOffset(id), nullptr, &value);
        }
        case kStreamForward: {
            uint32_t value = ValueIn(buffer, size);
            // Forwarded to the opened stream's parameter 0x1000; with no open stream,
            // WithOpenStream yields GC_ERR_INVALID_PARAMETER.
            return WithOpenStream(GC_ERR_INVALID_PARAMETER, [&](INewStream& stream) {
                Lumora::u64 forwardSize = sizeof value;
                return stream.SetParam(kStreamForwardedId, &value, forwardSize);
            });
        }
        case kStreamIdle:
        case kLongCommandResult:
            return GC_ERR_ACCESS_DENIED;
        case kModeByte: {
            const uint32_t value = ValueIn(buffer, size);
            // mode_ takes the new value before the library write, so it holds the requested mode
            // even when the write fails.
            mode_ = static_cast<uint8_t>(value);
            return MapGigEStatus(GigECall::Setting, Pelion::WriteMode(cameraIndex_, mode_));
        }
        case kLongCommand:
            // The result lands in longCommandResult_ for a later kLongCommandResult read.
            return MapGigEStatus(GigECall::LongCommand, Pelion::LongCommand(cameraIndex_, &longCommandResult_, 0,
                                                                           kLongCommandTimeoutMs, kSelfTest));
        case kHeartbeatTimeout: {
            const uint32_t value = ValueIn(buffer, size);
            // The camera register is written first, and only on success is the library's heartbeat
            // setting updated; that second result does not change the returned status.
            const int status = SetRegister(id, value);
            if (status == 0) WriteSetting(0, &value, nullptr);
            return status;
        }
        case kOpenMarker: {
            const uint32_t value = ValueIn(buffer, size);
            const int status = SetRegister(id, value);
            if (status == 0) lastA000_ = value;
            return status;
        }
        default:
            // Any other id is written as one big-endian camera register.
            return SetRegister(id, ValueIn(buffer, size));
    }
}

int CDeviceGigEBase::GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall(
        [&] {
            if (id > 0xFFFFFFFFu) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
            return GetDeviceParam(static_cast<uint32_t>(id), buffer, size);
        },
        GC_ERR_INVALID_BUFFER);
}

int CDeviceGigEBase::GetDeviceParam(uint32_t id, void* buffer, Lumora::u64& size) {
    // These ids answer without a connection, though kLinkUp still reports 0 when connected_ is
    // false.
    const bool local = id == kEventChannel || id == kStreamForward || id == kStreamIdle || id == kLongCommandResult ||
                       id == kLongCommand || id == kTimeoutPairA || id == kTimeoutPairB || id == kLinkUp;
    if (!connected_ && !local) return GC_ERR_NOT_INITIALIZED;
    if (InMemoryWindow(id)) {
        // For memory reads, the caller's size is the read length, checked against kMemoryArea even
        // for a size query.
        if (size > kMemoryArea) return GC_ERR_INVALID_PARAMETER;
        if (buffer == nullptr) return 0;  // a size query: the caller's size is the read's size
        if (size == 0) return GC_ERR_INVALID_BUFFER;
        uint8_t area[kMemoryArea];
        const int status = ReadMemory(id, area, static_cast<uint32_t>(size));
        if (status == 0) std::memcpy(buffer, area, static_cast<size_t>(size));
        return status;
    }
    // The downloaded copy answers, with no camera read, only when the id is both a maker
    // description address and the address parsed at open; for example, address 0x10000 with length
    // 0x1235 returns those 0x1235 bytes.
    if (IsDescriptionId(id) && id == descriptionAddress_ && descriptionLength_ != 0) {
        CopyParamBytes(buffer, &size, description_.data(), descriptionLength_);
        return 0;
    }
    switch (id) {
        case kManufacturerName: case kModelName: case kDeviceVersion:
            // The fixed text sizes are 32 bytes for these, 48 for the manufacturer info, 16 for
            // the serial number and user name, and 512 for the URLs.
            return CopyMemoryOut(id, 32, buffer, size);
        case kManufacturerInfo:
            return CopyMemoryOut(id, 48, buffer, size);
        case kSerialNumber: case kUserName:
            return CopyMemoryOut(id, 16, buffer, size);
        case kFirstUrl: case kSecondUrl:
            return CopyMemoryOut(id, kUrlBytes, buffer, size);
        case kTimeoutPairA:
        case kTimeoutPairB:
            return 0;
        case kEventChannel:
            ValueOut(buffer, size, eventChannelOpen_ ? 1 : 0);
            return 0;
        case kPacketTimeout: case kResendEnabled: case kFrameRetention: case kResendRounds: {
            // A buffer that is too small is refused before the settings read; a null buffer goes
            // on to ValueOut.
            if (buffer != nullptr && size < 4) return GC_ERR_INVALID_BUFFER;
            Pelion::SettingsRecord settings{};
            const Pelion::Status read = Pelion::ReadSettings(cameraIndex_, &settings);
            if (read != St::Ok) return MapGigEStatus(GigECall::SettingRead, read);
            ValueOut(buffer, size, SettingsField(settings, SettingsOffset(id)));
            return 0;
        }
        case kStreamForward:
            return WithOpenStream(GC_ERR_INVALID_PARAMETER, [&](INewStream& stream) {
                uint32_t value = 0;
                Lumora::u64 forwardSize = sizeof value;
                const int status = stream.GetParam(kStreamForwardedId, &value, forwardSize);
                if (status == 0) ValueOut(buffer, size, value);
                return status;
            });
        case kStreamIdle:
            // Idle without an opened stream, else as register 0xA000 was last read or written.
            ValueOut(buffer, size, WithOpenStream(1, [this](INewStream&) { return lastA000_ == 1 ? 1 : 0; }));
            return 0;
        case kModeByte: {
            if (buffer != nullptr && size < 4) return GC_ERR_INVALID_BUFFER;
            uint8_t mode = 0;
            const int status = MapGigEStatus(GigECall::Setting, Pelion::ReadMode(cameraIndex_, &mode));
            if (status != 0) return status;
            // mode_ is refreshed from the camera on every successful read.
            mode_ = mode;
            ValueOut(buffer, size, mode);
            return 0;
        }
        case kLongCommandResult:
            ValueOut(buffer, size, longCommandResult_);
            return 0;
        case kLongCommand:
            return GC_ERR_ACCESS_DENIED;
        case kLinkUp: {
            uint8_t state = 0, missed = 0;
            // The link counts as up only with a connection, a successful library call and state 0.
            const bool up = connected_ && Pelion::GetLinkState(cameraIndex_, &state, &missed) == St::Ok && state == 0;
            ValueOut(buffer, size, up ? 1 : 0);
            return 0;
        }
        default: {
            // One camera register; the size is checked before the camera is asked.
            if (buffer == nullptr) {
                size = 4;
                return 0;
            }
            if (size < 4) return GC_ERR_INVALID_BUFFER;
            uint32_t value = 0;
            const int status = ReadRegister(id, &value, 1);
            if (status != 0) return status;
            // Reads of 0xA000 also update lastA000_, so kStreamIdle follows the last value seen
            // either way.
            if (id == kOpenMarker) lastA000_ = value;
            ValueOut(buffer, size, value);
            return 0;
        }
    }
}

// Both calls accept any id, leave the buffer untouched and report success.
int CDeviceGigEBase::SetValue(Lumora::u64, void*, Lumora::u64&) { return 0; }
int CDeviceGigEBase::GetValue(Lumora::u64, void*, Lumora::u64&) { return 0; }

int CDeviceGigEBase::GetInfo(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        // The text fields come first through CopyDeviceText; the numeric ids below cover the rest.
        if (CopyDeviceText(texts_, kGigETextFields, id, buffer, size)) return 0;
        switch (id) {
            // Id 6 always answers a 4-byte zero.
            case 6: {
                const uint32_t nothing = 0;
                CopyParamBytes(buffer, &size, &nothing, sizeof nothing);
                return 0;
            }
            case 8: CopyParamString(buffer, &size, descriptionUrl_); return 0;
            case 9: CopyParamBytes(buffer, &size, &accessValue_, sizeof accessValue_); return 0;
            // Ids 10 and 12 copy the raw connection and discovery records byte for byte.
            case 10: CopyParamBytes(buffer, &size, &connection_, sizeof connection_); return 0;
            case 11: CopyParamBytes(buffer, &size, &cameraIndex_, sizeof cameraIndex_); return 0;
            case 12: CopyParamBytes(buffer, &size, &discovery_, sizeof discovery_); return 0;
            case 13: CopyParamString(buffer, &size, kGigETransportLayerType); return 0;
            case 14: {
                char text[16];
                std::snprintf(text, sizeof text, "%d.%d.%d.%d", discovery_.ip[0], discovery_.ip[1], discovery_.ip[2],
                              discovery_.ip[3]);
                CopyParamString(buffer, &size, text);
                return 0;
            }
            case 15: {
                // Eighteen bytes hold six two-digit hex bytes, five colons and the terminator.
                char text[18];
                const uint8_t* m = discovery_.mac;
                std::snprintf(text, sizeof text, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
                CopyParamString(buffer, &size, text);
                return 0;
            }
            case 16:
                CopyParamString(buffer, &size, FieldText(discovery_.userName, sizeof discovery_.userName));
                return 0;
            default:
                return static_cast<int>(GC_ERR_NOT_IMPLEMENTED);
        }
    });
}

// Events.

int CDeviceGigEBase::RegisterEventCallBack(Lumora::EventCallBack callback, void* context) {
    // A null callback is ignored and keeps any earlier one; the library handler is installed now
    // only when a connection exists.
    if (callback == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(eventLock_);
    callback_ = callback;
    callbackContext_ = context;
    if (connected_) Pelion::SetEventHandler(cameraIndex_, &OnLibraryEvent, this);
    return 0;
}

void CDeviceGigEBase::EventCallBack(int eventId, int channel, unsigned char* data, unsigned long size,
                                    unsigned long blockId) {
    // The same lock guards registration, so the callback cannot be swapped mid-call. Being
    // recursive, it lets a callback call RegisterEventCallBack on the same thread without
    // deadlock.
    std::lock_guard<std::recursive_mutex> guard(eventLock_);
    if (callback_ != nullptr)
        callback_(eventId, static_cast<unsigned>(channel), data, static_cast<unsigned>(size),
                  static_cast<unsigned>(blockId), callbackContext_);
}

// Streams.

void CDeviceGigEBase::UpdateStreamList() { MergeStream(std::make_unique<CStreamGigEBase>()); }

INewStream* CDeviceGigEBase::CreateObjectForAddList(INewStream* info) {
    // Only a stream info whose name text matches CStreamGigEBase::kName becomes a live stream,
    // built on this device's connection and camera index.
    if (info == nullptr || StreamText(info, 0) != CStreamGigEBase::kName) return nullptr;
    auto stream = std::make_unique<CStreamGigEBase>(system_, interface_, this, connection_, cameraIndex_);
    if (!stream->OpenStream()) return nullptr;  // not linked yet: destroying it unlinks nothing
    return stream.release();
}

INewStream* CDeviceGigEBase::CopyObjectForInfo(INewStream* source) {
    if (source == nullptr || StreamText(source, 0) != CStreamGigEBase::kName) return nullptr;
    // An info copy gets no system, interface or device, only the connection record and camera
    // index 0.
    return new CStreamGigEBase(nullptr, nullptr, nullptr, connection_, 0);
}

}  // namespace Kovon
