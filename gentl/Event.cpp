/*
 * Implements a GenTL event as a bounded, mutex-guarded queue of byte records. Error records hold a
 * 32-bit code and a NUL-terminated text; camera records hold a 64-bit id, a 64-bit timestamp and a
 * payload. GetData takes records, waiting on a condition variable. Kill wakes waiters, and Close
 * also empties the queue and makes every later push a no-op. Info describes the event, and
 * DataInfo decodes a record the consumer already took.
 */
#include "gentl/Event.h"

#include <cstdio>
#include <cstring>

#include "gentl/InfoValue.h"

namespace Kovon::GenTL {
namespace {

// Camera record header: the id in bytes 0-7 and the timestamp in bytes 8-15, both in host byte
// order.
constexpr size_t kCameraHeader = 16;

uint64_t Load64(const uint8_t* p) {
    // memcpy reads from a byte pointer with no alignment demand on the record.
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

void QueuedEvent::Push(std::vector<uint8_t> record) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
        // At kMaxQueued records the oldest is dropped, so a consumer that stops reading cannot
        // grow memory without bound. fired_ still counts every accepted record.
        if (queue_.size() >= kMaxQueued) queue_.pop_front();
        queue_.push_back(std::move(record));
        ++fired_;
    }
    // Notifying after the lock is released spares woken waiters from blocking on it at once.
    changed_.notify_all();
}

void QueuedEvent::PushError(GC_ERROR code, const std::string& text) {
    // The vector is zero-filled, so the byte after the text is its NUL: code 5 with text "lost"
    // gives 4 + 4 + 1 = 9 bytes.
    std::vector<uint8_t> record(sizeof(int32_t) + text.size() + 1, 0);
    const int32_t c = code;
    std::memcpy(record.data(), &c, sizeof c);
    std::memcpy(record.data() + sizeof c, text.c_str(), text.size());
    Push(std::move(record));
}

void QueuedEvent::PushCameraEvent(uint64_t id, uint64_t timestampNs, const void* data, size_t size) {
    if (data == nullptr) size = 0;
    // A null pointer counts as no payload, and a payload over kMaxRecord is cut. 40 bytes of data
    // give a 56-byte record.
    if (size > kMaxRecord) size = kMaxRecord;
    std::vector<uint8_t> record(kCameraHeader + size);
    std::memcpy(record.data(), &id, 8);
    std::memcpy(record.data() + 8, &timestampNs, 8);
    if (size > 0) std::memcpy(record.data() + kCameraHeader, data, size);
    Push(std::move(record));
}

GC_ERROR QueuedEvent::GetData(void* buffer, size_t* size, uint64_t timeoutMs) {
    if (buffer == nullptr || size == nullptr) return GC_ERR_INVALID_PARAMETER;
    std::unique_lock<std::mutex> lock(lock_);
    const GC_ERROR waited =
        WaitForEvent(lock, changed_, timeoutMs, kills_, closed_, [&] { return !queue_.empty(); });
    // Any outcome of the wait other than success is returned as is, and then nothing is copied or
    // removed.
    if (waited != GC_ERR_SUCCESS) return waited;
    const std::vector<uint8_t>& record = queue_.front();
    // A buffer too small keeps the record queued for a call with a larger one.
    if (*size < record.size()) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, record.data(), record.size());
    *size = record.size();
    queue_.pop_front();
    return GC_ERR_SUCCESS;
}

GC_ERROR QueuedEvent::Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    // Drops the queued records without changing fired_ and without waking waiters.
    queue_.clear();
    return GC_ERR_SUCCESS;
}

void QueuedEvent::Kill() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the kill counter changes; the queued records stay. The counter is handed to
        // WaitForEvent by GetData.
        ++kills_;
    }
    changed_.notify_all();
}

void QueuedEvent::Close() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // From here on Push discards records, and waiters see the closed flag through
        // WaitForEvent.
        closed_ = true;
        queue_.clear();
    }
    changed_.notify_all();
}

GC_ERROR QueuedEvent::Info(EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) const {
    std::lock_guard<std::mutex> guard(lock_);
    switch (cmd) {
        case EVENT_EVENT_TYPE:
            return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, Type(), type, buffer, size);
        case EVENT_NUM_IN_QUEUE:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, queue_.size(), type, buffer, size);
        case EVENT_NUM_FIRED:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, fired_, type, buffer, size);
        case EVENT_SIZE_MAX: {
            // The largest record: 4 code bytes plus 1024 for an error event, or 16 header bytes
            // plus kMaxRecord for a camera event.
            const size_t max = Type() == EVENT_ERROR ? sizeof(int32_t) + 1024 : kCameraHeader + kMaxRecord;
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, max, type, buffer, size);
        }
        case EVENT_INFO_DATA_SIZE_MAX: {
            const size_t max = Type() == EVENT_ERROR ? 1024 : kMaxRecord;
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, max, type, buffer, size);
        }
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

GC_ERROR QueuedEvent::DataInfo(const void* record, size_t recordSize, EVENT_DATA_INFO_CMD cmd,
                               INFO_DATATYPE* type, void* buffer, size_t* size) const {
    if (record == nullptr || size == nullptr) return GC_ERR_INVALID_PARAMETER;
    const auto* bytes = static_cast<const uint8_t*>(record);
    if (Type() == EVENT_ERROR) {
        // Requiring the final NUL keeps CopyInfoText from reading past the record.
        if (recordSize < sizeof(int32_t) + 1 || bytes[recordSize - 1] != '\0')
            return GC_ERR_INVALID_PARAMETER;
        int32_t code;
        std::memcpy(&code, bytes, sizeof code);
        switch (cmd) {
            case EVENT_DATA_ID:
                return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, code, type, buffer, size);
            case EVENT_DATA_NUMID:
                // The code is sign-extended, so -1 gives 0xFFFFFFFFFFFFFFFF rather than
                // 0xFFFFFFFF.
                return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64,
                                               static_cast<uint64_t>(static_cast<int64_t>(code)), type,
                                               buffer, size);
            case EVENT_DATA_VALUE:
                return CopyInfoText(reinterpret_cast<const char*>(bytes + sizeof code), type, buffer, size);
            default:
                return GC_ERR_INVALID_PARAMETER;
        }
    }
    if (recordSize < kCameraHeader) return GC_ERR_INVALID_PARAMETER;
    const uint64_t id = Load64(bytes);
    switch (cmd) {
        case EVENT_DATA_ID: {
            char text[24];
            // Uppercase hex with no prefix, e.g. kDeviceLostEventId 0xD000 gives "D000". 24 bytes
            // hold 16 digits and the NUL.
            std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(id));
            return CopyInfoText(text, type, buffer, size);
        }
        case EVENT_DATA_NUMID:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, id, type, buffer, size);
        case EVENT_DATA_VALUE:
            // The payload is everything after the 16-byte header and may be zero bytes long.
            return CopyInfo(INFO_DATATYPE_BUFFER, bytes + kCameraHeader, recordSize - kCameraHeader, type,
                            buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

}  // namespace Kovon::GenTL
