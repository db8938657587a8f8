/*
 * Implements a USB3 Vision device object on top of the Tessa library. OpenDriver claims the camera
 * and opens the device and control channels, checks the device level register, keeps the XML
 * description and then joins the hot-plug table for removal notices. After that, GetParam and
 * SetParam map ids to bootstrap texts, camera registers, the kept XML or the opened stream's
 * parameters, and events reach the registered callback through EventTrampoline. CloseDriver, also
 * run from the destructor, undoes all of this: it leaves the hot-plug table first, then closes the
 * event, control and device channels in that order.
 */
#include "u3v/DeviceU3VBase.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "system/LocalUrl.h"
#include "system/ParamCall.h"
#include "system/ParamCopy.h"
#include "system/TreeText.h"
#include "u3v/HotPlugTable.h"
#include "u3v/StreamU3VBase.h"
#include "u3v/U3vStatus.h"
#include "u3v/tessa/Tessa.h"

namespace Kovon {

using Lumora::GC_ERR_ACCESS_DENIED;
using Lumora::GC_ERR_ERROR;
using Lumora::GC_ERR_INVALID_PARAMETER;
using Lumora::GC_ERR_NOT_IMPLEMENTED;
using Lumora::INewStream;
namespace T = Kovon::Tessa;

namespace {

constexpr const char* kTransportLayerType = "U3V";
// OpenDriver reads this register as a little-endian 32-bit value; any value below kMinDeviceLevel
// makes the open fail with kRefusedByDeviceLevel.
constexpr uint64_t kDeviceLevelRegister = 0x10040;
constexpr uint32_t kMinDeviceLevel = 8;
constexpr int kRefusedByDeviceLevel = -10003;
constexpr size_t kBootstrapTextSize = 64;
// The only bootstrap text SetParam accepts; it is always written as the whole 64-byte text.
constexpr uint64_t kUserNameRegister = 0x184;
constexpr uint64_t kDeviceTextRegister = 0x50030;
constexpr size_t kDeviceTextSize = 32;

// The stream parameter that a forwarded device id reaches.
Lumora::u64 StreamParamId(uint64_t deviceId) {
    // Only the three forwarded ids reach this. The stream timeout goes to 4100 and accepting
    // faulty frames to 4096; anything else, in practice the buffer count, goes to 4104.
    return deviceId == CDeviceU3VBase::kStreamTimeoutId        ? 4100
           : deviceId == CDeviceU3VBase::kAcceptFaultyFramesId ? 4096
                                                               : 4104;
}

// These texts are read as 64 bytes. SetParam refuses all of them except 0x184.
bool IsBootstrapText(uint64_t id) {
    return id == 4 || id == 0x44 || id == 0xC4 || id == 0x104 || id == 0x144 || id == 0x184;
}

// Sizes an ordinary register access may have.
bool IsRegisterSize(uint64_t size) {
    // No size above 64 is allowed, so the 64-byte buffers in ReadOut and WriteIn always hold a
    // default-path access.
    return size == 4 || size == 8 || size == 16 || size == 32 || size == 64;
}

// Camera registers are little-endian.
uint32_t LittleEndian32(const unsigned char* b) {
    // For example, bytes 08 00 00 00 give 8 and 00 01 00 00 give 256.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Called on the library's event thread.
bool EventTrampoline(uint16_t eventId, uint64_t value, int dataLength, void* data, void* context) {
    auto* device = static_cast<CDeviceU3VBase*>(context);
    // The library's data length is passed as the callback's value. The 64-bit value is split into
    // its low and high 32 bits.
    device->EventCallBack(eventId, dataLength, static_cast<unsigned char*>(data),
                          static_cast<unsigned long>(value & 0xFFFFFFFFu),
                          static_cast<unsigned long>(value >> 32));
    return false;
}

// Called on the library's notifier thread.
void RemovalTrampoline(const char* instanceId, void*) {
    // The context is unused: the hot-plug table finds the device by its instance id.
    U3vHotPlug::NoticeRemoval(instanceId);
}

}  // namespace

// Only the module texts are set here. No system, interface or access code is given.
CDeviceU3VBase::CDeviceU3VBase() {
    texts_.version = kModuleVersionText;
    texts_.vendorName = kVendorNameText;
    texts_.vendorInfo = kVendorInfoText;
}

CDeviceU3VBase::CDeviceU3VBase(Lumora::INewSystem* system, Lumora::INewInterface* parentInterface,
                               const U3vDeviceTexts& texts, int accessCode)
    : CDeviceBase(system, parentInterface), accessCode_(accessCode), texts_(texts) {}

CDeviceU3VBase::~CDeviceU3VBase() {
    TearDown([this] { CloseDriver(); });
}

// ---- opening and closing --------------------------------------------------------------------

bool CDeviceU3VBase::Create_Mutex() {
    // The named mutex takes the camera's serial text as its name.
    return CreateNamedMutex(texts_.serialText);
}

bool CDeviceU3VBase::Release_Mutex() {
    return CloseNamedMutex();
}

int CDeviceU3VBase::OpenDriver() {
    // A second open is refused, as is a camera that cannot be claimed.
    if (driverOpen_ || !ClaimCamera()) return GC_ERR_ERROR;
    T::U3V_DEVICE_INFORMATION record;
    std::memset(&record, 0, sizeof record);
    uint16_t r = T::U3V_OpenDevice(texts_.devicePath.c_str(), &deviceHandle_, 0, 0, &record);
    if (r != 0) {
        deviceHandle_ = nullptr;
        // Only the claim is undone here, since no handle was opened.
        Release_Mutex();
        return ReturnU3VError(r);
    }
    // Undoes the open steps in reverse. A handle whose close call fails stays set, so CloseDriver
    // tries again. The status it is given passes through unchanged.
    auto closeAll = [this](int status) {
        if (controlHandle_ != nullptr && T::U3V_CloseControl(controlHandle_) == 0) controlHandle_ = nullptr;
        if (deviceHandle_ != nullptr && T::U3V_CloseDevice(deviceHandle_) == 0) deviceHandle_ = nullptr;
        xml_.clear();
        Release_Mutex();
        return status;
    };
    if ((r = T::U3V_OpenControl(deviceHandle_, &controlHandle_)) != 0) {
        controlHandle_ = nullptr;
        return closeAll(ReturnU3VError(r));
    }
    unsigned char level[4] = {};
    if ((r = T::U3V_ReadMem(controlHandle_, kDeviceLevelRegister, sizeof level, level)) != 0)
        return closeAll(ReturnU3VError(r));
    // For example, a level of 7 fails the open with -10003 after the channels are closed again.
    if (LittleEndian32(level) < kMinDeviceLevel) return closeAll(kRefusedByDeviceLevel);

    const void* data = nullptr;
    uint32_t size = 0;
    if ((r = T::U3V_ReadXml(controlHandle_, &data, &size, 0)) != 0) return closeAll(ReturnU3VError(r));
    // A null description with size 0 is accepted and leaves xml_ empty.
    if (data == nullptr && size != 0) return closeAll(GC_ERR_ERROR);
    xml_.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size);

    // The driver is marked open and connected only after every step has succeeded.
    driverOpen_ = true;
    connected_.store(true);
    // The instance id is a text inside a fixed field; it is bounded before use.
    instanceId_.assign(record.instanceId, strnlen(record.instanceId, sizeof record.instanceId));

    // Removal notices are optional: without them the device only learns of an unplug from
    // failing transfers.
    if (U3vHotPlug::Enter(instanceId_, this)) {
        if (T::TessaRegisterRemoval(&RemovalTrampoline, nullptr, &removalToken_) != 0) {
            // When registration fails, the device leaves the table again, so it gets no removal
            // notices at all.
            removalToken_ = 0;
            U3vHotPlug::Leave(instanceId_, this);
        }
    }
    return 0;
}

void CDeviceU3VBase::CloseEventChannel() {
    // Not under eventLock_: the event thread may be waiting for it inside a delivery, and closing
    // the channel waits for that thread.
    void* event = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(eventLock_);
        event = eventHandle_;
    }
    if (event == nullptr) return;
    // If the close fails, the handle is kept and a later call retries it.
    if (T::U3V_CloseEvent(event) == 0) {
        std::lock_guard<std::recursive_mutex> guard(eventLock_);
        eventHandle_ = nullptr;
    }
}

void CDeviceU3VBase::CloseDriver() {
    // The device leaves the hot-plug table first; once the notice is unregistered no removal
    // notice can reach it any more.
    U3vHotPlug::Leave(instanceId_, this);
    if (removalToken_ != 0) {
        T::TessaUnregisterRemoval(removalToken_);
        removalToken_ = 0;
    }
    // Leaving the table and unregistering happen even when the driver never opened.
    if (!driverOpen_) return;
    CloseEventChannel();
    if (controlHandle_ != nullptr && T::U3V_CloseControl(controlHandle_) == 0) controlHandle_ = nullptr;
    if (deviceHandle_ != nullptr && T::U3V_CloseDevice(deviceHandle_) == 0) deviceHandle_ = nullptr;
    driverOpen_ = false;
    connected_.store(false);
}

// ---- register access ------------------------------------------------------------------------

int CDeviceU3VBase::ReadMemory(uint64_t address, unsigned char* buffer, uint16_t length) {
    // Tessa's status is turned into the module's error code. The same holds for writes.
    return ReturnU3VError(T::U3V_ReadMem(controlHandle_, address, length, buffer));
}

int CDeviceU3VBase::WriteMemory(uint64_t address, const unsigned char* buffer, uint16_t length) {
    return ReturnU3VError(T::U3V_WriteMem(controlHandle_, address, length, buffer));
}

int CDeviceU3VBase::ReadOut(uint64_t address, size_t count, void* buffer, Lumora::u64& size,
                            uint32_t* value) {
    // A size query returns count without asking the camera.
    if (buffer == nullptr) {
        size = count;  // a size query: the camera is not asked
        return 0;
    }
    // count is at most 64: callers pass 64, 32, 4 or a checked register size.
    if (size < count) throw std::invalid_argument("Invalid Buffer Size");
    unsigned char bytes[64];
    const int status = ReadMemory(address, bytes, static_cast<uint16_t>(count));
    if (status != 0) return status;
    CopyParamBytes(buffer, &size, bytes, count);
    // The first four bytes, decoded as little-endian, are also returned to callers that need the
    // value.
    if (value != nullptr) *value = LittleEndian32(bytes);
    return 0;
}

int CDeviceU3VBase::ReadPayloadSize(void* buffer, Lumora::u64& size) {
    uint32_t payload = 0;
    const int status = ReadOut(kPayloadSizeRegister, 4, buffer, size, &payload);
    // For a size query or a failed read, the stream is left untouched.
    if (status != 0 || buffer == nullptr) return status;
    // With no opened stream the result is 0, so the payload read still succeeds. Otherwise the
    // stream's buffer count (4104) is derived from the payload, and its status is returned.
    return WithOpenStream(0, [payload](INewStream& stream) {
        // The stream's frame buffers share one budget.
        uint32_t count = BufferCount(payload);
        Lumora::u64 countSize = sizeof count;
        return stream.SetParam(4104, &count, countSize);
    });
}

int CDeviceU3VBase::WriteIn(uint64_t address, size_t maxBytes, size_t writeBytes, const void* buffer,
                            Lumora::u64& size) {
    // Nothing to write is refused as well as too much.
    if (size == 0) throw std::invalid_argument("Invalid Buffer Size");
    // Zero-filled, so a short user name is padded: 10 caller bytes are written as those 10 bytes
    // followed by 54 zeros.
    unsigned char bytes[64] = {};
    CopyParamIn(bytes, maxBytes, buffer, &size);
    // When writeBytes is 0, the length comes from size as left after the copy.
    const size_t n = writeBytes != 0 ? writeBytes : static_cast<size_t>(size);
    return WriteMemory(address, bytes, static_cast<uint16_t>(n));
}

int CDeviceU3VBase::GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&]() -> int {
        // Bootstrap texts are checked before the switch, so 0x184 is read through here.
        if (IsBootstrapText(id)) return ReadOut(id, kBootstrapTextSize, buffer, size);
        switch (id) {
            case kDescriptionAddress:
                CopyParamBytes(buffer, &size, xml_.data(), xml_.size());
                return 0;
            case kPayloadSizeRegister:
                return ReadPayloadSize(buffer, size);
            case kAcquisitionModeRegister: {
                uint32_t mode = 0;
                const int status = ReadOut(id, 4, buffer, size, &mode);
                // Only a real read updates the stored mode that kStreamIdleId reports.
                if (status == 0 && buffer != nullptr) streamState_.store(mode);
                return status;
            }
            case kDeviceTextRegister:
                return ReadOut(id, kDeviceTextSize, buffer, size);
            case kStreamTimeoutId:
            case kAcceptFaultyFramesId:
            case kBufferCountId:
                // Without an opened stream these ids are refused with access denied.
                return WithOpenStream(GC_ERR_ACCESS_DENIED, [&](INewStream& stream) {
                    uint32_t value = 0;
                    Lumora::u64 valueSize = sizeof value;
                    const int status = stream.GetParam(StreamParamId(id), &value, valueSize);
                    // The caller's buffer is written only when the stream accepted the read.
                    if (status == 0) CopyParamBytes(buffer, &size, &value, sizeof value);
                    return status;
                });
            case kStreamIdleId: {
                // Idle without an opened stream, else as the acquisition mode was last read or set.
                const uint32_t value = static_cast<uint32_t>(
                    WithOpenStream(1, [this](INewStream&) { return streamState_.load() == 1 ? 1 : 0; }));
                CopyParamBytes(buffer, &size, &value, sizeof value);
                return 0;
            }
            case kConnectedId: {
                const uint32_t value = connected_.load() ? 1 : 0;
                CopyParamBytes(buffer, &size, &value, sizeof value);
                return 0;
            }
            case kIdentityFieldId: {
                char field[kIdentityFieldSize] = {};
                // At most kIdentityFieldSize - 1 characters are copied, so the field always ends
                // with a zero byte.
                identityField_.copy(field, kIdentityFieldSize - 1);
                CopyParamBytes(buffer, &size, field, sizeof field);
                return 0;
            }
            default:
                // Any other id is read straight from the camera, at the caller's size.
                if (!IsRegisterSize(size)) return GC_ERR_INVALID_PARAMETER;
                return ReadOut(id, static_cast<size_t>(size), buffer, size);
        }
    });
}

int CDeviceU3VBase::SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&]() -> int {
        switch (id) {
            // The bootstrap texts other than the user name are read-only.
            case 4:
            case 0x44:
            case 0xC4:
            case 0x104:
            case 0x144:
            case kDescriptionAddress:
            case kDeviceTextRegister:
            case kStreamIdleId:
                return GC_ERR_ACCESS_DENIED;
            case kUserNameRegister:
                // The caller's bytes, zero-filled to the whole text.
                return WriteIn(id, kBootstrapTextSize, kBootstrapTextSize, buffer, size);
            case 0x50000:
            case 0x50004:
            case 0x50008:
                // These registers take 4-byte writes at whatever size the caller gave, up to 4
                // bytes.
                return WriteIn(id, 4, 0, buffer, size);
            case kAcquisitionModeRegister: {
                uint32_t value = 0;
                // An empty write is rejected before anything is copied.
                if (size == 0) throw std::invalid_argument("Invalid Buffer Size");
                CopyParamIn(&value, sizeof value, buffer, &size);
                const int status = WriteMemory(id, reinterpret_cast<const unsigned char*>(&value),
                                               static_cast<uint16_t>(size));
                // The stored mode changes only after the camera accepted it. kStreamIdleId then
                // reports 1 only while the mode is 1.
                if (status == 0) streamState_.store(value);
                return status;
            }
            case kStreamTimeoutId:
            case kAcceptFaultyFramesId:
            case kBufferCountId:
                // Values wider than 4 bytes are refused before any stream is looked up.
                if (size > 4) return GC_ERR_INVALID_PARAMETER;
                return WithOpenStream(GC_ERR_ACCESS_DENIED, [&](INewStream& stream) {
                    return stream.SetParam(StreamParamId(id), buffer, size);
                });
            default:
                // Any other id is written straight to the camera at a checked register size.
                if (!IsRegisterSize(size)) return GC_ERR_INVALID_PARAMETER;
                return WriteIn(id, static_cast<size_t>(size), 0, buffer, size);
        }
    });
}

int CDeviceU3VBase::SetValue(Lumora::u64, void*, Lumora::u64&) {
    // Value access is not offered by this device.
    return GC_ERR_NOT_IMPLEMENTED;
}

int CDeviceU3VBase::GetValue(Lumora::u64, void*, Lumora::u64&) {
    return GC_ERR_NOT_IMPLEMENTED;
}

int CDeviceU3VBase::GetInfo(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&]() -> int {
        // Device texts are answered first; the switch covers only the numeric items.
        if (CopyDeviceText(texts_, kU3vTextFields, id, buffer, size)) return 0;
        switch (id) {
            case 6:
                CopyParamBytes(buffer, &size, &deviceValue6_, sizeof deviceValue6_);
                return 0;
            case 8:
                CopyParamString(buffer, &size,
                                LocalDescriptionUrl("U3V.xml", kDescriptionAddress, xml_.size()));
                return 0;
            case 9:
                CopyParamBytes(buffer, &size, &accessCode_, sizeof accessCode_);
                return 0;
            case 13:
                CopyParamString(buffer, &size, kTransportLayerType);
                return 0;
            default:
                return 0;  // no such information: buffer and size stay untouched
        }
    });
}

// ---- events ---------------------------------------------------------------------------------

int CDeviceU3VBase::RegisterEventCallBack(Lumora::EventCallBack callback, void* context) {
    return GuardedCall([&]() -> int {
        // A null callback is ignored and keeps any earlier registration.
        if (callback == nullptr) return 0;
        std::lock_guard<std::recursive_mutex> guard(eventLock_);
        eventCallback_ = callback;
        eventContext_ = context;
        // A second registration only replaces the callback: the channel is already delivering.
        if (eventHandle_ != nullptr) return 0;
        void* handle = nullptr;
        const uint16_t r =
            T::U3V_OpenEvent(deviceHandle_, controlHandle_, &handle, &EventTrampoline, 100, this);
        if (r != 0) return ReturnU3VError(r);
        eventHandle_ = handle;
        return 0;
    });
}

void CDeviceU3VBase::EventCallBack(int event, int value, unsigned char* data, unsigned long low,
                                   unsigned long high) {
    // The lock is held during delivery, which is why CloseEventChannel must not hold it while
    // closing.
    std::lock_guard<std::recursive_mutex> guard(eventLock_);
    // Events that arrive before a callback is registered are dropped.
    if (eventCallback_ == nullptr) return;
    eventCallback_(event, static_cast<unsigned>(value), data, static_cast<unsigned>(low),
                   static_cast<unsigned>(high), eventContext_);
}

// ---- tree -----------------------------------------------------------------------------------

void CDeviceU3VBase::UpdateStreamList() {
    // An information-only stream: it has no system, interface or owning device.
    MergeStream(std::make_unique<CStreamU3VBase>(nullptr, nullptr, nullptr, deviceHandle_, controlHandle_));
}

INewStream* CDeviceU3VBase::CreateObjectForAddList(INewStream* info) {
    // Streams are created only while the driver is open.
    if (info == nullptr || !driverOpen_) return nullptr;
    std::unique_ptr<CStreamU3VBase> stream(
        new CStreamU3VBase(system_, interface_, this, deviceHandle_, controlHandle_));
    if (!stream->OpenStream()) return nullptr;  // not linked yet: destroying it unlinks nothing
    return stream.release();
}

INewStream* CDeviceU3VBase::CopyObjectForInfo(INewStream* source) {
    if (source == nullptr) return nullptr;
    // Nothing is taken from source beyond its being non-null. The copy shares this device's
    // handles.
    return new CStreamU3VBase(nullptr, nullptr, nullptr, deviceHandle_, controlHandle_);
}

}  // namespace Kovon
