#pragma once
// The position of a virtual operation in its class's virtual table, as a host built separately
// reaches it.
//
// With the Itanium C++ ABI a pointer to a virtual member function holds 1 + the byte offset of
// its entry, and the destructor takes the first two entries, so slot n sits at entry n + 1.
#include <cstddef>
#include <cstring>

namespace Kovon {

template <typename Member>
std::ptrdiff_t Slot(Member member) {
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adjust;
    } raw;
    static_assert(sizeof(Member) == sizeof(Raw), "a pointer to member function is two words");
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)) - 1;
}

}  // namespace Kovon
