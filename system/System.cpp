/*
 * Builds the root of the object tree: a fixed info list of three interfaces (USB, GigE, U3V) and a
 * list of interfaces the host has opened. Every public call takes lock_ and builds the info list
 * before using it: on first use, or on each GetNumInterfaces call. Names are looked up with Find;
 * GetInterface and OpenInterface search the opened list before the info list. Copies handed to the
 * host come from MakeInterface with no parent, while a first open creates an object parented to
 * this system and keeps it in addList_ until it is released.
 */
#include "system/System.h"

#include <new>
#include <string>

#include "gige/InterfaceGigE.h"
#include "system/ParamCall.h"
#include "system/TreeText.h"
#include "u3v/InterfaceU3V.h"
#include "usb2/InterfaceUSB.h"

namespace Kovon {
namespace {

using Lumora::GC_ERR_INVALID_PARAMETER;
using Lumora::IInterface;
using Lumora::INewInterface;

// Name, type and description passed unchanged to each interface's constructor; MakeInterface later
// reads them back as texts 1, 2 and 3.
struct InterfaceIdentity {
    const char* name;
    const char* type;
    const char* description;
};

// The three interfaces, always in this order.
constexpr InterfaceIdentity kInterfaces[] = {
    {"Interface_USB", "USB", "Tarvek USB2.0 Camera"},
    {"Interface_GigEVision", "GIGE", "Tarvek GigEVision Camera"},
    {"Interface_U3Vision", "U3V", "Tarvek USB3Vision Camera"},
};

}  // namespace

CSystem::CSystem() = default;

// Copies the base part, then takes the built flag and both lists through operator=.
CSystem::CSystem(const CSystem& other) : INewSystem(other) { *this = other; }

CSystem& CSystem::operator=(const CSystem& other) {
    if (this != &other) {
        // Both systems' locks are taken together by scoped_lock, so two threads assigning in
        // opposite directions cannot deadlock.
        std::scoped_lock guard(lock_, other.lock_);
        interfaceListBuilt_ = other.interfaceListBuilt_;
        interfaceList_ = other.interfaceList_;
        addList_ = other.addList_;
    }
    return *this;
}

CSystem::~CSystem() { ReleaseChildren(); }

void CSystem::ReleaseChildren() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Info objects have no parent and are deleted directly; only opened ones go through Release.
    for (INewInterface* info : interfaceList_) delete info;
    interfaceList_.clear();
    // Each interface unlinks itself through ReleaseChild when it is destroyed.
    while (!addList_.empty()) {
        INewInterface* first = addList_.front();
        first->Release();
        // Erases the front only if Release left it there, so the loop moves on whether or not the
        // interface unlinked itself and never erases a different entry.
        if (!addList_.empty() && addList_.front() == first) addList_.erase(addList_.begin());
    }
}

// Callers hold lock_. On a second call, old holds USB, GigE and U3V; each fresh object finds its
// match, so all three fresh ones are deleted and the list keeps the same three objects in the same
// order.
void CSystem::UpdateInterfaceList() {
    // The names never change, so the first run keeps the fresh objects and every later run keeps
    // the existing ones: the list is always USB, GigE, U3V and its objects live until Release.
    std::vector<INewInterface*> fresh;
    for (const InterfaceIdentity& identity : kInterfaces) {
        const std::string type = identity.type;
        INewInterface* object = nullptr;
        if (type == "USB") object = new CInterfaceUSB(nullptr, identity.name, identity.type, identity.description);
        else if (type == "GIGE") object = new CInterfaceGigE(nullptr, identity.name, identity.type, identity.description);
        else object = new CInterfaceU3V(nullptr, identity.name, identity.type, identity.description);
        fresh.push_back(object);
    }
    std::vector<INewInterface*> old;
    old.swap(interfaceList_);
    std::vector<INewInterface*> remaining;
    for (INewInterface* object : fresh) {
        // Matching is on the text for id 1, the name that GetInterfaceName also returns through
        // GetParam(1).
        const std::string name = InterfaceText(object, 1, 256);
        INewInterface* match = Find(old, name.c_str());
        if (match != nullptr) {
            interfaceList_.push_back(match);
            // Removing the match stops a second fresh object with the same name from claiming the
            // same old one.
            RemoveFirst(old, match);
            delete object;
        } else {
            remaining.push_back(object);
        }
    }
    interfaceList_.insert(interfaceList_.end(), remaining.begin(), remaining.end());
    for (INewInterface* object : old) delete object;
    interfaceListBuilt_ = true;
}

INewInterface* CSystem::Find(const std::vector<INewInterface*>& list, const char* name) const {
    return FindByName(list, name, [](INewInterface* object) { return InterfaceText(object, 1); });
}

// Unknown types give nullptr. The parent tells the two uses apart: opened interfaces get this
// system, info copies get none.
INewInterface* CSystem::MakeInterface(IInterface* source, Lumora::INewSystem* parent) {
    const std::string type = InterfaceText(source, 2);
    const std::string name = InterfaceText(source, 1);
    const std::string description = InterfaceText(source, 3);
    if (type == "USB") return new CInterfaceUSB(parent, name, type, description);
    if (type == "GIGE") return new CInterfaceGigE(parent, name, type, description);
    if (type == "U3V") return new CInterfaceU3V(parent, name, type, description);
    return nullptr;
}

INewInterface* CSystem::CreateObjectForAddList(IInterface* source) { return MakeInterface(source, this); }

INewInterface* CSystem::CopyObjectForInfo(IInterface* source) { return MakeInterface(source, nullptr); }

// Unlike the other calls, this rebuilds the list every time rather than only when it was never
// built.
int CSystem::GetNumInterfaces(unsigned& count) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        UpdateInterfaceList();
        count = static_cast<unsigned>(interfaceList_.size());
        return 0;
    });
}

int CSystem::GetInterfaceName(unsigned index, char* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!interfaceListBuilt_) UpdateInterfaceList();
        // With three interfaces, index 3 or more is refused before any element is touched.
        if (index >= interfaceList_.size()) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
        return interfaceList_[index]->GetParam(1, buffer, size);
    });
}

int CSystem::GetInterface(const char* name, IInterface*& out) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!interfaceListBuilt_) UpdateInterfaceList();
        // The opened interface is preferred, so the copy reflects the object the host is using.
        INewInterface* found = Find(addList_, name);
        if (found == nullptr) found = Find(interfaceList_, name);
        if (found == nullptr) {
            out = nullptr;
            return static_cast<int>(GC_ERR_INVALID_PARAMETER);
        }
        // The caller owns the copy and must Release it; the stored object stays in its list.
        out = CopyObjectForInfo(found);
        return 0;
    });
}

int CSystem::OpenInterface(const char* name, IInterface*& out) {
    return GuardedCall([&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!interfaceListBuilt_) UpdateInterfaceList();
        if (INewInterface* open = Find(addList_, name)) {
            // A second open hands out an info copy; the open object is not touched.
            out = CopyObjectForInfo(open);
            return 0;
        }
        INewInterface* info = Find(interfaceList_, name);
        if (info == nullptr) {
            out = nullptr;
            return static_cast<int>(GC_ERR_INVALID_PARAMETER);
        }
        // Null only when the info object's type text is none of USB, GIGE or U3V.
        INewInterface* opened = CreateObjectForAddList(info);
        if (opened == nullptr) {
            out = nullptr;
            return static_cast<int>(Lumora::GC_ERR_ERROR);
        }
        addList_.push_back(opened);
        out = opened;
        return 0;
    });
}

// The system has no parameters of its own; every id is refused without reading size.
int CSystem::SetParam(SYSTEM_PARAM, void*, Lumora::u64&) { return GC_ERR_INVALID_PARAMETER; }

int CSystem::GetParam(SYSTEM_PARAM, void*, Lumora::u64&) { return GC_ERR_INVALID_PARAMETER; }

// Deletes at once; Share keeps no count, so a shared system is destroyed on its first Release.
unsigned CSystem::Release() {
    delete this;  // the destructor releases the info list and every opened interface
    return 0;
}

unsigned CSystem::Share() { return 0; }

void CSystem::ReleaseChild(void* child) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Runs on the releasing thread, which may already hold lock_ inside ReleaseChildren; the
    // recursive mutex lets it lock again.
    RemoveFirst(addList_, child);
}

}  // namespace Kovon
