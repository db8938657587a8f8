/*
 * Backs one module's port with its register map: reads and writes go straight to the map, and port
 * information is built from the names given at construction.
 */
#include "gentl/LocalPort.h"

#include "gentl/InfoValue.h"

namespace Kovon::GenTL {

LocalPort::LocalPort(const std::string& module, const std::string& portName, std::string id,
                     std::string tlType)
    : module_(module),
      id_(std::move(id)),
      tlType_(std::move(tlType)),
      map_(module + ".xml", portName, module) {}

GC_ERROR LocalPort::ReadPort(uint64_t address, void* buffer, size_t size) {
    return map_.Read(address, buffer, size);
}

GC_ERROR LocalPort::WritePort(uint64_t address, const void* buffer, size_t size) {
    return map_.Write(address, buffer, size);
}

GC_ERROR LocalPort::PortInfo(PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
    // The facts are rebuilt on each call from the constructor's names and the map's port name.
    return PortFactsInfo(PortFacts{id_, "Kovon40", module_, tlType_, module_, map_.PortName(), false, "1.0"},
                         cmd, type, buffer, size);
}

}  // namespace Kovon::GenTL
