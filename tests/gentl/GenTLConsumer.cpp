/*
 * Finds a GenTL producer by scanning the GENICAM_GENTL64_PATH folders for a .cti file, loads it
 * with dlopen and resolves each C API function by name into a GenTLApi table. Producer() builds
 * that table once in a function-local static, so every later call returns the same loaded
 * producer, and the environment variable only matters before the first call.
 */
#include "GenTLConsumer.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace KovonTest {
namespace {

// Folders are tried in path order and unreadable ones are skipped. Within a folder the first entry
// ending in ".cti" wins, so with several .cti files the choice follows readdir order. Returns
// empty when the variable is unset or nothing matches.
std::string FindProducer() {
    const char* searchPath = std::getenv("GENICAM_GENTL64_PATH");
    if (searchPath == nullptr) return {};
    std::stringstream folders(searchPath);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        DIR* dir = opendir(folder.c_str());
        if (dir == nullptr) continue;
        std::string found;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The size > 4 test rejects a name that is only ".cti"; for "Kovon40.cti" (11
            // characters) characters 7 to 10 are compared.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cti") == 0) {
                found = folder + "/" + name;
                break;
            }
        }
        closedir(dir);
        if (!found.empty()) return found;
    }
    return {};
}

GenTLApi Load() {
    GenTLApi api;
    api.path = FindProducer();
    void* handle = api.path.empty() ? nullptr : dlopen(api.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "no GenTL producer found through GENICAM_GENTL64_PATH (%s)\n", api.path.c_str());
        std::abort();
    }
// A missing symbol leaves its pointer null and records only the first missing name, so loading
// still succeeds and the tests' SetUp reports the gap.
#define KOVON_GENTL_FN(name)                                               \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
    if (api.name == nullptr && api.missing.empty()) api.missing = #name;
    KOVON_GENTL_FUNCTIONS(KOVON_GENTL_FN)
#undef KOVON_GENTL_FN
    return api;
}

}  // namespace

const GenTLApi& Producer() {
    // The static initialiser runs Load once, and C++11 makes that initialisation thread-safe.
    static const GenTLApi api = Load();
    return api;
}

}  // namespace KovonTest
