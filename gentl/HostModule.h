#pragma once
// The camera module as this producer reaches it: libkovon40.so loaded from the folder that holds
// the producer itself, exactly as a host loads it (dlopen, then GetSystem).
#include <string>

#include "Lumora/Lumora.h"

namespace Kovon::GenTL {

class HostModule {
public:
    HostModule() = default;
    ~HostModule() { Unload(); }
    HostModule(const HostModule&) = delete;
    HostModule& operator=(const HostModule&) = delete;

    // Loads the module; false with the reason in 'error' when it cannot be loaded or lacks GetSystem.
    bool Load(std::string& error);
    void Unload();
    bool Loaded() const { return handle_ != nullptr; }
    // A new system of the module; null when the module yields none.
    Lumora::ISystem* NewSystem() const;

    // The full path of the producer library and of the module beside it.
    static std::string ProducerPath();
    static std::string ModulePath();

private:
    void* handle_ = nullptr;
    int (*getSystem_)(Lumora::ISystem**) = nullptr;
};

}  // namespace Kovon::GenTL
