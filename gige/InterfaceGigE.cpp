/*
 * Runs the GigE Vision interface on top of CInterfaceBase. DiscoverDevices builds info-only
 * devices from one library broadcast. CreateObjectForAddList turns one of them into an opened
 * CDeviceGigEBase under an index claimed from the camera-index table. The transport parameter
 * calls serve the interface's register map. The selector, the three force-IP texts and ForceIsLock
 * are shared state: a change of selector, device list or open device recomputes the lock, and
 * ForceIp sends the stored texts for the selected camera. A claimed index is released when opening
 * fails or when the base reports the device unlinked.
 */
#include "gige/InterfaceGigE.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "gige/DeviceGigEBase.h"
#include "gige/DottedAddress.h"
#include "gige/GigEIdentity.h"
#include "gige/GigEStatus.h"
#include "gige/pelion/Pelion.h"
#include "platform/CameraIndexTable.h"
#include "platform/Resources.h"
#include "system/LocalUrl.h"
#include "system/ParamCopy.h"
#include "system/TreeText.h"

namespace Kovon {
namespace {

using Lumora::GC_ERR_ACCESS_DENIED;
using Lumora::GC_ERR_ERROR;
using Lumora::GC_ERR_INVALID_PARAMETER;
using Lumora::INewDevice;

// Bound on the device-name texts used to look up the selected camera among the open devices.
constexpr size_t kMergeTextSize = 256;
constexpr uint32_t kDescriptionResourceId = 104;

// Register ids of the interface's own map.
constexpr Lumora::u64 kDeviceSelector = 0x800;
constexpr Lumora::u64 kForceIpAddress = 0x810;
constexpr Lumora::u64 kForceIpMask = 0x820;
constexpr Lumora::u64 kForceIpGateway = 0x830;
constexpr Lumora::u64 kForceIp = 0x840;
constexpr Lumora::u64 kForceIsLock = 0x844;

// The value is sent in network order; for example, selector 2 reaches the host as the bytes 00 00
// 00 02.
void CopyBigEndian(void* buffer, Lumora::u64& size, uint32_t value) {
    const uint32_t wire = htonl(value);
    CopyParamBytes(buffer, &size, &wire, sizeof wire);
}

// Reads a fixed-size record of a device through GetInfo; false unless the whole record came back.
template <typename Record>
bool ReadRecord(INewDevice* device, Lumora::u64 id, Record& record) {
    Lumora::u64 size = sizeof record;
    return device->GetInfo(id, &record, size) == 0 && size == sizeof record;
}

struct InfoContent {
    GigEDeviceTexts texts;
    Pelion::ConnectionRecord connection{};
    Pelion::CameraRecord discovery{};
    int32_t accessValue = 0;
};

// Everything a device is built from, read from another device's information ids.
bool ReadInfoContent(INewDevice* device, InfoContent& content) {
    // The texts are read without any check, so only the three records (connection at id 10,
    // discovery at id 12, access value at id 9) decide success, and each must come back whole.
    if (device == nullptr) return false;
    ReadDeviceTexts(device, kGigETextFields, content.texts);
    return ReadRecord(device, 10, content.connection) && ReadRecord(device, 12, content.discovery) &&
           ReadRecord(device, 9, content.accessValue);
}

}  // namespace

CInterfaceGigE::CInterfaceGigE() : CInterfaceGigE(nullptr, kDefaultName, kDefaultType, kDefaultDescription) {}

CInterfaceGigE::CInterfaceGigE(Lumora::INewSystem* parent, const std::string& name, const std::string& type,
                               const std::string& description)
    : CInterfaceGigE(parent, name, type, description, Platform::CameraIndexTable::Shared()) {}

CInterfaceGigE::CInterfaceGigE(Lumora::INewSystem* parent, const std::string& name, const std::string& type,
                               const std::string& description, Platform::CameraIndexTable& indexTable)
    : CInterfaceBase(parent, name, type, description, kGigETransportLayerType), indexTable_(indexTable) {
    CInterfaceGigE::LoadXML();
}

CInterfaceGigE::~CInterfaceGigE() { ReleaseChildren(); }

void CInterfaceGigE::LoadXML() {
    const Platform::Resource resource = Platform::FindResource("INTERFACES", kDescriptionResourceId);
    // Without the resource, description_ and descriptionLocation_ stay empty, so id 4 and the
    // description address return nothing.
    if (!resource) return;
    // Room for the file and at least one NUL, in whole 32-bit words.
    const size_t allocated = (resource.size / 4 + 1) * 4;
    // assign zero-fills the buffer, so everything after the file is padding; for example, a
    // 1001-byte file gets (250 + 1) * 4 = 1004 bytes, and the last three are zero.
    description_.assign(allocated, 0);
    std::memcpy(description_.data(), resource.data, resource.size);
    // The location gives the padded size rather than the file size, which matches what a read of
    // kDescriptionAddress returns.
    descriptionLocation_ = LocalDescriptionUrl("TLIntergaceRegs.xml", kDescriptionAddress, allocated);
}

std::vector<INewDevice*> CInterfaceGigE::DiscoverDevices(unsigned timeoutMs) {
    auto buffer = std::make_unique<Pelion::DiscoveryBuffer>();
    std::memset(buffer.get(), 0, sizeof *buffer);
    std::vector<INewDevice*> fresh;
    if (Pelion::Discover(buffer.get(), 0, timeoutMs, 1) == Pelion::St::Ok) {
        // The count is clamped to the records array, so a larger count from the library cannot
        // index past its end.
        const uint32_t count = std::min<uint32_t>(buffer->count, Pelion::kMaxDiscoveredCameras);
        for (uint32_t i = 0; i < count; ++i) {
            const Pelion::CameraRecord& record = buffer->records[i];
            // These are info-only devices: they get no parent, no interface, and the loop position
            // as their index. None of them is opened, and no index is claimed from the table.
            fresh.push_back(new CDeviceGigEBase(nullptr, nullptr, IdentityFromRecord(record),
                                                ConnectionFromRecord(record), record, static_cast<uint8_t>(i),
                                                AccessValue(record.accessCode)));
        }
    }
    // After a failed discovery the list is empty; the caller takes ownership of each device
    // created here.
    return fresh;
}

INewDevice* CInterfaceGigE::CreateObjectForAddList(INewDevice* info) {
    InfoContent content;
    // Only a device whose vendor text equals this module's vendor is opened. Any other device, or
    // one missing a record, gives null and leaves openFailureStatus_ unchanged.
    if (!ReadInfoContent(info, content) || content.texts.vendorName != kVendorNameText) return nullptr;
    const uint8_t index = indexTable_.Claim();
    if (index == 0) {
        // Every index of the machine is taken: the camera cannot be named to the library.
        openFailureStatus_ = GC_ERR_ERROR;
        return nullptr;
    }
    auto device = std::make_unique<CDeviceGigEBase>(Parent(), this, content.texts, content.connection,
                                                    content.discovery, index, content.accessValue);
    // OpenDriver connects the camera under the claimed index. Any non-zero status undoes both the
    // device and the claim.
    const int status = device->OpenDriver();
    if (status != 0) {
        // Not linked yet: destroying it unlinks nothing.
        device.reset();
        indexTable_.Release(index);
        // kOpenRefused, which means another host controls the camera, maps to access denied; every
        // other failure maps to a generic error.
        openFailureStatus_ = status == CDeviceGigEBase::kOpenRefused ? GC_ERR_ACCESS_DENIED : GC_ERR_ERROR;
        return nullptr;
    }
    // On success the caller owns the device, and the index stays claimed until OnDeviceUnlinked
    // releases it.
    return device.release();
}

INewDevice* CInterfaceGigE::CopyObjectForInfo(INewDevice* source) {
    InfoContent content;
    // Unlike CreateObjectForAddList, this accepts any non-empty vendor text and opens nothing.
    if (!ReadInfoContent(source, content) || content.texts.vendorName.empty()) return nullptr;
    return new CDeviceGigEBase(nullptr, nullptr, content.texts, content.connection, content.discovery,
                               GetAvailableCameraIndex(), content.accessValue);
}

uint8_t CInterfaceGigE::GetAvailableCameraIndex() {
    const auto inUse = indexTable_.InUse();
    // The scan starts at 1, so 0 is only ever the answer "none free"; for example, with 1 and 2 in
    // use the result is 3.
    for (unsigned i = 1; i <= Platform::CameraIndexTable::kMaxIndex; ++i) {
        if (!inUse.test(i)) return static_cast<uint8_t>(i);
    }
    return 0;
}

void CInterfaceGigE::OnDeviceOpened(INewDevice*) {
    openFailureStatus_ = GC_ERR_ERROR;
    // The newly opened device may be the selected camera, so the lock is recomputed.
    UpdateForceIpLock();
}

void CInterfaceGigE::OnDeviceUnlinked(uint8_t cameraIndex) {
    UpdateForceIpLock();
    // Index 0 is never claimed from the table, so there is nothing to release for it.
    if (cameraIndex != 0) indexTable_.Release(cameraIndex);
}

void CInterfaceGigE::UpdateForceIpLock() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (deviceList_.empty() || deviceSelector_ >= deviceList_.size()) {
        forceIsLock_ = 1;
        return;
    }
    // The selected camera's name (id 1, such as model_SN_serial) is searched for among the open
    // devices. A match means the camera is open through this interface, which locks force-IP.
    const std::string selected = DeviceInfoText(deviceList_[deviceSelector_], 1, kMergeTextSize);
    forceIsLock_ = FindDevice(OpenDevices(), selected.c_str(), kMergeTextSize) != nullptr ? 1 : 0;
}

bool CInterfaceGigE::SelectedRecord(Pelion::CameraRecord& record) {
    if (deviceSelector_ >= deviceList_.size()) return false;
    Lumora::u64 size = sizeof record;
    // Id 12 is the discovery record; an answer shorter than the record counts as failure.
    return deviceList_[deviceSelector_]->GetInfo(12, &record, size) == 0 && size == sizeof record;
}

int CInterfaceGigE::GetTransportParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    switch (id) {
        case 4:
            CopyParamString(buffer, &size, descriptionLocation_);
            return 0;
        case 6:
            size = 0;  // id 6 carries nothing
            return 0;
        case kDeviceSelector:
            CopyBigEndian(buffer, size, deviceSelector_);
            return 0;
        case kForceIpAddress:
        case kForceIpMask: {
            Pelion::CameraRecord record{};
            if (!SelectedRecord(record)) return GC_ERR_INVALID_PARAMETER;
            // The record holds addresses in network order; ntohl converts them to host-order
            // numbers for the formatter.
            const uint32_t hostAddress = ntohl(record.hostAddress);
            const uint32_t hostMask = ntohl(record.hostMask);
            // The proposal replaces the stored text: it is what the next force-IP sends.
            std::string& field = id == kForceIpAddress ? forceIpAddress_ : forceIpMask_;
            field = FormatDottedAddress(id == kForceIpAddress ? (hostAddress & (hostMask + 1)) : hostMask);
            CopyParamString(buffer, &size, field);
            return 0;
        }
        case kForceIpGateway:
            CopyParamString(buffer, &size, forceIpGateway_);
            return 0;
        case kForceIp:
            // DeviceForceIP only acts on a write, so a read is refused.
            return GC_ERR_ACCESS_DENIED;
        case kForceIsLock:
            CopyBigEndian(buffer, size, forceIsLock_);
            return 0;
        case kDescriptionAddress:
            // The whole zero-padded description is copied, padding included.
            CopyParamBytes(buffer, &size, description_.data(), description_.size());
            return 0;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int CInterfaceGigE::SetForceIpText(std::string& field, const void* buffer, Lumora::u64 size) {
    if (buffer == nullptr) return GC_ERR_INVALID_PARAMETER;
    // The text ends at its NUL or at the caller's size, whichever comes first.
    const char* text = static_cast<const char*>(buffer);
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(size));
    const size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text)
                                         : static_cast<size_t>(size);
    const std::string value(text, length);
    // A text that does not parse is refused and leaves the stored value unchanged.
    if (!ParseDottedAddress(value)) return GC_ERR_INVALID_PARAMETER;
    field = value;
    return 0;
}

int CInterfaceGigE::SetTransportParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    switch (id) {
        case 0:
            return GC_ERR_INVALID_PARAMETER;
        // Ids 1 to 6 are read-only information, while id 0 is refused as invalid.
        case 1: case 2: case 3: case 4: case 5: case 6:
            return GC_ERR_ACCESS_DENIED;
        case kDeviceSelector: {
            uint32_t wire = 0;
            // The selector arrives big-endian, just like the value read back from 0x800.
            CopyParamIn(&wire, sizeof wire, buffer, &size);
            const uint32_t value = ntohl(wire);
            // The selector must name a listed camera; for example, with three cameras listed, only
            // 0, 1 and 2 are accepted.
            if (value >= deviceList_.size()) return GC_ERR_INVALID_PARAMETER;
            deviceSelector_ = value;
            UpdateForceIpLock();
            return 0;
        }
        case kForceIpAddress: return SetForceIpText(forceIpAddress_, buffer, size);
        case kForceIpMask: return SetForceIpText(forceIpMask_, buffer, size);
        case kForceIpGateway: return SetForceIpText(forceIpGateway_, buffer, size);
        case kForceIp: return ForceIp();
        case kForceIsLock:
        case kDescriptionAddress:
            // ForceIsLock and the description are read-only.
            return GC_ERR_ACCESS_DENIED;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

int CInterfaceGigE::ForceIp() {
    Pelion::CameraRecord record{};
    if (!SelectedRecord(record)) return GC_ERR_INVALID_PARAMETER;
    // The texts are parsed again at send time, because the defaults and the proposals stored by
    // reads never pass the setter's check.
    const auto address = ParseDottedAddress(forceIpAddress_);
    const auto mask = ParseDottedAddress(forceIpMask_);
    const auto gateway = ParseDottedAddress(forceIpGateway_);
    if (!address || !mask || !gateway) return GC_ERR_INVALID_PARAMETER;
    // The camera is named by the MAC from its discovery record rather than by index, and the
    // library's status is mapped to a host status.
    return MapGigEStatus(GigECall::ForceIp, Pelion::ForceIp(*address, *mask, *gateway, record.mac));
}

}  // namespace Kovon
