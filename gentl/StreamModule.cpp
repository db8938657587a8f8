/*
 * Runs a GenTL data stream on top of the device module's stream. Consumers announce buffers, queue
 * them into input_ and collect filled ones from output_ through an EVENT_NEW_BUFFER event. A frame
 * is received either by the thread in Run or, while a consumer waits in WaitDelivery with time for
 * a frame, on that consumer's own thread; receiving_ lets one thread at a time take a buffer and
 * call GetImage. lock_ guards the queues, counters and flags, and changed_ wakes waiters whenever
 * a queue or the receiver role changes. Start reads the frame geometry and launches Run; Stop and
 * Teardown set stopping_, join the thread, wait out any consumer-side receive and freeze the
 * stream.
 */
#include "gentl/StreamModule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "gentl/DeviceModule.h"
#include "gentl/InfoValue.h"
#include "gentl/Library.h"

namespace Kovon::GenTL {
namespace {

// Parameter ids passed to the stream's GetParam: the first is used by Receive before GetImage, the
// second by Underruns.
constexpr Lumora::u64 kStreamWaitForImage = 3;
constexpr Lumora::u64 kU3vNoBufferFrames = 13;

// Uses the steady clock, so timestamps only grow but count from that clock's own epoch rather than
// wall time.
uint64_t NowNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// EVENT_NEW_BUFFER: its queue is the stream's output queue.
class NewBufferEvent final : public Event {
public:
    // Holds a weak pointer, so the event does not keep the stream alive. Once the stream is gone,
    // GetData aborts and the counts read 0.
    explicit NewBufferEvent(std::weak_ptr<StreamModule> stream)
        : Event(EVENT_NEW_BUFFER), stream_(std::move(stream)) {}

    // Passing closed_ lets Close end a wait that is already blocked inside WaitDelivery.
    GC_ERROR GetData(void* buffer, size_t* size, uint64_t timeoutMs) override {
        auto s = stream_.lock();
        if (!s || closed_) return GC_ERR_ABORT;
        return s->WaitDelivery(buffer, size, timeoutMs, closed_);
    }
    GC_ERROR Flush() override {
        if (auto s = stream_.lock()) s->DiscardOutput();
        return GC_ERR_SUCCESS;
    }
    // Bumps the stream's kill count; one pending or later wait with nothing to deliver returns
    // GC_ERR_ABORT.
    void Kill() override {
        if (auto s = stream_.lock()) s->KillDeliveryWait();
    }
    void Close() override {
        // closed_ is set before the wake, so every woken waiter sees it when it checks again.
        closed_ = true;
        if (auto s = stream_.lock()) s->WakeDeliveryWaits();  // waits see the close and end with GC_ERR_ABORT
    }
    GC_ERROR Info(EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) const override {
        auto s = stream_.lock();
        switch (cmd) {
            case EVENT_EVENT_TYPE:
                return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, Type(), type, buffer, size);
            // The queue of this event is the stream's output queue, so its length is the number of
            // delivered buffers not yet fetched.
            case EVENT_NUM_IN_QUEUE:
                return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, s ? s->OutputCount() : 0, type, buffer,
                                             size);
            case EVENT_NUM_FIRED:
                return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, s ? s->DeliveredCount() : 0, type,
                                               buffer, size);
            case EVENT_SIZE_MAX:
                return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, sizeof(EVENT_NEW_BUFFER_DATA), type, buffer,
                                             size);
            case EVENT_INFO_DATA_SIZE_MAX:
                return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, sizeof(void*), type, buffer, size);
            default:
                return GC_ERR_INVALID_PARAMETER;
        }
    }
    GC_ERROR DataInfo(const void* record, size_t recordSize, EVENT_DATA_INFO_CMD cmd, INFO_DATATYPE* type,
                      void* buffer, size_t* size) const override {
        if (record == nullptr || size == nullptr || recordSize < sizeof(EVENT_NEW_BUFFER_DATA))
            return GC_ERR_INVALID_PARAMETER;
        // The record is copied into a local struct, so the caller's bytes need not be aligned for
        // EVENT_NEW_BUFFER_DATA.
        EVENT_NEW_BUFFER_DATA data;
        std::memcpy(&data, record, sizeof data);
        switch (cmd) {
            case EVENT_DATA_ID:
                return CopyInfoValue<void*>(INFO_DATATYPE_PTR, data.BufferHandle, type, buffer, size);
            case EVENT_DATA_VALUE:
                return CopyInfoValue<void*>(INFO_DATATYPE_PTR, data.pUserPointer, type, buffer, size);
            case EVENT_DATA_NUMID:
                // The numeric id is the buffer handle's address taken as a number.
                return CopyInfoValue<uint64_t>(
                    INFO_DATATYPE_UINT64, reinterpret_cast<uintptr_t>(data.BufferHandle), type, buffer, size);
            default:
                return GC_ERR_INVALID_PARAMETER;
        }
    }

private:
    std::weak_ptr<StreamModule> stream_;
    std::atomic<bool> closed_{false};
};

}  // namespace

// Features are registered in this order, which fixes their register addresses. Readers of shared
// state go through locked. PayloadSize is not wrapped because it takes lock_ itself, and a
// non-recursive std::mutex would then be taken twice on one thread.
StreamModule::StreamModule(DeviceModule* parent, Lumora::IStream* stream)
    : LocalPort("TLDataStream", "StreamPort", DeviceModule::kStreamId, TlTypeOf(parent->TransportKind())),
      parent_(parent),
      stream_(stream),
      transport_(parent->TransportKind()) {
    RegisterMap& m = Map();
    // locked wraps a reader so that it runs under lock_ and widens its size_t, uint64_t or int
    // result to int64_t.
    auto locked = [this](auto read) {
        return [this, read] {
            std::lock_guard<std::mutex> guard(lock_);
            return static_cast<int64_t>(read());
        };
    };
    m.AddText("StreamID", "Unique id of the data stream",
              [] { return std::string(DeviceModule::kStreamId); });
    m.AddText("StreamType", "Transport layer type of the data stream",
              [this] { return std::string(TlTypeOf(transport_)); });
    m.AddInteger("StreamAnnouncedBufferCount", "Buffers announced to the stream",
                 locked([this] { return buffers_.size(); }));
    m.AddInteger("StreamAnnounceBufferMinimum", "Buffers to announce at least before a start",
                 [] { return int64_t{1}; });
    m.AddInteger("StreamInputBufferCount", "Buffers in the input pool",
                 locked([this] { return input_.size(); }));
    m.AddInteger("StreamOutputBufferCount", "Buffers waiting for delivery",
                 locked([this] { return output_.size(); }));
    m.AddInteger("StreamDeliveredFrameCount", "Buffers delivered since the last start",
                 locked([this] { return delivered_; }));
    m.AddInteger("StreamLostFrameCount", "Frames lost for want of a free buffer since the last start",
                 [this] { return static_cast<int64_t>(Underruns()); });
    m.AddInteger("StreamStartedFrameCount", "Buffers taken for filling since the last start",
                 locked([this] { return started_; }));
    m.AddInteger("StreamIsGrabbing", "1 while the acquisition engine runs",
                 locked([this] { return grabbing_ ? 1 : 0; }));
    m.AddInteger("StreamPayloadSize", "Bytes of one frame as the stream delivers it",
                 [this] { return static_cast<int64_t>(PayloadSize()); });
}

// Runs the same teardown as Close; closed_ turns a second teardown into a no-op.
StreamModule::~StreamModule() {
    Teardown();
}

std::shared_ptr<Event> StreamModule::MakeEvent(EVENT_TYPE type) {
    if (type == EVENT_NEW_BUFFER) return std::make_shared<NewBufferEvent>(weak_from_this());
    return EventSource::MakeEvent(type);
}

// Order matters. The loop is stopped first, so no thread sits in GetImage when the stream is
// frozen and released. The queues and buffers_ are cleared under the lock; buffers_ owns the
// Buffer objects, so every announced handle is destroyed here.
void StreamModule::Teardown() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
    }
    StopLoop();
    if (grabbing_ && stream_ != nullptr) stream_->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
    {
        std::lock_guard<std::mutex> guard(lock_);
        grabbing_ = false;
        closed_ = true;
        input_.clear();
        output_.clear();
        buffers_.clear();
    }
    // Woken waiters find closed_ set and return GC_ERR_ABORT.
    changed_.notify_all();
    // The handles of the events and of this stream are taken out of the library's handle table, so
    // later calls no longer resolve them.
    for (auto& [type, event] : CloseEvents()) Lib().handles.Remove(event.get());
    if (stream_ != nullptr) stream_->Release();
    stream_ = nullptr;
    Lib().handles.Remove(this);
}

void StreamModule::Close() {
    Teardown();
    parent_->StreamClosed();
}

bool StreamModule::Owns(const Buffer* buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& b : buffers_)
        if (b.get() == buffer) return true;
    return false;
}

GC_ERROR StreamModule::Announce(void* base, size_t size, void* userPointer, bool producerOwned,
                                Buffer*& out) {
    // Memory must be given unless the producer allocates it. The nothrow new turns a failed
    // allocation into GC_ERR_OUT_OF_MEMORY instead of an exception.
    if (size == 0 || (!producerOwned && base == nullptr)) return GC_ERR_INVALID_PARAMETER;
    auto buffer = std::make_unique<Buffer>();
    if (producerOwned) {
        buffer->storage.reset(new (std::nothrow) uint8_t[size]);
        if (!buffer->storage) return GC_ERR_OUT_OF_MEMORY;
        base = buffer->storage.get();
    }
    buffer->base = static_cast<uint8_t*>(base);
    buffer->size = size;
    buffer->userPointer = userPointer;
    buffer->producerOwned = producerOwned;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& b : buffers_) {
        // Two handles on overlapping memory would let one frame overwrite another.
        const bool overlaps = buffer->base < b->base + b->size && b->base < buffer->base + size;
        if (overlaps) return GC_ERR_RESOURCE_IN_USE;
    }
    // Both queues reserve room for every announced buffer, since any buffer may sit in either.
    input_.Reserve(buffers_.size() + 1);
    output_.Reserve(buffers_.size() + 1);
    out = buffer.get();
    buffers_.push_back(std::move(buffer));
    return GC_ERR_SUCCESS;
}

GC_ERROR StreamModule::Revoke(Buffer* buffer, void** base, void** userPointer) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it =
        std::find_if(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == buffer; });
    if (it == buffers_.end()) return GC_ERR_INVALID_HANDLE;
    if (buffer->state != Buffer::State::kIdle) return GC_ERR_BUSY;
    // The base comes back null for producer-owned memory, because that memory is freed with the
    // Buffer when it is erased.
    if (base != nullptr) *base = buffer->producerOwned ? nullptr : buffer->base;
    if (userPointer != nullptr) *userPointer = buffer->userPointer;
    buffers_.erase(it);
    return GC_ERR_SUCCESS;
}

GC_ERROR StreamModule::Queue(Buffer* buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only idle buffers can be queued: announced ones, flushed or discarded ones, and ones
    // WaitDelivery has handed out.
    if (buffer->state != Buffer::State::kIdle) return GC_ERR_RESOURCE_IN_USE;
    buffer->ClearFill();
    buffer->state = Buffer::State::kQueued;
    input_.push_back(buffer);
    // A consumer waiting in EventGetData receives into it; the loop finds it within kIdlePollMs.
    // Waking the loop here would hand the frame to a second thread just before the consumer
    // comes back to wait for it.
    if (deliveryWaiters_ > 0) changed_.notify_all();
    return GC_ERR_SUCCESS;
}

GC_ERROR StreamModule::Flush(ACQ_QUEUE_TYPE operation) {
    std::lock_guard<std::mutex> guard(lock_);
    auto toInput = [&](Buffer* b) {
        b->ClearFill();
        b->state = Buffer::State::kQueued;
        input_.push_back(b);
    };
    switch (operation) {
        // Buffers move to output empty, with their fill cleared, and delivered_ is not counted for
        // them.
        case ACQ_QUEUE_INPUT_TO_OUTPUT:
            while (!input_.empty()) {
                Buffer* b = input_.front();
                input_.pop_front();
                b->ClearFill();
                Deliver(b);
            }
            break;
        case ACQ_QUEUE_OUTPUT_DISCARD:
            for (size_t i = 0; i < output_.size(); ++i) output_[i]->state = Buffer::State::kIdle;
            output_.clear();
            break;
        // Output buffers go back first, then idle ones. A buffer being acquired is left to its
        // receiver.
        case ACQ_QUEUE_ALL_TO_INPUT: {
            while (!output_.empty()) {
                Buffer* b = output_.front();
                output_.pop_front();
                toInput(b);
            }
            for (const auto& b : buffers_)
                if (b->state == Buffer::State::kIdle) toInput(b.get());
            break;
        }
        case ACQ_QUEUE_UNQUEUED_TO_INPUT:
            for (const auto& b : buffers_)
                if (b->state == Buffer::State::kIdle) toInput(b.get());
            break;
        case ACQ_QUEUE_ALL_DISCARD:
            for (size_t i = 0; i < input_.size(); ++i) input_[i]->state = Buffer::State::kIdle;
            for (size_t i = 0; i < output_.size(); ++i) output_[i]->state = Buffer::State::kIdle;
            input_.clear();
            output_.clear();
            break;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
    changed_.notify_all();
    return GC_ERR_SUCCESS;
}

// The caller holds lock_.
void StreamModule::Deliver(Buffer* buffer) {
    buffer->state = Buffer::State::kOutput;
    output_.push_back(buffer);
    changed_.notify_all();
}

// Pushes to the front so the buffer that was just tried is taken again next; the caller holds
// lock_.
void StreamModule::Requeue(Buffer* buffer) {
    buffer->ClearFill();
    buffer->state = Buffer::State::kQueued;
    input_.push_front(buffer);
}

// While grabbing, the answer is the geometry read at Start. Otherwise the device is asked now, and
// 0 is returned when there is no device or the read fails.
uint64_t StreamModule::PayloadSize() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (grabbing_) return geometry_.bytes;
    }
    FrameGeometry g;
    if (parent_->Device() == nullptr || ReadGeometry(transport_, parent_->Device(), g) != 0) return 0;
    return g.bytes;
}

// count may be GENTL_INFINITE. The device stream itself is started with no frame limit; the limit
// is enforced by CanReceive and Run through toAcquire_.
GC_ERROR StreamModule::Start(ACQ_START_FLAGS flags, uint64_t count) {
    if (flags != ACQ_START_FLAGS_DEFAULT) return GC_ERR_INVALID_PARAMETER;
    if (count == 0) return GC_ERR_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (grabbing_) return GC_ERR_RESOURCE_IN_USE;
    }
    // A loop that ended by itself (all frames acquired) is joined before a new one starts.
    StopLoop();
    FrameGeometry g;
    int rc = ReadGeometry(transport_, parent_->Device(), g);
    if (rc != 0) return rc;
    if (g.bytes == 0) return GC_ERR_INVALID_VALUE;
    PrepareStream(transport_, stream_, kFrameWaitMs);
    rc = stream_->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull);
    if (rc != 0) return rc;
    {
        // The counters and flags are reset under the lock before the thread exists, so Run and any
        // waiter see only the new values.
        std::lock_guard<std::mutex> guard(lock_);
        geometry_ = g;
        delivered_ = started_ = 0;
        ownFrameId_ = 0;
        formatReported_ = lostReported_ = false;
        lastFrame_ = lastCheck_ = Clock::now();
        toAcquire_ = count;
        stopping_ = false;
        grabbing_ = true;
    }
    changed_.notify_all();  // a consumer waiting since the last stop receives again
    // If the thread cannot be created, the stream is frozen again and grabbing_ cleared, so a
    // later Start can try anew.
    try {
        loop_ = std::thread(&StreamModule::Run, this);
    } catch (...) {
        stream_->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
        std::lock_guard<std::mutex> guard(lock_);
        grabbing_ = false;
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    return GC_ERR_SUCCESS;
}

// Sets stopping_ so Run returns, then waits on changed_ until a consumer's receive clears
// receiving_. Receive notifies changed_ whenever it drops the role.
void StreamModule::StopLoop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    loopWake_.notify_all();
    if (loop_.joinable()) loop_.join();
    // A consumer may be receiving on its own thread: it gives the role back after one frame's wait.
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return !receiving_; });
}

GC_ERROR StreamModule::Stop(ACQ_STOP_FLAGS flags) {
    // ACQ_STOP_FLAGS_KILL is handled the same way as the default stop.
    if (flags != ACQ_STOP_FLAGS_DEFAULT && flags != ACQ_STOP_FLAGS_KILL) return GC_ERR_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!grabbing_) return GC_ERR_RESOURCE_IN_USE;
    }
    StopLoop();
    stream_->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
    std::lock_guard<std::mutex> guard(lock_);
    grabbing_ = false;
    return GC_ERR_SUCCESS;
}

// The connection is checked only after kSilenceBeforeCheck without a frame, at most once per such
// interval, and the loss is reported once per Start. It runs without lock_. A failed ReadConnected
// counts as no news.
void StreamModule::NoteSilence() {
    const auto now = Clock::now();
    if (lostReported_ || now - lastFrame_ < kSilenceBeforeCheck || now - lastCheck_ < kSilenceBeforeCheck)
        return;
    lastCheck_ = now;
    bool connected = true;
    if (ReadConnected(transport_, parent_->Device(), connected) && !connected) {
        lostReported_ = true;
        parent_->NoteLost();
        FireError(GC_ERR_IO, "no frames: the camera is gone");
    }
}

// The caller holds lock_. With count 5, receiving stops once delivered_ reaches 5.
bool StreamModule::CanReceive() const {
    return grabbing_ && !stopping_ && !closed_ && !receiving_ && !input_.empty() &&
           (toAcquire_ == GENTL_INFINITE || delivered_ < toAcquire_);
}

// The caller holds lock_ and has seen CanReceive, so input_ is not empty. started_ is counted now
// and taken back by giveBack if no frame comes.
Buffer* StreamModule::TakeReceiver() {
    Buffer* target = input_.front();
    input_.pop_front();
    target->state = Buffer::State::kAcquiring;
    target->ClearFill();
    ++started_;
    receiving_ = true;
    return target;
}

// Runs without lock_; the receiver role taken by TakeReceiver keeps other threads off the buffer
// and the stream. giveBack returns the buffer to the front of input_ and releases the role.
void StreamModule::Receive(Buffer* target) {
    auto giveBack = [&] {
        std::lock_guard<std::mutex> guard(lock_);
        Requeue(target);
        --started_;
        receiving_ = false;
        changed_.notify_all();
    };
    // A whole frame for a buffer too small to hold one, made when such a buffer is first used:
    // buffers that fit cost no second frame of memory.
    if (target->size < geometry_.bytes && scratch_.size() < geometry_.bytes) {
        try {
            scratch_.resize(geometry_.bytes);
        } catch (const std::bad_alloc&) {
            FireError(GC_ERR_OUT_OF_MEMORY, "no memory for a frame larger than the buffer");
            std::this_thread::sleep_for(std::chrono::milliseconds(kFrameWaitMs));
            giveBack();
            return;
        }
    }
    // The USB3 Vision stream's GetImage waits for a frame itself and receives it straight into the
    // buffer; the others need their readiness wait (parameter 3) before GetImage.
    if (transport_ != Transport::kU3V) {
        uint32_t ready = 0;
        Lumora::u64 size = sizeof ready;
        const int waited = stream_->GetParam(kStreamWaitForImage, &ready, size);
        // On a failed call the sleep keeps the retry from spinning. On a plain time-out the caller
        // tries again at once, since the wait itself took the time.
        if (waited != 0 || ready == 0) {
            // A stream that refuses the wait at once must not turn the waits into a spin.
            if (waited != 0) std::this_thread::sleep_for(std::chrono::milliseconds(kFrameWaitMs));
            NoteSilence();
            giveBack();
            return;
        }
    }
    // Only the USB2 outcome compares the stream's count before and after GetImage.
    const uint64_t countBefore = transport_ == Transport::kUsb2 ? StreamCount(stream_) : 0;
    const bool fits = target->size >= geometry_.bytes;
    uint8_t* into = fits ? target->base : scratch_.data();
    const int status = stream_->GetImage(into, static_cast<int32_t>(kFrameWaitMs));
    const FrameOutcome o = InterpretFrame(transport_, stream_, status, countBefore);
    // A status of -1 on GigE is reported as a format error once per Start.
    if (transport_ == Transport::kGigE && status == -1 && !formatReported_) {
        formatReported_ = true;
        FireError(GC_ERR_INVALID_VALUE, "the camera's pixel format is not one the stream copies");
    }
    if (o.kind == FrameOutcome::Kind::kNone) {
        NoteSilence();
        giveBack();
        return;
    }
    lastFrame_ = Clock::now();
    // Fill the buffer's record; the buffer is the receiver's until it is delivered.
    size_t filled = o.filled ? static_cast<size_t>(geometry_.bytes) : 0;
    target->largerThanBuffer = !fits;
    if (!fits) {
        filled = o.filled ? std::min(target->size, filled) : 0;
        if (filled > 0) std::memcpy(target->base, scratch_.data(), filled);
    }
    target->incomplete = o.kind == FrameOutcome::Kind::kIncomplete || !fits;
    target->filled = filled;
    target->dataSize = o.filled ? static_cast<size_t>(geometry_.bytes) : 0;
    target->width = geometry_.width;
    target->height = geometry_.height;
    target->pixelFormat = geometry_.pixelFormat;
    // Without a frame id from the transport, ids count from 1 after each Start.
    target->frameId = o.haveFrameId ? o.frameId : ++ownFrameId_;
    target->timestampNs = NowNs();
    target->newData = true;
    // The lock is taken only for delivery; the fields above were written while this thread held
    // the receiver role.
    std::lock_guard<std::mutex> guard(lock_);
    Deliver(target);
    ++delivered_;
    receiving_ = false;
    changed_.notify_all();
}

void StreamModule::Run() {
    for (;;) {
        Buffer* target = nullptr;
        {
            // Frames wait in the module (its queue or its slots) until a buffer is queued, so that
            // the oldest frame comes first. While a consumer waits for a buffer, it receives the
            // frame on its own thread; this loop receives while nobody waits, so that the next
            // frame is ready when the consumer comes back.
            std::unique_lock<std::mutex> lock(lock_);
            // Wakes for a stop, or when no consumer waits and a receive is possible, and at least
            // every kIdlePollMs to check silence.
            loopWake_.wait_for(lock, kIdlePollMs,
                               [&] { return stopping_ || (deliveryWaiters_ == 0 && CanReceive()); });
            if (stopping_) return;
            // The loop ends by itself once every wanted frame is delivered; grabbing_ stays set
            // until Stop.
            if (toAcquire_ != GENTL_INFINITE && delivered_ >= toAcquire_) return;  // every wanted frame came
            if (deliveryWaiters_ > 0 || !CanReceive()) {
                // Another thread holds the role, or a consumer will receive; either way the loop
                // only waits.
                if (receiving_ || deliveryWaiters_ > 0) continue;
                // Nothing to receive into: the silence checks take the receiver role meanwhile.
                receiving_ = true;
                lock.unlock();
                NoteSilence();
                lock.lock();
                receiving_ = false;
                changed_.notify_all();
                continue;
            }
            target = TakeReceiver();
        }
        Receive(target);
    }
}

// Hands out the oldest delivered buffer, receiving frames itself while it has time. The wait is
// capped at one day, so the deadline arithmetic cannot overflow; GENTL_INFINITE waits with no
// deadline at all.
GC_ERROR StreamModule::WaitDelivery(void* out, size_t* size, uint64_t timeoutMs,
                                    const std::atomic<bool>& eventClosed) {
    if (out == nullptr || size == nullptr) return GC_ERR_INVALID_PARAMETER;
    if (*size < sizeof(EVENT_NEW_BUFFER_DATA)) return GC_ERR_BUFFER_TOO_SMALL;
    // Waits beyond a day are waits without a practical end; the cap keeps the clock arithmetic sound.
    const bool endless = timeoutMs == GENTL_INFINITE;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, 86400000ull));
    std::unique_lock<std::mutex> lock(lock_);
    // While this wait can take the receiver role (its time-out leaves room for one frame's wait),
    // the loop leaves the receiving to it.
    bool counted = false;
    // count keeps deliveryWaiters_ in step with whether this waiter can receive. counted records
    // its own share, so it is added at most once, and Leave removes it on every return.
    auto count = [&](bool can) {
        if (can == counted) return;
        counted = can;
        if (can) {
            ++deliveryWaiters_;
        } else {
            // The loop takes over within kIdlePollMs if this consumer stays away; it is not woken
            // here, since a consumer usually comes back to wait before the next frame arrives.
            --deliveryWaiters_;
        }
    };
    struct Leave {
        decltype(count)& uncount;
        ~Leave() { uncount(false); }
    } leave{count};
    for (;;) {
        // A close wins over a ready buffer, and a ready buffer wins over a kill, so a kill aborts
        // only a wait that has nothing to deliver.
        if (closed_ || eventClosed.load()) return GC_ERR_ABORT;
        if (!output_.empty()) break;
        if (kills_ > 0) {
            --kills_;
            return GC_ERR_ABORT;
        }
        const auto now = Clock::now();
        if (!endless && now >= deadline) return GC_ERR_TIMEOUT;
        // With less than one frame's wait left, this waiter stops counting as a receiver and just
        // sleeps until the deadline, leaving receiving to the loop.
        const bool roomForAFrame = endless || deadline - now >= std::chrono::milliseconds(kFrameWaitMs);
        count(roomForAFrame);
        if (roomForAFrame && CanReceive()) {
            Buffer* target = TakeReceiver();
            lock.unlock();
            Receive(target);
            lock.lock();
            continue;
        }
        // A counted waiter wakes one frame's wait before the deadline. It may then still receive
        // or, with no room left, uncount itself.
        if (endless)
            changed_.wait(lock);
        else if (roomForAFrame)
            changed_.wait_until(lock, deadline - std::chrono::milliseconds(kFrameWaitMs));
        else
            changed_.wait_until(lock, deadline);
    }
    Buffer* b = output_.front();
    output_.pop_front();
    // The buffer is idle once handed out; the consumer holds it until it queues it again.
    b->state = Buffer::State::kIdle;
    const EVENT_NEW_BUFFER_DATA data{b, b->userPointer};
    std::memcpy(out, &data, sizeof data);
    *size = sizeof data;
    return GC_ERR_SUCCESS;
}

void StreamModule::WakeDeliveryWaits() {
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_all();
}

uint64_t StreamModule::Underruns() {
    // Frames wait in the module while no buffer is queued; those the module had no room for are lost.
    if (transport_ != Transport::kU3V || stream_ == nullptr) return 0;
    uint64_t dropped = 0;
    Lumora::u64 size = sizeof dropped;
    return stream_->GetParam(kU3vNoBufferFrames, &dropped, size) == 0 ? dropped : 0;
}

void StreamModule::KillDeliveryWait() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++kills_;
    }
    changed_.notify_all();
}

// Goes through Flush, so the discard takes lock_ and wakes waiters.
void StreamModule::DiscardOutput() {
    Flush(ACQ_QUEUE_OUTPUT_DISCARD);
}

size_t StreamModule::OutputCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return output_.size();
}

uint64_t StreamModule::DeliveredCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return delivered_;
}

GC_ERROR StreamModule::Info(STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
    // Answered before the lock is taken, because PayloadSize takes lock_ itself.
    if (cmd == STREAM_INFO_PAYLOAD_SIZE)
        return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, static_cast<size_t>(PayloadSize()), type, buffer,
                                     size);
    std::lock_guard<std::mutex> guard(lock_);
    switch (cmd) {
        case STREAM_INFO_ID:
            return CopyInfoText(DeviceModule::kStreamId, type, buffer, size);
        case STREAM_INFO_NUM_DELIVERED:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, delivered_, type, buffer, size);
        case STREAM_INFO_NUM_UNDERRUN:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, Underruns(), type, buffer, size);
        case STREAM_INFO_NUM_ANNOUNCED:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, buffers_.size(), type, buffer, size);
        case STREAM_INFO_NUM_QUEUED:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, input_.size(), type, buffer, size);
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, output_.size(), type, buffer, size);
        case STREAM_INFO_NUM_STARTED:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, started_, type, buffer, size);
        case STREAM_INFO_IS_GRABBING:
            return CopyInfoBool(grabbing_, type, buffer, size);
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            return CopyInfoBool(true, type, buffer, size);
        case STREAM_INFO_TLTYPE:
            return CopyInfoText(TlTypeOf(transport_), type, buffer, size);
        case STREAM_INFO_NUM_CHUNKS_MAX:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, 0, type, buffer, size);
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, 1, type, buffer, size);
        case STREAM_INFO_BUF_ALIGNMENT:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, 1, type, buffer, size);
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

GC_ERROR StreamModule::BufferId(uint32_t index, Buffer*& buffer) {
    std::lock_guard<std::mutex> guard(lock_);
    // Indexes follow announcement order; a Revoke shifts every later index down by one.
    if (index >= buffers_.size()) return GC_ERR_INVALID_INDEX;
    buffer = buffers_[index].get();
    return GC_ERR_SUCCESS;
}

GC_ERROR StreamModule::BufferInfo(Buffer* b, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type, void* out,
                                  size_t* size) {
    std::lock_guard<std::mutex> guard(lock_);
    // Buffers in input_ and in output_ both count as queued.
    const bool queued = b->state == Buffer::State::kQueued || b->state == Buffer::State::kOutput;
    switch (cmd) {
        case BUFFER_INFO_BASE:
            return CopyInfoValue<void*>(INFO_DATATYPE_PTR, b->base, type, out, size);
        case BUFFER_INFO_SIZE:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, b->size, type, out, size);
        case BUFFER_INFO_USER_PTR:
            return CopyInfoValue<void*>(INFO_DATATYPE_PTR, b->userPointer, type, out, size);
        case BUFFER_INFO_TIMESTAMP:
        case BUFFER_INFO_TIMESTAMP_NS:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, b->timestampNs, type, out, size);
        case BUFFER_INFO_NEW_DATA:
            return CopyInfoBool(b->newData, type, out, size);
        case BUFFER_INFO_IS_QUEUED:
            return CopyInfoBool(queued, type, out, size);
        case BUFFER_INFO_IS_ACQUIRING:
            return CopyInfoBool(b->state == Buffer::State::kAcquiring, type, out, size);
        case BUFFER_INFO_IS_INCOMPLETE:
            return CopyInfoBool(b->incomplete, type, out, size);
        case BUFFER_INFO_TLTYPE:
            return CopyInfoText(TlTypeOf(transport_), type, out, size);
        case BUFFER_INFO_SIZE_FILLED:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, b->filled, type, out, size);
        case BUFFER_INFO_WIDTH:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, b->width, type, out, size);
        case BUFFER_INFO_HEIGHT:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, b->height, type, out, size);
        case BUFFER_INFO_XOFFSET:
        case BUFFER_INFO_YOFFSET:
        case BUFFER_INFO_XPADDING:
        case BUFFER_INFO_YPADDING:
        case BUFFER_INFO_IMAGEOFFSET:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, 0, type, out, size);
        case BUFFER_INFO_FRAMEID:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, b->frameId, type, out, size);
        case BUFFER_INFO_IMAGEPRESENT:
            return CopyInfoBool(b->filled > 0, type, out, size);
        case BUFFER_INFO_PAYLOADTYPE:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, PAYLOAD_TYPE_IMAGE, type, out, size);
        case BUFFER_INFO_PIXELFORMAT:
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, b->pixelFormat, type, out, size);
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE: {
            const uint64_t ns =
                transport_ == Transport::kGigE ? PIXELFORMAT_NAMESPACE_GEV : PIXELFORMAT_NAMESPACE_PFNC_32BIT;
            return CopyInfoValue<uint64_t>(INFO_DATATYPE_UINT64, ns, type, out, size);
        }
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT: {
            // Lines that arrived whole: all of them, or as many as the bytes filled hold.
            const uint64_t line = b->height == 0 ? 0 : b->dataSize / b->height;
            const size_t lines = b->incomplete ? (line == 0 ? 0 : b->filled / line) : b->height;
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, lines, type, out, size);
        }
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, 0, type, out, size);
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            return CopyInfoValue<int32_t>(INFO_DATATYPE_INT32, PIXELENDIANNESS_LITTLE, type, out, size);
        case BUFFER_INFO_DATA_SIZE:
            return CopyInfoValue<size_t>(INFO_DATATYPE_SIZET, b->dataSize, type, out, size);
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
            return CopyInfoBool(b->largerThanBuffer, type, out, size);
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
            return CopyInfoBool(false, type, out, size);
        case BUFFER_INFO_CHUNKLAYOUTID:
        case BUFFER_INFO_FILENAME:
            return GC_ERR_NOT_AVAILABLE;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

}  // namespace Kovon::GenTL
