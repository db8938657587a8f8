#pragma once
// The copy rule of every GenTL information call (GCGetInfo, TLGetInfo, DSGetBufferInfo ...): the
// value's type goes to *piType when piType is given; a null pBuffer asks for the size; a buffer
// smaller than the value is refused with GC_ERR_BUFFER_TOO_SMALL and nothing is written; a null
// piSize is GC_ERR_INVALID_PARAMETER.
#include <cstdint>
#include <cstring>
#include <string>

#include "gentl/GenTL.h"

namespace Kovon::GenTL {

GC_ERROR CopyInfo(INFO_DATATYPE type, const void* value, size_t valueSize, INFO_DATATYPE* piType,
                  void* pBuffer, size_t* piSize);

inline GC_ERROR CopyInfoText(const std::string& text, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return CopyInfo(INFO_DATATYPE_STRING, text.c_str(), text.size() + 1, piType, pBuffer, piSize);
}

template <typename T>
GC_ERROR CopyInfoValue(INFO_DATATYPE type, T value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return CopyInfo(type, &value, sizeof value, piType, pBuffer, piSize);
}

inline GC_ERROR CopyInfoBool(bool value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return CopyInfoValue<bool8_t>(INFO_DATATYPE_BOOL8, value ? 1 : 0, piType, pBuffer, piSize);
}

// Copies a text into a plain (char*, size_t*) pair as TLGetInterfaceID and its kind do: the same
// rule without a type.
inline GC_ERROR CopyText(const std::string& text, char* buffer, size_t* piSize) {
    return CopyInfo(INFO_DATATYPE_STRING, text.c_str(), text.size() + 1, nullptr, buffer, piSize);
}

}  // namespace Kovon::GenTL
