/*
 * Parses a GenICam "Local:" URL into the address and byte length of a register description in
 * camera memory. After an optional "///", the text is split at its first two semicolons: the file
 * name before them is ignored, ParseHex reads both numbers, and an optional '?' ends the length.
 */
#include "gige/DescriptionLocation.h"

#include <strings.h>

namespace Kovon {
namespace {

// A hexadecimal number, with or without a "0x" prefix.
std::optional<uint64_t> ParseHex(std::string text) {
    // A lone "0x" keeps its prefix because its size is not above 2, and the 'x' then fails as a
    // digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    // More than 16 hex digits cannot fit in 64 bits, and empty text has no number.
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

std::optional<DescriptionLocation> ParseDescriptionLocation(const std::string& url) {
    constexpr size_t kPrefix = 6;  // "Local:"
    if (url.size() < kPrefix || strncasecmp(url.c_str(), "LOCAL:", kPrefix) != 0) return std::nullopt;
    // The file name may follow "///", as in the standard's URL form.
    const size_t name = url.compare(kPrefix, 3, "///") == 0 ? kPrefix + 3 : kPrefix;
    const size_t first = url.find(';', name);
    if (first == std::string::npos) return std::nullopt;
    const size_t second = url.find(';', first + 1);
    if (second == std::string::npos) return std::nullopt;
    // A query tail such as "?SchemaVersion=1.1.0" ends the length.
    const size_t query = url.find('?', second + 1);
    const size_t lengthEnd = query == std::string::npos ? url.size() : query;
    const auto address = ParseHex(url.substr(first + 1, second - first - 1));
    const auto length = ParseHex(url.substr(second + 1, lengthEnd - second - 1));
    if (!address || !length || *length == 0 || *length > kMaxDescriptionLength) return std::nullopt;
    // The length is rounded up to whole 4-byte words, as the device reads it. Address 0xFFFFFF00
    // with length 0xFD rounds to 0x100 and ends exactly at 2^32, which passes; a length of 0x101
    // rounds to 0x104 and fails.
    if (*address + ((*length + 3) & ~uint64_t{3}) > (uint64_t{1} << 32)) return std::nullopt;
    return DescriptionLocation{*address, static_cast<uint32_t>(*length)};
}

}  // namespace Kovon
