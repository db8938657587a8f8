#pragma once
// The GenTL Device module (DEV_HANDLE): one opened camera of the module, its remote port, its one
// data stream "DS0" and its events: errors, the camera's own events (EVENT_REMOTE_DEVICE, on the
// transports that have them) and the module event that tells the camera is gone.
#include <atomic>
#include <memory>
#include <string>

#include "Lumora/Lumora.h"
#include "gentl/EventSource.h"
#include "gentl/InterfaceModule.h"
#include "gentl/LocalPort.h"
#include "gentl/RemotePort.h"
#include "gentl/Transport.h"

namespace Kovon::GenTL {

class StreamModule;

class DeviceModule final : public LocalPort, public EventSource {
public:
    static constexpr const char* kStreamId = "DS0";
    // The id of the module event fired when the camera is gone (unplugged or its link lost).
    static constexpr uint64_t kDeviceLostEventId = 0xD000;

    DeviceModule(InterfaceModule* parent, Lumora::IDevice* device, DeviceIdentity identity,
                 Transport transport);
    ~DeviceModule() override;

    GC_ERROR Start();
    // Closes the stream and the module's device; Close also removes this object from its
    // interface, which destroys it.
    void Teardown();
    void Close();

    const DeviceIdentity& Identity() const { return identity_; }
    InterfaceModule* Parent() const { return parent_; }
    Transport TransportKind() const { return transport_; }
    Lumora::IDevice* Device() const { return device_; }
    RemotePort& Remote() { return remote_; }
    GC_ERROR Info(DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) const {
        return DeviceIdentityInfo(identity_, transport_, DEVICE_ACCESS_STATUS_OPEN_READWRITE, cmd, type,
                                  buffer, size);
    }

    GC_ERROR OpenStream(const std::string& id, StreamModule*& opened);
    void StreamClosed();

    // Called by the stream's acquisition loop when the camera stopped answering; fires the
    // device's module and error events once.
    void NoteLost();

private:
    bool Fires(EVENT_TYPE type) const override;
    GC_ERROR OnRegistered(EVENT_TYPE type) override;
    static void OnCameraEvent(int kind, unsigned second, void* data, unsigned fourth, unsigned fifth,
                              void* context);

    InterfaceModule* parent_;
    Lumora::IDevice* device_;
    DeviceIdentity identity_;
    Transport transport_;
    RemotePort remote_;
    std::shared_ptr<StreamModule> stream_;
    bool cameraEventsStarted_ = false;
    std::atomic<bool> lost_{false};
    bool closed_ = false;
};

}  // namespace Kovon::GenTL
