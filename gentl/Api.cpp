// The exported GenTL C functions. Each one checks its handles against the table of valid
// handles and its pointers before it touches anything, runs under the library lock (the event
// waits excepted), never lets an exception out, and records a failure for GCGetLastError.
#include <cstring>
#include <new>
#include <string>

#include "gentl/DeviceModule.h"
#include "gentl/ErrorTable.h"
#include "gentl/GenTL.h"
#include "gentl/InfoValue.h"
#include "gentl/InterfaceModule.h"
#include "gentl/Library.h"
#include "gentl/StreamModule.h"
#include "gentl/SystemModule.h"

using namespace Kovon::GenTL;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Wraps every locked exported function. It holds the library's recursive mutex for the whole body,
// so re-locking from the same thread inside the body cannot deadlock. When needsInit is set it
// refuses calls made before GCInitLib. On failure the recorded message is the function name plus
// whatever the body explained, for example "TLOpen: the module yields no system". Being noexcept
// with a catch-all, it keeps every exception from crossing the C boundary; bad_alloc maps to
// GC_ERR_OUT_OF_MEMORY and anything else to GC_ERR_ERROR.
template <typename Body>
GC_ERROR Call(const char* function, bool needsInit, Body&& body) noexcept {
    try {
        Lock guard(Lib().lock);
        if (needsInit && !Lib().initialized)
            return Fail(GC_ERR_NOT_INITIALIZED, std::string(function) + " before GCInitLib");
        // The result is discarded here, so the text taken after a failing body holds only what
        // that body explained.
        TakeExplanation();
        const GC_ERROR rc = body();
        // The success path returns Succeed's result, which also records the outcome, in place of
        // rc.
        if (rc == GC_ERR_SUCCESS) return Succeed();
        const std::string why = TakeExplanation();
        return Fail(rc, why.empty() ? std::string(function) : std::string(function) + ": " + why);
    } catch (const std::bad_alloc&) {
        return Fail(GC_ERR_OUT_OF_MEMORY, function);
    } catch (...) {
        return Fail(GC_ERR_ERROR, std::string(function) + ": unexpected failure");
    }
}

// The pointer is cast only after the handle table confirms it is registered with this kind. An
// unknown or closed handle yields null, which callers turn into GC_ERR_INVALID_HANDLE without
// dereferencing it.
SystemModule* AsSystem(void* h) {
    return Lib().handles.Is(h, HandleKind::kSystem) ? static_cast<SystemModule*>(h) : nullptr;
}
InterfaceModule* AsInterface(void* h) {
    return Lib().handles.Is(h, HandleKind::kInterface) ? static_cast<InterfaceModule*>(h) : nullptr;
}
DeviceModule* AsDevice(void* h) {
    return Lib().handles.Is(h, HandleKind::kDevice) ? static_cast<DeviceModule*>(h) : nullptr;
}
StreamModule* AsStream(void* h) {
    return Lib().handles.Is(h, HandleKind::kStream) ? static_cast<StreamModule*>(h) : nullptr;
}
// The four kinds are tried in turn and the first one the table confirms is used. Each return
// relies on an implicit conversion, so every module type converts to EventSource*.
EventSource* AsEventSource(void* h) {
    if (auto* s = AsSystem(h)) return s;
    if (auto* i = AsInterface(h)) return i;
    if (auto* d = AsDevice(h)) return d;
    if (auto* ds = AsStream(h)) return ds;
    return nullptr;
}

// Reads or writes each entry of a register stack in turn; on a failure *count tells how many
// entries were done before the one that failed. An entry without a buffer refuses the whole stack
// before anything is done.
template <typename Access>
GC_ERROR EachStackEntry(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* entries, size_t* count, Access access) {
    // Example: for three entries sized 4, 0 and 4 where the third access fails, *count becomes 2,
    // because the skipped zero-size entry counts as done. On success *count is left as passed.
    Port* port = Lib().handles.PortOf(hPort);
    if (port == nullptr) return GC_ERR_INVALID_HANDLE;
    if (entries == nullptr || count == nullptr) return GC_ERR_INVALID_PARAMETER;
    // This validation pass touches no register, so a null buffer with a nonzero size refuses the
    // stack before any access.
    for (size_t i = 0; i < *count; ++i)
        if (entries[i].pBuffer == nullptr && entries[i].Size != 0) return GC_ERR_INVALID_PARAMETER;
    for (size_t i = 0; i < *count; ++i) {
        if (entries[i].Size == 0) continue;
        const GC_ERROR rc = access(*port, entries[i]);
        if (rc != GC_ERR_SUCCESS) {
            *count = i;
            return rc;
        }
    }
    return GC_ERR_SUCCESS;
}

}  // namespace

extern "C" {

// Passes false, so this works before GCInitLib. It answers from the same static
// SystemModule::TlInfo that TLGetInfo uses.
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Call("GCGetInfo", false, [&] { return SystemModule::TlInfo(iInfoCmd, piType, pBuffer, piSize); });
}

// Deliberately bypasses Call: it takes no lock and makes no init check, and it returns its own
// codes without Fail, so asking for the last error does not replace it. The error code is written
// only when the text copy succeeded.
GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    try {
        if (piErrorCode == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        const LastError& last = CurrentLastError();
        const GC_ERROR rc = CopyText(last.text, sErrText, piSize);
        if (rc == GC_ERR_SUCCESS) *piErrorCode = last.code;
        return rc;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

// A second GCInitLib without GCCloseLib fails with GC_ERR_RESOURCE_IN_USE. initialized is set only
// after the module loads, so a failed load leaves the library uninitialised and the call can be
// retried.
GC_API GCInitLib(void) {
    return Call("GCInitLib", false, [&]() -> GC_ERROR {
        Library& lib = Lib();
        if (lib.initialized) return GC_ERR_RESOURCE_IN_USE;
        std::string error;
        if (!lib.module.Load(error)) return Explain(GC_ERR_ERROR, error);
        lib.initialized = true;
        return GC_ERR_SUCCESS;
    });
}

// Teardown order: the system is closed and destroyed, then the handle table is cleared so every
// earlier handle stops validating, then the module is unloaded. The flag is cleared last.
GC_API GCCloseLib(void) {
    return Call("GCCloseLib", true, [&] {
        Library& lib = Lib();
        if (lib.system) lib.system->Close();
        lib.system.reset();
        lib.handles.Clear();
        lib.module.Unload();
        lib.initialized = false;
        return GC_ERR_SUCCESS;
    });
}

// Ports.

GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    // The handle is checked before the pointers, so a bad handle reports GC_ERR_INVALID_HANDLE
    // even when the buffer is null. A zero size succeeds without calling the port.
    return Call("GCReadPort", true, [&]() -> GC_ERROR {
        Port* port = Lib().handles.PortOf(hPort);
        if (port == nullptr) return GC_ERR_INVALID_HANDLE;
        if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        if (*piSize == 0) return GC_ERR_SUCCESS;
        return port->ReadPort(iAddress, pBuffer, *piSize);
    });
}

// Uses the same checks and zero-size shortcut as GCReadPort, with WritePort in place of ReadPort.
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return Call("GCWritePort", true, [&]() -> GC_ERROR {
        Port* port = Lib().handles.PortOf(hPort);
        if (port == nullptr) return GC_ERR_INVALID_HANDLE;
        if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        if (*piSize == 0) return GC_ERR_SUCCESS;
        return port->WritePort(iAddress, pBuffer, *piSize);
    });
}

// Each entry is read at its own Address into its own pBuffer for Size bytes.
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return Call("GCReadPortStacked", true, [&]() -> GC_ERROR {
        return EachStackEntry(hPort, pEntries, piNumEntries, [](Port& port, PORT_REGISTER_STACK_ENTRY& e) {
            return port.ReadPort(e.Address, e.pBuffer, e.Size);
        });
    });
}

// Each entry's pBuffer is written to its own Address.
GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return Call("GCWritePortStacked", true, [&]() -> GC_ERROR {
        return EachStackEntry(hPort, pEntries, piNumEntries, [](Port& port, PORT_REGISTER_STACK_ENTRY& e) {
            return port.WritePort(e.Address, e.pBuffer, e.Size);
        });
    });
}

// Only the first URL is reported. A port with no URLs gives GC_ERR_NOT_AVAILABLE.
GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    return Call("GCGetPortURL", true, [&]() -> GC_ERROR {
        Port* port = Lib().handles.PortOf(hPort);
        if (port == nullptr) return GC_ERR_INVALID_HANDLE;
        const auto urls = port->Urls();
        if (urls.empty()) return GC_ERR_NOT_AVAILABLE;
        return CopyText(urls.front(), sURL, piSize);
    });
}

GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) {
    return Call("GCGetPortInfo", true, [&]() -> GC_ERROR {
        Port* port = Lib().handles.PortOf(hPort);
        if (port == nullptr) return GC_ERR_INVALID_HANDLE;
        return port->PortInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    // The URL count is narrowed to uint32_t.
    return Call("GCGetNumPortURLs", true, [&]() -> GC_ERROR {
        Port* port = Lib().handles.PortOf(hPort);
        if (port == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piNumURLs == nullptr) return GC_ERR_INVALID_PARAMETER;
        *piNumURLs = static_cast<uint32_t>(port->Urls().size());
        return GC_ERR_SUCCESS;
    });
}

GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize) {
    // The index is checked against the same Urls list it indexes: with two URLs, index 2 gives
    // GC_ERR_INVALID_INDEX.
    return Call("GCGetPortURLInfo", true, [&]() -> GC_ERROR {
        Port* port = Lib().handles.PortOf(hPort);
        if (port == nullptr) return GC_ERR_INVALID_HANDLE;
        const auto urls = port->Urls();
        if (iURLIndex >= urls.size()) return GC_ERR_INVALID_INDEX;
        return UrlInfo(*port, urls[iURLIndex], iInfoCmd, piType, pBuffer, piSize);
    });
}

// Events.

GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    // The source creates the event, and the handle table stores the shared_ptr under the raw
    // pointer, so the table keeps the event alive. *phEvent is set only after the table entry
    // exists, and that raw pointer is what EventOf later looks up.
    return Call("GCRegisterEvent", true, [&]() -> GC_ERROR {
        EventSource* source = AsEventSource(hEventSrc);
        if (source == nullptr) return GC_ERR_INVALID_HANDLE;
        if (phEvent == nullptr) return GC_ERR_INVALID_PARAMETER;
        std::shared_ptr<Event> event;
        const GC_ERROR rc = source->RegisterEvent(iEventID, event);
        if (rc != GC_ERR_SUCCESS) return rc;
        Lib().handles.AddEvent(event.get(), event);
        *phEvent = event.get();
        return GC_ERR_SUCCESS;
    });
}

GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    // The handle is removed from the table only when the source reports success, using the pointer
    // the source hands back.
    return Call("GCUnregisterEvent", true, [&]() -> GC_ERROR {
        EventSource* source = AsEventSource(hEventSrc);
        if (source == nullptr) return GC_ERR_INVALID_HANDLE;
        std::shared_ptr<Event> removed;
        const GC_ERROR rc = source->UnregisterEvent(iEventID, removed);
        if (rc == GC_ERR_SUCCESS) Lib().handles.Remove(removed.get());
        return rc;
    });
}

// Runs in two phases. The lookup and parameter checks run inside Call under the lock. The possibly
// long wait runs after the lock is released, so other exported calls, EventKill among them, can
// proceed during it. Because the wait is outside Call, its failures are recorded here with Fail
// directly, and exceptions are caught here.
GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    std::shared_ptr<Event> event;
    const GC_ERROR found = Call("EventGetData", true, [&]() -> GC_ERROR {
        event = Lib().handles.EventOf(hEvent);
        if (!event) return GC_ERR_INVALID_HANDLE;
        if (pBuffer == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        return GC_ERR_SUCCESS;
    });
    if (found != GC_ERR_SUCCESS) return found;
    // The wait runs without the library lock; 'event' keeps the object alive through a close.
    try {
        const GC_ERROR rc = event->GetData(pBuffer, piSize, iTimeout);
        return rc == GC_ERR_SUCCESS ? rc : Fail(rc, "EventGetData");
    } catch (...) {
        return Fail(GC_ERR_ERROR, "EventGetData: unexpected failure");
    }
}

GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                        EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                        size_t* piOutSize) {
    // pOutBuffer and piType are passed to DataInfo unchecked; only the input buffer and the output
    // size pointer are required here.
    return Call("EventGetDataInfo", true, [&]() -> GC_ERROR {
        auto event = Lib().handles.EventOf(hEvent);
        if (!event) return GC_ERR_INVALID_HANDLE;
        if (pInBuffer == nullptr || piOutSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        return event->DataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    });
}

GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize) {
    return Call("EventGetInfo", true, [&]() -> GC_ERROR {
        auto event = Lib().handles.EventOf(hEvent);
        if (!event) return GC_ERR_INVALID_HANDLE;
        return event->Info(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API EventFlush(EVENT_HANDLE hEvent) {
    return Call("EventFlush", true, [&]() -> GC_ERROR {
        auto event = Lib().handles.EventOf(hEvent);
        if (!event) return GC_ERR_INVALID_HANDLE;
        return event->Flush();
    });
}

GC_API EventKill(EVENT_HANDLE hEvent) {
    // Any valid event handle makes this return success; Kill's own outcome is not reported.
    return Call("EventKill", true, [&]() -> GC_ERROR {
        auto event = Lib().handles.EventOf(hEvent);
        if (!event) return GC_ERR_INVALID_HANDLE;
        event->Kill();
        return GC_ERR_SUCCESS;
    });
}

// System.

GC_API TLOpen(TL_HANDLE* phTL) {
    // Only one system can be open at a time. The SystemModule is owned by lib.system, registered
    // in the table, and its address is the handle returned to the caller.
    return Call("TLOpen", true, [&]() -> GC_ERROR {
        if (phTL == nullptr) return GC_ERR_INVALID_PARAMETER;
        Library& lib = Lib();
        if (lib.system) return GC_ERR_RESOURCE_IN_USE;
        Lumora::ISystem* system = lib.module.NewSystem();
        if (system == nullptr) return Explain(GC_ERR_ERROR, "the module yields no system");
        lib.system = std::make_unique<SystemModule>(system);
        lib.handles.Add(lib.system.get(), HandleKind::kSystem, lib.system.get());
        *phTL = lib.system.get();
        return GC_ERR_SUCCESS;
    });
}

GC_API TLClose(TL_HANDLE hTL) {
    // After Close the system is destroyed through lib.system, and the handle it had no longer
    // refers to a live object.
    return Call("TLClose", true, [&]() -> GC_ERROR {
        SystemModule* system = AsSystem(hTL);
        if (system == nullptr) return GC_ERR_INVALID_HANDLE;
        system->Close();
        Lib().system.reset();
        return GC_ERR_SUCCESS;
    });
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // The handle is only validated; the answer is the same static information GCGetInfo gives.
    return Call("TLGetInfo", true, [&]() -> GC_ERROR {
        if (AsSystem(hTL) == nullptr) return GC_ERR_INVALID_HANDLE;
        return SystemModule::TlInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    return Call("TLGetNumInterfaces", true, [&]() -> GC_ERROR {
        SystemModule* system = AsSystem(hTL);
        if (system == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piNumIfaces == nullptr) return GC_ERR_INVALID_PARAMETER;
        *piNumIfaces = system->NumInterfaces();
        return GC_ERR_SUCCESS;
    });
}

GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) {
    // The ID is fetched first and copied only when the lookup succeeded, so an index error is
    // reported as such rather than as a copy problem.
    return Call("TLGetInterfaceID", true, [&]() -> GC_ERROR {
        SystemModule* system = AsSystem(hTL);
        if (system == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        std::string id;
        const GC_ERROR rc = system->InterfaceId(iIndex, id);
        return rc != GC_ERR_SUCCESS ? rc : CopyText(id, sID, piSize);
    });
}

GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Call("TLGetInterfaceInfo", true, [&]() -> GC_ERROR {
        SystemModule* system = AsSystem(hTL);
        if (system == nullptr) return GC_ERR_INVALID_HANDLE;
        if (sIfaceID == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        return system->InterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
    // *phIface is left untouched on failure; on success it receives the InterfaceModule pointer,
    // which is itself the handle.
    return Call("TLOpenInterface", true, [&]() -> GC_ERROR {
        SystemModule* system = AsSystem(hTL);
        if (system == nullptr) return GC_ERR_INVALID_HANDLE;
        if (sIfaceID == nullptr || phIface == nullptr) return GC_ERR_INVALID_PARAMETER;
        InterfaceModule* itf = nullptr;
        const GC_ERROR rc = system->OpenInterface(sIfaceID, itf);
        if (rc == GC_ERR_SUCCESS) *phIface = itf;
        return rc;
    });
}

GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) {
    (void)iTimeout;  // the module's interfaces are fixed: listing them takes no time
    // pbChanged is handed to the system as given.
    return Call("TLUpdateInterfaceList", true, [&]() -> GC_ERROR {
        SystemModule* system = AsSystem(hTL);
        if (system == nullptr) return GC_ERR_INVALID_HANDLE;
        return system->UpdateInterfaceList(pbChanged);
    });
}

// Interface.

GC_API IFClose(IF_HANDLE hIface) {
    return Call("IFClose", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        itf->Close();
        return GC_ERR_SUCCESS;
    });
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize) {
    return Call("IFGetInfo", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        return itf->Info(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    // Uses the same pattern as TLGetNumInterfaces, asking the interface for its device count.
    return Call("IFGetNumDevices", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piNumDevices == nullptr) return GC_ERR_INVALID_PARAMETER;
        *piNumDevices = itf->NumDevices();
        return GC_ERR_SUCCESS;
    });
}

GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    return Call("IFGetDeviceID", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        std::string id;
        const GC_ERROR rc = itf->DeviceId(iIndex, id);
        return rc != GC_ERR_SUCCESS ? rc : CopyText(id, sIDeviceID, piSize);
    });
}

GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
    // Unlike TLUpdateInterfaceList, the timeout is passed on to the interface.
    return Call("IFUpdateDeviceList", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        return itf->UpdateDeviceList(pbChanged, iTimeout);
    });
}

GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Call("IFGetDeviceInfo", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        if (sDeviceID == nullptr || piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        return itf->DeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags,
                    DEV_HANDLE* phDevice) {
    // The access flags go to OpenDevice unchanged, and *phDevice is set only on success.
    return Call("IFOpenDevice", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        if (sDeviceID == nullptr || phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
        DeviceModule* device = nullptr;
        const GC_ERROR rc = itf->OpenDevice(sDeviceID, iOpenFlags, device);
        if (rc == GC_ERR_SUCCESS) *phDevice = device;
        return rc;
    });
}

GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
    // The parent pointer returned is the same value that was the system handle.
    return Call("IFGetParentTL", true, [&]() -> GC_ERROR {
        InterfaceModule* itf = AsInterface(hIface);
        if (itf == nullptr) return GC_ERR_INVALID_HANDLE;
        if (phSystem == nullptr) return GC_ERR_INVALID_PARAMETER;
        *phSystem = itf->Parent();
        return GC_ERR_SUCCESS;
    });
}

// Device.

GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    // Returns the address of the device's Remote() port object, so the port handle belongs to that
    // device object.
    return Call("DevGetPort", true, [&]() -> GC_ERROR {
        DeviceModule* device = AsDevice(hDevice);
        if (device == nullptr) return GC_ERR_INVALID_HANDLE;
        if (phRemoteDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
        *phRemoteDevice = &device->Remote();
        return GC_ERR_SUCCESS;
    });
}

GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    // A valid device always reports exactly one data stream.
    return Call("DevGetNumDataStreams", true, [&]() -> GC_ERROR {
        if (AsDevice(hDevice) == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piNumDataStreams == nullptr) return GC_ERR_INVALID_PARAMETER;
        *piNumDataStreams = 1;
        return GC_ERR_SUCCESS;
    });
}

GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    // Only index 0 exists, and its ID is the fixed DeviceModule::kStreamId.
    return Call("DevGetDataStreamID", true, [&]() -> GC_ERROR {
        if (AsDevice(hDevice) == nullptr) return GC_ERR_INVALID_HANDLE;
        if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        if (iIndex != 0) return GC_ERR_INVALID_INDEX;
        return CopyText(DeviceModule::kStreamId, sDataStreamID, piSize);
    });
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    // The requested ID is checked by OpenStream, and *phDataStream is set only on success.
    return Call("DevOpenDataStream", true, [&]() -> GC_ERROR {
        DeviceModule* device = AsDevice(hDevice);
        if (device == nullptr) return GC_ERR_INVALID_HANDLE;
        if (sDataStreamID == nullptr || phDataStream == nullptr) return GC_ERR_INVALID_PARAMETER;
        StreamModule* stream = nullptr;
        const GC_ERROR rc = device->OpenStream(sDataStreamID, stream);
        if (rc == GC_ERR_SUCCESS) *phDataStream = stream;
        return rc;
    });
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize) {
    return Call("DevGetInfo", true, [&]() -> GC_ERROR {
        DeviceModule* device = AsDevice(hDevice);
        if (device == nullptr) return GC_ERR_INVALID_HANDLE;
        return device->Info(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API DevClose(DEV_HANDLE hDevice) {
    return Call("DevClose", true, [&]() -> GC_ERROR {
        DeviceModule* device = AsDevice(hDevice);
        if (device == nullptr) return GC_ERR_INVALID_HANDLE;
        device->Close();
        return GC_ERR_SUCCESS;
    });
}

GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
    return Call("DevGetParentIF", true, [&]() -> GC_ERROR {
        DeviceModule* device = AsDevice(hDevice);
        if (device == nullptr) return GC_ERR_INVALID_HANDLE;
        if (phIface == nullptr) return GC_ERR_INVALID_PARAMETER;
        *phIface = device->Parent();
        return GC_ERR_SUCCESS;
    });
}

// Data stream.

GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                        BUFFER_HANDLE* phBuffer) {
    // Rejects a null buffer or a zero size. Passes the caller's memory with the flag false;
    // DSAllocAndAnnounceBuffer uses the same Announce with no memory and the flag true.
    return Call("DSAnnounceBuffer", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (pBuffer == nullptr || iSize == 0 || phBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
        Buffer* buffer = nullptr;
        const GC_ERROR rc = stream->Announce(pBuffer, iSize, pPrivate, false, buffer);
        if (rc == GC_ERR_SUCCESS) *phBuffer = buffer;
        return rc;
    });
}

GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                BUFFER_HANDLE* phBuffer) {
    // Only a zero size or a null output pointer is rejected here; there is no caller memory to
    // check.
    return Call("DSAllocAndAnnounceBuffer", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (iSize == 0 || phBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
        Buffer* buffer = nullptr;
        const GC_ERROR rc = stream->Announce(nullptr, iSize, pPrivate, true, buffer);
        if (rc == GC_ERR_SUCCESS) *phBuffer = buffer;
        return rc;
    });
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    // The queue operation value goes to Flush unchecked.
    return Call("DSFlushQueue", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        return stream->Flush(iOperation);
    });
}

GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    // Start flags and the number of frames to acquire go to the stream unchanged.
    return Call("DSStartAcquisition", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        return stream->Start(iStartFlags, iNumToAcquire);
    });
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    return Call("DSStopAcquisition", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        return stream->Stop(iStopFlags);
    });
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize) {
    return Call("DSGetInfo", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        return stream->Info(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    // *phBuffer is set only when BufferId succeeds, so a bad index leaves it untouched.
    return Call("DSGetBufferID", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (phBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
        Buffer* buffer = nullptr;
        const GC_ERROR rc = stream->BufferId(iIndex, buffer);
        if (rc == GC_ERR_SUCCESS) *phBuffer = buffer;
        return rc;
    });
}

GC_API DSClose(DS_HANDLE hDataStream) {
    // shared_from_this needs the stream to be owned by a shared_ptr already; a throw from it would
    // be caught by Call. The local copy keeps the object alive through its own Close.
    return Call("DSClose", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        const std::shared_ptr<StreamModule> keep =
            stream->shared_from_this();  // Close drops the device's share
        keep->Close();
        return GC_ERR_SUCCESS;
    });
}

GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate) {
    // pBuffer and pPrivate are passed on for Revoke to fill.
    return Call("DSRevokeBuffer", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        return stream->Revoke(static_cast<Buffer*>(hBuffer), pBuffer, pPrivate);
    });
}

GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    // A buffer this stream does not own is refused as GC_ERR_INVALID_HANDLE before Queue ever sees
    // it.
    return Call("DSQueueBuffer", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        auto* buffer = static_cast<Buffer*>(hBuffer);
        if (!stream->Owns(buffer)) return GC_ERR_INVALID_HANDLE;
        return stream->Queue(buffer);
    });
}

GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // Uses the same ownership check as DSQueueBuffer before the buffer's information is read.
    return Call("DSGetBufferInfo", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        auto* buffer = static_cast<Buffer*>(hBuffer);
        if (!stream->Owns(buffer)) return GC_ERR_INVALID_HANDLE;
        return stream->BufferInfo(buffer, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
    // Returns the stream's parent device, which is the same value as that device's handle.
    return Call("DSGetParentDev", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (phDevice == nullptr) return GC_ERR_INVALID_PARAMETER;
        *phDevice = stream->Parent();
        return GC_ERR_SUCCESS;
    });
}

GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                            size_t* piNumChunks) {
    (void)pChunkData;
    // Handles and the count pointer are validated first, so bad input still reports
    // GC_ERR_INVALID_HANDLE or GC_ERR_INVALID_PARAMETER before the fixed answer.
    return Call("DSGetBufferChunkData", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (!stream->Owns(static_cast<Buffer*>(hBuffer))) return GC_ERR_INVALID_HANDLE;
        if (piNumChunks == nullptr) return GC_ERR_INVALID_PARAMETER;
        return GC_ERR_NOT_AVAILABLE;  // the cameras' frames carry no chunk data
    });
}

GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
    // With zero parts reported, every part index given to DSGetBufferPartInfo is out of range.
    return Call("DSGetNumBufferParts", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (!stream->Owns(static_cast<Buffer*>(hBuffer))) return GC_ERR_INVALID_HANDLE;
        if (piNumParts == nullptr) return GC_ERR_INVALID_PARAMETER;
        *piNumParts = 0;  // single-part images: no part table
        return GC_ERR_SUCCESS;
    });
}

GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) {
    (void)iPartIndex;
    (void)iInfoCmd;
    (void)piType;
    (void)pBuffer;
    // After the handle and size checks, every part index is refused, which is consistent with
    // DSGetNumBufferParts reporting zero.
    return Call("DSGetBufferPartInfo", true, [&]() -> GC_ERROR {
        StreamModule* stream = AsStream(hDataStream);
        if (stream == nullptr) return GC_ERR_INVALID_HANDLE;
        if (!stream->Owns(static_cast<Buffer*>(hBuffer))) return GC_ERR_INVALID_HANDLE;
        if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
        return GC_ERR_INVALID_INDEX;
    });
}

}  // extern "C"
