#pragma once
// The producer's one process-wide state between GCInitLib and GCCloseLib: the loaded module, the
// open system module and the table of valid handles. Every API call except the event waits runs
// under 'lock', so that handles cannot be closed under a call that is using them; the waits look
// their event up under the lock and wait without it.
#include <memory>
#include <mutex>

#include "gentl/Handles.h"
#include "gentl/HostModule.h"

namespace Kovon::GenTL {

class SystemModule;

struct Library {
    std::recursive_mutex lock;
    bool initialized = false;
    HostModule module;
    Handles handles;
    std::unique_ptr<SystemModule> system;  // the one open TL, or null
};

Library& Lib();

}  // namespace Kovon::GenTL
