/*
 * Builds the GenICam XML description of the simulated GigE Vision camera as one string by
 * composing GenApi nodes through small helper builders. Register gives a node its address, length
 * and access on the Device port, Number marks it unsigned big-endian, and Text, IntReg,
 * LiveIntReg, Bits and Command build on those two. BuildGigECameraXml adds the categories first,
 * then each feature with the register behind it, and the Device port last, before writing the
 * whole description. Most features reach a custom register at 0xA000 and up through pValue, while
 * the transport features map bootstrap addresses directly.
 */
#include "sim/gige/GigECameraXml.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "genapi/DescriptionWriter.h"

namespace Kovon::Sim {
namespace {

using GenApi::NameSpace;
using GenApi::Node;

constexpr NameSpace kStandard = NameSpace::kStandard;
constexpr NameSpace kCustom = NameSpace::kCustom;

// Categories are always in the standard namespace, and each name in the feature list must match a
// node added elsewhere in the description.
Node Category(const char* name, const std::vector<std::string>& features) {
    Node n("Category", name, kStandard);
    n.Features(features);
    return n;
}

// The head of a register of the camera's big-endian map, reached through the Device port.
Node Register(const char* type, const char* name, NameSpace nameSpace, const char* toolTip, uint64_t address,
              int length, const char* access) {
    Node n(type, name, nameSpace);
    if (toolTip != nullptr) n.Add("ToolTip", toolTip);
    // The port name "Device" matches the Port node added at the end of BuildGigECameraXml, so
    // every register built here is read through that one port.
    n.Register(address, length, access, "Device");
    return n;
}

Node Text(const char* name, uint64_t address, int length, const char* access) {
    // String registers have no sign or byte order, so they skip Number, and they are always
    // features.
    return Register("StringReg", name, kStandard, nullptr, address, length, access).Feature();
}

Node& Number(Node& n) {
    // Every integer register built in this file passes through here (IntReg, LiveIntReg, Bits and
    // PayloadSize), so they all read as unsigned big-endian.
    return n.Add("Sign", "Unsigned").Add("Endianess", "BigEndian");
}

Node IntReg(const char* name, NameSpace nameSpace, uint64_t address, const char* access,
            const char* toolTip = nullptr, int length = 4) {
    // The length defaults to 4 bytes; GevTimestampTickFrequency is the one caller that passes 8.
    Node n = Register("IntReg", name, nameSpace, toolTip, address, length, access);
    Number(n);
    return n;
}

// A volatile register: read from the camera every time.
Node LiveIntReg(const char* name, NameSpace nameSpace, uint64_t address, const char* toolTip = nullptr) {
    Node n = Register("IntReg", name, nameSpace, toolTip, address, 4, "RO");
    // With NoCache the value is fetched from the camera on every read, so a poll sees status and
    // self-test results that the camera changes by itself.
    Number(n.Add("Cachable", "NoCache"));
    return n;
}

// Bits msb to lsb of a bootstrap register, bit 0 the most significant as GigE Vision counts them;
// one bit when msb == lsb.
Node Bits(const char* name, uint64_t address, const char* access, int msb, int lsb) {
    Node n = Register("MaskedIntReg", name, kStandard, nullptr, address, 4, access);
    // A single bit uses Bit, a range uses LSB and MSB. For example, GevSCPSPacketSize with msb 16
    // and lsb 31 writes LSB 31 and MSB 16, which is the low half of the register in this
    // bit-0-first numbering.
    if (msb == lsb)
        n.Add("Bit", lsb);
    else
        n.Add("LSB", lsb).Add("MSB", msb);
    Number(n).Feature();
    return n;
}

Node Command(const char* name, NameSpace nameSpace, const char* toolTip, const char* reg, long long value) {
    Node n("Command", name, nameSpace);
    if (toolTip != nullptr) n.Add("ToolTip", toolTip);
    // Running the command writes value into the register named by reg; for example, DeviceSelfTest
    // writes 4 into LongCommandCodeReg.
    return n.Feature().Add("pValue", reg).Add("CommandValue", value);
}

// A pixel format name paired with the code that its enumeration entry writes to PixelFormatReg.
struct Format {
    const char* name;
    uint32_t code;
};

// The pixel formats the frame generator produces, with their GigE Vision codes.
const Format kFormats[] = {
    {"Mono8", 0x01080001},           {"Mono10", 0x01100003},
    {"Mono10Packed", 0x010C0004},    {"Mono12", 0x01100005},
    {"Mono12Packed", 0x010C0006},    {"BayerGR8", 0x01080008},
    {"BayerRG8", 0x01080009},        {"BayerGB8", 0x0108000A},
    {"BayerBG8", 0x0108000B},        {"BayerGR10", 0x0110000C},
    {"BayerRG10", 0x0110000D},       {"BayerGB10", 0x0110000E},
    {"BayerBG10", 0x0110000F},       {"BayerGR12", 0x01100010},
    {"BayerRG12", 0x01100011},       {"BayerGB12", 0x01100012},
    {"BayerBG12", 0x01100013},       {"BayerGR10Packed", 0x010C0026},
    {"BayerRG10Packed", 0x010C0027}, {"BayerGB10Packed", 0x010C0028},
    {"BayerBG10Packed", 0x010C0029}, {"BayerGR12Packed", 0x010C002A},
    {"BayerRG12Packed", 0x010C002B}, {"BayerGB12Packed", 0x010C002C},
    {"BayerBG12Packed", 0x010C002D}, {"RGB8Packed", 0x02180014},
    {"YUV422Packed", 0x0210001F},    {"YUV422_YUYV_Packed", 0x02100032},
};

}  // namespace

// The camera registers are the maker's layout (0xA000 and up); the transport-layer features map
// the GigE Vision bootstrap registers.
std::string BuildGigECameraXml(const std::string& modelName) {
    // The model name is made into a valid name by GenApi::ToName; every other field is fixed,
    // whatever the model.
    GenApi::Description d({GenApi::ToName(modelName, 'C'), "Tarvek", "Simulated GigE Vision camera", "GEV",
                           "6f1e9a3c-2d4b-4c8e-9a71-3b5d0e2f7c41", "a2c47e15-8b3f-4d6a-b0e9-5c1d7f3a9e62"});
    // Root lists the five categories added next, and each category's features must appear as nodes
    // below.
    d.Add(Category("Root", {"DeviceControl", "ImageFormatControl", "AcquisitionControl", "EventControl",
                            "TransportLayerControl"}));
    d.Add(Category("DeviceControl", {"DeviceVendorName", "DeviceModelName", "DeviceVersion",
                                     "DeviceManufacturerInfo", "DeviceID", "DeviceUserID", "DeviceOpenMarker",
                                     "DeviceSelfTest", "DeviceSelfTestResult"}));
    d.Add(Category("ImageFormatControl", {"Width", "Height", "PixelFormat", "PayloadSize"}));
    d.Add(Category("AcquisitionControl", {"AcquisitionMode", "AcquisitionStart", "AcquisitionStop",
                                          "AcquisitionFramePeriod", "AcquisitionStatus"}));
    d.Add(Category("EventControl", {"TestEventGenerate"}));
    d.Add(Category(
        "TransportLayerControl",
        {"GevVersionMajor", "GevHeartbeatTimeout", "GevTimestampTickFrequency", "GevSCPHostPort",
         "GevSCPSPacketSize", "GevSCPSFireTestPacket", "GevSCPSDoNotFragment", "GevSCPD", "GevSCDA"}));

    // These strings sit at bootstrap offsets; DeviceUserID is the only one the host may write.
    d.Add(Text("DeviceVendorName", 0x48, 32, "RO"));
    d.Add(Text("DeviceModelName", 0x68, 32, "RO"));
    d.Add(Text("DeviceVersion", 0x88, 32, "RO"));
    d.Add(Text("DeviceManufacturerInfo", 0xA8, 48, "RO"));
    d.Add(Text("DeviceID", 0xD8, 16, "RO"));
    d.Add(Text("DeviceUserID", 0xE8, 16, "RW"));
    d.Add(IntReg("DeviceOpenMarker", kCustom, 0xA000, "RW", "Written by the host when it opens the camera.")
              .Feature());
    // The self test runs as a long command: writing 4 to 0xA100 starts it, and its outcome is read
    // back through DeviceSelfTestResult.
    d.Add(Command("DeviceSelfTest", kCustom, "Runs the camera self test; it takes a while.",
                  "LongCommandCodeReg", 4));
    d.Add(IntReg("LongCommandCodeReg", kCustom, 0xA100, "RW"));
    d.Add(LiveIntReg("DeviceSelfTestResult", kCustom, 0xA108, "1 when the last self test passed.").Feature());

    // Width takes 8 to 4096 in steps of 4 (8, 12, 16 and so on); because of the invalidator, a
    // cached Width is dropped whenever PixelFormatReg is written.
    d.Add(Node("Integer", "Width", kStandard)
              .Feature()
              .Add("pInvalidator", "PixelFormatReg")
              .Add("pValue", "WidthReg")
              .Add("Min", 8)
              .Add("Max", 4096)
              .Add("Inc", 4));
    d.Add(IntReg("WidthReg", kCustom, 0xA004, "RW"));
    d.Add(Node("Integer", "Height", kStandard)
              .Feature()
              .Add("pValue", "HeightReg")
              .Add("Min", 1)
              .Add("Max", 4096)
              .Add("Inc", 1));
    d.Add(IntReg("HeightReg", kCustom, 0xA008, "RW"));
    Node pixelFormat("Enumeration", "PixelFormat", kStandard);
    // Each entry value is the code written as 8 hex digits, so the enumeration offers exactly the
    // formats listed in kFormats.
    for (const Format& f : kFormats)
        pixelFormat.Entry(f.name, {{"Value", GenApi::Hex(f.code, 8)}}, kStandard);
    d.Add(std::move(pixelFormat.Feature().Add("pValue", "PixelFormatReg")));
    d.Add(IntReg("PixelFormatReg", kCustom, 0xA018, "RW"));
    // PayloadSize is built by hand because it needs three invalidators: a write to the width,
    // height or pixel format register drops its cached size.
    Node payload = Register("IntReg", "PayloadSize", kStandard, nullptr, 0xA024, 4, "RO");
    payload.Add("pInvalidator", "WidthReg")
        .Add("pInvalidator", "HeightReg")
        .Add("pInvalidator", "PixelFormatReg");
    Number(payload).Feature();
    d.Add(std::move(payload));

    // Only one entry exists, Continuous with value 0, so no other mode can be selected through the
    // description.
    d.Add(Node("Enumeration", "AcquisitionMode", kStandard)
              .Feature()
              .Entry("Continuous", {{"Value", "0"}}, kStandard)
              .Add("pValue", "AcquisitionModeReg"));
    d.Add(IntReg("AcquisitionModeReg", kCustom, 0xA02C, "RW"));
    // Start and stop each write 1, but to separate registers.
    d.Add(Command("AcquisitionStart", kStandard, nullptr, "AcquisitionStartReg", 1));
    d.Add(IntReg("AcquisitionStartReg", kCustom, 0xA030, "RW"));
    d.Add(Command("AcquisitionStop", kStandard, nullptr, "AcquisitionStopReg", 1));
    d.Add(IntReg("AcquisitionStopReg", kCustom, 0xA034, "RW"));
    d.Add(IntReg("AcquisitionFramePeriod", kCustom, 0xA01C, "RW",
                 "Time between frames in microseconds; 0 sends as fast as the link allows.")
              .Feature());
    d.Add(LiveIntReg("AcquisitionStatus", kStandard, 0xA028).Feature());
    d.Add(IntReg("TestEventGenerate", kCustom, 0xA040, "RW",
                 "Writing an event id makes the camera send that event.")
              .Feature());

    // The major version is bits 0 to 15 of bootstrap register 0, which is its high half.
    d.Add(Bits("GevVersionMajor", 0x0, "RO", 0, 15));
    d.Add(IntReg("GevHeartbeatTimeout", kStandard, 0x938, "RW").Feature());
    d.Add(IntReg("GevTimestampTickFrequency", kStandard, 0x93C, "RO", nullptr, 8).Feature());
    d.Add(Bits("GevSCPHostPort", 0xD00, "RW", 16, 31));
    d.Add(Bits("GevSCPSPacketSize", 0xD04, "RW", 16, 31));
    // Register 0xD04 holds three fields: the packet size in bits 16 to 31, fire-test-packet in bit
    // 0 and do-not-fragment in bit 1.
    d.Add(Bits("GevSCPSFireTestPacket", 0xD04, "RW", 0, 0));
    d.Add(Bits("GevSCPSDoNotFragment", 0xD04, "RW", 1, 1));
    d.Add(IntReg("GevSCPD", kStandard, 0xD08, "RW").Feature());
    d.Add(IntReg("GevSCDA", kStandard, 0xD18, "RW").Feature());

    d.Add(Node("Port", "Device", kStandard).Add("ToolTip", "Port giving access to the camera."));
    // Write turns the assembled description into the XML text that is returned.
    return d.Write();
}

}  // namespace Kovon::Sim
