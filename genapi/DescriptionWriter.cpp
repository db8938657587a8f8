/*
 * Builds GenApi register-description XML from Node objects collected in a Description. Callers add
 * nodes with their elements in schema order and then call Write. Write first runs Check, which
 * throws DescriptionError at the first broken rule, so an invalid description produces no text.
 * Check gathers every defined name, every pointer element at any depth together with the node that
 * holds it, and the category that lists each pFeature. It tests pointers and feature listings only
 * after it has seen all nodes, so a pointer may name a node added later. The Xml helper builds the
 * output in one string and tracks indent depth across Open/Close pairs that must be balanced.
 */
#include "genapi/DescriptionWriter.h"

#include <cstdio>
#include <map>
#include <set>

namespace Kovon::GenApi {
namespace {

// Only ASCII letters count, compared by value with no locale, so any byte outside A–Z and a–z
// fails.
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsNameCharacter(char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// An empty name fails. "Gain_2" passes, while "2Gain" (digit first), "_Gain" (underscore first)
// and "Gain-2" fail.
bool IsName(const std::string& name) {
    if (name.empty() || !IsLetter(name[0])) return false;
    for (char c : name)
        if (!IsNameCharacter(c)) return false;
    return true;
}

// GenApi's pointer elements are named "p" and the capitalised name of what they point to.
bool IsPointer(const std::string& tag) {
    // "pValue" and "pFeature" match, while "p", "port" and "Position" do not. Only the first two
    // characters decide, so any tag shaped like this is treated as a pointer.
    return tag.size() > 1 && tag[0] == 'p' && tag[1] >= 'A' && tag[1] <= 'Z';
}

void RequireName(const std::string& name, const std::string& what) {
    // Produces a message such as: model name "2X" is not a GenICam name.
    if (!IsName(name)) throw DescriptionError(what + " \"" + name + "\" is not a GenICam name");
}

// Each character is handled once, so an existing "&amp;" becomes "&amp;amp;" rather than being
// kept. "a<b & c" becomes "a&lt;b &amp; c". Apostrophes pass through because every attribute value
// is written inside double quotes.
std::string Escape(const std::string& text) {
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
        }
    }
    return out;
}

// kNone yields null, which makes NodeAttributes leave the NameSpace attribute out rather than
// write an empty value.
const char* NameSpaceText(NameSpace n) {
    switch (n) {
        case NameSpace::kStandard:
            return "Standard";
        case NameSpace::kCustom:
            return "Custom";
        case NameSpace::kNone:
            break;
    }
    return nullptr;
}

// Name always comes first and NameSpace second when present. Nodes and EnumEntry elements both use
// this.
Attributes NodeAttributes(const std::string& name, NameSpace n) {
    Attributes a{{"Name", name}};
    if (const char* text = NameSpaceText(n)) a.emplace_back("NameSpace", text);
    return a;
}

// Two spaces of indent per level, one element per line; an element with children (and a node)
// opens and closes on lines of their own.
class Xml {
public:
    // Each Open must be matched by a Close. Close only lowers the depth and writes the tag it is
    // given, so the caller must pass the same tag.
    void Open(const std::string& tag, const Attributes& attributes) {
        Indent();
        StartTag(tag, attributes);
        out_ += "\n";
        ++depth_;
    }
    void Close(const std::string& tag) {
        --depth_;
        Indent();
        out_ += "</" + tag + ">\n";
    }
    // A leaf Element{"Value","3"} at depth 2 becomes four spaces and then <Value>3</Value>. An
    // element with children has its text ignored. An empty leaf is still written as <tag></tag> on
    // one line.
    void Write(const Element& e) {
        if (!e.children.empty()) {
            Open(e.tag, e.attributes);
            for (const Element& child : e.children) Write(child);
            Close(e.tag);
            return;
        }
        Indent();
        StartTag(e.tag, e.attributes);
        out_ += Escape(e.text) + "</" + e.tag + ">\n";
    }
    // Appends with no indent and no escaping; Write uses it only for the XML declaration.
    void Raw(const std::string& text) { out_ += text; }
    // Moves the buffer out, so it belongs after the last Close.
    std::string Take() { return std::move(out_); }

private:
    void StartTag(const std::string& tag, const Attributes& attributes) {
        out_ += "<" + tag;
        // Only attribute values are escaped; names are written as given.
        for (const auto& [name, value] : attributes) out_ += " " + name + "=\"" + Escape(value) + "\"";
        out_ += ">";
    }
    void Indent() { out_.append(static_cast<size_t>(depth_) * 2, ' '); }
    std::string out_;
    int depth_ = 0;
};

// Every pointer inside `elements` (entries included), with the node it belongs to.
void CollectPointers(const std::vector<Element>& elements, const std::string& from,
                     std::vector<std::pair<std::string, std::string>>& pointers) {
    // `from` stays the node's name at every depth, so a pointer inside an EnumEntry, such as
    // pIsAvailable, is reported against the enclosing node. The pointer element's text is taken as
    // the name of the node it targets.
    for (const Element& e : elements) {
        if (IsPointer(e.tag)) pointers.emplace_back(e.text, from);
        CollectPointers(e.children, from, pointers);
    }
}

}  // namespace

Node::Node(std::string type, std::string name, NameSpace nameSpace)
    : type_(std::move(type)), name_(std::move(name)), nameSpace_(nameSpace) {}

// Elements keep insertion order, and that order is the order Write emits. Returning *this lets
// calls chain.
Node& Node::Add(std::string tag, std::string text) {
    elements_.push_back({std::move(tag), std::move(text)});
    return *this;
}

// Written with std::to_string, so -5 becomes "-5".
Node& Node::Add(std::string tag, long long value) {
    return Add(std::move(tag), std::to_string(value));
}

Node& Node::Add(Element element) {
    elements_.push_back(std::move(element));
    return *this;
}

// The entry carries empty text. If `elements` is empty, it is written on one line as <EnumEntry
// Name="..."></EnumEntry>.
Node& Node::Entry(std::string name, std::vector<Element> elements, NameSpace nameSpace) {
    return Add(Element{"EnumEntry", {}, NodeAttributes(name, nameSpace), std::move(elements)});
}

// Only sets the flag. Check then requires exactly one Category node to list this node's name.
Node& Node::Feature() {
    feature_ = true;
    return *this;
}

// Address goes through Hex with the minimum width, so 0x1000 gives "0x1000" and 0 gives "0x0".
// pPort is a pointer, so the port node must exist in the description.
Node& Node::Register(uint64_t address, long long length, std::string access, std::string port) {
    return Add("Address", Hex(address))
        .Add("Length", length)
        .Add("AccessMode", std::move(access))
        .Add("pPort", std::move(port));
}

// Listing the same name twice, here or in two categories, makes Check throw.
Node& Node::Features(const std::vector<std::string>& names) {
    for (const std::string& name : names) Add("pFeature", name);
    return *this;
}

Description::Description(Header header) : header_(std::move(header)) {}

Description& Description::Add(Node node) {
    nodes_.push_back(std::move(node));
    return *this;
}

// Rules are tested in this order: model name; then per node its name, uniqueness, entry names and
// category listings; then each enumeration has entries; then all pointers; then all features. The
// first failure throws. A pFeature is itself a pointer, so a category that lists an undefined name
// fails at the pointer stage.
void Description::Check() const {
    RequireName(header_.modelName, "model name");
    std::set<std::string> defined;
    std::vector<std::pair<std::string, std::string>> pointers;  // (node pointed to, from)
    std::map<std::string, std::string> listedIn;                // node -> category
    for (const Node& n : nodes_) {
        RequireName(n.Name(), n.Type());
        // set::insert reports false in .second for a name already present.
        if (!defined.insert(n.Name()).second) throw DescriptionError("node " + n.Name() + " defined twice");
        CollectPointers(n.Elements(), n.Name(), pointers);
        bool entries = false;
        for (const Element& e : n.Elements()) {
            if (e.tag == "EnumEntry") {
                entries = true;
                for (const auto& [attribute, value] : e.attributes)
                    if (attribute == "Name") RequireName(value, "entry of " + n.Name());
            }
            if (n.Type() == "Category" && e.tag == "pFeature") {
                // emplace keeps the first category. A second listing throws, and a duplicate
                // inside one category names that category twice in the message.
                auto [at, fresh] = listedIn.emplace(e.text, n.Name());
                if (!fresh)
                    throw DescriptionError(e.text + " listed in two categories, " + at->second + " and " +
                                           n.Name());
            }
        }
        // The match is on the exact type string "Enumeration".
        if (n.Type() == "Enumeration" && !entries)
            throw DescriptionError("enumeration " + n.Name() + " without entries");
    }
    for (const auto& [name, from] : pointers)
        if (defined.count(name) == 0)
            throw DescriptionError(from + " refers to " + name + ", which the description lacks");
    for (const Node& n : nodes_)
        if (n.IsFeature() && listedIn.count(n.Name()) == 0)
            throw DescriptionError("feature " + n.Name() + " is listed in no category");
}

// Only modelName is validated. The other header strings are written even when empty, except
// toolTip.
std::string Description::Write() const {
    Check();
    Attributes root{{"ModelName", header_.modelName}, {"VendorName", header_.vendorName}};
    if (!header_.toolTip.empty()) root.emplace_back("ToolTip", header_.toolTip);
    root.insert(root.end(), {{"StandardNameSpace", header_.standardNameSpace},
                             {"SchemaMajorVersion", "1"},
                             {"SchemaMinorVersion", "1"},
                             {"SchemaSubMinorVersion", "0"},
                             {"MajorVersion", std::to_string(header_.majorVersion)},
                             {"MinorVersion", std::to_string(header_.minorVersion)},
                             {"SubMinorVersion", std::to_string(header_.subMinorVersion)},
                             {"ProductGuid", header_.productGuid},
                             {"VersionGuid", header_.versionGuid},
                             {"xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
                             {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                             {"xsi:schemaLocation",
                              "http://www.genicam.org/GenApi/Version_1_1 "
                              "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd"}});
    Xml xml;
    xml.Raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    xml.Open("RegisterDescription", root);
    for (const Node& n : nodes_) {
        // Every node opens and closes on lines of its own, even one with no elements.
        xml.Open(n.Type(), NodeAttributes(n.Name(), n.NodeNameSpace()));
        for (const Element& e : n.Elements()) xml.Write(e);
        xml.Close(n.Type());
    }
    xml.Close("RegisterDescription");
    return xml.Take();
}

// `%0*llX` zero-pads to at least `digits` upper-case digits. Hex(0x1A, 4) gives "0x001A" and
// Hex(0x1A) gives "0x1A". 24 bytes hold "0x", the 16 digits of any 64-bit value and the
// terminator.
std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// ToName("3D scan", 'N') first gives "3D_scan", which starts with a digit, so the result is
// "N3D_scan". "_x" also gets the prefix because '_' is not a letter. Empty text yields the prefix
// alone.
std::string ToName(const std::string& text, char prefix) {
    std::string name;
    for (char c : text) name += IsNameCharacter(c) ? c : '_';
    if (name.empty() || !IsLetter(name[0])) name.insert(name.begin(), prefix);
    return name;
}

}  // namespace Kovon::GenApi
