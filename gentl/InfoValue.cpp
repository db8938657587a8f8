/*
 * Checks piSize, then the buffer's room, before writing anything, so a refused call leaves *piType
 * and *piSize as they were.
 */
#include "gentl/InfoValue.h"

namespace Kovon::GenTL {

GC_ERROR CopyInfo(INFO_DATATYPE type, const void* value, size_t valueSize, INFO_DATATYPE* piType,
                  void* pBuffer, size_t* piSize) {
    if (piSize == nullptr) return GC_ERR_INVALID_PARAMETER;
    if (pBuffer != nullptr && *piSize < valueSize) return GC_ERR_BUFFER_TOO_SMALL;
    if (piType != nullptr) *piType = type;
    if (pBuffer != nullptr && valueSize > 0) std::memcpy(pBuffer, value, valueSize);
    *piSize = valueSize;
    return GC_ERR_SUCCESS;
}

}  // namespace Kovon::GenTL
