#pragma once
// GenTL event objects: what GCRegisterEvent hands out and EventGetData waits on. Each has a queue
// of records, a count of records fired, and a pending kill that ends one wait with GC_ERR_ABORT.
// Closing an event (its source closed or unregistered it) ends every wait with GC_ERR_ABORT.
// Waiters keep the object alive through a shared pointer, so a wait that is ended by a close
// never touches freed memory.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/GenTL.h"

namespace Kovon::GenTL {

class Event {
public:
    explicit Event(EVENT_TYPE type) : type_(type) {}
    virtual ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    EVENT_TYPE Type() const { return type_; }
    // Waits up to timeoutMs (GENTL_INFINITE: no limit) for the oldest record and copies it out.
    virtual GC_ERROR GetData(void* buffer, size_t* size, uint64_t timeoutMs) = 0;
    virtual GC_ERROR Flush() = 0;
    virtual void Kill() = 0;
    virtual void Close() = 0;
    virtual GC_ERROR Info(EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) const = 0;
    // Decodes one record that GetData returned.
    virtual GC_ERROR DataInfo(const void* record, size_t recordSize, EVENT_DATA_INFO_CMD cmd,
                              INFO_DATATYPE* type, void* buffer, size_t* size) const = 0;

private:
    EVENT_TYPE type_;
};

// Events whose records the producer builds: errors, camera events, module events.
//
// Record layouts (host byte order):
//   EVENT_ERROR: int32 error code, then the text with its NUL. ID: the code (INT32); VALUE: the
//     text (STRING); NUMID: the code as UINT64.
//   EVENT_REMOTE_DEVICE, EVENT_MODULE: uint64 event id, uint64 time stamp (ns), then the event's
//     data. ID: the id as hexadecimal text without prefix (STRING), as GenApi event ports take it;
//     VALUE: the data (BUFFER); NUMID: the id (UINT64).
class QueuedEvent final : public Event {
public:
    static constexpr size_t kMaxQueued = 1024;   // the oldest record goes when a new one would exceed it
    static constexpr size_t kMaxRecord = 65536;  // longer camera data is cut to this

    explicit QueuedEvent(EVENT_TYPE type) : Event(type) {}

    void PushError(GC_ERROR code, const std::string& text);
    void PushCameraEvent(uint64_t id, uint64_t timestampNs, const void* data, size_t size);

    GC_ERROR GetData(void* buffer, size_t* size, uint64_t timeoutMs) override;
    GC_ERROR Flush() override;
    void Kill() override;
    void Close() override;
    GC_ERROR Info(EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) const override;
    GC_ERROR DataInfo(const void* record, size_t recordSize, EVENT_DATA_INFO_CMD cmd, INFO_DATATYPE* type,
                      void* buffer, size_t* size) const override;

private:
    void Push(std::vector<uint8_t> record);

    mutable std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queue_;
    uint64_t fired_ = 0;
    unsigned kills_ = 0;
    bool closed_ = false;
};

// Waits on 'changed' until 'ready' holds, a kill is pending, the event is closed or timeoutMs
// passed; the shared wait rule of every event kind. Returns GC_ERR_SUCCESS when ready.
template <typename Ready>
GC_ERROR WaitForEvent(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                      uint64_t timeoutMs, unsigned& kills, const bool& closed, Ready ready) {
    auto done = [&] { return ready() || kills > 0 || closed; };
    if (timeoutMs == GENTL_INFINITE) {
        changed.wait(lock, done);
    } else {
        // Waits beyond a day are waits without a practical end; the cap keeps the clock arithmetic sound.
        const uint64_t capped = timeoutMs > 86400000ull ? 86400000ull : timeoutMs;
        if (!changed.wait_for(lock, std::chrono::milliseconds(capped), done)) return GC_ERR_TIMEOUT;
    }
    if (closed) return GC_ERR_ABORT;
    if (ready()) return GC_ERR_SUCCESS;
    --kills;
    return GC_ERR_ABORT;
}

}  // namespace Kovon::GenTL
