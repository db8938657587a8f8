/*
 * Parses a GenICam register description with Boost property trees and finds the registers behind
 * its AcquisitionStart and AcquisitionStop commands. Index flattens every named node into one name
 * table. FindCommand then follows a command's pValue through forwarding Integer nodes to an
 * IntReg, MaskedIntReg or StructEntry, and Locate and Bits turn that node into an address, a
 * length, an endianness and a bit range. Any construct it does not understand yields a default
 * RegisterCommand whose present flag is false. EncodeCommandWrite later turns a found command into
 * the bytes to write.
 */
#include "u3v/tessa/AcquisitionCommands.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace Kovon::Tessa {

namespace pt = boost::property_tree;

namespace {

constexpr int kMaxForwarding = 8;  // Integer nodes followed before giving up (and loops)

struct Nodes {
    std::map<std::string, std::pair<std::string, const pt::ptree*>> byName;  // name -> (kind, node)
    std::map<std::string, const pt::ptree*> structOf;                        // StructEntry name -> StructReg
};

// Group elements are descended recursively, so every name lands in one flat table, and a later
// node with the same name overwrites an earlier one. A StructEntry is entered twice: in byName
// under the kind "StructEntry", and in structOf, because its address and length live on the parent
// StructReg.
void Index(const pt::ptree& parent, Nodes& nodes) {
    for (const auto& child : parent) {
        if (child.first == "<xmlattr>" || child.first == "<xmlcomment>") continue;
        if (child.first == "Group") {
            Index(child.second, nodes);
            continue;
        }
        const std::string name = child.second.get<std::string>("<xmlattr>.Name", "");
        if (!name.empty()) nodes.byName[name] = {child.first, &child.second};
        if (child.first == "StructReg") {
            for (const auto& entry : child.second) {
                if (entry.first != "StructEntry") continue;
                const std::string entryName = entry.second.get<std::string>("<xmlattr>.Name", "");
                if (entryName.empty()) continue;
                nodes.byName[entryName] = {"StructEntry", &entry.second};
                nodes.structOf[entryName] = &child.second;
            }
        }
    }
}

// Whitespace anywhere in the text is removed, so " 0x1 0 " reads as 0x10 = 16. A lone "0x" is too
// short to count as hex, so strtoll stops at 'x' and the result is nullopt, as it is for any
// trailing junk. Hex is parsed unsigned and then cast to signed.
std::optional<int64_t> Number(const std::string& text) {
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') t += c;
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const long long v = hex ? static_cast<long long>(std::strtoull(t.c_str() + 2, &end, 16))
                            : std::strtoll(t.c_str(), &end, 10);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return v;
}

// The constant value of a node named by a pointer: an Integer (or IntConverter-free node) with a
// Value element.
std::optional<int64_t> Constant(const Nodes& nodes, const std::string& name) {
    auto it = nodes.byName.find(name);
    if (it == nodes.byName.end() || it->second.first != "Integer") return std::nullopt;
    auto value = it->second.second->get_optional<std::string>("Value");
    return value ? Number(*value) : std::nullopt;
}

// Address, Length and Endianess of a register node; false when any part is not constant.
bool Locate(const Nodes& nodes, const pt::ptree& reg, RegisterCommand& out) {
    uint64_t address = 0;
    bool any = false;
    // Every Address and every constant pAddress adds to the sum: Address 0x50000 plus a pAddress
    // whose Integer holds 0x10 gives 0x50010. An IntSwissKnife or pIndex makes the address
    // non-constant, so the register is refused.
    for (const auto& child : reg) {
        std::optional<int64_t> part;
        if (child.first == "Address")
            part = Number(child.second.data());
        else if (child.first == "pAddress")
            part = Constant(nodes, child.second.data());
        else if (child.first == "IntSwissKnife" || child.first == "pIndex")
            return false;
        else
            continue;
        if (!part) return false;
        address += uint64_t(*part);
        any = true;
    }
    auto length = reg.get_optional<std::string>("Length");
    const std::optional<int64_t> n = length ? Number(*length) : std::nullopt;
    // A register with no address part, or with a length outside 1 to 8 bytes, cannot be held in
    // the 64-bit value that EncodeCommandWrite builds.
    if (!any || !n || *n < 1 || *n > 8) return false;
    out.address = address;
    out.length = uint32_t(*n);
    out.bigEndian = reg.get<std::string>("Endianess", "LittleEndian") == "BigEndian";
    return true;
}

// Bit or LSB/MSB of a masked register or struct entry, as bit positions from the least
// significant bit. Big-endian registers number their bits from the most significant one.
bool Bits(const pt::ptree& node, RegisterCommand& out) {
    // top is the highest bit number, 31 for a 4-byte register. On a big-endian 4-byte register,
    // LSB 31 and MSB 24 mirror to lo 0 and hi 7.
    const uint32_t top = out.length * 8 - 1;
    std::optional<int64_t> lsb, msb;
    if (auto bit = node.get_optional<std::string>("Bit")) {
        lsb = msb = Number(*bit);
    } else {
        auto l = node.get_optional<std::string>("LSB");
        auto m = node.get_optional<std::string>("MSB");
        if (!l || !m) return false;
        lsb = Number(*l);
        msb = Number(*m);
    }
    if (!lsb || !msb || *lsb < 0 || *msb < 0 || *lsb > top || *msb > top) return false;
    uint32_t lo = uint32_t(*lsb), hi = uint32_t(*msb);
    if (out.bigEndian) {
        lo = top - lo;
        hi = top - hi;
    }
    if (lo > hi) return false;
    out.lsb = lo;
    out.msb = hi;
    return true;
}

RegisterCommand FindCommand(const Nodes& nodes, const std::string& commandName) {
    RegisterCommand cmd;
    auto it = nodes.byName.find(commandName);
    if (it == nodes.byName.end() || it->second.first != "Command") return {};
    const pt::ptree& command = *it->second.second;
    std::optional<int64_t> value;
    if (auto v = command.get_optional<std::string>("CommandValue"))
        value = Number(*v);
    else if (auto p = command.get_optional<std::string>("pCommandValue"))
        value = Constant(nodes, *p);
    auto target = command.get_optional<std::string>("pValue");
    if (!value || !target) return {};
    std::string name = *target;
    // Each Integer hop replaces the name with that node's pValue. A chain of kMaxForwarding
    // Integers, or a loop of them, ends as an absent command.
    for (int hop = 0; hop < kMaxForwarding; ++hop) {
        auto node = nodes.byName.find(name);
        if (node == nodes.byName.end()) return {};
        const std::string& kind = node->second.first;
        const pt::ptree& n = *node->second.second;
        if (kind == "Integer") {
            auto next = n.get_optional<std::string>("pValue");
            if (!next) return {};
            name = *next;
            continue;
        }
        if (kind == "IntReg") {
            if (!Locate(nodes, n, cmd)) return {};
            cmd.lsb = 0;
            cmd.msb = cmd.length * 8 - 1;
        } else if (kind == "MaskedIntReg") {
            if (!Locate(nodes, n, cmd) || !Bits(n, cmd)) return {};
        } else if (kind == "StructEntry") {
            // The entry's own node supplies only the bits; its address, length and endianness come
            // from the StructReg that contains it.
            auto parent = nodes.structOf.find(name);
            if (parent == nodes.structOf.end() || !Locate(nodes, *parent->second, cmd) || !Bits(n, cmd))
                return {};
        } else {
            return {};
        }
        const uint32_t width = cmd.msb - cmd.lsb + 1;
        // A width of 64 is handled apart because a shift by 64 is undefined. With a one-bit field
        // the limit is 1, so a command value of 2 makes the command absent.
        const uint64_t limit = width >= 64 ? ~0ull : (1ull << width) - 1;
        if (uint64_t(*value) > limit) return {};  // the value does not fit its bits
        cmd.value = uint64_t(*value);
        cmd.present = true;
        return cmd;
    }
    return {};
}

}  // namespace

bool ParseAcquisitionCommands(const uint8_t* xml, size_t size, AcquisitionCommands& out) {
    // The output is reset first, so any early false return leaves both commands absent.
    out = {};
    if (xml == nullptr || size == 0) return false;
    pt::ptree tree;
    try {
        std::istringstream in(std::string(reinterpret_cast<const char*>(xml), size));
        pt::read_xml(in, tree);
    } catch (const std::exception&) {
        return false;
    }
    auto root = tree.get_child_optional("RegisterDescription");
    if (!root) return false;
    Nodes nodes;
    Index(*root, nodes);
    // A description that lacks a command still parses as true; only that command stays absent.
    out.start = FindCommand(nodes, "AcquisitionStart");
    out.stop = FindCommand(nodes, "AcquisitionStop");
    return true;
}

std::vector<uint8_t> EncodeCommandWrite(const RegisterCommand& command, const std::vector<uint8_t>& current) {
    const uint32_t n = command.length;
    uint64_t reg = 0;
    // The register is assembled as a little-endian integer from current, reading the bytes in
    // reverse for a big-endian register. A shorter current leaves the missing bytes at zero.
    if (!command.WholeRegister()) {
        for (uint32_t i = 0; i < n && i < current.size(); ++i) {
            const uint32_t at = command.bigEndian ? n - 1 - i : i;
            reg |= uint64_t(current[at]) << (8 * i);
        }
    }
    const uint32_t width = command.msb - command.lsb + 1;
    // Example: a 2-byte little-endian register that reads {0x34, 0x12}, with lsb 4, msb 7 and
    // value 0xA. The mask is 0xF0, the register becomes 0x12A4, and the bytes written are {0xA4,
    // 0x12}.
    const uint64_t mask = (width >= 64 ? ~0ull : (1ull << width) - 1) << command.lsb;
    reg = (reg & ~mask) | ((command.value << command.lsb) & mask);
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i) bytes[command.bigEndian ? n - 1 - i : i] = uint8_t(reg >> (8 * i));
    return bytes;
}

}  // namespace Kovon::Tessa
