/*
 * Presents each plugged simulated camera as a USB device through a backend passed to the transport
 * registry. SimU3vBus keeps a map from serial to SimDevice. Open hands out a SimUsbDevice that
 * shares that SimDevice, and Unplug removes it from the map while open handles keep it alive. All
 * traffic for one camera goes through its SimDevice mutex: BulkOut feeds commands to the camera
 * model and queues its acknowledgements, FireEvent queues event packets, and BulkIn waits on the
 * condition variable until a packet, a stream transfer, a cancel, a halt, an unplug or its
 * deadline arrives. The calls that add packets, cancel, halt or unplug each call notify_all.
 */
#include "sim/u3v/SimU3vTransport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "Lumora/Status.h"
#include "u3v/tessa/transport/ReadQueue.h"
#include "u3v/tessa/transport/TransportRegistry.h"

namespace Kovon::Sim {

using namespace Kovon::Tessa::Transport;

namespace {

// Every path this backend answers for starts with this prefix. Open strips exactly its length to
// get the serial, which is the map key.
constexpr const char* kPathPrefix = "sim:u3v:";

// One plugged camera: the model, its endpoints' queues and the plug state, under one lock.
struct SimDevice {
    // The enumeration entry is filled once from the options. The serial ends the path, the
    // instance id and the guid, so it must be unique; Plug enforces that through the map.
    explicit SimDevice(const KovonSimU3VOptions& o) : camera(o) {
        entry.path = kPathPrefix + std::string(o.serial);
        entry.instanceId = "SIM\\U3V\\" + std::string(o.serial);
        entry.vendorId = 0x1209;
        entry.productId = 0x5533;
        entry.speed = 4;
        entry.manufacturer = "Tarvek";
        entry.model = o.model;
        entry.family = "SimU3V";
        entry.version = "1.0.0";
        entry.serial = o.serial;
        entry.guid = "SIMU3V-" + std::string(o.serial);
        entry.hasEvent = true;
        entry.hasStream = true;
    }

    std::mutex mutex;
    std::condition_variable cv;
    SimU3vCamera camera;
    UsbDeviceEntry entry;
    // Only Unplug clears this, and it is never set again. Plugging the same serial later builds a
    // new SimDevice.
    bool plugged = true;
    // Open sets this and the SimUsbDevice destructor clears it, so a plugged device has at most
    // one open handle.
    bool opened = false;
    // Acknowledgements from the camera model, waiting for control-channel reads, oldest first.
    std::deque<std::vector<uint8_t>> acks;
    std::deque<std::vector<uint8_t>> events;
    // One counter per channel, indexed by the channel's value. Cancel bumps it. A read that took
    // its snapshot before the bump returns kCancelled; reads begun after the cancel are not
    // affected.
    uint64_t cancelGeneration[3] = {0, 0, 0};
    // Stream pacing: the link's rate (0: unpaced) and when it has carried its last transfer.
    uint64_t streamRate = 0;
    // The default value makes the first paced transfer start when it is taken. SetStreamRate
    // resets it in the same way.
    std::chrono::steady_clock::time_point linkFree{};
    // A paced transfer on its way: taken from the camera, not yet arrived. A read that times out
    // before it arrives leaves it on the link for the next read, as a real link would.
    struct InFlight {
        bool present = false;
        bool overflow = false;
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point arrives{};
    } inFlight;
    // HaltStream sets this and only ClearHalt on the stream channel clears it. While it is set,
    // every stream read returns kStall.
    bool streamHalted = false;
};

class SimUsbDevice final : public UsbDevice {
public:
    explicit SimUsbDevice(std::shared_ptr<SimDevice> d) : d_(std::move(d)) {}
    // Frees the device for the next Open. The SimDevice itself lives on while the bus or another
    // holder keeps a shared pointer to it.
    ~SimUsbDevice() override {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->opened = false;
    }

    const UsbDeviceEntry& Entry() const override { return d_->entry; }

    // Claiming only reports whether the camera is still plugged; there is nothing else to claim.
    UsbStatus Claim(Channel) override {
        std::lock_guard<std::mutex> lock(d_->mutex);
        return d_->plugged ? UsbStatus::kOk : UsbStatus::kNoDevice;
    }
    void ReleaseClaim(Channel) override {}

    // Only the control channel accepts writes. The command is handled synchronously under the
    // device lock, each acknowledgement the model returns is queued, and waiting readers are
    // woken. The whole command counts as sent.
    UsbStatus BulkOut(Channel c, const uint8_t* data, size_t size, unsigned, size_t* sent) override {
        if (sent) *sent = 0;
        if (c != Channel::kControl || (size && data == nullptr)) return UsbStatus::kInvalidArg;
        std::lock_guard<std::mutex> lock(d_->mutex);
        if (!d_->plugged) return UsbStatus::kNoDevice;
        std::vector<std::vector<uint8_t>> acks;
        d_->camera.HandleCommand(data, size, acks);
        for (auto& a : acks) d_->acks.push_back(std::move(a));
        if (sent) *sent = size;
        d_->cv.notify_all();
        return UsbStatus::kOk;
    }

    // Blocking read of one packet or stream transfer within timeoutMs. Unplug and cancel are
    // re-checked on each wake-up, so either one ends the wait early. A timeout of 0 still gets one
    // look at the queue before waiting.
    UsbStatus BulkIn(Channel c, uint8_t* data, size_t cap, unsigned timeoutMs, size_t* got) override {
        if (got) *got = 0;
        if (cap && data == nullptr) return UsbStatus::kInvalidArg;
        std::unique_lock<std::mutex> lock(d_->mutex);
        // The snapshot is taken before waiting, so only a Cancel issued during this read makes it
        // return kCancelled.
        const uint64_t generation = d_->cancelGeneration[size_t(c)];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!d_->plugged) return UsbStatus::kNoDevice;
            if (d_->cancelGeneration[size_t(c)] != generation) return UsbStatus::kCancelled;
            if (c == Channel::kStream) {
                if (d_->streamHalted) return UsbStatus::kStall;
                // StreamRead may itself wait on the condition variable for a paced transfer. Only
                // its kTimeout falls through to the wait below.
                const UsbStatus st = StreamRead(lock, generation, deadline, data, cap, got);
                if (st != UsbStatus::kTimeout) return st;
                // A stream timeout that comes from the deadline ends the read. Otherwise the
                // camera simply had nothing yet, so the read waits for a notify.
                if (std::chrono::steady_clock::now() >= deadline) return st;
            } else {
                auto& q = c == Channel::kControl ? d_->acks : d_->events;
                if (!q.empty()) {
                    std::vector<uint8_t> packet = std::move(q.front());
                    q.pop_front();
                    if (packet.size() > cap) return UsbStatus::kOverflow;
                    std::memcpy(data, packet.data(), packet.size());
                    if (got) *got = packet.size();
                    return UsbStatus::kOk;
                }
            }
            // Wake-ups meant for other channels, and spurious ones, loop back and re-check.
            if (d_->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
                // One last look: the wake-up may have come with the deadline.
                if (!d_->plugged) return UsbStatus::kNoDevice;
                // After a timed-out wait, the read gives up only when there is still nothing to
                // deliver. A packet that arrived with the deadline, or a camera that is still
                // streaming, sends it round once more; for the stream, the deadline check above
                // then ends it.
                if (c == Channel::kStream ? !d_->camera.Streaming()
                                          : (c == Channel::kControl ? d_->acks : d_->events).empty())
                    return UsbStatus::kTimeout;
            }
        }
    }

    void Cancel(Channel c) override {
        std::lock_guard<std::mutex> lock(d_->mutex);
        ++d_->cancelGeneration[size_t(c)];
        d_->cv.notify_all();
    }

    // Only the plug state is checked here. The buffer is queued in the channel's ReadQueue outside
    // the device lock and filled later by ReapIn.
    UsbStatus SubmitIn(Channel c, uint8_t* data, size_t cap) override {
        if (cap && data == nullptr) return UsbStatus::kInvalidArg;
        {
            std::lock_guard<std::mutex> lock(d_->mutex);
            if (!d_->plugged) return UsbStatus::kNoDevice;
        }
        queues_[size_t(c)].Submit(data, cap);
        return UsbStatus::kOk;
    }
    // Reap is given a callback that does a blocking BulkIn on the same channel, so queued reads
    // see the same timeouts, cancels, stalls and unplugs as direct ones.
    UsbStatus ReapIn(Channel c, unsigned timeoutMs, size_t* got) override {
        return queues_[size_t(c)].Reap(
            [&](uint8_t* data, size_t cap, unsigned ms, size_t* n) { return BulkIn(c, data, cap, ms, n); },
            timeoutMs, got);
    }
    void CancelQueued(Channel c) override { queues_[size_t(c)].Clear(); }
    size_t QueuedIn(Channel c) override { return queues_[size_t(c)].Size(); }

    // On any other channel, or on a stream that is not halted, this only checks the plug state.
    UsbStatus ClearHalt(Channel c) override {
        std::lock_guard<std::mutex> lock(d_->mutex);
        if (!d_->plugged) return UsbStatus::kNoDevice;
        if (c == Channel::kStream && d_->streamHalted) {
            // The camera drops the block it was sending and starts again with a leader.
            d_->streamHalted = false;
            // The in-flight transfer belongs to the dropped block, so it is discarded as well.
            d_->inFlight.present = false;
            d_->camera.RestartBlock();
        }
        return UsbStatus::kOk;
    }

private:
    // One stream transfer into data, or kTimeout when the camera has none now or a paced one does
    // not arrive by the deadline (it stays on the link).
    UsbStatus StreamRead(std::unique_lock<std::mutex>& lock, uint64_t generation,
                         std::chrono::steady_clock::time_point deadline, uint8_t* data, size_t cap,
                         size_t* got) {
        // The in-flight slot persists across reads, so a transfer taken by a read that timed out
        // is delivered by the next read.
        SimDevice::InFlight& f = d_->inFlight;
        // Unpaced and nothing on the link: the camera writes straight into the caller's buffer. If
        // the rate is set to 0 while a transfer is in flight, that transfer is still delivered on
        // its own timing first.
        if (d_->streamRate == 0 && !f.present) {
            size_t n = 0;
            bool overflow = false;
            if (!d_->camera.NextStreamTransfer(data, cap, &n, &overflow)) return UsbStatus::kTimeout;
            if (got) *got = n;
            return overflow ? UsbStatus::kOverflow : UsbStatus::kOk;
        }
        if (!f.present) {
            const auto taken = std::chrono::steady_clock::now();
            // Sized to the caller's capacity, at least one byte, then shrunk to the count the
            // camera wrote.
            f.bytes.resize(std::max<size_t>(cap, 1));
            size_t n = 0;
            bool overflow = false;
            if (!d_->camera.NextStreamTransfer(f.bytes.data(), f.bytes.size(), &n, &overflow))
                return UsbStatus::kTimeout;
            f.bytes.resize(n);
            f.overflow = overflow;
            // Time on the link is size over rate. For example, 1 000 000 bytes at 100 000 000
            // bytes/s takes 10 ms.
            const auto carried = std::chrono::nanoseconds(uint64_t(double(n) * 1e9 / double(d_->streamRate)));
            // A transfer starts when it is taken or when the link finishes the previous one,
            // whichever is later, so transfers queue behind each other. Two 10 ms transfers taken
            // at t=0 arrive at 10 ms and 20 ms.
            f.arrives = std::max(taken, d_->linkFree) + carried;
            d_->linkFree = f.arrives;
            f.present = true;
        }
        // Waits for the arrival time and gives up early on unplug, cancel, halt or the deadline.
        // In each of those cases the transfer stays present for the next read.
        while (std::chrono::steady_clock::now() < f.arrives) {
            if (!d_->plugged) return UsbStatus::kNoDevice;
            if (d_->cancelGeneration[size_t(Channel::kStream)] != generation) return UsbStatus::kCancelled;
            if (d_->streamHalted) return UsbStatus::kStall;
            if (std::chrono::steady_clock::now() >= deadline) return UsbStatus::kTimeout;
            d_->cv.wait_until(lock, std::min(f.arrives, deadline));
        }
        f.present = false;
        // The buffer was sized by the read that took the transfer, so a later read with a smaller
        // buffer gets kOverflow. The slot is cleared first, so that transfer is not offered again.
        if (f.overflow || f.bytes.size() > cap) return UsbStatus::kOverflow;
        if (!f.bytes.empty()) std::memcpy(data, f.bytes.data(), f.bytes.size());
        if (got) *got = f.bytes.size();
        return UsbStatus::kOk;
    }

    std::shared_ptr<SimDevice> d_;
    // One read queue per channel, indexed the same way as cancelGeneration.
    Tessa::Transport::ReadQueue queues_[3];
};

}  // namespace

// The registry backend. The bus holds it by shared pointer and passes that pointer to the
// registry.
struct SimU3vBus::Impl final : UsbBackend {
    std::mutex mutex;  // guards the map; each device has its own lock
    std::map<std::string, std::shared_ptr<SimDevice>> devices;

    // Prefix test only: rfind at position 0 is true exactly when the path starts with kPathPrefix.
    bool OwnsPath(const std::string& path) const override { return path.rfind(kPathPrefix, 0) == 0; }

    // Appends to out without clearing it: one copy of each plugged device's entry, in serial
    // order.
    void Enumerate(std::vector<UsbDeviceEntry>& out) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& kv : devices) out.push_back(kv.second->entry);
    }

    // Finds the device under the map lock, then takes only the device's lock, so no thread holds
    // both locks at once.
    UsbStatus Open(const std::string& path, std::unique_ptr<UsbDevice>* out) override {
        std::shared_ptr<SimDevice> d;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = devices.find(path.substr(std::string(kPathPrefix).size()));
            if (it == devices.end() || !OwnsPath(path)) return UsbStatus::kNotFound;
            d = it->second;
        }
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->plugged) return UsbStatus::kNotFound;
        if (d->opened) return UsbStatus::kAccess;
        d->opened = true;
        // Each new session starts with empty control and event queues, so nothing left by an
        // earlier handle is read.
        d->acks.clear();
        d->events.clear();
        *out = std::make_unique<SimUsbDevice>(d);
        return UsbStatus::kOk;
    }

    // Returns a shared pointer, so the device stays valid after the map lock is released, even if
    // Unplug removes it meanwhile.
    std::shared_ptr<SimDevice> Find(const std::string& serial) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = devices.find(serial);
        return it == devices.end() ? nullptr : it->second;
    }
};

SimU3vBus& SimU3vBus::Instance() {
    static SimU3vBus* bus = new SimU3vBus;  // registered with the library for the process's life
    return *bus;
}

SimU3vBus::SimU3vBus() : impl_(std::make_shared<Impl>()) {
    Registry::Instance().AddBackend(impl_);
}

int SimU3vBus::Plug(const KovonSimU3VOptions& o) {
    auto valid = [](const char* s) { return s != nullptr && s[0] != '\0' && std::strlen(s) <= 60; };
    // Strings must be 1 to 60 characters. The payload is width × height × (bits 16 to 23 of the
    // pixel format ÷ 8), computed in 64 bits. For 0x01100007 that byte is 0x10 = 16, which gives 2
    // bytes per pixel, so 1000 × 1000 needs 2 000 000 bytes within kSimU3vMaxPayload.
    if (!valid(o.serial) || !valid(o.model) || o.width == 0 || o.height == 0 || o.maxCommandLength < 32 ||
        o.maxAckLength < 32 || o.maxCommandLength > 65535 || o.maxAckLength > (1u << 20) ||
        o.alignmentShift > 12 || o.acquisitionLayout > 2 || (o.pixelFormat != 0x01080001 && o.pixelFormat != 0x01100007) ||
        uint64_t(o.width) * o.height * ((o.pixelFormat >> 16 & 0xFF) / 8) > kSimU3vMaxPayload)
        return Lumora::GC_ERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A serial that is already plugged is refused rather than replaced.
    if (impl_->devices.count(o.serial)) return Lumora::GC_ERR_RESOURCE_IN_USE;
    impl_->devices.emplace(o.serial, std::make_shared<SimDevice>(o));
    return Lumora::GC_ERR_SUCCESS;
}

// Removes the device from the map first, so Find and Open no longer see it. It then marks the
// device unplugged and wakes every waiting read, which returns kNoDevice. The registry hears of
// the removal only after both locks are released.
int SimU3vBus::Unplug(const std::string& serial, KovonSimU3VCounters* last) {
    std::shared_ptr<SimDevice> d;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->devices.find(serial);
        if (it == impl_->devices.end()) return Lumora::GC_ERR_INVALID_ID;
        d = it->second;
        impl_->devices.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->plugged = false;
        if (last != nullptr) *last = d->camera.Counters();
        d->cv.notify_all();
    }
    Registry::Instance().NotifyRemoval(d->entry.instanceId);
    return Lumora::GC_ERR_SUCCESS;
}

// The serials are collected first because Unplug takes the map lock itself. A serial removed
// meanwhile just gets GC_ERR_INVALID_ID, and that result is ignored.
int SimU3vBus::UnplugAll() {
    std::vector<std::string> serials;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& kv : impl_->devices) serials.push_back(kv.first);
    }
    for (auto& s : serials) Unplug(s);
    return Lumora::GC_ERR_SUCCESS;
}

// Target of WithCamera: the template passes a captureless lambda as the function pointer and the
// caller's functor as arg, and both run under the device lock.
int SimU3vBus::Locked(const std::string& serial, void (*call)(SimU3vCamera&, void*), void* arg) {
    std::shared_ptr<SimDevice> d = impl_->Find(serial);
    if (!d) return Lumora::GC_ERR_INVALID_ID;
    std::lock_guard<std::mutex> lock(d->mutex);
    call(d->camera, arg);
    d->cv.notify_all();  // the model may have started streaming
    return Lumora::GC_ERR_SUCCESS;
}

// Resetting linkFree makes the next paced transfer time from the moment it is taken, not from a
// schedule kept at the old rate.
int SimU3vBus::SetStreamRate(const std::string& serial, uint64_t bytesPerSecond) {
    std::shared_ptr<SimDevice> d = impl_->Find(serial);
    if (!d) return Lumora::GC_ERR_INVALID_ID;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->streamRate = bytesPerSecond;
    d->linkFree = {};
    return Lumora::GC_ERR_SUCCESS;
}

// Wakes readers, so a stream read waiting for data or for a paced arrival returns kStall at once.
int SimU3vBus::HaltStream(const std::string& serial) {
    std::shared_ptr<SimDevice> d = impl_->Find(serial);
    if (!d) return Lumora::GC_ERR_INVALID_ID;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->streamHalted = true;
    d->cv.notify_all();
    return Lumora::GC_ERR_SUCCESS;
}

// Only a packet that MakeEvent builds is queued and announced.
int SimU3vBus::FireEvent(const std::string& serial, uint16_t eventId, const uint8_t* data, uint16_t length) {
    std::shared_ptr<SimDevice> d = impl_->Find(serial);
    if (!d) return Lumora::GC_ERR_INVALID_ID;
    std::lock_guard<std::mutex> lock(d->mutex);
    std::vector<uint8_t> packet;
    if (d->camera.MakeEvent(eventId, data, length, packet)) {
        d->events.push_back(std::move(packet));
        d->cv.notify_all();
    }
    return Lumora::GC_ERR_SUCCESS;
}

}  // namespace Kovon::Sim
