#pragma once
// The handles this producer handed out and are still valid. A handle is the address of the
// module object behind it; every API call first checks that the handle is registered here with
// the expected kind, so that a stale, foreign or mistyped handle is refused with
// GC_ERR_INVALID_HANDLE instead of being dereferenced.
#include <memory>
#include <unordered_map>

namespace Kovon::GenTL {

class Event;
class Port;

enum class HandleKind { kSystem, kInterface, kDevice, kRemotePort, kStream, kEvent };

class Handles {
public:
    void Add(void* handle, HandleKind kind, Port* port) { entries_[handle] = Entry{kind, port}; }
    void AddEvent(void* handle, std::shared_ptr<Event> event) {
        entries_[handle] = Entry{HandleKind::kEvent, nullptr};
        events_[handle] = std::move(event);
    }
    void Remove(void* handle) {
        entries_.erase(handle);
        events_.erase(handle);
    }
    bool Is(const void* handle, HandleKind kind) const {
        auto it = entries_.find(const_cast<void*>(handle));
        return it != entries_.end() && it->second.kind == kind;
    }
    // The port behind a module or remote-port handle; null for anything else.
    Port* PortOf(const void* handle) const {
        auto it = entries_.find(const_cast<void*>(handle));
        return it == entries_.end() ? nullptr : it->second.port;
    }
    std::shared_ptr<Event> EventOf(const void* handle) const {
        auto it = events_.find(const_cast<void*>(handle));
        return it == events_.end() ? nullptr : it->second;
    }
    void Clear() {
        entries_.clear();
        events_.clear();
    }

private:
    struct Entry {
        HandleKind kind;
        Port* port;
    };
    std::unordered_map<void*, Entry> entries_;
    std::unordered_map<void*, std::shared_ptr<Event>> events_;
};

}  // namespace Kovon::GenTL
