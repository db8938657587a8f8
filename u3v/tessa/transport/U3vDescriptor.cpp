/*
 * Parses a USB configuration descriptor block into the USB3 Vision control, event and stream
 * interfaces and the USB3 Vision device-info descriptor. It walks the length-prefixed descriptors
 * that follow the configuration header; each interface descriptor decides which role, if any, the
 * endpoint descriptors after it fill, and the device-info descriptor is taken only while the
 * control interface is the current one. Framing errors give kMalformed and leave out untouched;
 * otherwise out is written, and the result is kNotU3v unless the control interface has both bulk
 * endpoints.
 */
#include "u3v/tessa/transport/U3vDescriptor.h"

#include "platform/ByteCursor.h"

namespace Kovon::Tessa::Transport {

namespace {
constexpr uint8_t kConfigType = 0x02;
constexpr uint8_t kInterfaceType = 0x04;
constexpr uint8_t kEndpointType = 0x05;
constexpr uint8_t kTransferTypeBulk = 0x02;
}  // namespace

DescriptorResult ParseU3vConfiguration(const uint8_t* data, size_t size, U3vConfiguration& out) {
    // The header's own length byte must cover the 9-byte configuration header, since parsing
    // resumes at data[0].
    if (data == nullptr || size < 9 || data[0] < 9 || data[1] != kConfigType) return DescriptorResult::kMalformed;
    // Total length is little-endian in bytes 2 and 3: bytes 0x20, 0x00 give 32.
    const size_t total = size_t(data[2]) | (size_t(data[3]) << 8);
    if (total > size || total < data[0]) return DescriptorResult::kMalformed;

    U3vConfiguration cfg;
    U3vInterface* current = nullptr;  // the USB3 Vision interface whose descriptors follow
    bool afterControl = false;
    size_t pos = data[0];
    while (pos < total) {
        if (total - pos < 2) return DescriptorResult::kMalformed;
        const uint8_t length = data[pos];
        const uint8_t type = data[pos + 1];
        // A length below 2 would stop pos advancing (0) or overlap the next type byte; a length
        // past total would read outside the block.
        if (length < 2 || length > total - pos) return DescriptorResult::kMalformed;
        Platform::LittleEndianReader r(data + pos, length);
        r.Skip(2);
        if (type == kInterfaceType && length >= 9) {
            const uint8_t number = r.U8();
            const uint8_t alt = r.U8();
            r.U8();  // bNumEndpoints: counted from the endpoint descriptors themselves
            const uint8_t cls = r.U8();
            const uint8_t sub = r.U8();
            const uint8_t proto = r.U8();
            // Every interface descriptor ends the previous interface's run, so endpoints after an
            // alternate setting or a non-USB3 Vision interface are attributed to nothing.
            current = nullptr;
            afterControl = false;
            if (alt == 0 && cls == kU3vInterfaceClass && sub == kU3vInterfaceSubclass) {
                U3vInterface* target = proto == kU3vProtocolControl ? &cfg.control
                                       : proto == kU3vProtocolEvent ? &cfg.event
                                       : proto == kU3vProtocolStream ? &cfg.stream
                                                                     : nullptr;
                // The first interface of each role wins; a repeat leaves current null, so its
                // endpoints are ignored too.
                if (target != nullptr && !target->present) {
                    *target = U3vInterface{};
                    target->present = true;
                    target->number = number;
                    current = target;
                    // Limits the device-info descriptor to the span between the control interface
                    // and the next interface descriptor.
                    afterControl = target == &cfg.control;
                }
            }
        } else if (type == kEndpointType && length >= 7 && current != nullptr) {
            const uint8_t address = r.U8();
            const uint8_t attributes = r.U8();
            const uint16_t maxPacket = r.U16();
            // The low two bits of bmAttributes are the transfer type; interrupt and isochronous
            // endpoints are skipped.
            if ((attributes & 0x03) == kTransferTypeBulk) {
                // Bit 7 of the endpoint address marks an IN endpoint; only the first bulk endpoint
                // in each direction is kept.
                if (address & 0x80) {
                    if (current->bulkIn == 0) {
                        current->bulkIn = address;
                        current->maxPacketIn = maxPacket;
                    }
                } else if (current->bulkOut == 0) {
                    current->bulkOut = address;
                }
            }
        } else if (type == kU3vDescriptorType && afterControl && length >= kU3vDeviceInfoMinLength &&
                   !cfg.info.present) {
            U3vDeviceInfoDescriptor& i = cfg.info;
            // With another subtype, info stays absent and a later descriptor in the same span may
            // still fill it.
            if (r.U8() == kU3vDeviceInfoSubtype) {
                i.present = true;
                i.genCpVersion = r.U32();
                i.u3vVersion = r.U32();
                i.guidIndex = r.U8();
                i.vendorNameIndex = r.U8();
                i.modelNameIndex = r.U8();
                i.familyNameIndex = r.U8();
                i.deviceVersionIndex = r.U8();
                i.manufacturerInfoIndex = r.U8();
                i.serialNumberIndex = r.U8();
                i.userDefinedNameIndex = r.U8();
                i.speedSupport = r.U8();
            }
        }
        // Unknown descriptor types, and known ones too short to parse, are skipped by their length
        // alone.
        pos += length;
    }
    // An interface without the endpoints its role needs is not usable.
    if (cfg.event.present && cfg.event.bulkIn == 0) cfg.event = U3vInterface{};
    if (cfg.stream.present && cfg.stream.bulkIn == 0) cfg.stream = U3vInterface{};
    // Written before the control check, so a kNotU3v caller still sees any event, stream and info
    // found.
    out = cfg;
    if (!cfg.control.present || cfg.control.bulkIn == 0 || cfg.control.bulkOut == 0) return DescriptorResult::kNotU3v;
    return DescriptorResult::kU3vDevice;
}

}  // namespace Kovon::Tessa::Transport
