/*
 * Presents one interface of the camera module as a GenTL Interface module. UpdateDeviceList asks
 * the module for its cameras and replaces devices_ with their identities. DeviceId, DeviceInfo and
 * OpenDevice work by id on that list, so a camera is reachable only after an update has found it.
 * Opened devices are owned in open_ and get handles in the library's table. Close and the
 * destructor both run Teardown once, closing devices, then events, then the module's interface.
 */
#include "gentl/InterfaceModule.h"

#include <algorithm>

#include "gentl/DeviceModule.h"
#include "gentl/InfoValue.h"
#include "gentl/Library.h"

namespace Kovon::GenTL {
namespace {

constexpr Lumora::u64 kInfoVersion = 2, kInfoVendor = 3, kInfoModel = 4, kInfoSerial = 7;
// A GenTL wait without end would make discovery block forever; this long is ample for a camera
// to answer.
constexpr uint64_t kLongestDiscoveryMs = 10000;
constexpr uint64_t kTimestampFrequency = 1000000000;  // time stamps are host nanoseconds

// Any failure gives an empty text. The last byte is forced to NUL, so a text that fills the buffer
// still ends.
std::string DeviceText(Lumora::IDevice* device, Lumora::u64 id) {
    char text[512] = {};
    Lumora::u64 size = sizeof text;
    if (device->GetInfo(id, text, size) != 0) return {};
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace

GC_ERROR DeviceIdentityInfo(const DeviceIdentity& identity, Transport transport, DEVICE_ACCESS_STATUS access,
                            DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
    // Answers from the cached identity; only the access status comes from the caller. Texts are
    // copied with their NUL, so an empty field reports size 1.
    switch (cmd) {
        case DEVICE_INFO_ID:
            return CopyInfoText(identity.id, type, buffer, size);
        case DEVICE_INFO_VENDOR:
            return CopyInfoText(identity.vendor, type, buffer, size);
        case DEVICE_INFO_MODEL:
            return CopyInfoText(identity.model, type, buffer, size);
        case DEVICE_INFO_TLTYPE:
            return CopyInfoText(TlTypeOf(transport), type, buffer, size);
        case DEVICE_INFO_DISPLAYNAME:
            return CopyInfoText(identity.DisplayName(), type, buffer, size);
        case DEVICE_INFO_ACCESS_STATUS:
            return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, access, type, buffer, size);
        case DEVICE_INFO_USER_DEFINED_NAME:
            // No user-defined name is kept, so this command always reports not available.
            return GC_ERR_NOT_AVAILABLE;
        case DEVICE_INFO_SERIAL_NUMBER:
            return CopyInfoText(identity.serial, type, buffer, size);
        case DEVICE_INFO_VERSION:
            return CopyInfoText(identity.version, type, buffer, size);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, kTimestampFrequency, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

InterfaceModule::InterfaceModule(SystemModule* parent, Lumora::IInterface* itf,
                                 SystemModule::InterfaceEntry entry)
    : LocalPort("TLInterface", "InterfacePort", entry.id, TlTypeOf(entry.transport)),
      parent_(parent),
      itf_(itf),
      entry_(std::move(entry)) {
    RegisterMap& m = Map();
    // Each getter captures this and reads entry_ or devices_ when the register is read, so
    // features show the latest list.
    m.AddText("InterfaceID", "Unique id of the interface", [this] { return entry_.id; });
    m.AddText("InterfaceDisplayName", "Display name of the interface", [this] { return entry_.description; });
    m.AddText("InterfaceType", "Transport layer type of the interface",
              [this] { return std::string(TlTypeOf(entry_.transport)); });
    m.AddCommand("DeviceUpdateList", "Updates the list of devices",
                 [this] { return UpdateDeviceList(nullptr, 1000); });
    m.AddSelector(
        "DeviceSelector", "Selects a device of the list",
        [this] { return static_cast<int64_t>(devices_.empty() ? 0 : devices_.size() - 1); },
        {"DeviceID", "DeviceVendorName", "DeviceModelName", "DeviceSerialNumber", "DeviceAccessStatus"});
    auto selected = [this]() -> const DeviceIdentity* {
        const auto index = static_cast<size_t>(Map().Selected("DeviceSelector"));
        // An out-of-range selection, such as 0 on an empty list, gives null, so the features below
        // yield empty text or UNKNOWN.
        return index < devices_.size() ? &devices_[index] : nullptr;
    };
    // Builds one getter per DeviceIdentity member through a pointer to member; for example,
    // &DeviceIdentity::vendor reads the vendor of the selected device.
    auto text = [selected](std::string DeviceIdentity::*field) {
        return [selected, field] {
            const DeviceIdentity* d = selected();
            return d != nullptr ? d->*field : std::string();
        };
    };
    m.AddText("DeviceID", "Id of the selected device", text(&DeviceIdentity::id));
    m.AddText("DeviceVendorName", "Vendor of the selected device", text(&DeviceIdentity::vendor));
    m.AddText("DeviceModelName", "Model of the selected device", text(&DeviceIdentity::model));
    m.AddText("DeviceSerialNumber", "Serial number of the selected device", text(&DeviceIdentity::serial));
    m.AddInteger("DeviceAccessStatus", "Access status of the selected device", [this, selected] {
        const DeviceIdentity* d = selected();
        if (d == nullptr) return int64_t{DEVICE_ACCESS_STATUS_UNKNOWN};
        // Only devices opened through this interface count as open, and this is checked at each
        // read.
        return int64_t{IsOpen(d->id) ? DEVICE_ACCESS_STATUS_OPEN_READWRITE : DEVICE_ACCESS_STATUS_READWRITE};
    });
}

InterfaceModule::~InterfaceModule() {
    Teardown();
}

void InterfaceModule::Teardown() {
    // closed_ lets Teardown run once, though both Close and the destructor call it.
    if (closed_) return;
    closed_ = true;
    while (!open_.empty()) open_.back()->Close();
    // Closing the events ends their waits with GC_ERR_ABORT. Removing their handles makes later
    // calls on them fail the handle check.
    for (auto& [type, event] : CloseEvents()) Lib().handles.Remove(event.get());
    if (itf_ != nullptr) itf_->Release();
    itf_ = nullptr;
    Lib().handles.Remove(this);
}

void InterfaceModule::Close() {
    // Teardown runs first because InterfaceClosed destroys this object.
    Teardown();
    parent_->InterfaceClosed(this);
}

GC_ERROR InterfaceModule::UpdateDeviceList(bool8_t* changed, uint64_t timeoutMs) {
    // Any timeout above 10000 ms, GENTL_INFINITE included, waits 10000 ms; 500 stays 500.
    const unsigned wait = static_cast<unsigned>(std::min(timeoutMs, kLongestDiscoveryMs));
    unsigned count = 0;
    const int rc = itf_->GetNumDevices(count, wait);
    // A nonzero code from the module is passed on as the GenTL error.
    if (rc != 0) return rc;
    std::vector<DeviceIdentity> fresh;
    for (unsigned i = 0; i < count; ++i) {
        char name[512] = {};
        Lumora::u64 size = sizeof name;
        // A camera whose name cannot be read is left out, so the list can be shorter than count.
        if (itf_->GetDeviceName(i, name, size) != 0) continue;
        name[sizeof name - 1] = '\0';
        DeviceIdentity d;
        d.id = name;
        Lumora::IDevice* info = nullptr;
        // When the camera cannot be looked up, it stays in the list with only its id.
        if (itf_->GetDevice(name, info) == 0 && info != nullptr) {
            d.vendor = DeviceText(info, kInfoVendor);
            d.model = DeviceText(info, kInfoModel);
            d.serial = DeviceText(info, kInfoSerial);
            d.version = DeviceText(info, kInfoVersion);
            info->Release();
        }
        fresh.push_back(std::move(d));
    }
    // Change is judged by ids in order: a reordered list counts as changed, while a new vendor
    // text under the same id does not.
    bool differs = fresh.size() != devices_.size();
    for (size_t i = 0; !differs && i < fresh.size(); ++i) differs = fresh[i].id != devices_[i].id;
    // The list is replaced even when unchanged, so the non-id fields are refreshed.
    devices_ = std::move(fresh);
    if (changed != nullptr) *changed = differs ? 1 : 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceModule::DeviceId(uint32_t index, std::string& id) const {
    // The index refers to the list of the last update.
    if (index >= devices_.size()) return GC_ERR_INVALID_INDEX;
    id = devices_[index].id;
    return GC_ERR_SUCCESS;
}

const DeviceIdentity* InterfaceModule::Find(const std::string& id) const {
    for (const DeviceIdentity& d : devices_)
        if (d.id == id) return &d;
    return nullptr;
}

bool InterfaceModule::IsOpen(const std::string& id) const {
    for (const auto& d : open_)
        if (d->Identity().id == id) return true;
    return false;
}

GC_ERROR InterfaceModule::DeviceInfo(const std::string& id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type,
                                     void* buffer, size_t* size) {
    const DeviceIdentity* d = Find(id);
    if (d == nullptr) return GC_ERR_INVALID_ID;
    const DEVICE_ACCESS_STATUS access =
        IsOpen(id) ? DEVICE_ACCESS_STATUS_OPEN_READWRITE : DEVICE_ACCESS_STATUS_READWRITE;
    return DeviceIdentityInfo(*d, entry_.transport, access, cmd, type, buffer, size);
}

GC_ERROR InterfaceModule::OpenDevice(const std::string& id, DEVICE_ACCESS_FLAGS flags,
                                     DeviceModule*& opened) {
    // Read-only access is refused, and any flag other than CONTROL or EXCLUSIVE is invalid.
    if (flags == DEVICE_ACCESS_READONLY) return GC_ERR_ACCESS_DENIED;  // the module always takes control
    if (flags != DEVICE_ACCESS_CONTROL && flags != DEVICE_ACCESS_EXCLUSIVE) return GC_ERR_INVALID_PARAMETER;
    const DeviceIdentity* d = Find(id);
    if (d == nullptr) return GC_ERR_INVALID_ID;
    // A camera can be open only once per interface.
    if (IsOpen(id)) return GC_ERR_RESOURCE_IN_USE;
    Lumora::IDevice* device = nullptr;
    const int rc = itf_->OpenDevice(id.c_str(), device);
    if (rc != 0 || device == nullptr) {
        // The module refuses a camera that another process or object holds, or that refused control.
        return rc == Lumora::GC_ERR_ERROR || rc == 0 ? GC_ERR_ACCESS_DENIED : rc;
    }
    auto module = std::make_unique<DeviceModule>(this, device, *d, entry_.transport);
    const GC_ERROR started = module->Start();
    if (started != GC_ERR_SUCCESS) {
        // On a failed Start the module is torn down and freed when 'module' goes out of scope;
        // nothing reaches open_ or the handle table.
        module->Teardown();
        return started;
    }
    open_.push_back(std::move(module));
    // The unique_ptr keeps the device at a fixed address as open_ grows, so the handle stays
    // valid.
    opened = open_.back().get();
    Lib().handles.Add(opened, HandleKind::kDevice, opened);
    // The device and its remote port each get their own handle with its own kind.
    Lib().handles.Add(&opened->Remote(), HandleKind::kRemotePort, &opened->Remote());
    return GC_ERR_SUCCESS;
}

void InterfaceModule::DeviceClosed(DeviceModule* device) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->get() == device) {
            // Moving the device out before erasing means its destructor runs at return, after it
            // has left open_. An unknown pointer changes nothing.
            std::unique_ptr<DeviceModule> gone = std::move(*it);
            open_.erase(it);
            return;
        }
    }
}

}  // namespace Kovon::GenTL
