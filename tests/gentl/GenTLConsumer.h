#pragma once
// A GenTL consumer's view of the producer: the .cti found through GENICAM_GENTL64_PATH, loaded
// with dlopen and every function of the C API resolved by name, as consumers do.
#include <string>

#include "gentl/GenTL.h"

namespace KovonTest {

struct GenTLApi {
#define KOVON_GENTL_FN(name) decltype(&::name) name = nullptr;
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
    std::string path;     // the producer that was loaded
    std::string missing;  // the first function it lacks; empty when it has them all
};

// Searches the folders of GENICAM_GENTL64_PATH (':'-separated) for the first *.cti file,
// loads it and resolves the API; aborts the program when there is none.
const GenTLApi& Producer();

}  // namespace KovonTest
