/*
 * Lays out a GenTL module's features as consecutive registers starting at address 0, answers port
 * reads and writes against them, and generates the GenApi description text served from
 * kDescriptionAddress upward. Each Add call appends a Feature at the running address next_ and
 * clears the cached description, so the next Description() or Url() rebuilds it. Read picks either
 * the description or the one feature whose range holds the address, and calls that feature's
 * getter at read time. Write decodes an 8-byte little-endian value and sends it to a setter, a
 * command or a selector's stored value, which other code reads back through Selected().
 */
#include "gentl/RegisterMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "genapi/DescriptionWriter.h"

namespace Kovon::GenTL {
namespace {

// Writes the low byte first: 0x0102 gives out[0] = 0x02, out[1] = 0x01 and six zero bytes. A
// negative value goes out as its two's-complement bit pattern.
void PutLittleEndian(int64_t value, uint8_t out[8]) {
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of PutLittleEndian; the cast back to int64_t restores negative values, so eight 0xFF
// bytes read as -1.
int64_t GetLittleEndian(const uint8_t in[8]) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{in[i]} << (8 * i);
    return static_cast<int64_t>(v);
}

}  // namespace

RegisterMap::RegisterMap(std::string fileName, std::string portName, std::string modelName)
    : fileName_(std::move(fileName)), portName_(std::move(portName)), modelName_(std::move(modelName)) {}

// Addresses follow declaration order with no gaps: a text declared first gets 0 and an integer
// after it gets 256 (kTextLength). The returned reference points into features_ and holds only
// until the next push_back, so callers fill it in at once.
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

// The selector's own register comes first and its maximum follows 8 bytes later: a selector at 16
// puts NameMax at 24. max is copied into f.max before it is moved, so Write can bound the selector
// and the hidden register can report the same maximum.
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

// Linear search by name. An unknown name, or a name that belongs to a feature of another kind,
// yields 0, which is also a selector's starting value.
int64_t RegisterMap::Selected(const std::string& selector) const {
    for (const Feature& f : features_)
        if (f.kind == Kind::kSelector && f.name == selector) return f.value;
    return 0;
}

// The description range is checked before the features, so a register only answers below
// kDescriptionAddress (0x100000).
GC_ERROR RegisterMap::Read(uint64_t address, void* buffer, size_t size) const {
    auto* out = static_cast<uint8_t*>(buffer);
    const std::string& xml = Description();
    if (address >= kDescriptionAddress) {
        const uint64_t offset = address - kDescriptionAddress;
        // Neither test can overflow. offset > size catches a start past the end, and comparing
        // size with the remaining bytes avoids computing offset + size. For a 1000-byte text,
        // offset 990 with size 10 passes and size 11 fails.
        if (offset > xml.size() || size > xml.size() - offset) return GC_ERR_INVALID_ADDRESS;
        std::memcpy(out, xml.data() + offset, size);
        return GC_ERR_SUCCESS;
    }
    for (const Feature& f : features_) {
        // A read may start inside a register but must not run into the next one. For an 8-byte
        // integer at 8, address 12 with size 4 reads its upper half, while size 5 fails.
        if (address < f.address || address >= f.address + f.length) continue;
        const uint64_t offset = address - f.address;
        if (size > f.length - offset) return GC_ERR_INVALID_ADDRESS;
        // Every kind is rendered into the same zeroed 256-byte scratch, so a partial read slices
        // any register the same way.
        uint8_t bytes[kTextLength] = {};
        switch (f.kind) {
            case Kind::kText: {
                const std::string text = f.text ? f.text() : std::string();
                // The text is cut to 255 bytes so the field keeps at least one zero terminator;
                // shorter text is zero-padded.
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
        // Access is checked before alignment, so a read-only register answers GC_ERR_ACCESS_DENIED
        // even to a misaligned or wrongly sized write.
        if (f.kind == Kind::kText || (f.kind == Kind::kInteger && !f.set)) return GC_ERR_ACCESS_DENIED;
        if (address != f.address || size != 8) return GC_ERR_INVALID_ADDRESS;
        const int64_t value = GetLittleEndian(static_cast<const uint8_t*>(buffer));
        switch (f.kind) {
            case Kind::kInteger:
                return f.set(value);
            case Kind::kCommand:
                // Only the value 1 runs the command, and a command without a function counts as
                // success.
                return value == 1 ? (f.run ? f.run() : GC_ERR_SUCCESS) : GC_ERR_INVALID_VALUE;
            case Kind::kSelector: {
                // A missing or negative maximum becomes 0, which allows only the value 0.
                if (value < 0 || value > std::max<int64_t>(0, f.max ? f.max() : 0))
                    return GC_ERR_INVALID_VALUE;
                f.value = value;
                return GC_ERR_SUCCESS;
            }
            case Kind::kText:
                break;
        }
    }
    // No register matched. The description range is read-only; every other address is unmapped.
    return address >= kDescriptionAddress ? GC_ERR_ACCESS_DENIED : GC_ERR_INVALID_ADDRESS;
}

// Built on first use after any Add and kept until the next Add; description_ is mutable so this
// const accessor can fill it.
const std::string& RegisterMap::Description() const {
    if (description_.empty()) description_ = BuildDescription();
    return description_;
}

// The URL gives the file name, the start address and the length in hex: a 0x1a2b-byte description
// gives "Local:<fileName>;100000;1a2b". Calling Description() here builds the text if it is not
// cached yet.
std::string RegisterMap::Url() const {
    char text[128];
    std::snprintf(text, sizeof text, "Local:%s;%llx;%llx", fileName_.c_str(),
                  static_cast<unsigned long long>(kDescriptionAddress),
                  static_cast<unsigned long long>(Description().size()));
    return text;
}

// The root category lists every non-hidden feature in declaration order; the loop below then emits
// the nodes for each kind.
std::string RegisterMap::BuildDescription() const {
    using GenApi::NameSpace;
    using GenApi::Node;
    GenApi::Description d({modelName_, "Kovon40", "GenTL producer module", "None",
                           "6c0f6a58-2a57-4e4a-9a3e-5b0d2f1c7a40", "0b4c33a1-7d1e-4f5c-8e61-4c2b7d8a9e11"});
    Node root("Category", "Root", NameSpace::kStandard);
    for (const Feature& f : features_)
        if (!f.hidden) root.Add("pFeature", f.name);
    d.Add(std::move(root));
    auto head = [](const char* type, const std::string& name, const std::string& tip, bool feature) {
        Node n(type, name, feature ? NameSpace::kStandard : NameSpace::kCustom);
        if (feature) n.Feature();
        if (!tip.empty()) n.Add("ToolTip", tip);
        return n;
    };
    // NoCache matches values computed on every read. Sign and endianness are added only for
    // integer registers, and every register points at the Port node named portName_.
    auto reg = [&](Node n, const Feature& f, const char* access, const char* sign) {
        n.Register(f.address, f.length, access, portName_).Add("Cachable", "NoCache");
        if (sign != nullptr) n.Add("Sign", sign).Add("Endianess", "LittleEndian");
        return n;
    };
    for (const Feature& f : features_) {
        switch (f.kind) {
            case Kind::kText:
                d.Add(reg(head("StringReg", f.name, f.toolTip, true), f, "RO", nullptr));
                break;
            case Kind::kInteger:
                // The hidden maximum register of a selector goes into the custom namespace without
                // the feature flag. An integer with a setter is RW.
                d.Add(reg(head("IntReg", f.name, f.toolTip, !f.hidden), f, f.set ? "RW" : "RO", "Signed"));
                break;
            // A command node writes CommandValue 1 to the companion register NameReg at the
            // command's address, and that write reaches run through Write.
            case Kind::kCommand:
                d.Add(head("Command", f.name, f.toolTip, true)
                          .Add("pValue", f.name + "Reg")
                          .Add("CommandValue", 1));
                d.Add(reg(head("IntReg", f.name + "Reg", {}, false), f, "RW", "Unsigned"));
                break;
            // The selector is shown as an Integer whose value lives in NameReg at the selector's
            // address. Its maximum comes from the NameMax register added with it, and it lists
            // every feature it selects.
            case Kind::kSelector: {
                Node n = head("Integer", f.name, f.toolTip, true);
                n.Add("pValue", f.name + "Reg").Add("Min", 0).Add("pMax", f.name + "Max");
                for (const std::string& s : f.selected) n.Add("pSelected", s);
                d.Add(std::move(n));
                d.Add(reg(head("IntReg", f.name + "Reg", {}, false), f, "RW", "Unsigned"));
                break;
            }
        }
    }
    // The single Port node that every register's port reference names.
    d.Add(Node("Port", portName_, NameSpace::kStandard));
    return d.Write();
}

}  // namespace Kovon::GenTL
