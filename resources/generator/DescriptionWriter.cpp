/*
 * Builds the XML description of one resource from the description table. A Writer walks the
 * categories, then the register rows with their features, then the update commands and the
 * formulas. It keeps only the rows whose group selection includes the resource and turns each into
 * a GenApi node added to one Description. A single Port node ends the list, and every register
 * points at it. Checking and serialising both happen in Description::Write, whose DescriptionError
 * is rethrown as std::runtime_error carrying the resource id. DisplayNameOf derives the display
 * names used throughout from camel-case identifiers.
 */
#include "DescriptionWriter.h"

#include <cctype>
#include <map>
#include <stdexcept>
#include <utility>

#include "genapi/DescriptionWriter.h"

namespace Kovon::Descriptions {

namespace {

using GenApi::Element;
using GenApi::NameSpace;
using GenApi::Node;

// Name of the Port node that WritePort adds once; every register node references it as pPort.
constexpr const char* kPort = "Device";
// Every register is given this name as a pInvalidator. A reference to a node the description lacks
// makes the writer throw, so each resource's table rows must supply a node of this name.
constexpr const char* kUserSetLoad = "UserSetLoad";

// Enumeration values are written in decimal, except pixel-format codes, which read best in hex.
std::string EntryValue(long long v) {
    // Values above 0xFFFF are written through GenApi::Hex with eight digits, and the rest in
    // decimal. For example, 65535 gives "65535" while 65536 goes to hex. Negative values always
    // take the decimal branch.
    return v > 0xFFFF ? GenApi::Hex(static_cast<unsigned long long>(v), 8) : std::to_string(v);
}

// A limit value starting with a digit or '-' is a literal number, and anything else is a node
// name. For example, "100" or "-5" is written under the plain tag, while "WidthMax" gets the
// p-prefixed tag in Limit.
bool IsLiteral(const char* v) {
    return v[0] == '-' || std::isdigit(static_cast<unsigned char>(v[0])) != 0;
}

// The trailing return covers a value outside the three enumerators, which falls back to read-only.
const char* AccessText(Access a) {
    switch (a) {
        case Access::RO:
            return "RO";
        case Access::WO:
            return "WO";
        case Access::RW:
            return "RW";
    }
    return "RO";
}

// Custom features and categories go into the custom name space, and all others into the standard
// one.
NameSpace FeatureNameSpace(bool custom) {
    return custom ? NameSpace::kCustom : NameSpace::kStandard;
}

// Turns the table rows present in one resource into the nodes of its description; the GenApi
// writer checks the nodes (names, pointers, categories) when it writes them.
class Writer {
public:
    // Seeds the Description with fixed header strings plus the resource's product and version
    // GUIDs. Only a reference to r is kept, so the resource must outlive the Writer.
    explicit Writer(const Resource& r)
        : r_(r),
          description_({"USB", "Tarvek", "Tarvek USB 2.0 Camera", "USB", r.productGuid, r.versionGuid}) {}

    // A row's features are written before the row's own register node. An update command with no
    // where is never written, and one with no listed is always written as listed. IsListedHere
    // throws from WriteCategory outside the try, so that message names the category rather than
    // the resource. The writer's checks run only in Write, where their failures get the resource
    // id prefix.
    std::string Run() {
        for (const Category& c : Categories())
            if (c.where.Has(r_)) WriteCategory(c);
        for (const RegisterRow& row : Registers()) {
            if (!row.where.Has(r_)) continue;
            for (const Feature& f : row.features)
                if (row.WhereOf(f).Has(r_)) WriteFeature(f, row.ListedOf(f).Has(r_), row.name);
            WriteRegister(row);
        }
        for (const Feature& f : UpdateCommands())
            if (f.where && f.where->Has(r_)) WriteFeature(f, f.listed ? f.listed->Has(r_) : true, "");
        for (const Formula& f : Formulas())
            if (f.where.Has(r_)) WriteFormula(f);
        WritePort();
        try {
            return description_.Write();
        } catch (const GenApi::DescriptionError& e) {
            throw std::runtime_error("description " + std::to_string(r_.id) + ": " + e.what());
        }
    }

private:
    // The Root category gets a fixed tool tip, and the others get "<display name> features." For
    // example, "ImageFormat" gets "Image Format features." Only names that IsListedHere finds
    // present and listed in this resource become pFeature entries, so a feature left out of the
    // resource silently drops out of the category.
    void WriteCategory(const Category& c) {
        Node n("Category", c.name, FeatureNameSpace(c.custom));
        n.Add("ToolTip",
              c.name == "Root" ? "All features of the camera." : DisplayNameOf(c.name) + " features.");
        n.Add("DisplayName", DisplayNameOf(c.name));
        for (const std::string& name : c.features)
            if (IsListedHere(name, c.name)) n.Add("pFeature", name);
        description_.Add(std::move(n));
    }

    // Whether `name` appears in this description's category `category`; also checks that the
    // name is known to the table at all, so that a misspelt list entry stops the build.
    bool IsListedHere(const std::string& name, const std::string& category) const {
        // The first match decides: categories first, then register rows (a row itself counts only
        // when isFeature), then features of rows, then update commands. A name used at two levels
        // is therefore resolved by the earlier one.
        for (const Category& c : Categories())
            if (c.name == name) return c.where.Has(r_);
        for (const RegisterRow& row : Registers()) {
            if (row.isFeature && row.name == name) return row.where.Has(r_);
            for (const Feature& f : row.features)
                if (f.name == name) return row.where.Has(r_) && row.ListedOf(f).Has(r_);
        }
        for (const Feature& f : UpdateCommands())
            if (f.name == name) return f.where && f.where->Has(r_) && (!f.listed || f.listed->Has(r_));
        // Reached only when no table entry carries this name.
        throw std::runtime_error("category " + category + " names unknown feature " + name);
    }

    // Writes the three presentation elements carried by every feature node and every feature
    // register. Hidden features get Invisible, and the rest Beginner.
    static void Common(Node& n, const std::string& toolTip, const std::string& name, bool invisible) {
        n.Add("ToolTip", toolTip);
        n.Add("DisplayName", DisplayNameOf(name));
        n.Add("Visibility", invisible ? "Invisible" : "Beginner");
    }

    // Writes nothing when the table gives no value for this resource's group. A literal goes under
    // the plain tag and a node name under the pointer tag. For example, "0" gives Min 0, and
    // "WidthMax" gives pMin WidthMax.
    void Limit(Node& n, const char* tag, const ByGroup& v) const {
        const char* value = v.For(r_);
        if (value == nullptr) return;
        n.Add(IsLiteral(value) ? tag : std::string("p") + tag, value);
    }

    // reg is the owning register row's name, used as pValue; update commands pass an empty string.
    // n.Feature() marks the node as a listed feature, which the description writer then requires
    // exactly one category to name.
    void WriteFeature(const Feature& f, bool listed, const std::string& reg) {
        static const std::map<FeatureKind, const char*> tags = {{FeatureKind::Integer, "Integer"},
                                                                {FeatureKind::Float, "Float"},
                                                                {FeatureKind::Enumeration, "Enumeration"},
                                                                {FeatureKind::Boolean, "Boolean"},
                                                                {FeatureKind::Command, "Command"}};
        Node n(tags.at(f.kind), f.name, FeatureNameSpace(f.custom));
        if (listed) n.Feature();
        Common(n, f.toolTip, f.name, f.invisible);
        // pIsLocked is added only when the table names a lock node for this resource's group.
        if (const char* lock = f.lock.For(r_)) n.Add("pIsLocked", lock);
        switch (f.kind) {
            case FeatureKind::Integer:
            case FeatureKind::Float:
                n.Add("pValue", reg);
                Limit(n, "Min", f.min);
                Limit(n, "Max", f.max);
                Limit(n, "Inc", f.inc);
                if (f.unit != nullptr) n.Add("Unit", f.unit);
                break;
            case FeatureKind::Enumeration:
                // Only entries selected for this resource are written. If none is selected, the
                // enumeration has no entries and the writer rejects the description.
                for (const Entry& e : f.entries)
                    if (e.where.Has(r_))
                        n.Entry(e.name,
                                {{"DisplayName", DisplayNameOf(e.name)}, {"Value", EntryValue(e.value)}});
                n.Add("pValue", reg);
                break;
            case FeatureKind::Boolean:
                // The register value 1 reads as true and 0 as false.
                n.Add("pValue", reg).Add("OnValue", "1").Add("OffValue", "0");
                break;
            case FeatureKind::Command:
                // With no register, as for update commands, the command's value comes from a
                // constant 1 instead of a register.
                if (reg.empty())
                    n.Add("Value", "1");
                else
                    n.Add("pValue", reg);
                n.Add("CommandValue", f.commandValue);
                break;
        }
        // Each name in selected becomes a pSelected reference, making this feature their selector.
        for (const std::string& s : f.selected) n.Add("pSelected", s);
        description_.Add(std::move(n));
    }

    // A register that is itself a feature, or is flagged standardNameSpace, goes in the standard
    // name space; the others get none. The address is written as four-digit hex, and the access
    // mode is chosen per resource. Each register is invalidated by those of its invalidators
    // present in the resource plus UserSetLoad. Only integer registers carry Sign, and string
    // registers carry no Endianess.
    void WriteRegister(const RegisterRow& row) {
        static const std::map<RegType, const char*> tags = {
            {RegType::Int, "IntReg"}, {RegType::Float, "FloatReg"}, {RegType::String, "StringReg"}};
        Node n(tags.at(row.type), row.name,
               row.isFeature || row.standardNameSpace ? NameSpace::kStandard : NameSpace::kNone);
        if (row.isFeature) {
            n.Feature();
            Common(n, row.toolTip, row.name, false);
        }
        n.Add("Address", GenApi::Hex(row.address, 4));
        n.Add("Length", row.length);
        n.Add("AccessMode", AccessText(row.AccessFor(r_)));
        n.Add("pPort", kPort);
        for (const Invalidator& inv : row.invalidators)
            if (inv.where.Has(r_)) n.Add("pInvalidator", inv.node);
        n.Add("pInvalidator", kUserSetLoad);
        if (row.type == RegType::Int) n.Add("Sign", "Unsigned");
        if (row.type != RegType::String) n.Add("Endianess", "LittleEndian");
        description_.Add(std::move(n));
    }

    void WriteFormula(const Formula& f) {
        Node n("IntSwissKnife", f.name);
        // Each (variable, node) pair becomes a pVariable whose Name attribute is the identifier
        // the formula text uses.
        for (const auto& [variable, node] : f.variables) n.Add({"pVariable", node, {{"Name", variable}}});
        n.Add("Formula", f.formula);
        description_.Add(std::move(n));
    }

    // The one Port node, reached by every register through pPort, with SwapEndianess always set to
    // Yes.
    void WritePort() {
        description_.Add(Node("Port", kPort)
                             .Add("ToolTip", "Port giving access to the camera's register map.")
                             .Add("SwapEndianess", "Yes"));
    }

    // Reference to the caller's resource, valid while WriteDescription runs the Writer.
    const Resource& r_;
    GenApi::Description description_;
};

}  // namespace

// Inserts a space before a capital that follows a lower-case letter or digit, or that ends a run
// of capitals and starts a word. For "DeviceID", 'I' after 'e' gets a space, and 'D' after 'I' has
// nothing after it, giving "Device ID". For "USBPort", 'P' after 'B' with 'o' next gets a space,
// giving "USB Port".
std::string DisplayNameOf(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i > 0 && std::isupper(static_cast<unsigned char>(c))) {
            const char prev = name[i - 1];
            const bool nextLower =
                i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
            if (std::islower(static_cast<unsigned char>(prev)) ||
                std::isdigit(static_cast<unsigned char>(prev)) ||
                (std::isupper(static_cast<unsigned char>(prev)) && nextLower))
                out += ' ';
        }
        out += c;
    }
    return out;
}

// Each call builds a fresh Writer, so no state carries over between resources.
std::string WriteDescription(const Resource& r) {
    return Writer(r).Run();
}

}  // namespace Kovon::Descriptions
