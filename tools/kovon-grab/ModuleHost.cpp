/*
 * Loads the module with dlopen and takes its system object from the exported GetSystem entry. On
 * destruction it releases that object but leaves the library mapped. It also builds the ordered
 * list of places to look for the module when no path is given. Ok() is true only when the whole
 * chain (load, symbol lookup, GetSystem) succeeded.
 */
#include "ModuleHost.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace KovonGrab {

ModuleHost::ModuleHost(const std::string& path) {
    // RTLD_NOW resolves every undefined symbol at load, so an incomplete module fails here rather
    // than at a later call. RTLD_LOCAL keeps its symbols from satisfying other libraries loaded
    // later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = "cannot load the module " + path + ": " + (why != nullptr ? why : "unknown error");
        return;
    }
    using GetSystemFn = int (*)(Lumora::ISystem**);
    auto getSystem = reinterpret_cast<GetSystemFn>(dlsym(handle_, "GetSystem"));
    if (getSystem == nullptr) {
        error_ = path + " does not export GetSystem";
        return;
    }
    // A nonzero status counts as failure even if a pointer came back. system_ is cleared so that
    // Ok() reports false.
    if (getSystem(&system_) != 0 || system_ == nullptr) {
        system_ = nullptr;
        error_ = "GetSystem returned no system";
    }
}

ModuleHost::~ModuleHost() {
    if (system_ != nullptr) system_->Release();
    // The module stays loaded until the process ends: threads it may still be finishing keep
    // their code.
}

std::vector<std::string> DefaultModulePaths() {
    const std::string file = KOVON40_MODULE_FILE;
    std::vector<std::string> paths;
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the path is built from the returned length. One byte
    // of the buffer is kept spare. On failure only the bare file name is offered.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string dir(self, static_cast<size_t>(length));
        // Keeps the trailing '/', so "/opt/x/bin/kovon-grab" leaves "/opt/x/bin/".
        dir.erase(dir.find_last_of('/') + 1);
        paths.push_back(dir + file);
        paths.push_back(dir + KOVON40_BIN_TO_LIB + "/" + file);
    }
    paths.push_back(file);
    return paths;
}

std::string DefaultModulePath() {
    const std::vector<std::string> paths = DefaultModulePaths();
    for (const std::string& path : paths)
        if (path.find('/') != std::string::npos && access(path.c_str(), F_OK) == 0) return path;
    return paths.back();
}

void* ModuleHost::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace KovonGrab
