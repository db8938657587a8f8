// Writes a GenApi register description (GenICam XML, schema 1.1) from a list of nodes, after
// checking that the nodes form a consistent description. Used by the build-time generator of the
// module's USB 2.0 descriptions, the camera simulators, the GenTL producer's port descriptions and
// the tests; it depends on nothing but the standard library.
//
// A node is written as it is given: its type, its name and namespace, then its elements in the
// order they were added (the schema fixes that order per node type; the caller keeps to it).
// Write() refuses a description in which
//   - two nodes have the same name,
//   - an element whose tag is "p" and an upper-case letter (pValue, pFeature, pPort ...) names a
//     node the description lacks,
//   - a node marked as a feature is listed by no category, or a node is listed by two,
//   - an enumeration has no entries,
//   - the model name or a node or entry name is not a GenICam name ([A-Za-z][0-9A-Za-z_]*).
// Text and attribute values are escaped.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Kovon::GenApi {

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One element inside a node: <tag attributes>text</tag>, or with elements of its own (an
// EnumEntry) when children is not empty.
struct Element {
    std::string tag;
    std::string text;
    Attributes attributes = {};
    std::vector<Element> children = {};
};

enum class NameSpace { kNone, kStandard, kCustom };

class Node {
public:
    Node(std::string type, std::string name, NameSpace nameSpace = NameSpace::kNone);

    // <tag>text</tag>; a pointer tag (pValue ...) names the node it points to.
    Node& Add(std::string tag, std::string text);
    Node& Add(std::string tag, long long value);  // written in decimal
    Node& Add(Element element);
    // An EnumEntry with its elements (DisplayName, pIsAvailable, Value ...).
    Node& Entry(std::string name, std::vector<Element> elements, NameSpace nameSpace = NameSpace::kNone);
    // The node is a feature: a category must list it.
    Node& Feature();
    // The elements a register starts with: Address, Length, AccessMode and pPort.
    Node& Register(uint64_t address, long long length, std::string access, std::string port);
    // A category's pFeature list.
    Node& Features(const std::vector<std::string>& names);

    const std::string& Type() const { return type_; }
    const std::string& Name() const { return name_; }
    NameSpace NodeNameSpace() const { return nameSpace_; }
    const std::vector<Element>& Elements() const { return elements_; }
    bool IsFeature() const { return feature_; }

private:
    std::string type_, name_;
    NameSpace nameSpace_;
    std::vector<Element> elements_;
    bool feature_ = false;
};

// The RegisterDescription element's own attributes; the schema version is always 1.1.0.
struct Header {
    std::string modelName;
    std::string vendorName;
    std::string toolTip;  // left out when empty
    std::string standardNameSpace;
    std::string productGuid;
    std::string versionGuid;
    int majorVersion = 1, minorVersion = 0, subMinorVersion = 0;
};

class Description {
public:
    explicit Description(Header header);

    Description& Add(Node node);
    // The XML text; DescriptionError when the nodes break one of the rules above.
    std::string Write() const;

private:
    void Check() const;

    Header header_;
    std::vector<Node> nodes_;
};

// "0x" and upper-case hexadecimal digits, at least `digits` of them.
std::string Hex(uint64_t value, int digits = 1);

// `text` made a GenICam name: characters other than letters, digits and "_" become "_", and
// `prefix` goes in front when the result would not start with a letter.
std::string ToName(const std::string& text, char prefix);

}  // namespace Kovon::GenApi
