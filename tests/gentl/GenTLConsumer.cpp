#include "GenTLConsumer.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace KovonTest {
namespace {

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
#define KOVON_GENTL_FN(name)                                               \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name)); \
    if (api.name == nullptr && api.missing.empty()) api.missing = #name;
    KOVON_GENTL_FN(GCGetInfo)
    KOVON_GENTL_FN(GCGetLastError)
    KOVON_GENTL_FN(GCInitLib)
    KOVON_GENTL_FN(GCCloseLib)
    KOVON_GENTL_FN(GCReadPort)
    KOVON_GENTL_FN(GCWritePort)
    KOVON_GENTL_FN(GCGetPortURL)
    KOVON_GENTL_FN(GCGetPortInfo)
    KOVON_GENTL_FN(GCRegisterEvent)
    KOVON_GENTL_FN(GCUnregisterEvent)
    KOVON_GENTL_FN(EventGetData)
    KOVON_GENTL_FN(EventGetDataInfo)
    KOVON_GENTL_FN(EventGetInfo)
    KOVON_GENTL_FN(EventFlush)
    KOVON_GENTL_FN(EventKill)
    KOVON_GENTL_FN(TLOpen)
    KOVON_GENTL_FN(TLClose)
    KOVON_GENTL_FN(TLGetInfo)
    KOVON_GENTL_FN(TLGetNumInterfaces)
    KOVON_GENTL_FN(TLGetInterfaceID)
    KOVON_GENTL_FN(TLGetInterfaceInfo)
    KOVON_GENTL_FN(TLOpenInterface)
    KOVON_GENTL_FN(TLUpdateInterfaceList)
    KOVON_GENTL_FN(IFClose)
    KOVON_GENTL_FN(IFGetInfo)
    KOVON_GENTL_FN(IFGetNumDevices)
    KOVON_GENTL_FN(IFGetDeviceID)
    KOVON_GENTL_FN(IFUpdateDeviceList)
    KOVON_GENTL_FN(IFGetDeviceInfo)
    KOVON_GENTL_FN(IFOpenDevice)
    KOVON_GENTL_FN(IFGetParentTL)
    KOVON_GENTL_FN(DevGetPort)
    KOVON_GENTL_FN(DevGetNumDataStreams)
    KOVON_GENTL_FN(DevGetDataStreamID)
    KOVON_GENTL_FN(DevOpenDataStream)
    KOVON_GENTL_FN(DevGetInfo)
    KOVON_GENTL_FN(DevClose)
    KOVON_GENTL_FN(DevGetParentIF)
    KOVON_GENTL_FN(DSAnnounceBuffer)
    KOVON_GENTL_FN(DSAllocAndAnnounceBuffer)
    KOVON_GENTL_FN(DSFlushQueue)
    KOVON_GENTL_FN(DSStartAcquisition)
    KOVON_GENTL_FN(DSStopAcquisition)
    KOVON_GENTL_FN(DSGetInfo)
    KOVON_GENTL_FN(DSGetBufferID)
    KOVON_GENTL_FN(DSClose)
    KOVON_GENTL_FN(DSRevokeBuffer)
    KOVON_GENTL_FN(DSQueueBuffer)
    KOVON_GENTL_FN(DSGetBufferInfo)
    KOVON_GENTL_FN(DSGetParentDev)
    KOVON_GENTL_FN(DSGetBufferChunkData)
    KOVON_GENTL_FN(DSGetNumBufferParts)
    KOVON_GENTL_FN(DSGetBufferPartInfo)
    KOVON_GENTL_FN(GCGetNumPortURLs)
    KOVON_GENTL_FN(GCGetPortURLInfo)
    KOVON_GENTL_FN(GCReadPortStacked)
    KOVON_GENTL_FN(GCWritePortStacked)
#undef KOVON_GENTL_FN
    return api;
}

}  // namespace

const GenTLApi& Producer() {
    static const GenTLApi api = Load();
    return api;
}

}  // namespace KovonTest
