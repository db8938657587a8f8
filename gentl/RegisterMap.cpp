#include "gentl/RegisterMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kovon::GenTL {
namespace {

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

void PutLittleEndian(int64_t value, uint8_t out[8]) {
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int64_t GetLittleEndian(const uint8_t in[8]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{in[i]} << (8 * i);
    return static_cast<int64_t>(v);
}

}  // namespace

RegisterMap::RegisterMap(std::string fileName, std::string portName, std::string modelName)
    : fileName_(std::move(fileName)), portName_(std::move(portName)), modelName_(std::move(modelName)) {}

RegisterMap::Feature& RegisterMap::Add(const std::string& name, const std::string& toolTip, Kind kind,
                                       uint32_t length) {
    Feature f{name, toolTip, kind, next_, length, {}, {}, {}, {}, {}, {}, 0, false};
    next_ += length;
    description_.clear();
    features_.push_back(std::move(f));
    return features_.back();
}

void RegisterMap::AddText(const std::string& name, const std::string& toolTip, TextGetter get) {
    Add(name, toolTip, Kind::kText, kTextLength).text = std::move(get);
}

void RegisterMap::AddInteger(const std::string& name, const std::string& toolTip, IntGetter get,
                             IntSetter set) {
    Feature& f = Add(name, toolTip, Kind::kInteger, 8);
    f.get = std::move(get);
    f.set = std::move(set);
}

void RegisterMap::AddCommand(const std::string& name, const std::string& toolTip, Command run) {
    Add(name, toolTip, Kind::kCommand, 8).run = std::move(run);
}

void RegisterMap::AddSelector(const std::string& name, const std::string& toolTip, IntGetter max,
                              std::vector<std::string> selected) {
    Feature& f = Add(name, toolTip, Kind::kSelector, 8);
    f.max = max;
    f.selected = std::move(selected);
    // The selector's maximum is a register of its own, right after the selector's.
    Feature& m = Add(name + "Max", {}, Kind::kInteger, 8);
    m.get = std::move(max);
    m.hidden = true;
}

int64_t RegisterMap::Selected(const std::string& selector) const {
    for (const Feature& f : features_)
        if (f.kind == Kind::kSelector && f.name == selector) return f.value;
    return 0;
}

GC_ERROR RegisterMap::Read(uint64_t address, void* buffer, size_t size) const {
    auto* out = static_cast<uint8_t*>(buffer);
    const std::string& xml = Description();
    if (address >= kDescriptionAddress) {
        const uint64_t offset = address - kDescriptionAddress;
        if (offset > xml.size() || size > xml.size() - offset) return GC_ERR_INVALID_ADDRESS;
        std::memcpy(out, xml.data() + offset, size);
        return GC_ERR_SUCCESS;
    }
    for (const Feature& f : features_) {
        if (address < f.address || address >= f.address + f.length) continue;
        const uint64_t offset = address - f.address;
        if (size > f.length - offset) return GC_ERR_INVALID_ADDRESS;
        uint8_t bytes[kTextLength] = {};
        switch (f.kind) {
            case Kind::kText: {
                const std::string text = f.text ? f.text() : std::string();
                std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), kTextLength - 1));
                break;
            }
            case Kind::kInteger:
                PutLittleEndian(f.get ? f.get() : 0, bytes);
                break;
            case Kind::kCommand:
                break;  // a command reads 0: it has always completed
            case Kind::kSelector:
                PutLittleEndian(f.value, bytes);
                break;
        }
        std::memcpy(out, bytes + offset, size);
        return GC_ERR_SUCCESS;
    }
    return GC_ERR_INVALID_ADDRESS;
}

GC_ERROR RegisterMap::Write(uint64_t address, const void* buffer, size_t size) {
    for (Feature& f : features_) {
        if (address < f.address || address >= f.address + f.length) continue;
        if (f.kind == Kind::kText || (f.kind == Kind::kInteger && !f.set)) return GC_ERR_ACCESS_DENIED;
        if (address != f.address || size != 8) return GC_ERR_INVALID_ADDRESS;
        const int64_t value = GetLittleEndian(static_cast<const uint8_t*>(buffer));
        switch (f.kind) {
            case Kind::kInteger:
                return f.set(value);
            case Kind::kCommand:
                return value == 1 ? (f.run ? f.run() : GC_ERR_SUCCESS) : GC_ERR_INVALID_VALUE;
            case Kind::kSelector: {
                if (value < 0 || value > std::max<int64_t>(0, f.max ? f.max() : 0))
                    return GC_ERR_INVALID_VALUE;
                f.value = value;
                return GC_ERR_SUCCESS;
            }
            case Kind::kText:
                break;
        }
    }
    return address >= kDescriptionAddress ? GC_ERR_ACCESS_DENIED : GC_ERR_INVALID_ADDRESS;
}

const std::string& RegisterMap::Description() const {
    if (description_.empty()) description_ = BuildDescription();
    return description_;
}

std::string RegisterMap::Url() const {
    char text[128];
    std::snprintf(text, sizeof text, "Local:%s;%llx;%llx", fileName_.c_str(),
                  static_cast<unsigned long long>(kDescriptionAddress),
                  static_cast<unsigned long long>(Description().size()));
    return text;
}

std::string RegisterMap::BuildDescription() const {
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    x += "<RegisterDescription ModelName=\"" + modelName_ +
         "\" VendorName=\"Kovon40\" ToolTip=\"GenTL producer module\" StandardNameSpace=\"None\" "
         "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
         "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"6c0f6a58-2a57-4e4a-9a3e-5b0d2f1c7a40\" "
         "VersionGuid=\"0b4c33a1-7d1e-4f5c-8e61-4c2b7d8a9e11\" "
         "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
         "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";
    x += "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
    for (const Feature& f : features_)
        if (!f.hidden) x += "    <pFeature>" + f.name + "</pFeature>\n";
    x += "  </Category>\n";
    auto head = [&](const char* node, const std::string& name, const std::string& tip, bool standard) {
        x += std::string("  <") + node + " Name=\"" + name + "\" NameSpace=\"" +
             (standard ? "Standard" : "Custom") + "\">\n";
        if (!tip.empty()) x += "    <ToolTip>" + Escaped(tip) + "</ToolTip>\n";
    };
    auto reg = [&](const Feature& f, const char* access) {
        x += "    <Address>" + Hex(f.address) + "</Address>\n";
        x += "    <Length>" + std::to_string(f.length) + "</Length>\n";
        x += std::string("    <AccessMode>") + access + "</AccessMode>\n";
        x += "    <pPort>" + portName_ + "</pPort>\n";
        x += "    <Cachable>NoCache</Cachable>\n";
    };
    for (const Feature& f : features_) {
        switch (f.kind) {
            case Kind::kText:
                head("StringReg", f.name, f.toolTip, true);
                reg(f, "RO");
                x += "  </StringReg>\n";
                break;
            case Kind::kInteger:
                head("IntReg", f.name, f.toolTip, !f.hidden);
                reg(f, f.set ? "RW" : "RO");
                x += "    <Sign>Signed</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
                break;
            case Kind::kCommand:
                head("Command", f.name, f.toolTip, true);
                x += "    <pValue>" + f.name +
                     "Reg</pValue>\n    <CommandValue>1</CommandValue>\n  </Command>\n";
                head("IntReg", f.name + "Reg", {}, false);
                reg(f, "RW");
                x += "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
                break;
            case Kind::kSelector:
                head("Integer", f.name, f.toolTip, true);
                x += "    <pValue>" + f.name + "Reg</pValue>\n    <Min>0</Min>\n    <pMax>" + f.name +
                     "Max</pMax>\n";
                for (const std::string& s : f.selected) x += "    <pSelected>" + s + "</pSelected>\n";
                x += "  </Integer>\n";
                head("IntReg", f.name + "Reg", {}, false);
                reg(f, "RW");
                x += "    <Sign>Unsigned</Sign>\n    <Endianess>LittleEndian</Endianess>\n  </IntReg>\n";
                break;
        }
    }
    x += "  <Port Name=\"" + portName_ + "\" NameSpace=\"Standard\"/>\n";
    x += "</RegisterDescription>\n";
    return x;
}

}  // namespace Kovon::GenTL
