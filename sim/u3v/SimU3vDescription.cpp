// The simulated USB3 Vision camera's GenICam description and the zip archive that carries it when
// the camera offers it zipped.
#include <zip.h>

#include <string>
#include <vector>

#include "genapi/DescriptionWriter.h"
#include "sim/u3v/SimU3vCamera.h"

namespace Kovon::Sim {

namespace {

using GenApi::NameSpace;
using GenApi::Node;

constexpr NameSpace kStandard = NameSpace::kStandard;

// A register of the camera's little-endian map, through the Device port.
Node Register(const char* type, const char* name, uint64_t address, int length, const char* access,
              NameSpace nameSpace = NameSpace::kNone) {
    Node n(type, name, nameSpace);
    // Every register reads through the Device port node, which is added last.
    n.Register(address, length, access, "Device");
    return n;
}

Node Text(const char* name, uint64_t address, const char* access) {
    // String registers are 64 bytes, matching the fields the camera fills with at most 63 bytes
    // plus a zero.
    return Register("StringReg", name, address, 64, access, kStandard).Feature();
}

Node Number(const char* type, const char* name, uint64_t address, const char* access,
            NameSpace nameSpace = NameSpace::kNone) {
    // Integer registers are 4-byte, unsigned and little-endian, matching the camera's Put32 and
    // Get32.
    return Register(type, name, address, 4, access, nameSpace)
        .Add("Sign", "Unsigned")
        .Add("Endianess", "LittleEndian");
}

// AcquisitionStart and AcquisitionStop by layout: 0, one register written 1 and 0; 1, the start
// and stop bits of a control register, the start bit found through an Integer and an address
// pointer; otherwise none.
void AddAcquisitionCommands(GenApi::Description& d, uint32_t layout) {
    // Layout 0: both commands write one register at 0x50010, start with 1 and stop with 0, and the
    // camera streams only while that register holds 1.
    if (layout == 0) {
        d.Add(Node("Command", "AcquisitionStart", kStandard)
                  .Feature()
                  .Add("pValue", "AcquisitionCommandReg")
                  .Add("CommandValue", 1));
        d.Add(Node("Command", "AcquisitionStop", kStandard)
                  .Feature()
                  .Add("pValue", "AcquisitionCommandReg")
                  .Add("CommandValue", 0));
        d.Add(Number("IntReg", "AcquisitionCommandReg", 0x50010, "WO"));
    } else if (layout == 1) {
        // The start command gets its value indirectly through AcquisitionStartValue, which points
        // at the start bit, and gets its command value through AcquisitionCommandOne, which holds
        // 1.
        d.Add(Node("Command", "AcquisitionStart", kStandard)
                  .Feature()
                  .Add("pValue", "AcquisitionStartValue")
                  .Add("pCommandValue", "AcquisitionCommandOne"));
        d.Add(Node("Command", "AcquisitionStop", kStandard)
                  .Feature()
                  .Add("pValue", "AcquisitionStopBit")
                  .Add("CommandValue", 1));
        d.Add(Node("Integer", "AcquisitionStartValue").Add("pValue", "AcquisitionStartBit"));
        d.Add(Node("Integer", "AcquisitionCommandOne").Add("Value", 1));
        d.Add(Node("Integer", "AcquisitionControlOffset").Add("Value", GenApi::Hex(0x20)));
        Node start("MaskedIntReg", "AcquisitionStartBit");  // pAddress comes between Address and Length
        // The effective address is 0x60000 plus AcquisitionControlOffset (0x20), so 0x60020, the
        // same register that the stop bit names directly.
        start.Add("Address", GenApi::Hex(0x60000))
            .Add("pAddress", "AcquisitionControlOffset")
            .Add("Length", 4)
            .Add("AccessMode", "RW")
            .Add("pPort", "Device");
        // Start is bit 0 and stop is bit 1 of that register, the same bits the camera tests in
        // Write.
        d.Add(start.Add("Bit", 0).Add("Sign", "Unsigned").Add("Endianess", "LittleEndian"));
        d.Add(Register("MaskedIntReg", "AcquisitionStopBit", 0x60020, 4, "RW")
                  .Add("Bit", 1)
                  .Add("Sign", "Unsigned")
                  .Add("Endianess", "LittleEndian"));
    }
}

}  // namespace

std::string SimU3vDescription(const std::string& model, size_t size, uint32_t acquisitionLayout) {
    // Layouts 0 and 1 get acquisition command nodes; any other layout leaves them out of the
    // category as well.
    const bool commands = acquisitionLayout < 2;
    GenApi::Description d({GenApi::ToName(model, 'M'), "Tarvek", "Simulated USB3 Vision camera", "None",
                           "5A1C3E20-7B4D-4F10-9C2E-6D8B0A1F2E3C", "9E4B2D10-3C5A-4E7F-8B1D-2F6A0C9E5D4B"});
    // Each feature named in these categories is defined as a node further down.
    d.Add(Node("Category", "Root", kStandard)
              .Features({"DeviceControl", "ImageFormatControl", "AcquisitionControl"}));
    d.Add(Node("Category", "DeviceControl", kStandard)
              .Features({"DeviceVendorName", "DeviceModelName", "DeviceSerialNumber", "DeviceUserID"}));
    d.Add(Node("Category", "ImageFormatControl", kStandard)
              .Features({"Width", "Height", "PixelFormat", "PayloadSize"}));
    Node acquisition("Category", "AcquisitionControl", kStandard);
    acquisition.Features({"AcquisitionMode"});
    if (commands) acquisition.Features({"AcquisitionStart", "AcquisitionStop"});
    d.Add(std::move(acquisition));

    // These strings sit at fixed offsets in the bootstrap region, and only the user ID is declared
    // writable.
    d.Add(Text("DeviceVendorName", 0x4, "RO"));
    d.Add(Text("DeviceModelName", 0x44, "RO"));
    d.Add(Text("DeviceSerialNumber", 0x144, "RO"));
    d.Add(Text("DeviceUserID", 0x184, "RW"));
    // Width, height, pixel format and payload size are consecutive 4-byte registers from 0x50000,
    // inside the camera's 0x60-byte block; PayloadSize is read-only because the camera derives it.
    d.Add(Number("IntReg", "Width", 0x50000, "RW", kStandard).Feature());
    d.Add(Number("IntReg", "Height", 0x50004, "RW", kStandard).Feature());
    // The enumeration stores its raw values in PixelFormatReg, the register from which the camera
    // takes the bits per pixel.
    d.Add(Node("Enumeration", "PixelFormat", kStandard)
              .Feature()
              .Entry("Mono8", {{"Value", GenApi::Hex(0x01080001, 8)}}, kStandard)
              .Entry("Mono16", {{"Value", GenApi::Hex(0x01100007, 8)}}, kStandard)
              .Add("pValue", "PixelFormatReg"));
    d.Add(Number("IntReg", "PixelFormatReg", 0x50008, "RW"));
    d.Add(Number("IntReg", "PayloadSize", 0x5000C, "RO", kStandard).Feature());
    // Continuous is the only entry, and its value 1 matches what the camera puts in the mode
    // register at start.
    d.Add(Node("Enumeration", "AcquisitionMode", kStandard)
              .Feature()
              .Entry("Continuous", {{"Value", "1"}}, kStandard)
              .Add("pValue", "AcquisitionModeReg"));
    d.Add(Number("IntReg", "AcquisitionModeReg", 0x50014, "RW"));
    AddAcquisitionCommands(d, acquisitionLayout);
    // The port node named by every register's pPort.
    d.Add(Node("Port", "Device", kStandard));

    // Pads with an XML comment of 7 marker bytes plus spaces when the requested size leaves room.
    // Example: 900 bytes of text and a size of 1000 add 93 spaces, while a size of 905 leaves the
    // text at 900.
    std::string text = d.Write();
    const size_t comment = 7;  // "<!--" and "-->"
    if (size >= text.size() + comment)
        text += "<!--" + std::string(size - text.size() - comment, ' ') + "-->";
    return text;
}

// Builds the archive in an in-memory buffer source, then reads the finished bytes back from that
// same source.
bool SimU3vZip(const std::string& name, const std::string& text, std::vector<uint8_t>& out) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* archiveSource = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (archiveSource == nullptr) {
        zip_error_fini(&error);
        return false;
    }
    // An extra reference keeps the buffer source alive after zip_close releases the archive, so
    // its contents can still be read.
    zip_source_keep(archiveSource);
    zip_t* archive = zip_open_from_source(archiveSource, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    bool ok = archive != nullptr;
    if (ok) {
        // The source neither copies nor frees the text, so the text must outlive zip_close, where
        // the data is actually compressed and written.
        zip_source_t* file = zip_source_buffer(archive, text.data(), text.size(), 0);
        ok = file != nullptr && zip_file_add(archive, name.c_str(), file, ZIP_FL_OVERWRITE) >= 0;
        // When zip_file_add fails, the archive does not own the file source, so it is freed here.
        if (!ok && file != nullptr) zip_source_free(file);
        ok = zip_close(archive) == 0 && ok;
        if (!ok) zip_discard(archive);
    }
    // The buffer now holds what zip_close wrote; its size comes from the source's stat, and a
    // short read counts as failure.
    if (ok && zip_source_open(archiveSource) == 0) {
        zip_stat_t st;
        zip_stat_init(&st);
        ok = zip_source_stat(archiveSource, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
        if (ok) {
            out.resize(size_t(st.size));
            ok = zip_source_read(archiveSource, out.data(), st.size) == zip_int64_t(st.size);
        }
        zip_source_close(archiveSource);
    } else {
        ok = false;
    }
    // Drops this function's remaining reference to the buffer source.
    zip_source_free(archiveSource);
    return ok;
}

}  // namespace Kovon::Sim
