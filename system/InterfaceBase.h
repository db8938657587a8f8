#pragma once
// What the three transport interfaces share: their identity texts, the recursive lock over their
// device lists and parameters, and the rules by which devices are listed, handed out as info
// copies, opened, unlinked and released, and the update of the device list from discovery. A
// transport supplies discovery (DiscoverDevices), the making of devices from info objects, and its
// own parameters.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Lumora/Lumora.h"
#include "system/ReleaseNotice.h"
#include "system/TreeText.h"

namespace Kovon {

class KOVON_API CInterfaceBase : public Lumora::INewInterface {
public:
    CInterfaceBase(Lumora::INewSystem* parent, std::string name, std::string type, std::string description,
                   std::string transportLayerType);
    CInterfaceBase(const CInterfaceBase&) = delete;
    CInterfaceBase& operator=(const CInterfaceBase&) = delete;
    ~CInterfaceBase() override;

    int GetNumDevices(unsigned& count, unsigned timeoutMs) override;
    int GetDeviceName(unsigned index, char* buffer, Lumora::u64& size) override;
    int GetDevice(const char* name, Lumora::IDevice*& out) override;
    int OpenDevice(const char* name, Lumora::IDevice*& out) override;
    int SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) override;
    int GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) override;
    int GetDeviceInfo(const char* name, DevInfo& info) override;
    // Runs the transport's discovery under the lock and merges what it found into the info list:
    // a listed device whose key (DeviceListKey) is found again keeps its place and takes the fresh
    // info object, the other fresh ones follow in discovery order, and listed devices not found
    // again are deleted. Opened devices are never touched. The list counts as built. 0, or an
    // error status when the discovery failed (the list stays as it was).
    int UpdateDeviceList(unsigned timeoutMs) override;
    unsigned Release() override;
    unsigned Share() override;
    void ReleaseChild(void* child) override;

    // The first slot after the host interface: loads the interface's register description where
    // the transport has one.
    virtual void LoadXML() {}

    // An opened device's Release has begun: lookups pass over it until it unlinks.
    void ChildReleasing(const void* child);

    Lumora::INewSystem* Parent() const { return parent_; }
    const std::string& Name() const { return name_; }

protected:
    // What identifies a camera from one update to the next.
    using DeviceKey = std::pair<std::string, std::string>;

    // The transport's discovery, under the lock: new parentless info objects in discovery order,
    // which the base owns from then on.
    virtual std::vector<Lumora::INewDevice*> DiscoverDevices(unsigned timeoutMs) = 0;
    // By default a camera is its device name, read into a 256-byte buffer.
    virtual DeviceKey DeviceListKey(Lumora::INewDevice* device) { return {DeviceInfoText(device, 1, 256), {}}; }
    // Called under the lock once an update merged the list.
    virtual void OnDeviceListUpdated() {}
    // Makes an opened device from an info object (ancestor pointers set, camera opened), or
    // nullptr when the open fails; openFailureStatus_ then says what OpenDevice returns.
    virtual Lumora::INewDevice* CreateObjectForAddList(Lumora::INewDevice* info) = 0;
    // Makes a parentless info copy of a device, or nullptr.
    virtual Lumora::INewDevice* CopyObjectForInfo(Lumora::INewDevice* source) = 0;
    // Called under the lock when an opened device unlinks, with the camera index it reported.
    virtual void OnDeviceUnlinked(uint8_t /*cameraIndex*/) {}
    // Called under the lock after a successful open.
    virtual void OnDeviceOpened(Lumora::INewDevice* /*device*/) {}
    // Parameters beyond the shared identity ids 1, 2, 3 and 5. By default an unknown Get id is
    // refused with GC_ERR_INVALID_PARAMETER and every Set with GC_ERR_ERROR.
    virtual int GetTransportParam(Lumora::u64 id, void* buffer, Lumora::u64& size);
    virtual int SetTransportParam(Lumora::u64 id, void* buffer, Lumora::u64& size);

    // Every operation runs under this lock; it is recursive because devices unlink themselves
    // through ReleaseChild while the interface releases them.
    std::recursive_mutex lock_;
    bool deviceListBuilt_ = false;
    // What OpenDevice returns when CreateObjectForAddList made no device; a transport whose
    // opens fail in more than one way sets it there.
    int openFailureStatus_ = Lumora::GC_ERR_ERROR;
    std::vector<Lumora::INewDevice*> deviceList_;
    std::vector<Lumora::INewDevice*> addList_;
    // Opened devices whose Release has begun: every lookup passes over them (OpenDevices()).
    std::vector<const void*> releasing_;
    std::vector<Lumora::INewDevice*> OpenDevices() const { return LiveChildren(addList_, releasing_); }

    // Device lookups compare the device name (information id 1) as a whole string.
    static Lumora::INewDevice* FindDevice(const std::vector<Lumora::INewDevice*>& list, const char* name,
                                          size_t capacity = 512);
    void DeleteDeviceList();
    // Deletes the info list and releases every opened device. Each concrete interface calls it
    // from its own destructor, so that the unlink hooks of that class still run; the base
    // destructor calls it again, when there is nothing left to do.
    void ReleaseChildren();

private:
    // UpdateDeviceList's merge; each key is read once.
    void MergeDeviceList(std::vector<Lumora::INewDevice*> fresh);

    Lumora::INewSystem* parent_;
    std::string name_;
    std::string type_;
    std::string description_;
    std::string transportLayerType_;
};

}  // namespace Kovon
