/*
 * Stands for one opened camera. It publishes the camera's identity and link state as registers on
 * its local port, and owns its remote port and at most one stream. It relays camera events and a
 * lost-link notice to event consumers. Teardown releases all of these, and the destructor runs it
 * too; the closed_ flag makes every run after the first return at once.
 */
#include "gentl/DeviceModule.h"

#include <chrono>

#include "gentl/Library.h"
#include "gentl/StreamModule.h"

namespace Kovon::GenTL {
namespace {

// Steady-clock nanoseconds from an unspecified origin: monotonic, fit for ordering events but not
// a wall-clock time.
uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

DeviceModule::DeviceModule(InterfaceModule* parent, Lumora::IDevice* device, DeviceIdentity identity,
                           Transport transport)
    : LocalPort("TLDevice", "TLDevicePort", identity.id, TlTypeOf(transport)),
      parent_(parent),
      device_(device),
      identity_(std::move(identity)),
      transport_(transport),
      remote_(device, transport, identity_.id, identity_.vendor, identity_.model) {
    // Each register reads its value through a lambda at query time, so DeviceConnected follows
    // lost_ as it changes rather than a value fixed at construction.
    RegisterMap& m = Map();
    m.AddText("DeviceID", "Unique id of the device", [this] { return identity_.id; });
    m.AddText("DeviceVendorName", "Vendor of the device", [this] { return identity_.vendor; });
    m.AddText("DeviceModelName", "Model of the device", [this] { return identity_.model; });
    m.AddText("DeviceSerialNumber", "Serial number of the device", [this] { return identity_.serial; });
    m.AddText("DeviceVersion", "Version of the device", [this] { return identity_.version; });
    m.AddText("DeviceDisplayName", "Display name of the device", [this] { return identity_.DisplayName(); });
    m.AddText("DeviceType", "Transport layer type of the device",
              [this] { return std::string(TlTypeOf(transport_)); });
    m.AddInteger("DeviceAccessStatus", "Access status of the device",
                 [] { return int64_t{DEVICE_ACCESS_STATUS_OPEN_READWRITE}; });
    m.AddInteger("DeviceConnected", "1 while the camera answers, 0 once it is gone",
                 [this] { return int64_t{lost_.load() ? 0 : 1}; });
    m.AddInteger("StreamCount", "Number of data streams of the device", [] { return int64_t{1}; });
}

DeviceModule::~DeviceModule() {
    Teardown();
}

GC_ERROR DeviceModule::Start() {
    return remote_.Load();
}

void DeviceModule::Teardown() {
    if (closed_) return;
    closed_ = true;
    // The stream goes before the device it was opened from. Then the handle table forgets the
    // events, the remote port and this module, so the application's handles to them stop resolving
    // before the objects go.
    if (stream_) stream_->Teardown();
    stream_.reset();
    for (auto& [type, event] : CloseEvents()) Lib().handles.Remove(event.get());
    Lib().handles.Remove(&remote_);
    Lib().handles.Remove(this);
    remote_.Detach();
    // Releasing the device ends its event channel: no camera event reaches this object afterwards.
    if (device_ != nullptr) device_->Release();
    device_ = nullptr;
}

void DeviceModule::Close() {
    Teardown();
    // Teardown must come first, because the header says this call destroys the object; nothing
    // here may touch a member after it.
    parent_->DeviceClosed(this);
}

bool DeviceModule::Fires(EVENT_TYPE type) const {
    switch (type) {
        case EVENT_ERROR:
        case EVENT_MODULE:
            return true;
        case EVENT_REMOTE_DEVICE:
            // USB2 cameras offer no camera events, so EVENT_REMOTE_DEVICE is refused on that
            // transport only.
            return transport_ != Transport::kUsb2;
        default:
            return false;
    }
}

GC_ERROR DeviceModule::OnRegistered(EVENT_TYPE type) {
    // Camera events start on the first EVENT_REMOTE_DEVICE registration only. A failed start
    // leaves the flag false, so a later registration tries again.
    if (type != EVENT_REMOTE_DEVICE || cameraEventsStarted_) return GC_ERR_SUCCESS;
    const int rc = StartCameraEvents(transport_, device_, &DeviceModule::OnCameraEvent, this);
    if (rc != 0) return rc;
    cameraEventsStarted_ = true;
    return GC_ERR_SUCCESS;
}

void DeviceModule::OnCameraEvent(int kind, unsigned second, void* data, unsigned fourth, unsigned fifth,
                                 void* context) {
    // A static callback: context is the DeviceModule that started the camera events.
    auto* self = static_cast<DeviceModule*>(context);
    const CameraEvent e = DecodeCameraEvent(self->transport_, kind, second, data, fourth, fifth);
    // A camera timestamp of 0 is replaced with the host's steady-clock time.
    self->FireCameraEvent(EVENT_REMOTE_DEVICE, e.id, e.timestamp != 0 ? e.timestamp : NowNs(), e.data,
                          e.size);
}

void DeviceModule::NoteLost() {
    // exchange lets only the first caller, from any thread, fire the events; later reports of the
    // same loss return here.
    if (lost_.exchange(true)) return;
    FireCameraEvent(EVENT_MODULE, kDeviceLostEventId, NowNs(), nullptr, 0);
    FireError(GC_ERR_IO, "the camera " + identity_.id + " does not answer: unplugged or its link is lost");
}

GC_ERROR DeviceModule::OpenStream(const std::string& id, StreamModule*& opened) {
    if (id != kStreamId) return GC_ERR_INVALID_ID;
    // One stream at a time: a second open fails until StreamClosed drops the first.
    if (stream_) return GC_ERR_RESOURCE_IN_USE;
    Lumora::IStream* stream = nullptr;
    const int rc = device_->OpenStream(0, stream);
    // A nonzero camera code is passed through unchanged; success without a stream becomes
    // GC_ERR_ERROR.
    if (rc != 0 || stream == nullptr) return rc != 0 ? rc : GC_ERR_ERROR;
    stream_ = std::make_shared<StreamModule>(this, stream);
    opened = stream_.get();
    Lib().handles.Add(opened, HandleKind::kStream, opened);
    return GC_ERR_SUCCESS;
}

void DeviceModule::StreamClosed() {
    stream_.reset();
}

}  // namespace Kovon::GenTL
