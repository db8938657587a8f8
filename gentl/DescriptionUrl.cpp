/*
 * Turns a register-description location text into a DescriptionUrl. The scheme is chosen by a
 * case-insensitive prefix. "file:" and "http:" texts are kept nearly as given, and a "local:" text
 * is split into a file name, a hexadecimal address and a hexadecimal length, each checked. Any
 * failure gives an empty optional.
 */
#include "gentl/DescriptionUrl.h"

#include <cctype>

namespace Kovon::GenTL {
namespace {

// Lowers each text character before comparing, so the prefix itself must be lowercase. On success
// 'length' is the prefix length, the offset where the rest of the text starts.
bool StartsWithNoCase(const std::string& text, const char* prefix, size_t& length) {
    length = 0;
    for (; prefix[length] != '\0'; ++length) {
        if (length >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[length])) != prefix[length]) return false;
    }
    return true;
}

// A hexadecimal number of 1 to 16 digits, with an optional "0x".
bool ParseHex(const std::string& text, uint64_t& value) {
    size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    // Empty text and more than 16 digits are refused. 16 hex digits fill exactly 64 bits, so the
    // shifts below never lose a digit.
    if (i >= text.size() || text.size() - i > 16) return false;
    value = 0;
    for (; i < text.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        // Each digit shifts in four bits: "0x2A0" gives 0x2, then 0x2A, then 0x2A0 = 672.
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}

}  // namespace

std::optional<DescriptionUrl> ParseDescriptionUrl(const std::string& url) {
    DescriptionUrl out;
    size_t skip = 0;
    if (StartsWithNoCase(url, "file:", skip)) {
        out.scheme = DescriptionUrl::Scheme::kFile;
        out.fileName = url.substr(skip);
        if (out.fileName.compare(0, 2, "//") == 0) out.fileName.erase(0, 2);
        if (out.fileName.empty()) return std::nullopt;
        return out;
    }
    if (StartsWithNoCase(url, "http:", skip)) {
        out.scheme = DescriptionUrl::Scheme::kHttp;
        out.fileName = url;
        return out;
    }
    if (!StartsWithNoCase(url, "local:", skip)) return std::nullopt;
    std::string rest = url.substr(skip);
    if (rest.compare(0, 3, "///") == 0) rest.erase(0, 3);
    const size_t query = rest.find('?');
    if (query != std::string::npos) rest.erase(query);
    const size_t first = rest.find(';');
    if (first == std::string::npos || first == 0) return std::nullopt;
    const size_t second = rest.find(';', first + 1);
    if (second == std::string::npos) return std::nullopt;
    out.fileName = rest.substr(0, first);
    if (!ParseHex(rest.substr(first + 1, second - first - 1), out.address)) return std::nullopt;
    if (!ParseHex(rest.substr(second + 1), out.size)) return std::nullopt;
    // A zero length is refused, and so is a range whose end wraps past 2^64.
    if (out.size == 0 || out.address + out.size < out.address) return std::nullopt;
    return out;
}

}  // namespace Kovon::GenTL
