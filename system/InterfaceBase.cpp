/*
 * Implements the device handling that every transport interface shares, plus its identity
 * parameters. Each host-facing operation runs inside GuardedCall under the recursive lock_.
 * UpdateDeviceList fills the info list from the transport's DiscoverDevices and merges by key.
 * Lookups by name search the live opened devices (addList_ minus releasing_) before the info list.
 * An opened device unlinks itself through ReleaseChild, which drops its entry and its release
 * notice and then tells the transport through OnDeviceUnlinked; release and destruction depend on
 * that unlink.
 */
#include "system/InterfaceBase.h"

#include "system/ParamCall.h"
#include "system/ParamCopy.h"
#include "system/System.h"
#include "system/TreeText.h"

namespace Kovon {

using Lumora::GC_ERR_INVALID_PARAMETER;
using Lumora::INewDevice;

CInterfaceBase::CInterfaceBase(Lumora::INewSystem* parent, std::string name, std::string type,
                               std::string description, std::string transportLayerType)
    : parent_(parent),
      name_(std::move(name)),
      type_(std::move(type)),
      description_(std::move(description)),
      transportLayerType_(std::move(transportLayerType)) {}

CInterfaceBase::~CInterfaceBase() {
    // A concrete interface has usually emptied both lists from its own destructor already, so this
    // pass finds nothing; the unlink from the system comes after it.
    ReleaseChildren();
    if (parent_ != nullptr) parent_->ReleaseChild(static_cast<Lumora::IInterface*>(this));
}

void CInterfaceBase::DeleteDeviceList() {
    for (INewDevice* info : deviceList_) delete info;
    deviceList_.clear();
}

void CInterfaceBase::ReleaseChildren() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    DeleteDeviceList();
    // The front is read again on each pass because Release normally removes the entry through
    // ReleaseChild, re-entering the recursive lock. When the entry is still at the front, it is
    // erased here so the loop always ends.
    while (!addList_.empty()) {
        INewDevice* first = addList_.front();
        first->Release();  // the device unlinks itself through ReleaseChild
        if (!addList_.empty() && addList_.front() == first) addList_.erase(addList_.begin());
        ForgetRelease(releasing_, static_cast<const void*>(first));
    }
}

INewDevice* CInterfaceBase::FindDevice(const std::vector<INewDevice*>& list, const char* name,
                                       size_t capacity) {
    return FindByName(list, name,
                      [capacity](INewDevice* device) { return DeviceInfoText(device, 1, capacity); });
}

int CInterfaceBase::UpdateDeviceList(unsigned timeoutMs) {
    // A host calls this directly too: no exception of a discovery may reach it.
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        MergeDeviceList(DiscoverDevices(timeoutMs));
        OnDeviceListUpdated();
        return 0;
    });
}

// Example: old [A,B,C] and fresh [C',D,A'] with matching keys. A takes A' and C takes C', giving
// [A',C']. D is appended, giving [A',C',D]. The old A and C objects are deleted right away, and B
// is deleted at the end.
void CInterfaceBase::MergeDeviceList(std::vector<INewDevice*> fresh) {
    std::vector<INewDevice*> old;
    old.swap(deviceList_);
    std::vector<DeviceKey> freshKeys;
    // Keys are read once up front; matched entries are erased from fresh and freshKeys together so
    // the indexes stay aligned.
    for (INewDevice* device : fresh) freshKeys.push_back(DeviceListKey(device));
    for (auto o = old.begin(); o != old.end();) {
        const DeviceKey key = DeviceListKey(*o);
        size_t partner = 0;
        while (partner < fresh.size() && freshKeys[partner] != key) ++partner;
        if (partner == fresh.size()) {
            ++o;
            continue;
        }
        deviceList_.push_back(fresh[partner]);
        fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(partner));
        freshKeys.erase(freshKeys.begin() + static_cast<std::ptrdiff_t>(partner));
        delete *o;
        o = old.erase(o);
    }
    deviceList_.insert(deviceList_.end(), fresh.begin(), fresh.end());
    for (INewDevice* gone : old) delete gone;
    deviceListBuilt_ = true;
}

int CInterfaceBase::GetNumDevices(unsigned& count, unsigned timeoutMs) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Every count runs discovery with the host's time-out. The status of that update is not
        // passed on, so the count is that of the list as it stands.
        UpdateDeviceList(timeoutMs);
        count = static_cast<unsigned>(deviceList_.size());
        return 0;
    });
}

int CInterfaceBase::GetDeviceName(unsigned index, char* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Name lookups build the list only when it was never built, using a 1000 ms discovery.
        if (!deviceListBuilt_) UpdateDeviceList(1000);
        if (index >= deviceList_.size()) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
        return deviceList_[index]->GetInfo(1, buffer, size);
    });
}

int CInterfaceBase::GetDevice(const char* name, Lumora::IDevice*& out) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!deviceListBuilt_) UpdateDeviceList(1000);
        // The opened object is searched first, so a copy of an open camera is made from the live
        // device rather than from the older info object.
        INewDevice* found = FindDevice(OpenDevices(), name);
        if (found == nullptr) found = FindDevice(deviceList_, name);
        INewDevice* copy = found != nullptr ? CopyObjectForInfo(found) : nullptr;
        out = copy;
        return copy != nullptr ? 0 : static_cast<int>(GC_ERR_INVALID_PARAMETER);
    });
}

int CInterfaceBase::OpenDevice(const char* name, Lumora::IDevice*& out) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!deviceListBuilt_) UpdateDeviceList(1000);
        // A name that is already open is refused with GC_ERR_ERROR and out set to nullptr. A
        // device whose Release has begun does not count as open here.
        if (FindDevice(OpenDevices(), name) != nullptr) {
            out = nullptr;
            return static_cast<int>(Lumora::GC_ERR_ERROR);
        }
        INewDevice* info = FindDevice(deviceList_, name);
        if (info == nullptr) {
            out = nullptr;
            return static_cast<int>(GC_ERR_INVALID_PARAMETER);
        }
        INewDevice* opened = CreateObjectForAddList(info);
        if (opened == nullptr) return openFailureStatus_;  // 'out' stays untouched
        addList_.push_back(opened);
        OnDeviceOpened(opened);
        out = opened;
        return 0;
    });
}

int CInterfaceBase::GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Only ids 1, 2, 3 and 5 are answered here; id 4 and every other id go to the transport.
        switch (id) {
            case 1:
                CopyParamString(buffer, &size, name_);
                return 0;
            case 2:
                CopyParamString(buffer, &size, type_);
                return 0;
            case 3:
                CopyParamString(buffer, &size, description_);
                return 0;
            case 5:
                CopyParamString(buffer, &size, transportLayerType_);
                return 0;
            default:
                return GetTransportParam(id, buffer, size);
        }
    });
}

int CInterfaceBase::SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return SetTransportParam(id, buffer, size);
    });
}

int CInterfaceBase::GetTransportParam(Lumora::u64, void*, Lumora::u64&) {
    return GC_ERR_INVALID_PARAMETER;
}

int CInterfaceBase::SetTransportParam(Lumora::u64, void*, Lumora::u64&) {
    return Lumora::GC_ERR_ERROR;
}

void CInterfaceBase::ChildReleasing(const void* child) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Only a listed child is passed over; its unlink drops the notice again.
    for (const auto* listed : addList_)
        if (static_cast<const void*>(listed) == child) releasing_.push_back(child);
}

int CInterfaceBase::GetDeviceInfo(const char*, DevInfo&) {
    return 0;
}

unsigned CInterfaceBase::Release() {
    NoticeRelease<CSystem>(parent_, static_cast<Lumora::IInterface*>(this));
    delete this;  // the destructor releases the info list and every opened device
    return 0;
}

unsigned CInterfaceBase::Share() {
    return static_cast<unsigned>(Lumora::GC_ERR_ERROR);
}

void CInterfaceBase::ReleaseChild(void* child) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto it = addList_.begin(); it != addList_.end(); ++it) {
        // Each entry is converted to IDevice* first, the same pointer a device passes in its own
        // unlink, so the two identities compare equal.
        if (static_cast<void*>(static_cast<Lumora::IDevice*>(*it)) != child) continue;
        // The camera index is read as a single byte through information id 11 while the device is
        // still listed. It stays 0 when GetInfo writes nothing.
        uint8_t cameraIndex = 0;
        Lumora::u64 size = 1;
        (*it)->GetInfo(11, &cameraIndex, size);
        addList_.erase(it);
        ForgetRelease(releasing_, child);
        OnDeviceUnlinked(cameraIndex);
        return;
    }
}

}  // namespace Kovon
