#pragma once
// The GenTL DataStream module (DS_HANDLE): the camera's stream "DS0" with the consumer's buffers,
// the input pool, the output queue (which is the queue of the EVENT_NEW_BUFFER event) and the
// acquisition loop.
//
// Receiving a frame: one thread at a time holds the receiver role. It takes the oldest buffer of
// the input pool, waits for the module's next frame (each wait at most kFrameWaitMs) and has the
// module's GetImage copy the frame straight into the buffer, which then goes to the output queue.
// A consumer waiting in EventGetData takes the role itself, so that a consumer that keeps up
// pays no thread hand-over; while no consumer waits, the acquisition loop takes it (it looks every
// kIdlePollMs), so that frames keep coming to a consumer that is busy. The loop runs on one thread
// per started acquisition, owned by this object; DSStopAcquisition and every close join it and
// wait until no consumer holds the role. While no buffer is queued, frames wait in the module
// (oldest first) and the module drops what it has no room for.
//
// A buffer smaller than the frame is filled from a scratch frame as far as it holds and flagged as
// incomplete with DATA_LARGER_THAN_BUFFER: GetImage never writes past a buffer. A buffer is
// written only while it is being acquired: never after it was delivered, flushed or revoked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumora/Lumora.h"
#include "gentl/Buffer.h"
#include "gentl/BufferQueue.h"
#include "gentl/Event.h"
#include "gentl/EventSource.h"
#include "gentl/LocalPort.h"
#include "gentl/Transport.h"

namespace Kovon::GenTL {

class DeviceModule;

class StreamModule final : public LocalPort,
                           public EventSource,
                           public std::enable_shared_from_this<StreamModule> {
public:
    static constexpr uint32_t kFrameWaitMs = 50;
    // How often the loop looks for a queued buffer while it has none.
    static constexpr std::chrono::milliseconds kIdlePollMs{20};
    // After this long without a frame the loop asks whether the camera is still there.
    static constexpr std::chrono::milliseconds kSilenceBeforeCheck{500};

    StreamModule(DeviceModule* parent, Lumora::IStream* stream);
    ~StreamModule() override;

    // Stops acquisition, revokes every buffer, closes the events and releases the module's
    // stream. Close also drops this object from its device.
    void Teardown();
    void Close();

    DeviceModule* Parent() const { return parent_; }

    GC_ERROR Announce(void* base, size_t size, void* userPointer, bool producerOwned, Buffer*& buffer);
    GC_ERROR Revoke(Buffer* buffer, void** base, void** userPointer);
    GC_ERROR Queue(Buffer* buffer);
    GC_ERROR Flush(ACQ_QUEUE_TYPE operation);
    GC_ERROR Start(ACQ_START_FLAGS flags, uint64_t count);
    GC_ERROR Stop(ACQ_STOP_FLAGS flags);
    GC_ERROR Info(STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
    GC_ERROR BufferId(uint32_t index, Buffer*& buffer);
    GC_ERROR BufferInfo(Buffer* buffer, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type, void* out, size_t* size);
    bool Owns(const Buffer* buffer);

    // The EVENT_NEW_BUFFER side of the output queue.
    // Waits for the oldest delivered buffer; 'eventClosed' is the event's own close flag.
    GC_ERROR WaitDelivery(void* out, size_t* size, uint64_t timeoutMs, const std::atomic<bool>& eventClosed);
    void KillDeliveryWait();
    void WakeDeliveryWaits();
    void DiscardOutput();
    size_t OutputCount();
    uint64_t DeliveredCount();

private:
    bool Fires(EVENT_TYPE type) const override { return type == EVENT_ERROR || type == EVENT_NEW_BUFFER; }
    std::shared_ptr<Event> MakeEvent(EVENT_TYPE type) override;

    using Clock = std::chrono::steady_clock;

    void Run();
    // The receiver role: one thread at a time (the loop, or a consumer waiting in EventGetData)
    // takes a queued buffer and has the module fill it. CanReceive and TakeReceiver with lock_
    // held; Receive without it, ending the role.
    bool CanReceive() const;
    Buffer* TakeReceiver();
    void Receive(Buffer* target);
    void NoteSilence();            // by the holder of the receiver role
    void StopLoop();               // ends and joins the loop; takes no API-level lock
    uint64_t PayloadSize();        // with lock_ not held
    uint64_t Underruns();          // the module's count; with lock_ not held
    void Deliver(Buffer* buffer);  // with lock_ held
    void Requeue(Buffer* buffer);  // with lock_ held

    DeviceModule* parent_;
    Lumora::IStream* stream_;
    Transport transport_;

    std::mutex lock_;                   // guards the buffers, the queues, the counters and the flags below
    std::condition_variable changed_;   // for consumers and closers: output queue, kills, close, the role
    std::condition_variable loopWake_;  // for the loop: stop, or no consumer waiting any more
    std::vector<std::unique_ptr<Buffer>> buffers_;
    BufferQueue input_;
    BufferQueue output_;
    uint64_t delivered_ = 0, started_ = 0;
    uint64_t toAcquire_ = 0;  // GENTL_INFINITE: no limit
    bool grabbing_ = false;
    bool stopping_ = false;
    unsigned kills_ = 0;
    bool closed_ = false;
    bool receiving_ = false;        // the receiver role is taken
    unsigned deliveryWaiters_ = 0;  // consumers waiting in EventGetData
    // Kept by the holder of the receiver role.
    uint64_t ownFrameId_ = 0;
    bool formatReported_ = false;
    bool lostReported_ = false;
    Clock::time_point lastFrame_, lastCheck_;
    FrameGeometry geometry_;        // of the running acquisition
    std::vector<uint8_t> scratch_;  // a whole frame, for buffers too small to hold one
    std::thread loop_;
};

}  // namespace Kovon::GenTL
