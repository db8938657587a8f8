#pragma once
// The remote device port (DevGetPort): the camera's own register space through the module
// device's parameter calls, with the camera's description location as its URL. The description
// is read once at open and served from that copy, so that a consumer may read it in any pieces.
#include <string>
#include <vector>

#include "Lumora/Lumora.h"
#include "gentl/DescriptionUrl.h"
#include "gentl/Port.h"
#include "gentl/Transport.h"

namespace Kovon::GenTL {

class RemotePort final : public Port {
public:
    RemotePort(Lumora::IDevice* device, Transport transport, std::string id, std::string vendor,
               std::string model)
        : device_(device),
          transport_(transport),
          id_(std::move(id)),
          vendor_(std::move(vendor)),
          model_(std::move(model)) {}

    // Reads the description location and the description itself from the device.
    GC_ERROR Load();
    void Detach() { device_ = nullptr; }

    GC_ERROR ReadPort(uint64_t address, void* buffer, size_t size) override;
    GC_ERROR WritePort(uint64_t address, const void* buffer, size_t size) override;
    GC_ERROR PortInfo(PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) override;
    std::vector<std::string> Urls() override { return {url_}; }

private:
    int Access(uint64_t address, void* buffer, size_t size, bool write);
    int AccessInPieces(uint64_t address, uint8_t* bytes, size_t size, bool write);

    Lumora::IDevice* device_;
    Transport transport_;
    std::string id_, vendor_, model_;
    std::string url_;
    DescriptionUrl location_;
    std::vector<uint8_t> description_;
};

// The module's status of a refused register access, as GenTL reports it for a port.
GC_ERROR PortStatus(int moduleStatus);

}  // namespace Kovon::GenTL
