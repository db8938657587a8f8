#pragma once
// The GenICam local form of a register description's location, as a device or an interface
// reports it: "Local:<file>;<address>;<length>", both numbers in lower-case hexadecimal without
// a prefix.
#include <cstdint>
#include <cstdio>
#include <string>

namespace Kovon {

inline std::string LocalDescriptionUrl(const std::string& fileName, uint64_t address, uint64_t length) {
    char numbers[40];
    std::snprintf(numbers, sizeof numbers, ";%llx;%llx", static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(length));
    return "Local:" + fileName + numbers;
}

}  // namespace Kovon
