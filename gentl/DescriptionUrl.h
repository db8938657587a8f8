#pragma once
// The location of a register description as GenTL ports give it: "Local:" (or "local:///")
// followed by the file name, ";", the address and ";" the length in hexadecimal, optionally
// followed by "?SchemaVersion=..."; or a "File:" / "http:" location. A pure parser, for camera
// texts are untrusted: every field is checked and a malformed text is refused.
#include <cstdint>
#include <optional>
#include <string>

namespace Kovon::GenTL {

struct DescriptionUrl {
    enum class Scheme { kLocal, kHttp, kFile } scheme = Scheme::kLocal;
    std::string fileName;  // for Local: the file name; for File: the path; for http: the address
    uint64_t address = 0;  // Local only
    uint64_t size = 0;     // Local only
};

std::optional<DescriptionUrl> ParseDescriptionUrl(const std::string& url);

}  // namespace Kovon::GenTL
