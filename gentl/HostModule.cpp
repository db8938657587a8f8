/*
 * Finds the camera module file in the folder that holds this producer's own shared object, loads
 * it with dlopen and keeps its GetSystem entry. Load must succeed before NewSystem yields
 * anything.
 */
#include "gentl/HostModule.h"

#include <dlfcn.h>

namespace Kovon::GenTL {
namespace {

const char kModuleFile[] = "libkovon40.so";

}  // namespace

std::string HostModule::ProducerPath() {
    Dl_info info{};
    // dladdr on a function of this library names the shared object that contains it, not the host
    // program; on failure the path is empty.
    if (dladdr(reinterpret_cast<void*>(&HostModule::ProducerPath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

std::string HostModule::ModulePath() {
    const std::string self = ProducerPath();
    const size_t slash = self.rfind('/');
    // The directory is kept with its trailing slash. With no slash, only the bare file name is
    // returned, which dlopen then searches for in its default paths.
    return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + kModuleFile;
}

bool HostModule::Load(std::string& error) {
    // Loading twice is a no-op while the module stays loaded.
    if (handle_ != nullptr) return true;
    const std::string path = ModulePath();
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    auto getSystem = reinterpret_cast<int (*)(Lumora::ISystem**)>(dlsym(handle, "GetSystem"));
    if (getSystem == nullptr) {
        // Without GetSystem the library is closed again and the object stays unloaded.
        dlclose(handle);
        error = path + " does not export GetSystem";
        return false;
    }
    handle_ = handle;
    getSystem_ = getSystem;
    return true;
}

void HostModule::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
    getSystem_ = nullptr;
}

Lumora::ISystem* HostModule::NewSystem() const {
    if (getSystem_ == nullptr) return nullptr;
    Lumora::ISystem* system = nullptr;
    // A nonzero return from GetSystem counts as no system.
    if (getSystem_(&system) != 0) return nullptr;
    return system;
}

}  // namespace Kovon::GenTL
