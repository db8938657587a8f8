#pragma once
// A GenTL port: the register space of a module (its own description and features) or of the
// remote device (the camera's registers). GCReadPort, GCWritePort, GCGetPortInfo and the URL
// calls reach every kind through this interface.
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/GenTL.h"

namespace Kovon::GenTL {

class Port {
public:
    virtual ~Port() = default;
    virtual GC_ERROR ReadPort(uint64_t address, void* buffer, size_t size) = 0;
    virtual GC_ERROR WritePort(uint64_t address, const void* buffer, size_t size) = 0;
    virtual GC_ERROR PortInfo(PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) = 0;
    // The description locations of this port (one for every port of this producer).
    virtual std::vector<std::string> Urls() = 0;
    // Schema version of the description, when the port knows it.
    virtual bool SchemaVersion(int32_t& major, int32_t& minor) {
        (void)major;
        (void)minor;
        return false;
    }
};

// What GCGetPortInfo tells of a port; every port is readable and writable.
struct PortFacts {
    std::string id, vendor, model, tlType, module, portName;
    bool bigEndian = false;
    const char* version = nullptr;  // null: the port has no version to tell
};
GC_ERROR PortFactsInfo(const PortFacts& facts, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                       size_t* size);

// URL information of one location text (URL_INFO_*).
GC_ERROR UrlInfo(Port& port, const std::string& url, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                 size_t* size);

}  // namespace Kovon::GenTL
