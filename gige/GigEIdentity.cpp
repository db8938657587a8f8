/*
 * Turns one discovery record into what a GigE device is built from: its identity texts, the
 * connection record the library reaches it by, and its access value. Each text is cut at the
 * field's first NUL or at its capacity, so a field that fills its array without a terminator still
 * gives a bounded string.
 */
#include "gige/GigEIdentity.h"

#include <cstring>

namespace Kovon {

const char* const kGigETransportLayerType = "GEV";

std::string FieldText(const char* field, size_t capacity) {
    return std::string(field, strnlen(field, capacity));
}

GigEDeviceTexts IdentityFromRecord(const Pelion::CameraRecord& record) {
    GigEDeviceTexts texts;
    texts.deviceVersion = FieldText(record.deviceVersion, sizeof record.deviceVersion);
    texts.modelName = FieldText(record.model, sizeof record.model);
    // With model "X" and serial "123", the serial text becomes "SN_123" and the device name built
    // next becomes "X_SN_123".
    texts.serialNumber = "SN_" + FieldText(record.serial, sizeof record.serial);
    texts.deviceName = texts.modelName + "_" + texts.serialNumber;
    texts.versionText = kModuleVersionText;
    texts.vendorName = kVendorNameText;
    texts.vendorInfo = kVendorInfoText;
    return texts;
}

Pelion::ConnectionRecord ConnectionFromRecord(const Pelion::CameraRecord& record) {
    Pelion::ConnectionRecord connection{};
    std::memcpy(connection.cameraIp, record.ip, sizeof connection.cameraIp);
    connection.port = 0;
    connection.hostAddress = record.hostAddress;
    connection.hostMask = record.hostMask;
    const std::string name = FieldText(record.hostInterface, sizeof record.hostInterface);
    // At most capacity minus one bytes go into the zero-initialised record, so the copied
    // interface name always keeps a terminating NUL.
    std::memcpy(connection.hostInterface, name.data(), std::min(name.size(), sizeof connection.hostInterface - 1));
    return connection;
}

int32_t AccessValue(uint8_t accessCode) {
    switch (accessCode) {
        case Pelion::Access::Free: return 1;
        case Pelion::Access::Controlled: return 3;
        case Pelion::Access::Unreachable: return 1000;
        default: return 0;
    }
}

}  // namespace Kovon
