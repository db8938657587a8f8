#pragma once
// The GenTL System module (TL_HANDLE): one system of the camera module, its three transport
// interfaces by their module names, and the interfaces the consumer opened.
#include <memory>
#include <string>
#include <vector>

#include "Lumora/Lumora.h"
#include "gentl/EventSource.h"
#include "gentl/LocalPort.h"
#include "gentl/Transport.h"

namespace Kovon::GenTL {

class InterfaceModule;

class SystemModule final : public LocalPort, public EventSource {
public:
    struct InterfaceEntry {
        std::string id;           // the module's interface name, e.g. "Interface_GigEVision"
        std::string description;  // the module's description text
        Transport transport = Transport::kGigE;
    };

    explicit SystemModule(Lumora::ISystem* system);
    ~SystemModule() override;

    // The producer's own information (also answered before GCInitLib, through GCGetInfo).
    static GC_ERROR TlInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);

    // Closes every interface below, then the module's system.
    void Close();

    GC_ERROR UpdateInterfaceList(bool8_t* changed);
    uint32_t NumInterfaces();
    GC_ERROR InterfaceId(uint32_t index, std::string& id);
    GC_ERROR InterfaceInfo(const std::string& id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                           size_t* size);
    GC_ERROR OpenInterface(const std::string& id, InterfaceModule*& opened);
    void InterfaceClosed(InterfaceModule* itf);

private:
    bool Fires(EVENT_TYPE type) const override { return type == EVENT_ERROR; }
    void EnsureListed();
    const InterfaceEntry* Find(const std::string& id) const;

    Lumora::ISystem* system_;
    bool listed_ = false;
    std::vector<InterfaceEntry> list_;
    std::vector<std::unique_ptr<InterfaceModule>> open_;
};

// Information about one interface, shared by TLGetInterfaceInfo and IFGetInfo.
GC_ERROR InterfaceEntryInfo(const SystemModule::InterfaceEntry& entry, INTERFACE_INFO_CMD cmd,
                            INFO_DATATYPE* type, void* buffer, size_t* size);

}  // namespace Kovon::GenTL
