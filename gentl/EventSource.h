#pragma once
// A module that events can be registered on. It owns its event objects: one per event type,
// created by GCRegisterEvent and closed by GCUnregisterEvent or when the module closes. Errors and
// camera events are fired from any thread; they reach only registered events.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gentl/Event.h"

namespace Kovon::GenTL {

class EventSource {
public:
    virtual ~EventSource() = default;

    // GC_ERR_NOT_IMPLEMENTED for a type this module does not fire; GC_ERR_RESOURCE_IN_USE when
    // the type is registered already.
    virtual GC_ERROR RegisterEvent(EVENT_TYPE type, std::shared_ptr<Event>& event);
    // GC_ERR_NOT_AVAILABLE when the type is not registered; closes the event (waits end).
    GC_ERROR UnregisterEvent(EVENT_TYPE type, std::shared_ptr<Event>& removed);
    // Closes every event; the handles of the returned events must be dropped by the caller.
    std::map<EVENT_TYPE, std::shared_ptr<Event>> CloseEvents();

    void FireError(GC_ERROR code, const std::string& text);
    void FireCameraEvent(EVENT_TYPE type, uint64_t id, uint64_t timestampNs, const void* data, size_t size);

protected:
    virtual bool Fires(EVENT_TYPE type) const = 0;
    // Makes the event object of 'type'; the default is a QueuedEvent.
    virtual std::shared_ptr<Event> MakeEvent(EVENT_TYPE type);
    virtual GC_ERROR OnRegistered(EVENT_TYPE type) {
        (void)type;
        return GC_ERR_SUCCESS;
    }

private:
    std::mutex eventsLock_;  // guards events_; held while an event is fired
    std::map<EVENT_TYPE, std::shared_ptr<Event>> events_;
};

}  // namespace Kovon::GenTL
