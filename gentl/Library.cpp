#include "gentl/Library.h"

#include "gentl/SystemModule.h"

namespace Kovon::GenTL {

Library& Lib() {
    // Never destroyed: a consumer may call GCCloseLib from its own static destructors.
    static Library* library = new Library;
    return *library;
}

}  // namespace Kovon::GenTL
