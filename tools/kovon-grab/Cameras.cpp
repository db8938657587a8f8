/*
 * Enumerates cameras on each interface the system reports that can be named and opened, and keeps
 * each opened interface until the object is destroyed so that later calls can reach it by name.
 * Discover rebuilds the list: for each interface it reads the transport text, asks for the device
 * count with the given timeout, fills an entry from a temporary device handle's info fields, then
 * sorts and renumbers the whole list. Find resolves a user's key against that list. Open and
 * StillPresent only work for interfaces that an earlier Discover opened, and the destructor
 * releases all of them.
 */
#include "Cameras.h"

#include <algorithm>
#include <cstdlib>

#include "ModuleHost.h"

namespace KovonGrab {

// Maps the transport text to a short display label. "Custom" shows as USB2, unknown types pass
// through unchanged, and an empty type shows as "?".
std::string TransportLabel(const std::string& transportType) {
    if (transportType == "GEV") return "GigE";
    if (transportType == "U3V") return "U3V";
    if (transportType == "Custom") return "USB2";
    return transportType.empty() ? "?" : transportType;
}

Cameras::~Cameras() {
    for (auto& entry : interfaces_) entry.second->Release();
}

// A linear search by name. Returns nullptr for any interface that Discover has not opened.
Lumora::IInterface* Cameras::InterfaceOf(const std::string& name) {
    for (auto& entry : interfaces_)
        if (entry.first == name) return entry.second;
    return nullptr;
}

const std::vector<CameraEntry>& Cameras::Discover(unsigned timeoutMs) {
    // The list is cleared before anything else, so a failed interface count returns an empty list
    // rather than the previous one.
    cameras_.clear();
    unsigned interfaceCount = 0;
    if (system_->GetNumInterfaces(interfaceCount) != 0) return cameras_;
    for (unsigned i = 0; i < interfaceCount; ++i) {
        char name[256] = {};
        Lumora::u64 size = sizeof name;
        if (system_->GetInterfaceName(i, name, size) != 0) continue;
        // Forces a terminator in case the module filled the whole buffer without one.
        name[sizeof name - 1] = '\0';
        // Reuses an interface opened by an earlier Discover, so repeated discovery neither opens
        // nor stores it twice.
        Lumora::IInterface* iface = InterfaceOf(name);
        if (iface == nullptr) {
            if (system_->OpenInterface(name, iface) != 0 || iface == nullptr) continue;
            interfaces_.emplace_back(name, iface);
        }
        auto param = [iface](Lumora::u64 id, void* b, Lumora::u64& s) { return iface->GetParam(id, b, s); };
        const std::string transport = ReadText(param, 5);
        unsigned deviceCount = 0;
        if (iface->GetNumDevices(deviceCount, timeoutMs) != 0) continue;
        for (unsigned d = 0; d < deviceCount; ++d) {
            char deviceName[256] = {};
            Lumora::u64 deviceSize = sizeof deviceName;
            if (iface->GetDeviceName(d, deviceName, deviceSize) != 0) continue;
            deviceName[sizeof deviceName - 1] = '\0';
            CameraEntry camera;
            // A provisional number only; it is overwritten after the sort below.
            camera.number = static_cast<unsigned>(cameras_.size());
            camera.interfaceName = name;
            camera.transport = transport;
            camera.deviceName = deviceName;
            Lumora::IDevice* info = nullptr;
            // A device that gives no info handle is still listed, with an empty vendor, model,
            // serial and address.
            if (iface->GetDevice(deviceName, info) == 0 && info != nullptr) {
                auto get = [info](Lumora::u64 id, void* b, Lumora::u64& s) {
                    return info->GetInfo(id, b, s);
                };
                camera.vendor = ReadText(get, 3);
                camera.model = ReadText(get, 4);
                camera.serial = ReadText(get, 7);
                // GigE cameras take their address from info id 14, and every other transport takes
                // it from id 10.
                camera.address = ReadText(get, transport == "GEV" ? 14 : 10);
                info->Release();
            }
            cameras_.push_back(camera);
        }
    }
    // Numbers that do not depend on which interface or camera answered first: by transport, then
    // by device name.
    std::stable_sort(cameras_.begin(), cameras_.end(), [](const CameraEntry& a, const CameraEntry& b) {
        // Labels compare as plain strings, so the order is GigE, then U3V, then USB2: in "U3V"
        // against "USB2", '3' sorts before 'S'. Cameras with equal labels and names keep their
        // discovery order because the sort is stable.
        const std::string ta = TransportLabel(a.transport), tb = TransportLabel(b.transport);
        return ta != tb ? ta < tb : a.deviceName < b.deviceName;
    });
    // After renumbering, each number equals the entry's index, and the numeric lookup in Find
    // depends on that.
    for (size_t i = 0; i < cameras_.size(); ++i) cameras_[i].number = static_cast<unsigned>(i);
    return cameras_;
}

// The key is tried as a device name first, then as a non-empty serial, then as a decimal index. A
// name or serial made only of digits therefore wins over the index. With three cameras, "2" gives
// entry 2 and "3" gives nullptr; the limit of five digits keeps strtoul far from overflow.
const CameraEntry* Cameras::Find(const std::string& key) const {
    for (const CameraEntry& camera : cameras_)
        if (camera.deviceName == key) return &camera;
    for (const CameraEntry& camera : cameras_)
        if (!camera.serial.empty() && camera.serial == key) return &camera;
    if (!key.empty() && key.size() < 6 && key.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long number = std::strtoul(key.c_str(), nullptr, 10);
        if (number < cameras_.size()) return &cameras_[number];
    }
    return nullptr;
}

// On any failure the device is left null. If Discover never opened the entry's interface, the
// result is an invalid-parameter error without calling the module.
int Cameras::Open(const CameraEntry& camera, Lumora::IDevice*& device) {
    device = nullptr;
    Lumora::IInterface* iface = InterfaceOf(camera.interfaceName);
    if (iface == nullptr) return Lumora::GC_ERR_INVALID_PARAMETER;
    const int status = iface->OpenDevice(camera.deviceName.c_str(), device);
    if (status != 0) device = nullptr;
    return status;
}

// Enumerates the interface again with the timeout and compares names. An unopened interface or a
// failed count counts as absent.
bool Cameras::StillPresent(const CameraEntry& camera, unsigned timeoutMs) {
    Lumora::IInterface* iface = InterfaceOf(camera.interfaceName);
    unsigned count = 0;
    if (iface == nullptr || iface->GetNumDevices(count, timeoutMs) != 0) return false;
    for (unsigned d = 0; d < count; ++d) {
        char deviceName[256] = {};
        Lumora::u64 size = sizeof deviceName;
        if (iface->GetDeviceName(d, deviceName, size) != 0) continue;
        deviceName[sizeof deviceName - 1] = '\0';
        if (camera.deviceName == deviceName) return true;
    }
    return false;
}

}  // namespace KovonGrab
