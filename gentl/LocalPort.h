#pragma once
// The port of one GenTL module of this producer (System, Interface, Device, DataStream): its
// register map with the standard features and the description that names them.
#include <string>

#include "gentl/Port.h"
#include "gentl/RegisterMap.h"

namespace Kovon::GenTL {

class LocalPort : public Port {
public:
    // 'module' is the GenTL module name ("TLSystem" ...), 'id' the port's id, 'tlType' its type.
    LocalPort(const std::string& module, const std::string& portName, std::string id, std::string tlType);

    GC_ERROR ReadPort(uint64_t address, void* buffer, size_t size) override;
    GC_ERROR WritePort(uint64_t address, const void* buffer, size_t size) override;
    GC_ERROR PortInfo(PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    std::vector<std::string> Urls() override { return {map_.Url()}; }
    bool SchemaVersion(int32_t& major, int32_t& minor) override {
        major = 1;
        minor = 1;
        return true;
    }
    RegisterMap& Map() { return map_; }

private:
    std::string module_, id_, tlType_;
    RegisterMap map_;
};

}  // namespace Kovon::GenTL
