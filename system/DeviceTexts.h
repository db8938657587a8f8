#pragma once
// The identity texts of a device, answered and read back by information id the same way on every
// transport: ids 0 to 5 and 7 are texts on all three (their meaning per id is the transport's),
// id 10 is a text where the transport keeps one there (the USB3 Vision device path, the USB 2.0
// driver instance). Each transport keeps its own texts structure, with the names its ids carry,
// and a table that says which member answers which id.
//
// An interface reads an info object's texts back to make the opened device or an info copy from
// them; every text is read into a 512-byte buffer, as every name comparison of the tree does.
#include <array>
#include <cstdint>
#include <string>

#include "Lumora/Lumora.h"
#include "system/ParamCopy.h"
#include "system/TreeText.h"

namespace Kovon {

// The member of 'Texts' that answers each information id below kDeviceTextIds; nullptr for an id
// that carries something else.
constexpr Lumora::u64 kDeviceTextIds = 11;
template <typename Texts>
using DeviceTextFields = std::array<std::string Texts::*, kDeviceTextIds>;

// GetInfo of a text id: copies the text out by the copy rules and returns true; false, touching
// nothing, for an id the table does not name.
template <typename Texts>
bool CopyDeviceText(const Texts& texts, const DeviceTextFields<Texts>& fields, Lumora::u64 id, void* buffer,
                    Lumora::u64& size) {
    if (id >= fields.size() || fields[id] == nullptr) return false;
    CopyParamString(buffer, &size, texts.*fields[id]);
    return true;
}

// Reads every text the table names from 'device' through its GetInfo.
template <typename Texts>
void ReadDeviceTexts(Lumora::IDevice* device, const DeviceTextFields<Texts>& fields, Texts& texts) {
    for (Lumora::u64 id = 0; id < fields.size(); ++id)
        if (fields[id] != nullptr) texts.*fields[id] = DeviceInfoText(device, id, 512);
}

}  // namespace Kovon
