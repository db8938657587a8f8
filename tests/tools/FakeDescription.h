/*
 * Builds a GenApi XML description for the fake camera, and the location text a camera reports for
 * it, so tests load features the same way they would from a device. Build adds a category tree,
 * features that reach registers through pValue, and the registers at the k offsets, all on the
 * port node named Device. Description keeps the written text in a function-local static, so it is
 * built once. Location writes the Local form that ParseDescriptionLocation reads: the fake
 * camera's description address, plus a length that callers take from Description().size() or from
 * a zipped copy.
 */
#pragma once
// A small GenApi description for the fake camera: image format, acquisition and device features
// of every type, with a lock register, and the location text that points at it.
#include <cstddef>
#include <cstdio>
#include <string>

#include "FakeCamera.h"
#include "genapi/DescriptionWriter.h"

namespace KovonGrabTest::FakeDescription {

// Registers of the description below (offsets in the fake camera's memory).
inline constexpr size_t kWidth = 0x100, kSensorWidth = 0x104, kPixelFormat = 0x108, kExposure = 0x10C,
                        kReverseX = 0x110, kAcquisitionStart = 0x114, kLocked = 0x118, kHeight = 0x11C,
                        kModelName = 0x200, kUserId = 0x240;

namespace Detail {

using Kovon::GenApi::NameSpace;
using Kovon::GenApi::Node;

// Every register reads through the port Device, which Build adds as a Port node. IntReg registers
// are declared unsigned, and every type except StringReg is little-endian, which matches the raw
// values that tests store with SetU32 or memcpy.
inline Node Register(const char* type, const char* name, size_t address, int length, const char* access,
                     NameSpace nameSpace = NameSpace::kNone) {
    Node n(type, name, nameSpace);
    n.Register(address, length, access, "Device");
    if (std::string(type) == "IntReg") n.Add("Sign", "Unsigned");
    if (std::string(type) != "StringReg") n.Add("Endianess", "LittleEndian");
    return n;
}

// The node goes in the standard namespace; callers chain pValue, limits and lock references onto
// the returned node.
inline Node StandardFeature(const char* type, const char* name) {
    Node n(type, name, NameSpace::kStandard);
    return n.Feature();
}

inline std::string Build() {
    Kovon::GenApi::Description d({"Fake", "Test", "", "None", "11111111-2222-3333-4444-555555555555",
                                  "11111111-2222-3333-4444-666666666666"});
    // Root lists the three top-level entries that List walks. Registers such as WidthReg are in no
    // category, so they never show up as feature lines.
    d.Add(Node("Category", "Root", NameSpace::kStandard)
              .Features({"ImageFormatControl", "AcquisitionControl", "DeviceModelName", "DeviceUserID"}));
    d.Add(Node("Category", "ImageFormatControl", NameSpace::kStandard)
              .Features({"Width", "Height", "SensorWidth", "PixelFormat", "ReverseX"}));
    d.Add(Node("Category", "AcquisitionControl", NameSpace::kStandard)
              .Features({"AcquisitionStart", "ExposureTime", "TLParamsLocked"}));
    // Width is locked while TLParamsLocked is non-zero. Min 16, Max 1280 and Inc 16 give the
    // limits text "16 to 1280, step 16"; 650 is refused because 650 - 16 = 634 is not a multiple
    // of 16. Height has no pIsLocked, so it can still be written while the lock is set.
    d.Add(StandardFeature("Integer", "Width")
              .Add("pIsLocked", "TLParamsLocked")
              .Add("pValue", "WidthReg")
              .Add("Min", 16)
              .Add("Max", 1280)
              .Add("Inc", 16));
    d.Add(Register("IntReg", "WidthReg", kWidth, 4, "RW"));
    d.Add(StandardFeature("Integer", "Height").Add("pValue", "HeightReg").Add("Min", 1).Add("Max", 1024));
    d.Add(Register("IntReg", "HeightReg", kHeight, 4, "RW"));
    d.Add(StandardFeature("Integer", "SensorWidth").Add("pValue", "SensorWidthReg"));
    d.Add(Register("IntReg", "SensorWidthReg", kSensorWidth, 4, "RO"));
    // The entry values are decimal: 17301505 is 0x01080001, which is what the tests store in
    // kPixelFormat, so the feature reads back as Mono8.
    d.Add(StandardFeature("Enumeration", "PixelFormat")
              .Add("pIsLocked", "TLParamsLocked")
              .Entry("Mono8", {{"Value", "17301505"}})
              .Entry("Mono12", {{"Value", "17825797"}})
              .Entry("Mono14", {{"pIsAvailable", "Never"}, {"Value", "17825829"}})
              .Add("pValue", "PixelFormatReg"));
    d.Add(Register("IntReg", "PixelFormatReg", kPixelFormat, 4, "RW"));
    d.Add(Node("Integer", "Never").Add("Value", 0));
    d.Add(StandardFeature("Float", "ExposureTime")
              .Add("pValue", "ExposureReg")
              .Add("Min", 10)
              .Add("Max", 1000000)
              .Add("Unit", "us"));
    // A four-byte float register; the tests write ExposureTime into it as raw float bytes at
    // kExposure.
    d.Add(Register("FloatReg", "ExposureReg", kExposure, 4, "RW"));
    d.Add(StandardFeature("Boolean", "ReverseX")
              .Add("pValue", "ReverseXReg")
              .Add("OnValue", 1)
              .Add("OffValue", 0));
    d.Add(Register("IntReg", "ReverseXReg", kReverseX, 4, "RW"));
    d.Add(StandardFeature("Command", "AcquisitionStart")
              .Add("pValue", "AcquisitionStartReg")
              .Add("CommandValue", 1));
    d.Add(Register("IntReg", "AcquisitionStartReg", kAcquisitionStart, 4, "RW"));
    d.Add(StandardFeature("Integer", "TLParamsLocked").Add("pValue", "LockedReg"));
    d.Add(Register("IntReg", "LockedReg", kLocked, 4, "RW"));
    // Each string register is itself a feature of 20 bytes. kModelName and kUserId are 0x40 apart,
    // so the two do not overlap.
    d.Add(Register("StringReg", "DeviceModelName", kModelName, 20, "RO", NameSpace::kStandard).Feature());
    d.Add(Register("StringReg", "DeviceUserID", kUserId, 20, "RW", NameSpace::kStandard).Feature());
    d.Add(Node("Port", "Device", NameSpace::kStandard));
    return d.Write();
}

}  // namespace Detail

// The description text, written once.
inline const std::string& Description() {
    // Only the first call builds the text; later calls return the same string, so a length taken
    // from Description().size() always matches the bytes the fake camera serves.
    static const std::string text = Detail::Build();
    return text;
}

// For example, Location("Fake.xml", 0x2a) gives "Local:Fake.xml;<address>;2a". Both numbers are
// written in hex with no 0x prefix.
inline std::string Location(const std::string& file, size_t length) {
    char text[128];
    std::snprintf(text, sizeof text, "Local:%s;%llx;%zx", file.c_str(),
                  static_cast<unsigned long long>(FakeCamera::kDescriptionAddress), length);
    return text;
}

}  // namespace KovonGrabTest::FakeDescription
