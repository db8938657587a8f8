/*
 * Finds USB 2.0 cameras by probing each numbered driver instance. It turns the camera's
 * serial-number and firmware registers into text, picks the model from the serial number, and
 * builds device objects through the model table. DiscoverDevices calls UpdateDevice once per
 * instance. UpdateDevice takes the texts from an already open device on that instance, or else
 * reads the registers over a new CEzusb channel. CreateObjectForAddList and CopyObjectForInfo
 * rebuild a model object from an info object's texts; only the first gives it this interface as
 * parent and opens its driver. The id-list parameter is the only transport parameter handled here;
 * every other id goes to CInterfaceBase.
 */
#include "usb2/InterfaceUSB.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "system/TreeText.h"
#include "usb2/DeviceUSBBase.h"
#include "usb2/Ezusb.h"
#include "usb2/ModelTable.h"
#include "system/ParamCopy.h"
#include "usb2/driver/InstanceNames.h"
#include "usb2/driver/LibusbDriver.h"
#include "usb2/driver/UsbIdList.h"

namespace Kovon {
namespace {

// Size of the serial and firmware buffers in UpdateDevice, and of the instance-name text read back
// from open devices.
constexpr size_t kTextBufferSize = 512;
constexpr size_t kMergeTextSize = 256;
constexpr uint16_t kSerialRegister = 0x206;
constexpr uint16_t kFirmwareRegister = 0x20C;
constexpr Lumora::u64 kMinSerialSize = 16;
constexpr Lumora::u64 kMinFirmwareSize = 8;

// Copies 'text' into a caller buffer of 'size' bytes, cut if need be, always terminated.
void BoundedCopy(char* buffer, Lumora::u64 size, const std::string& text) {
    if (buffer == nullptr || size == 0) return;
    // With size 8 and an 11-character text, n is 7: seven characters, then the NUL. A text shorter
    // than size is copied whole.
    const size_t n = text.size() < size ? text.size() : static_cast<size_t>(size - 1);
    text.copy(buffer, n);
    buffer[n] = '\0';
}

}  // namespace

CInterfaceUSB::CInterfaceUSB() : CInterfaceUSB(nullptr, kDefaultName, kDefaultType, kDefaultDescription) {}

CInterfaceUSB::CInterfaceUSB(Lumora::INewSystem* parent, const std::string& name, const std::string& type,
                             const std::string& description)
    : CInterfaceBase(parent, name, type, description, "Custom") {}

CInterfaceUSB::~CInterfaceUSB() {
    ReleaseChildren();
}

// Zero falls through to the last return, which gives the same '0' as an out-of-range value.
char CInterfaceUSB::GetASCII(unsigned value) {
    if (value >= 1 && value <= 9) return static_cast<char>('0' + value);
    if (value >= 10 && value <= 15) return static_cast<char>('A' + (value - 10));
    return '0';
}

bool CInterfaceUSB::ReadSerialNum(CEzusb& channel, char* buffer, Lumora::u64& size) {
    if (buffer == nullptr || size < kMinSerialSize) {
        size = 0;
        return false;
    }
    uint8_t bytes[6] = {};
    if (channel.ReadRegister(bytes, kSerialRegister, sizeof bytes) != 0) {
        size = 0;
        return false;
    }
    // Bytes 12 34 56 78 9A BC give "SN_12346789ABC": byte 2 adds only its '6'.
    std::string text = "SN_";
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // The third byte contributes only its low digit: eleven digits in all.
        if (i != 2) text += GetASCII(bytes[i] >> 4);
        text += GetASCII(bytes[i] & 0x0F);
    }
    BoundedCopy(buffer, size, text);
    return true;
}

bool CInterfaceUSB::ReadFirmwareVersion(CEzusb& channel, char* buffer, Lumora::u64& size) {
    if (buffer == nullptr || size < kMinFirmwareSize) {
        size = 0;
        return false;
    }
    uint8_t bytes[2] = {};
    if (channel.ReadRegister(bytes, kFirmwareRegister, sizeof bytes) != 0) {
        size = 0;
        return false;
    }
    const unsigned v = static_cast<unsigned>(bytes[1] * 256 + bytes[0]);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 12, (v >> 8) & 15, (v >> 4) & 15, v & 15);
    BoundedCopy(buffer, size, text);
    return true;
}

bool CInterfaceUSB::IsOpenDriver(const std::string& instanceName) {
    CEzusb probe;
    return probe.Open(instanceName.c_str());
}

bool CInterfaceUSB::ReadTexts(Lumora::INewDevice* device, UsbDeviceTexts& texts) {
    if (device == nullptr) return false;
    ReadDeviceTexts(device, kUsbTextFields, texts);
    return true;
}

CDeviceUSBBase* CInterfaceUSB::UpdateDevice(const std::string& instanceName) {
    // Held through the open-device search and the register reads of one instance. Being recursive,
    // it can be taken again by the thread that holds it.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!IsOpenDriver(instanceName)) return nullptr;

    UsbDeviceTexts texts;
    Lumora::INewDevice* open = nullptr;
    // An open device belongs to this instance when its info text 10 equals the instance name.
    for (Lumora::INewDevice* device : OpenDevices()) {
        if (DeviceInfoText(device, 10, kTextBufferSize) == instanceName) {
            open = device;
            break;
        }
    }
    if (open != nullptr) {
        // The camera is open here: its texts are known and its registers are left alone.
        ReadTexts(open, texts);
    } else {
        CEzusb channel;
        if (!channel.Open(instanceName.c_str())) return nullptr;
        char serial[kTextBufferSize] = {};
        char firmware[kTextBufferSize] = {};
        Lumora::u64 serialSize = sizeof serial;
        Lumora::u64 firmwareSize = sizeof firmware;
        // A failed read, or a serial that names no model, leaves this instance without a device.
        if (!ReadSerialNum(channel, serial, serialSize)) return nullptr;
        if (!ReadFirmwareVersion(channel, firmware, firmwareSize)) return nullptr;
        const UsbModel* model = FindUsbModel(serial);
        if (model == nullptr) return nullptr;
        texts.firmwareVersion = firmware;
        texts.modelName = model->modelName;
        texts.serialNumber = serial;
        texts.deviceName = texts.modelName + "_" + texts.serialNumber;
        texts.versionText = kModuleVersionText;
        texts.vendorName = kVendorNameText;
        texts.vendorInfo = kVendorInfoText;
        texts.instanceName = instanceName;
    }
    // Runs for both branches. For an open device it is the first model lookup, so a serial text
    // with no model ends in null here.
    const UsbModel* model = FindUsbModel(texts.serialNumber);
    if (model == nullptr) return nullptr;
    // Made with no system and no interface, so the model loads no description and the object only
    // carries the texts.
    return model->make(nullptr, nullptr, texts);
}

int CInterfaceUSB::GetTransportParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    if (id != kUsbIdsParam) return CInterfaceBase::GetTransportParam(id, buffer, size);
    CopyParamString(buffer, &size, FormatUsbIdList(EffectiveUsb2Ids()));
    return 0;
}

int CInterfaceUSB::SetTransportParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    if (id != kUsbIdsParam) return CInterfaceBase::SetTransportParam(id, buffer, size);
    // A whole text: its NUL is the last byte the size counts, and no NUL comes before it.
    const auto* text = static_cast<const char*>(buffer);
    // "1234:abcd" comes as 10 bytes with size 10: byte 9 is the NUL and bytes 0..8 hold none.
    // Texts over 64 KiB are refused.
    if (text == nullptr || size == 0 || size > 64 * 1024 || text[size - 1] != '\0' ||
        std::memchr(text, '\0', static_cast<size_t>(size - 1)) != nullptr)
        return Lumora::GC_ERR_INVALID_PARAMETER;
    // The NUL is left out of the parsed text. A parse failure returns before SetHostUsb2Ids, so
    // the earlier host ids stay.
    const auto ids = ParseUsbIdList(std::string(text, static_cast<size_t>(size - 1)));
    if (!ids) return Lumora::GC_ERR_INVALID_PARAMETER;
    SetHostUsb2Ids(*ids);
    return 0;
}

std::vector<Lumora::INewDevice*> CInterfaceUSB::DiscoverDevices(unsigned /*timeoutMs*/) {
    ProbeLibusbUsb2Cameras();
    std::vector<Lumora::INewDevice*> found;
    // Instances with no camera, or with a serial that names no model, are skipped. The found
    // devices therefore keep instance order, with the gaps removed.
    for (unsigned n = 0; n < kUsb2InstanceCount; ++n) {
        if (CDeviceUSBBase* device = UpdateDevice(Usb2InstanceName(n))) found.push_back(device);
    }
    return found;
}

CInterfaceBase::DeviceKey CInterfaceUSB::DeviceListKey(Lumora::INewDevice* device) {
    return {DeviceInfoText(device, 1, kMergeTextSize), DeviceInfoText(device, 10, kMergeTextSize)};
}

Lumora::INewDevice* CInterfaceUSB::CreateObjectForAddList(Lumora::INewDevice* info) {
    UsbDeviceTexts texts;
    if (!ReadTexts(info, texts)) return nullptr;
    const UsbModel* model = FindUsbModel(texts.serialNumber);
    if (model == nullptr) return nullptr;
    // Made with Parent() and this, so the model loads its description. The unique_ptr destroys it
    // on the early return.
    std::unique_ptr<CDeviceUSBBase> opened(model->make(Parent(), this, texts));
    // Only GC_ERR_ERROR is refused. Any other OpenDriver result still hands the object to the
    // caller, who owns it after release.
    if (opened->OpenDriver() == Lumora::GC_ERR_ERROR) {
        // Held by another object or process. The object is not linked yet: unlinking it would
        // find nothing, so it is simply destroyed.
        return nullptr;
    }
    return opened.release();
}

Lumora::INewDevice* CInterfaceUSB::CopyObjectForInfo(Lumora::INewDevice* source) {
    UsbDeviceTexts texts;
    if (!ReadTexts(source, texts)) return nullptr;
    const UsbModel* model = FindUsbModel(texts.serialNumber);
    if (model == nullptr) return nullptr;
    // The same texts with no system or interface give a copy without a description; the caller
    // owns it.
    return model->make(nullptr, nullptr, texts);
}

}  // namespace Kovon
