/*
 * Implements the USB backend on libusb for USB3 Vision devices. Enumerate and Open each create a
 * private libusb context, screen devices by their cached configuration, open candidates and parse
 * the U3V configuration with ParseU3vConfiguration into a UsbDeviceEntry keyed by a "usb:" port
 * path. Open hands its context and handle to a LibusbDevice, which owns both and runs a thread
 * pumping libusb events so that every transfer and hotplug callback runs there. Each channel
 * (control, event, stream) has one Slot for blocking BulkIn and BulkOut calls and one Queue of
 * asynchronous reads that SubmitIn fills and ReapIn drains in FIFO order. Callbacks only mark
 * completion under the matching mutex and notify the waiter.
 */
#include "u3v/tessa/transport/LibusbBackend.h"

#include <libusb.h>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "u3v/tessa/transport/TransportRegistry.h"
#include "u3v/tessa/transport/U3vDescriptor.h"

namespace Kovon::Tessa::Transport {

namespace {

// OwnsPath claims exactly the paths that start with this prefix, the same one PortPath writes.
constexpr const char* kPathPrefix = "usb:";
constexpr unsigned kDescriptorTimeoutMs = 1000;
// SubmitIn refuses a new read once a channel already holds this many.
constexpr size_t kMaxQueuedReads = 256;  // per endpoint; the library queues far fewer

// Builds the path from the bus and port chain, for example bus 2 with ports 1 and 4 gives
// "usb:2-1.4"; when no port numbers are available it falls back to the device address, as in
// "usb:2-a7". Open finds devices by comparing this string, so it must come out the same in
// Enumerate and Open.
std::string PortPath(libusb_device* dev) {
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string path = kPathPrefix + std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < n; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
    if (n <= 0) path += "a" + std::to_string(libusb_get_device_address(dev));
    return path;
}

// Index 0 means the device offers no string; that index and any read failure both give an empty
// string.
std::string StringDescriptor(libusb_device_handle* h, uint8_t index) {
    if (index == 0) return {};
    unsigned char buf[256];
    int n = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
    if (n <= 0) return {};
    return std::string(reinterpret_cast<char*>(buf), size_t(n));
}

// Fetches the 9-byte configuration header to learn wTotalLength from bytes 2 and 3
// (little-endian), then requests the whole descriptor; raw is cut down to the bytes actually
// returned, which can be fewer than total.
bool ReadConfiguration(libusb_device_handle* h, std::vector<uint8_t>& raw) {
    uint8_t head[9];
    int n = libusb_get_descriptor(h, LIBUSB_DT_CONFIG, 0, head, sizeof head);
    if (n < 9) return false;
    const size_t total = size_t(head[2]) | (size_t(head[3]) << 8);
    if (total < 9) return false;
    raw.assign(total, 0);
    n = libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                uint16_t(LIBUSB_DT_CONFIG << 8), 0, raw.data(), uint16_t(total),
                                kDescriptorTimeoutMs);
    if (n < 0) return false;
    raw.resize(size_t(n));
    return true;
}

// Quick test on the cached descriptor, so that only candidates are opened.
bool HasU3vControlInterface(libusb_device* dev) {
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || cfg == nullptr) return false;
    bool found = false;
    for (int i = 0; i < cfg->bNumInterfaces && !found; ++i) {
        const libusb_interface& itf = cfg->interface[i];
        // Only the first alternate setting of each interface is examined.
        if (itf.num_altsetting < 1) continue;
        const libusb_interface_descriptor& d = itf.altsetting[0];
        found = d.bInterfaceClass == kU3vInterfaceClass && d.bInterfaceSubClass == kU3vInterfaceSubclass &&
                d.bInterfaceProtocol == kU3vProtocolControl;
    }
    // The descriptor is freed on every path once it has been obtained.
    libusb_free_config_descriptor(cfg);
    return found;
}

// Fills an entry from an opened handle; false when the device is not a usable USB3 Vision device.
bool Describe(libusb_device* dev, libusb_device_handle* h, UsbDeviceEntry& e, U3vConfiguration& cfg) {
    std::vector<uint8_t> raw;
    if (!ReadConfiguration(h, raw)) return false;
    if (ParseU3vConfiguration(raw.data(), raw.size(), cfg) != DescriptorResult::kU3vDevice) return false;
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(dev, &dd) != 0) return false;
    e.path = PortPath(dev);
    e.vendorId = dd.idVendor;
    e.productId = dd.idProduct;
    e.busNumber = libusb_get_bus_number(dev);
    e.deviceAddress = libusb_get_device_address(dev);
    const int speed = libusb_get_device_speed(dev);
    // Speed codes outside 1..255 are stored as 0.
    e.speed = speed > 0 && speed < 256 ? uint8_t(speed) : 0;
    const U3vDeviceInfoDescriptor& i = cfg.info;
    // Strings from the U3V device info descriptor take priority when it is present; otherwise the
    // standard device descriptor indices are used.
    e.manufacturer = StringDescriptor(h, i.present ? i.vendorNameIndex : dd.iManufacturer);
    e.model = StringDescriptor(h, i.present ? i.modelNameIndex : dd.iProduct);
    e.family = StringDescriptor(h, i.familyNameIndex);
    e.version = StringDescriptor(h, i.deviceVersionIndex);
    e.serial = StringDescriptor(h, i.present ? i.serialNumberIndex : dd.iSerialNumber);
    e.guid = StringDescriptor(h, i.guidIndex);
    e.hasEvent = cfg.event.present;
    e.hasStream = cfg.stream.present;
    // The instance id uses the serial when there is one and the port path otherwise.
    e.instanceId = MakeLibusbInstanceId(e.vendorId, e.productId, e.serial, e.path);
    return true;
}

// Any status not listed here, including a generic transfer error, becomes kIo.
UsbStatus FromTransferStatus(libusb_transfer_status s) {
    switch (s) {
        case LIBUSB_TRANSFER_COMPLETED:
            return UsbStatus::kOk;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return UsbStatus::kTimeout;
        case LIBUSB_TRANSFER_CANCELLED:
            return UsbStatus::kCancelled;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return UsbStatus::kNoDevice;
        case LIBUSB_TRANSFER_OVERFLOW:
            return UsbStatus::kOverflow;
        case LIBUSB_TRANSFER_STALL:
            return UsbStatus::kStall;
        default:
            return UsbStatus::kIo;
    }
}

// Owns the libusb context and device handle for one opened device; the slots_, queues_ and
// claimed_ arrays are indexed by size_t(Channel).
class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(libusb_context* ctx, libusb_device_handle* h, UsbDeviceEntry entry, U3vConfiguration cfg)
        : ctx_(ctx), handle_(h), device_(libusb_get_device(h)), entry_(std::move(entry)), cfg_(cfg) {
        // With auto-detach, libusb detaches a bound kernel driver when an interface is claimed and
        // reattaches it on release.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        // The callback is filtered only by vendor and product, so OnHotplug also compares the
        // device pointer before reporting a removal.
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            libusb_device_descriptor dd{};
            libusb_get_device_descriptor(device_, &dd);
            libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                                             dd.idVendor, dd.idProduct, LIBUSB_HOTPLUG_MATCH_ANY, &OnHotplug,
                                             this, &hotplug_);
        }
        // The 100 ms poll lets the thread see stop_ at least that often; all transfer and hotplug
        // callbacks run on this thread.
        events_ = std::thread([this] {
            while (!stop_.load()) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            }
        });
    }

    // Transfers are cancelled and drained while the event thread still runs, because their
    // completions are delivered on it; only after that is the thread stopped, woken by the
    // interrupt and joined, and the handle and owned context released.
    ~LibusbDevice() override {
        for (Channel c : {Channel::kControl, Channel::kEvent, Channel::kStream}) {
            Cancel(c);
            CancelQueued(c);
            ReleaseClaim(c);
            queues_[size_t(c)].spare.clear();
        }
        if (hotplug_) libusb_hotplug_deregister_callback(ctx_, hotplug_);
        stop_ = true;
        libusb_interrupt_event_handler(ctx_);
        events_.join();
        libusb_close(handle_);
        libusb_exit(ctx_);
    }

    const UsbDeviceEntry& Entry() const override { return entry_; }

    // claimed_ records success so that ReleaseClaim releases only interfaces this object claimed;
    // any failure other than a vanished device is reported as kAccess.
    UsbStatus Claim(Channel c) override {
        const U3vInterface* itf = Interface(c);
        if (itf == nullptr) return UsbStatus::kNotFound;
        const int r = libusb_claim_interface(handle_, itf->number);
        if (r == LIBUSB_ERROR_NO_DEVICE) return UsbStatus::kNoDevice;
        if (r != 0) return UsbStatus::kAccess;
        claimed_[size_t(c)] = true;
        return UsbStatus::kOk;
    }

    void ReleaseClaim(Channel c) override {
        const U3vInterface* itf = Interface(c);
        if (itf != nullptr && claimed_[size_t(c)]) libusb_release_interface(handle_, itf->number);
        claimed_[size_t(c)] = false;
    }

    UsbStatus BulkOut(Channel c, const uint8_t* data, size_t size, unsigned timeoutMs,
                      size_t* sent) override {
        const U3vInterface* itf = Interface(c);
        if (itf == nullptr || itf->bulkOut == 0) return UsbStatus::kInvalidArg;
        // The cast only satisfies libusb's non-const buffer type; an OUT transfer sends the bytes.
        return Transfer(c, itf->bulkOut, const_cast<uint8_t*>(data), size, timeoutMs, sent);
    }

    UsbStatus BulkIn(Channel c, uint8_t* data, size_t cap, unsigned timeoutMs, size_t* got) override {
        const U3vInterface* itf = Interface(c);
        if (itf == nullptr || itf->bulkIn == 0) return UsbStatus::kInvalidArg;
        return Transfer(c, itf->bulkIn, data, cap, timeoutMs, got);
    }

    // Cancels the blocking transfer in flight, if any; Transfer still returns only after its
    // callback. Bumping wakeups releases any ReapIn waiting on this channel, which then returns
    // kCancelled.
    void Cancel(Channel c) override {
        {
            Slot& s = slots_[size_t(c)];
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.transfer != nullptr && !s.done) libusb_cancel_transfer(s.transfer);
        }
        Queue& q = queues_[size_t(c)];
        std::lock_guard<std::mutex> lock(q.mutex);
        ++q.wakeups;
        q.cv.notify_all();
    }

    // The buffer must stay valid until the read is reaped or CancelQueued returns; a full queue is
    // reported as kInvalidArg.
    UsbStatus SubmitIn(Channel c, uint8_t* data, size_t cap) override {
        const U3vInterface* itf = Interface(c);
        if (itf == nullptr || itf->bulkIn == 0) return UsbStatus::kInvalidArg;
        if (cap > size_t(INT32_MAX) || (cap != 0 && data == nullptr)) return UsbStatus::kInvalidArg;
        Queue& q = queues_[size_t(c)];
        std::lock_guard<std::mutex> lock(q.mutex);
        if (q.reads.full()) return UsbStatus::kInvalidArg;
        // Reads are reused, so that a running stream allocates nothing.
        std::unique_ptr<QueuedRead> read;
        if (!q.spare.empty()) {
            read = std::move(q.spare.back());
            q.spare.pop_back();
        } else {
            read = std::make_unique<QueuedRead>();
            read->transfer = libusb_alloc_transfer(0);
            if (read->transfer == nullptr) return UsbStatus::kIo;
            // The back pointer is set only once, since a read moves only between this queue's
            // reads and spare.
            read->queue = &q;
        }
        read->done = false;
        // No time-out of its own: a queued read waits for the device as long as the stream runs.
        libusb_fill_bulk_transfer(read->transfer, handle_, itf->bulkIn, data, int(cap), &OnQueued, read.get(),
                                  0);
        const int r = libusb_submit_transfer(read->transfer);
        if (r != 0) {
            // A read that failed to submit goes back to the pool instead of being freed.
            q.spare.push_back(std::move(read));
            return r == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::kNoDevice : UsbStatus::kIo;
        }
        q.reads.push_back(std::move(read));
        return UsbStatus::kOk;
    }

    // Waits only for the oldest read, so results come back in submission order even when later
    // reads have already finished; on time-out the read stays queued for a later call.
    UsbStatus ReapIn(Channel c, unsigned timeoutMs, size_t* got) override {
        if (got) *got = 0;
        Queue& q = queues_[size_t(c)];
        std::unique_lock<std::mutex> lock(q.mutex);
        if (q.reads.empty()) return UsbStatus::kInvalidArg;
        // The wakeups snapshot lets a Cancel issued during the wait end it.
        const uint64_t wakeups = q.wakeups;
        QueuedRead* head = q.reads.front().get();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!q.cv.wait_until(lock, deadline, [&] { return head->done || q.wakeups != wakeups; }))
            return UsbStatus::kTimeout;
        // Woken by Cancel before the head finished: the read stays at the front of the queue.
        if (!head->done) return UsbStatus::kCancelled;
        std::unique_ptr<QueuedRead> read = std::move(q.reads.front());
        q.reads.pop_front();
        if (got) *got = size_t(read->transfer->actual_length);
        const UsbStatus st = FromTransferStatus(read->transfer->status);
        q.spare.push_back(std::move(read));
        return st;
    }

    // Blocks until each cancelled read has completed, which depends on the event thread still
    // running, then moves all of them to the pool.
    void CancelQueued(Channel c) override {
        Queue& q = queues_[size_t(c)];
        std::unique_lock<std::mutex> lock(q.mutex);
        for (auto& read : q.reads)
            if (!read->done) libusb_cancel_transfer(read->transfer);
        // The event thread finishes every cancelled transfer; none may outlive its buffer.
        q.cv.wait(lock, [&] {
            for (auto& read : q.reads)
                if (!read->done) return false;
            return true;
        });
        while (!q.reads.empty()) {
            q.spare.push_back(std::move(q.reads.front()));
            q.reads.pop_front();
        }
    }

    size_t QueuedIn(Channel c) override {
        Queue& q = queues_[size_t(c)];
        std::lock_guard<std::mutex> lock(q.mutex);
        return q.reads.size();
    }

    // Clears a halt on the channel's IN endpoint only.
    UsbStatus ClearHalt(Channel c) override {
        const U3vInterface* itf = Interface(c);
        if (itf == nullptr || itf->bulkIn == 0) return UsbStatus::kInvalidArg;
        const int r = libusb_clear_halt(handle_, itf->bulkIn);
        if (r == 0) return UsbStatus::kOk;
        return r == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::kNoDevice : UsbStatus::kIo;
    }

private:
    struct Queue;
    // Owns its libusb transfer, which is freed together with the read.
    struct QueuedRead {
        ~QueuedRead() { libusb_free_transfer(transfer); }
        libusb_transfer* transfer = nullptr;
        Queue* queue = nullptr;
        bool done = false;  // guarded by the queue's mutex
    };
    // reads holds submitted reads in FIFO order and spare holds finished ones for reuse; wakeups
    // counts Cancel calls so that waiters can tell a cancel from a completion.
    struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        boost::circular_buffer<std::unique_ptr<QueuedRead>> reads{kMaxQueuedReads};
        std::vector<std::unique_ptr<QueuedRead>> spare;
        uint64_t wakeups = 0;
    };

    // Runs on the event thread; taking the queue mutex keeps done consistent with the waiters'
    // checks.
    static void LIBUSB_CALL OnQueued(libusb_transfer* t) {
        auto* read = static_cast<QueuedRead*>(t->user_data);
        std::lock_guard<std::mutex> lock(read->queue->mutex);
        read->done = true;
        read->queue->cv.notify_all();
    }

    // Records the blocking transfer in flight so that Cancel can reach it; done starts true, so
    // Cancel does nothing when no transfer is in flight.
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        libusb_transfer* transfer = nullptr;
        bool done = true;
    };

    // Maps a channel to its parsed interface, or null when the device lacks that interface.
    const U3vInterface* Interface(Channel c) const {
        const U3vInterface& i = c == Channel::kControl ? cfg_.control
                                : c == Channel::kEvent ? cfg_.event
                                                       : cfg_.stream;
        return i.present ? &i : nullptr;
    }

    static void LIBUSB_CALL OnTransfer(libusb_transfer* t) {
        auto* s = static_cast<Slot*>(t->user_data);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->done = true;
        s->cv.notify_all();
    }

    // Returning 0 keeps the callback registered for later events.
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* self) {
        auto* d = static_cast<LibusbDevice*>(self);
        if (dev == d->device_) Registry::Instance().NotifyRemoval(d->entry_.instanceId);
        return 0;
    }

    // Allocates a transfer per call and blocks until its callback fires; the slot mutex is taken
    // before submitting, so the callback cannot set done before the wait begins.
    UsbStatus Transfer(Channel c, uint8_t endpoint, uint8_t* data, size_t size, unsigned timeoutMs,
                       size_t* done) {
        if (done) *done = 0;
        if (size > size_t(INT32_MAX) || (size != 0 && data == nullptr)) return UsbStatus::kInvalidArg;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (t == nullptr) return UsbStatus::kIo;
        Slot& s = slots_[size_t(c)];
        libusb_fill_bulk_transfer(t, handle_, endpoint, data, int(size), &OnTransfer, &s, timeoutMs);
        std::unique_lock<std::mutex> lock(s.mutex);
        s.done = false;
        s.transfer = t;
        const int r = libusb_submit_transfer(t);
        if (r != 0) {
            s.done = true;
            s.transfer = nullptr;
            libusb_free_transfer(t);
            return r == LIBUSB_ERROR_NO_DEVICE ? UsbStatus::kNoDevice : UsbStatus::kIo;
        }
        // There is no separate deadline here; the libusb time-out passed in timeoutMs bounds the
        // wait, and 0 means libusb waits without limit.
        s.cv.wait(lock, [&] { return s.done; });
        s.transfer = nullptr;
        const UsbStatus st = FromTransferStatus(t->status);
        if (done) *done = size_t(t->actual_length);
        libusb_free_transfer(t);
        return st;
    }

    libusb_context* ctx_;
    libusb_device_handle* handle_;
    libusb_device* device_;
    UsbDeviceEntry entry_;
    U3vConfiguration cfg_;
    libusb_hotplug_callback_handle hotplug_ = 0;
    std::atomic<bool> stop_{false};
    std::thread events_;
    Slot slots_[3];
    Queue queues_[3];
    bool claimed_[3] = {false, false, false};
};

// Keeps no state; every call creates and releases its own libusb context, except that Open passes
// its context on to the device.
class LibusbBackend final : public UsbBackend {
public:
    bool OwnsPath(const std::string& path) const override { return path.rfind(kPathPrefix, 0) == 0; }

    void Enumerate(std::vector<UsbDeviceEntry>& out) override {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0) return;  // no USB on this machine
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n; ++i) {
            if (!HasU3vControlInterface(list[i])) continue;
            libusb_device_handle* h = nullptr;
            if (libusb_open(list[i], &h) != 0) continue;
            UsbDeviceEntry e;
            U3vConfiguration cfg;
            if (Describe(list[i], h, e, cfg)) out.push_back(std::move(e));
            // The handle is closed right after description, so Enumerate keeps no device open.
            libusb_close(h);
        }
        // A negative count means the list call failed and there is nothing to free; the 1 also
        // drops the list's device references.
        if (n >= 0) libusb_free_device_list(list, 1);
        libusb_exit(ctx);
    }

    // Opens the first device whose port path matches. A failed open gives kAccess, a device that
    // is not a usable U3V device gives kNotFound, and on success ownership of the context and
    // handle passes to the new LibusbDevice.
    UsbStatus Open(const std::string& path, std::unique_ptr<UsbDevice>* out) override {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0) return UsbStatus::kNotFound;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        UsbStatus st = UsbStatus::kNotFound;
        libusb_device_handle* h = nullptr;
        UsbDeviceEntry e;
        U3vConfiguration cfg;
        for (ssize_t i = 0; i < n; ++i) {
            if (PortPath(list[i]) != path) continue;
            if (libusb_open(list[i], &h) != 0) {
                st = UsbStatus::kAccess;
                break;
            }
            if (Describe(list[i], h, e, cfg)) {
                st = UsbStatus::kOk;
            } else {
                libusb_close(h);
                h = nullptr;
            }
            break;
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        if (st != UsbStatus::kOk) {
            libusb_exit(ctx);
            return st;
        }
        *out = std::make_unique<LibusbDevice>(ctx, h, std::move(e), cfg);
        return UsbStatus::kOk;
    }
};

}  // namespace

// For example, vendor 0x1234, product 0x5678 and serial "ABC" give USB\VID_1234&PID_5678\ABC;
// without a serial the port path follows the last backslash instead.
std::string MakeLibusbInstanceId(uint16_t vendorId, uint16_t productId, const std::string& serial,
                                 const std::string& path) {
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
    return head + (serial.empty() ? path : serial);
}

// Each call returns a new backend.
std::shared_ptr<UsbBackend> MakeLibusbBackend() {
    return std::make_shared<LibusbBackend>();
}

}  // namespace Kovon::Tessa::Transport
