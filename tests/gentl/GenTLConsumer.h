#pragma once
// A GenTL consumer's view of the producer: the .cti found through GENICAM_GENTL64_PATH, loaded
// with dlopen and every function of the C API resolved by name, as consumers do.
#include <string>

#include "gentl/GenTL.h"

namespace KovonTest {

// Every function of the GenTL C API, for X(name).
#define KOVON_GENTL_FUNCTIONS(X) \
    X(GCGetInfo) \
    X(GCGetLastError) \
    X(GCInitLib) \
    X(GCCloseLib) \
    X(GCReadPort) \
    X(GCWritePort) \
    X(GCGetPortURL) \
    X(GCGetPortInfo) \
    X(GCRegisterEvent) \
    X(GCUnregisterEvent) \
    X(EventGetData) \
    X(EventGetDataInfo) \
    X(EventGetInfo) \
    X(EventFlush) \
    X(EventKill) \
    X(TLOpen) \
    X(TLClose) \
    X(TLGetInfo) \
    X(TLGetNumInterfaces) \
    X(TLGetInterfaceID) \
    X(TLGetInterfaceInfo) \
    X(TLOpenInterface) \
    X(TLUpdateInterfaceList) \
    X(IFClose) \
    X(IFGetInfo) \
    X(IFGetNumDevices) \
    X(IFGetDeviceID) \
    X(IFUpdateDeviceList) \
    X(IFGetDeviceInfo) \
    X(IFOpenDevice) \
    X(IFGetParentTL) \
    X(DevGetPort) \
    X(DevGetNumDataStreams) \
    X(DevGetDataStreamID) \
    X(DevOpenDataStream) \
    X(DevGetInfo) \
    X(DevClose) \
    X(DevGetParentIF) \
    X(DSAnnounceBuffer) \
    X(DSAllocAndAnnounceBuffer) \
    X(DSFlushQueue) \
    X(DSStartAcquisition) \
    X(DSStopAcquisition) \
    X(DSGetInfo) \
    X(DSGetBufferID) \
    X(DSClose) \
    X(DSRevokeBuffer) \
    X(DSQueueBuffer) \
    X(DSGetBufferInfo) \
    X(DSGetParentDev) \
    X(DSGetBufferChunkData) \
    X(DSGetNumBufferParts) \
    X(DSGetBufferPartInfo) \
    X(GCGetNumPortURLs) \
    X(GCGetPortURLInfo) \
    X(GCReadPortStacked) \
    X(GCWritePortStacked)

struct GenTLApi {
#define KOVON_GENTL_FN(name) decltype(&::name) name = nullptr;
    KOVON_GENTL_FUNCTIONS(KOVON_GENTL_FN)
#undef KOVON_GENTL_FN
    std::string path;     // the producer that was loaded
    std::string missing;  // the first function it lacks; empty when it has them all
};

// Searches the folders of GENICAM_GENTL64_PATH (':'-separated) for the first *.cti file,
// loads it and resolves the API; aborts the program when there is none.
const GenTLApi& Producer();

}  // namespace KovonTest
