/*
 * Keeps one module's event objects in a map keyed by type and guarded by eventsLock_. Registering
 * adds an event, and keeps it only if OnRegistered accepts it. Unregistering and CloseEvents take
 * events out of the map and close them, so their waits end. Firing pushes a record only into the
 * registered event of that type, and holds the lock while it pushes.
 */
#include "gentl/EventSource.h"

namespace Kovon::GenTL {

std::shared_ptr<Event> EventSource::MakeEvent(EVENT_TYPE type) {
    return std::make_shared<QueuedEvent>(type);
}

GC_ERROR EventSource::RegisterEvent(EVENT_TYPE type, std::shared_ptr<Event>& event) {
    if (!Fires(type)) return GC_ERR_NOT_IMPLEMENTED;
    {
        std::lock_guard<std::mutex> guard(eventsLock_);
        // A second registration of the same type is refused here, before any event object is made.
        if (events_.count(type) != 0) return GC_ERR_RESOURCE_IN_USE;
    }
    std::shared_ptr<Event> made = MakeEvent(type);
    {
        std::lock_guard<std::mutex> guard(eventsLock_);
        events_[type] = made;
    }
    // OnRegistered runs without the lock, with the new event already in the map, so records fired
    // meanwhile reach it.
    const GC_ERROR started = OnRegistered(type);
    // On failure the entry is removed and the event closed, and the caller's 'event' is left
    // untouched.
    if (started != GC_ERR_SUCCESS) {
        std::lock_guard<std::mutex> guard(eventsLock_);
        events_.erase(type);
        made->Close();
        return started;
    }
    event = made;
    return GC_ERR_SUCCESS;
}

GC_ERROR EventSource::UnregisterEvent(EVENT_TYPE type, std::shared_ptr<Event>& removed) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    auto it = events_.find(type);
    if (it == events_.end()) return GC_ERR_NOT_AVAILABLE;
    removed = it->second;
    events_.erase(it);
    removed->Close();
    return GC_ERR_SUCCESS;
}

std::map<EVENT_TYPE, std::shared_ptr<Event>> EventSource::CloseEvents() {
    std::lock_guard<std::mutex> guard(eventsLock_);
    std::map<EVENT_TYPE, std::shared_ptr<Event>> closed;
    // Swapping empties the map in one step under the lock, so a fire that comes later finds no
    // event.
    closed.swap(events_);
    for (auto& [type, event] : closed) event->Close();
    return closed;
}

void EventSource::FireError(GC_ERROR code, const std::string& text) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    auto it = events_.find(EVENT_ERROR);
    // When no error event is registered, the error is dropped.
    if (it != events_.end()) static_cast<QueuedEvent&>(*it->second).PushError(code, text);
}

void EventSource::FireCameraEvent(EVENT_TYPE type, uint64_t id, uint64_t timestampNs, const void* data,
                                  size_t size) {
    std::lock_guard<std::mutex> guard(eventsLock_);
    auto it = events_.find(type);
    if (it != events_.end())
        static_cast<QueuedEvent&>(*it->second).PushCameraEvent(id, timestampNs, data, size);
}

}  // namespace Kovon::GenTL
