#pragma once
// One announced buffer of a data stream and what the last frame left in it. Memory is the
// consumer's (DSAnnounceBuffer) or the producer's (DSAllocAndAnnounceBuffer, freed at revoke).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Kovon::GenTL {

struct Buffer {
    enum class State {
        kIdle,       // announced, in no queue: never queued, delivered to the consumer, or flushed
        kQueued,     // in the input pool
        kAcquiring,  // taken by the acquisition loop, being filled
        kOutput,     // filled, in the output queue waiting for EventGetData
    };

    uint8_t* base = nullptr;
    size_t size = 0;
    void* userPointer = nullptr;
    bool producerOwned = false;
    std::unique_ptr<uint8_t[]> storage;  // the memory of a producer-owned buffer
    State state = State::kIdle;

    // The last fill.
    bool newData = false;
    bool incomplete = false;
    bool largerThanBuffer = false;
    size_t filled = 0;
    size_t dataSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = 0;
    uint64_t frameId = 0;
    uint64_t timestampNs = 0;

    void ClearFill() {
        newData = incomplete = largerThanBuffer = false;
        filled = dataSize = 0;
    }
};

}  // namespace Kovon::GenTL
