/*
 * Acts as the GenTL system module: it answers transport-layer info queries from fixed constants
 * and the producer's path, and keeps a list of the interfaces that the Lumora system reports. The
 * list is read lazily by EnsureListed on the first query and replaced by UpdateInterfaceList,
 * which the register map's InterfaceUpdateList command also runs. OpenInterface creates an
 * InterfaceModule, owns it in open_ and registers its handle. Each module's Close reports back
 * through InterfaceClosed, which erases it, and Close tears all of them down before releasing the
 * system.
 */
#include "gentl/SystemModule.h"

#include "gentl/HostModule.h"
#include "gentl/InfoValue.h"
#include "gentl/InterfaceModule.h"
#include "gentl/Library.h"

#ifndef KOVON40_VERSION
// Fallback version for builds that do not define KOVON40_VERSION; TlInfo and the TLVersion
// register both report it.
#define KOVON40_VERSION "0.0.0"
#endif

namespace Kovon::GenTL {
namespace {

// InterfaceText passes these ids to IInterface::GetParam to read the interface's type text and
// description text.
constexpr Lumora::u64 kInterfaceType = 2;
constexpr Lumora::u64 kInterfaceDescription = 3;
constexpr const char* kId = "Kovon40";
constexpr const char* kVendor = "Kovon40";
constexpr const char* kModel = "Kovon40 GenTL Producer";
constexpr const char* kFileName = "Kovon40.cti";
constexpr uint32_t kGenTLMajor = 1;
constexpr uint32_t kGenTLMinor = 5;

// Keeps what follows the last '/', so "/opt/cam/Kovon40.cti" gives "Kovon40.cti". A path with no
// '/' (empty, bare, or using only backslashes) gives kFileName instead of the path.
std::string ProducerFileName() {
    const std::string path = HostModule::ProducerPath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? kFileName : path.substr(slash + 1);
}

// Any nonzero GetParam result gives an empty string. Forcing the last byte to NUL cuts a full,
// unterminated 512-byte answer to 511 characters.
std::string InterfaceText(Lumora::IInterface* itf, Lumora::u64 id) {
    char text[512] = {};
    Lumora::u64 size = sizeof text;
    if (itf->GetParam(id, text, size) != 0) return {};
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace

// ProducerPath is read again on each NAME or PATHNAME query, and any command not listed gives
// GC_ERR_INVALID_PARAMETER.
GC_ERROR SystemModule::TlInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
    switch (cmd) {
        case TL_INFO_ID:
            return CopyInfoText(kId, type, buffer, size);
        case TL_INFO_VENDOR:
            return CopyInfoText(kVendor, type, buffer, size);
        case TL_INFO_MODEL:
            return CopyInfoText(kModel, type, buffer, size);
        case TL_INFO_VERSION:
            return CopyInfoText(KOVON40_VERSION, type, buffer, size);
        case TL_INFO_TLTYPE:
            return CopyInfoText("Mixed", type, buffer, size);
        case TL_INFO_NAME:
            return CopyInfoText(ProducerFileName(), type, buffer, size);
        case TL_INFO_PATHNAME:
            return CopyInfoText(HostModule::ProducerPath(), type, buffer, size);
        case TL_INFO_DISPLAYNAME:
            return CopyInfoText(kModel, type, buffer, size);
        case TL_INFO_CHAR_ENCODING:
            return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, TL_CHAR_ENCODING_ASCII, type, buffer, size);
        case TL_INFO_GENTL_VER_MAJOR:
            return CopyInfoValue<uint32_t>(INFO_DATATYPE_UINT32, kGenTLMajor, type, buffer, size);
        case TL_INFO_GENTL_VER_MINOR:
            return CopyInfoValue<uint32_t>(INFO_DATATYPE_UINT32, kGenTLMinor, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

GC_ERROR InterfaceEntryInfo(const SystemModule::InterfaceEntry& entry, INTERFACE_INFO_CMD cmd,
                            INFO_DATATYPE* type, void* buffer, size_t* size) {
    switch (cmd) {
        case INTERFACE_INFO_ID:
            return CopyInfoText(entry.id, type, buffer, size);
        case INTERFACE_INFO_DISPLAYNAME:
            // An interface that reported no description shows its id as its display name.
            return CopyInfoText(entry.description.empty() ? entry.id : entry.description, type, buffer, size);
        case INTERFACE_INFO_TLTYPE:
            return CopyInfoText(TlTypeOf(entry.transport), type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

// The lambdas capture this, so the selector and interface registers read list_ at the moment they
// are read, not as it was at construction.
SystemModule::SystemModule(Lumora::ISystem* system)
    : LocalPort("TLSystem", "TLPort", kId, "Mixed"), system_(system) {
    RegisterMap& m = Map();
    m.AddText("TLVendorName", "Vendor of the GenTL producer", [] { return std::string(kVendor); });
    m.AddText("TLModelName", "Model of the GenTL producer", [] { return std::string(kModel); });
    m.AddText("TLID", "Unique id of the GenTL producer", [] { return std::string(kId); });
    m.AddText("TLVersion", "Version of the GenTL producer", [] { return std::string(KOVON40_VERSION); });
    m.AddText("TLPath", "Full path of the GenTL producer", [] { return HostModule::ProducerPath(); });
    m.AddText("TLType", "Transport layer type of the producer", [] { return std::string("Mixed"); });
    m.AddInteger("GenTLVersionMajor", "Major version of the GenTL standard the producer follows",
                 [] { return int64_t{kGenTLMajor}; });
    m.AddInteger("GenTLVersionMinor", "Minor version of the GenTL standard the producer follows",
                 [] { return int64_t{kGenTLMinor}; });
    m.AddCommand("InterfaceUpdateList", "Updates the list of interfaces",
                 [this] { return UpdateInterfaceList(nullptr); });
    // The selector's highest index is size minus one; an empty list also gives 0, so index 0 is
    // selectable with nothing behind it.
    m.AddSelector("InterfaceSelector", "Selects an interface of the list",
                  [this] { return static_cast<int64_t>(list_.empty() ? 0 : list_.size() - 1); },
                  {"InterfaceID", "InterfaceDisplayName", "InterfaceType"});
    // An out-of-range index gives null. For example, selector 0 on an empty list makes the three
    // interface registers read as empty strings.
    auto selected = [this]() -> const InterfaceEntry* {
        const auto index = static_cast<size_t>(Map().Selected("InterfaceSelector"));
        return index < list_.size() ? &list_[index] : nullptr;
    };
    m.AddText("InterfaceID", "Id of the selected interface", [selected] {
        const InterfaceEntry* e = selected();
        return e != nullptr ? e->id : std::string();
    });
    m.AddText("InterfaceDisplayName", "Display name of the selected interface", [selected] {
        const InterfaceEntry* e = selected();
        // Unlike InterfaceEntryInfo, this register has no id fallback, so an interface without a
        // description reads as empty here.
        return e != nullptr ? e->description : std::string();
    });
    m.AddText("InterfaceType", "Transport layer type of the selected interface", [selected] {
        const InterfaceEntry* e = selected();
        return e != nullptr ? std::string(TlTypeOf(e->transport)) : std::string();
    });
}

SystemModule::~SystemModule() {
    Close();
}

void SystemModule::Close() {
    while (!open_.empty()) open_.back()->Close();  // each removes itself through InterfaceClosed
    for (auto& [type, event] : CloseEvents()) Lib().handles.Remove(event.get());
    // system_ is nulled after the release, so a second Close, such as the destructor's after an
    // explicit call, releases nothing again and makes UpdateInterfaceList return
    // GC_ERR_NOT_INITIALIZED.
    if (system_ != nullptr) system_->Release();
    system_ = nullptr;
    Lib().handles.Remove(this);
}

void SystemModule::EnsureListed() {
    // listed_ becomes true only after a successful update, so a failed listing is retried on the
    // next query.
    if (!listed_) UpdateInterfaceList(nullptr);
}

GC_ERROR SystemModule::UpdateInterfaceList(bool8_t* changed) {
    if (system_ == nullptr) return GC_ERR_NOT_INITIALIZED;
    unsigned count = 0;
    const int rc = system_->GetNumInterfaces(count);
    // Lumora's nonzero result is returned unchanged as the GenTL error code.
    if (rc != 0) return rc;
    std::vector<InterfaceEntry> fresh;
    for (unsigned i = 0; i < count; ++i) {
        char name[512] = {};
        Lumora::u64 size = sizeof name;
        // Interfaces whose name, object or transport type cannot be read are skipped, so the list
        // can be shorter than count.
        if (system_->GetInterfaceName(i, name, size) != 0) continue;
        name[sizeof name - 1] = '\0';
        Lumora::IInterface* info = nullptr;
        if (system_->GetInterface(name, info) != 0 || info == nullptr) continue;
        InterfaceEntry e;
        e.id = name;
        e.description = InterfaceText(info, kInterfaceDescription);
        const bool known = TransportOf(InterfaceText(info, kInterfaceType), e.transport);
        // The entry already holds its own strings, so the interface object is released before the
        // entry is kept or dropped.
        info->Release();
        if (known) fresh.push_back(std::move(e));
    }
    // Only ids in order are compared. The same ids in a new order count as changed, while a
    // changed description alone does not. list_ is replaced either way.
    bool differs = fresh.size() != list_.size();
    for (size_t i = 0; !differs && i < fresh.size(); ++i) differs = fresh[i].id != list_[i].id;
    list_ = std::move(fresh);
    listed_ = true;
    if (changed != nullptr) *changed = differs ? 1 : 0;
    return GC_ERR_SUCCESS;
}

uint32_t SystemModule::NumInterfaces() {
    EnsureListed();
    return static_cast<uint32_t>(list_.size());
}

GC_ERROR SystemModule::InterfaceId(uint32_t index, std::string& id) {
    EnsureListed();
    if (index >= list_.size()) return GC_ERR_INVALID_INDEX;
    id = list_[index].id;
    return GC_ERR_SUCCESS;
}

const SystemModule::InterfaceEntry* SystemModule::Find(const std::string& id) const {
    for (const InterfaceEntry& e : list_)
        if (e.id == id) return &e;
    return nullptr;
}

GC_ERROR SystemModule::InterfaceInfo(const std::string& id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type,
                                     void* buffer, size_t* size) {
    EnsureListed();
    const InterfaceEntry* e = Find(id);
    if (e == nullptr) return GC_ERR_INVALID_ID;
    return InterfaceEntryInfo(*e, cmd, type, buffer, size);
}

GC_ERROR SystemModule::OpenInterface(const std::string& id, InterfaceModule*& opened) {
    EnsureListed();
    const InterfaceEntry* e = Find(id);
    if (e == nullptr) return GC_ERR_INVALID_ID;
    // A second open of the same id gives GC_ERR_RESOURCE_IN_USE until the first is closed.
    for (const auto& itf : open_)
        if (itf->Id() == id) return GC_ERR_RESOURCE_IN_USE;
    Lumora::IInterface* itf = nullptr;
    const int rc = system_->OpenInterface(id.c_str(), itf);
    // A call that returns 0 but no interface gives GC_ERR_ERROR, and nothing is stored.
    if (rc != 0 || itf == nullptr) return rc != 0 ? rc : GC_ERR_ERROR;
    open_.push_back(std::make_unique<InterfaceModule>(this, itf, *e));
    opened = open_.back().get();
    // The handle is registered only once the module sits in open_, whose unique_ptr keeps the
    // address stable for the handle table.
    Lib().handles.Add(opened, HandleKind::kInterface, opened);
    return GC_ERR_SUCCESS;
}

void SystemModule::InterfaceClosed(InterfaceModule* itf) {
    // A pointer not found in open_ is ignored, and only the first match is erased.
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->get() == itf) {
            std::unique_ptr<InterfaceModule> gone = std::move(*it);
            open_.erase(it);
            return;  // 'gone' is destroyed here, after its Close
        }
    }
}

}  // namespace Kovon::GenTL
