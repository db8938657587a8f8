#pragma once
// The GenTL Interface module (IF_HANDLE): one opened transport interface of the camera module,
// its device list as of the last IFUpdateDeviceList, and the devices the consumer opened.
#include <memory>
#include <string>
#include <vector>

#include "Lumora/Lumora.h"
#include "gentl/EventSource.h"
#include "gentl/LocalPort.h"
#include "gentl/SystemModule.h"

namespace Kovon::GenTL {

class DeviceModule;

// What the interface's list says of one camera.
struct DeviceIdentity {
    std::string id;  // the module's device name
    std::string vendor, model, serial, version;
    std::string DisplayName() const { return vendor + " " + model + " (" + serial + ")"; }
};

class InterfaceModule final : public LocalPort, public EventSource {
public:
    InterfaceModule(SystemModule* parent, Lumora::IInterface* itf, SystemModule::InterfaceEntry entry);
    ~InterfaceModule() override;

    // Closes the devices below and the module's interface, then removes this object from its
    // system, which destroys it: nothing may touch it afterwards.
    void Close();

    const std::string& Id() const { return entry_.id; }
    SystemModule* Parent() const { return parent_; }
    Transport TransportKind() const { return entry_.transport; }
    GC_ERROR Info(INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) const {
        return InterfaceEntryInfo(entry_, cmd, type, buffer, size);
    }

    GC_ERROR UpdateDeviceList(bool8_t* changed, uint64_t timeoutMs);
    uint32_t NumDevices() const { return static_cast<uint32_t>(devices_.size()); }
    GC_ERROR DeviceId(uint32_t index, std::string& id) const;
    GC_ERROR DeviceInfo(const std::string& id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                        size_t* size);
    GC_ERROR OpenDevice(const std::string& id, DEVICE_ACCESS_FLAGS flags, DeviceModule*& opened);
    void DeviceClosed(DeviceModule* device);
    bool IsOpen(const std::string& id) const;

private:
    bool Fires(EVENT_TYPE type) const override { return type == EVENT_ERROR; }
    void Teardown();
    const DeviceIdentity* Find(const std::string& id) const;

    SystemModule* parent_;
    Lumora::IInterface* itf_;
    SystemModule::InterfaceEntry entry_;
    std::vector<DeviceIdentity> devices_;
    std::vector<std::unique_ptr<DeviceModule>> open_;
    bool closed_ = false;
};

// Device information shared by IFGetDeviceInfo and DevGetInfo.
GC_ERROR DeviceIdentityInfo(const DeviceIdentity& identity, Transport transport, DEVICE_ACCESS_STATUS access,
                            DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);

}  // namespace Kovon::GenTL
