#include "gentl/RemotePort.h"

#include <cstring>

#include "gentl/InfoValue.h"

namespace Kovon::GenTL {
namespace {

constexpr Lumora::u64 kInfoDescriptionLocation = 8;
// Descriptions larger than this are refused: no camera description comes near it.
constexpr uint64_t kLargestDescription = 64ull << 20;

}  // namespace

GC_ERROR PortStatus(int moduleStatus) {
    // A parameter id the device does not serve is, seen from a port, an address it does not serve.
    if (moduleStatus == Lumora::GC_ERR_INVALID_PARAMETER) return GC_ERR_INVALID_ADDRESS;
    return moduleStatus;
}

GC_ERROR RemotePort::Load() {
    char text[512] = {};
    Lumora::u64 size = sizeof text;
    int rc = device_->GetInfo(kInfoDescriptionLocation, text, size);
    if (rc != 0) return rc;
    text[sizeof text - 1] = '\0';
    url_ = text;
    const auto location = ParseDescriptionUrl(url_);
    if (!location) return GC_ERR_INVALID_VALUE;
    location_ = *location;
    if (location_.scheme != DescriptionUrl::Scheme::kLocal) return GC_ERR_SUCCESS;
    if (location_.size > kLargestDescription) return GC_ERR_INVALID_VALUE;
    description_.assign(location_.size, 0);
    Lumora::u64 got = location_.size;
    rc = device_->GetParam(location_.address, description_.data(), got);
    if (rc != 0) {
        description_.clear();
        return rc;
    }
    return GC_ERR_SUCCESS;
}

int RemotePort::Access(uint64_t address, void* buffer, size_t size, bool write) {
    Lumora::u64 inOut = size;
    const int rc = write ? device_->SetParam(address, const_cast<void*>(buffer), inOut)
                         : device_->GetParam(address, buffer, inOut);
    if (rc == 0 && !write && inOut > size) return Lumora::GC_ERR_INVALID_BUFFER;
    return rc;
}

// Devices that take only register-sized accesses get a larger block in the largest of 64, 32,
// 16, 8 and 4 bytes that fit; a read's tail of 1 to 3 bytes comes from a 4-byte read.
int RemotePort::AccessInPieces(uint64_t address, uint8_t* bytes, size_t size, bool write) {
    size_t done = 0;
    while (done < size) {
        const size_t left = size - done;
        size_t piece = 64;
        while (piece > left && piece > 4) piece /= 2;
        int rc;
        if (piece <= left) {
            rc = Access(address + done, bytes + done, piece, write);
        } else if (write) {
            return Lumora::GC_ERR_INVALID_PARAMETER;
        } else {
            uint8_t word[4] = {};
            rc = Access(address + done, word, 4, false);
            if (rc == 0) std::memcpy(bytes + done, word, left);
            piece = left;
        }
        if (rc != 0) return rc;
        done += piece;
    }
    return 0;
}

GC_ERROR RemotePort::ReadPort(uint64_t address, void* buffer, size_t size) {
    if (device_ == nullptr) return GC_ERR_NOT_AVAILABLE;
    const uint64_t start = location_.address;
    if (!description_.empty() && address >= start && address - start < description_.size()) {
        const uint64_t offset = address - start;
        if (size > description_.size() - offset) return GC_ERR_INVALID_ADDRESS;
        std::memcpy(buffer, description_.data() + offset, size);
        return GC_ERR_SUCCESS;
    }
    // A device may answer an address it does not serve with success and leave the buffer alone:
    // such a read then yields zeros rather than whatever the consumer's buffer held.
    std::memset(buffer, 0, size);
    int rc = Access(address, buffer, size, false);
    if (rc == Lumora::GC_ERR_INVALID_PARAMETER && size > 4)
        rc = AccessInPieces(address, static_cast<uint8_t*>(buffer), size, false);
    return PortStatus(rc);
}

GC_ERROR RemotePort::WritePort(uint64_t address, const void* buffer, size_t size) {
    if (device_ == nullptr) return GC_ERR_NOT_AVAILABLE;
    // The module's write calls take a non-const buffer; a copy keeps the consumer's bytes untouched.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buffer),
                               static_cast<const uint8_t*>(buffer) + size);
    int rc = Access(address, bytes.data(), size, true);
    if (rc == Lumora::GC_ERR_INVALID_PARAMETER && size > 4)
        rc = AccessInPieces(address, bytes.data(), size, true);
    return PortStatus(rc);
}

GC_ERROR RemotePort::PortInfo(PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
    return PortFactsInfo(PortFacts{id_, vendor_, model_, TlTypeOf(transport_), "Device", "Device",
                                   BigEndianRegisters(transport_)},
                         cmd, type, buffer, size);
}

}  // namespace Kovon::GenTL
