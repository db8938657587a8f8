#pragma once
// Stream parameters that the module adds to those of each transport, from 0x10000000 on, the same
// id on every stream.
#include "Lumora/Lumora.h"

namespace Kovon {

// u64, read only: the bytes GetImage writes into the host's buffer for the format being acquired
// (the converted image: three bytes a pixel for BGR8Packed from a USB 2.0 camera, where parameter
// 4 gives the raw frame). 0 before the first Acquire. Size the host's buffer from it.
constexpr Lumora::u64 kImageBytesId = 0x10000000;

}  // namespace Kovon
