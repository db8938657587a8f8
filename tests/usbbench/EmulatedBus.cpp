/*
 * Emulates a USB bus for tests under umockdev. Each plugged EmulatedDevice model gets a device
 * node and a sysfs record in a umockdev testbed, and the usbdevfs ioctls that host code issues on
 * that node arrive at Impl::Handle. Control requests are answered from the device description or
 * by the model's Control. Bulk OUT goes straight to the model, while bulk IN URBs queue per
 * endpoint for a worker thread that calls the model's BulkIn. Every finished URB waits in a
 * per-file queue until the host reaps it, which copies data, status and length back into the
 * client's memory. One mutex guards all bus and device state and is dropped around the model's
 * Control, BulkOut and BulkIn calls.
 */
#include "usbbench/EmulatedBus.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

namespace Kovon::UsbBench {
namespace {

// A control URB's buffer starts with the 8-byte setup packet and its data stage follows, so IN
// data is written back at this offset and shorter control buffers are refused with EINVAL.
constexpr size_t kSetupSize = 8;
// Standard bRequest codes that the bus answers itself; any other request, and every non-standard
// one, goes to the model's Control.
constexpr uint8_t kGetStatus = 0x00, kClearFeature = 0x01, kSetFeature = 0x03, kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08, kSetConfiguration = 0x09, kGetInterface = 0x0A, kSetInterface = 0x0B;
// Descriptor types carried in the high byte of wValue in GET_DESCRIPTOR.
constexpr uint8_t kDescriptorDevice = 1, kDescriptorConfiguration = 2, kDescriptorString = 3;

// A reference held on a client (one open file of a device node).
class ClientRef {
public:
    ClientRef() = default;
    // Takes its own reference, so the client object stays alive, and its connected state stays
    // readable, for as long as a claim names it.
    explicit ClientRef(UMockdevIoctlClient* client)
        : client_(static_cast<UMockdevIoctlClient*>(g_object_ref(client))) {}
    ClientRef(const ClientRef& other) : client_(other.client_) {
        if (client_ != nullptr) g_object_ref(client_);
    }
    // Copy-and-swap: the argument is a copy holding its own reference, and the old pointer is
    // released when the argument is destroyed.
    ClientRef& operator=(ClientRef other) {
        std::swap(client_, other.client_);
        return *this;
    }
    ~ClientRef() {
        if (client_ != nullptr) g_object_unref(client_);
    }
    UMockdevIoctlClient* get() const { return client_; }

private:
    UMockdevIoctlClient* client_ = nullptr;
};

// One URB as the host submitted it, and what the bus answers.
struct Urb {
    const void* device = nullptr;            // the Device it was sent to
    UMockdevIoctlClient* client = nullptr;  // a reference is held
    UMockdevIoctlData* urb = nullptr;       // the client's struct usbdevfs_urb (a reference)
    UMockdevIoctlData* buffer = nullptr;    // the client's buffer (a reference), may be null
    gulong address = 0;                     // the URB's address in the client
    // usbdevfs URB type; Submit accepts only control and bulk.
    uint8_t type = 0;
    uint8_t endpoint = 0;
    // buffer_length as submitted, or 0 if it was zero or negative.
    size_t length = 0;
    std::vector<uint8_t> data;  // IN data to hand back (control: the data stage only)
    // Negative errno written into the client's status on reap, e.g. -EPIPE for a stall.
    int status = 0;
    // Bytes transferred, reported back as actual_length.
    size_t actual = 0;
    // Set when the host discards the URB while a worker is filling it; the worker then reports
    // -ENOENT whatever the model returned.
    bool discarded = false;

    // Drops the references taken in Submit, so a URB refused part way through still releases what
    // it had.
    ~Urb() {
        if (buffer != nullptr) g_object_unref(buffer);
        if (urb != nullptr) g_object_unref(urb);
        if (client != nullptr) g_object_unref(client);
    }
};
using UrbPtr = std::shared_ptr<Urb>;

// Per-endpoint IN queue: URBs wait in pending, one at a time moves to current, and a worker thread
// started on the first IN URB does the filling.
struct Endpoint {
    std::deque<UrbPtr> pending;
    UrbPtr current;  // being filled by the worker
    std::thread worker;
};

// One plugged device (a replug makes a new one: files of the old node stay gone).
struct Device {
    // Kept across replugs; the bus's public calls name a device by it.
    int id = 0;
    std::shared_ptr<EmulatedDevice> model;
    DeviceDescription description;
    uint8_t port = 0;
    uint8_t address = 0;
    std::string node;
    std::string syspath;
    // Set by Unplug; afterwards only reaping is answered, and every other ioctl fails with ENODEV.
    bool gone = false;
    // Tells this device's workers to return.
    bool stopping = false;
    std::map<uint8_t, ClientRef> claims;  // interface -> the file that holds it
    std::map<uint8_t, Endpoint> endpoints;
    std::deque<UrbPtr> stalledControl;  // control transfers the model does not answer
    // Woken on each new IN URB and on stop; all workers of the device wait on it.
    std::condition_variable work;
    DeviceCounters counters;
};
using DevicePtr = std::shared_ptr<Device>;

void Complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// Two lower-case hex digits per byte, for the H: record written by AddToTestbed; {0x12, 0x01}
// gives "1201".
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

}  // namespace

// The testbed only takes effect in a process running with umockdev's preload library, so callers
// can use this to tell whether emulation is possible.
bool UnderUmockdev() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

// Builds a USB string descriptor: bLength, type 3, then each character as a UTF-16LE code unit
// with high byte 0. Text is cut at 126 characters so that bLength, 2 + 2·126 = 254, fits a byte;
// "AB" gives {6, 3, 'A', 0, 'B', 0}.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
    const size_t chars = std::min<size_t>(text.size(), 126);
    std::vector<uint8_t> d = {uint8_t(2 + 2 * chars), kDescriptorString};
    for (size_t i = 0; i < chars; ++i) {
        d.push_back(uint8_t(text[i]));
        d.push_back(0);
    }
    return d;
}

// Bus state behind the public class: the umockdev testbed, the one ioctl handler attached to every
// device node, and the maps from node path and id to devices.
struct EmulatedBus::Impl {
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::mutex lock;  // guards everything below and every Device
    // Keyed by node path. Entries of earlier incarnations stay after a replug, so files opened on
    // their nodes still find a gone device.
    std::map<std::string, DevicePtr> byNode;
    std::map<int, DevicePtr> byId;  // the present incarnation of each id
    // Finished URBs per open file, in finishing order, until Reap hands them back.
    std::map<UMockdevIoctlClient*, std::deque<UrbPtr>> reapable;
    int nextId = 1;
    // Addresses start at 2 and ports at 1; each plug takes the next of both, while a replug takes
    // only a new address.
    uint8_t nextAddress = 2;
    uint8_t nextPort = 1;

    // GObject signal trampolines; self is the Impl pointer given when the signals were connected.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        return static_cast<Impl*>(self)->Handle(client);
    }
    // Counts each file opened on a known node in that device's opens counter.
    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> guard(impl->lock);
        auto it = impl->byNode.find(umockdev_ioctl_client_get_devnode(client));
        if (it != impl->byNode.end()) ++it->second->counters.opens;
    }
    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        static_cast<Impl*>(self)->Vanished(client);
    }

    // Caller holds the lock. Maps an open file to its device by node path; null for an unknown
    // node.
    DevicePtr Find(UMockdevIoctlClient* client) {
        auto it = byNode.find(umockdev_ioctl_client_get_devnode(client));
        return it == byNode.end() ? nullptr : it->second;
    }

    // A file was closed: its claims go, its URBs are forgotten.
    void Vanished(UMockdevIoctlClient* client) {
        std::lock_guard<std::mutex> guard(lock);
        // Dropping this queue may release the last references to these URBs and, with them, to the
        // client and its memory.
        reapable.erase(client);
        for (auto& [node, device] : byNode) {
            for (auto it = device->claims.begin(); it != device->claims.end();)
                it = it->second.get() == client ? device->claims.erase(it) : std::next(it);
            for (auto& [address, endpoint] : device->endpoints) {
                auto& q = endpoint.pending;
                // This file's queued IN transfers are dropped without completing, as no one is
                // left to reap them.
                q.erase(std::remove_if(q.begin(), q.end(), [&](const UrbPtr& u) { return u->client == client; }), q.end());
            }
            auto& c = device->stalledControl;
            c.erase(std::remove_if(c.begin(), c.end(), [&](const UrbPtr& u) { return u->client == client; }), c.end());
        }
    }

    // Caller holds the lock. Queues a URB, with status and data already set, for the file that
    // submitted it; nothing reaches the client until Reap.
    void Finish(const UrbPtr& urb) { reapable[urb->client].push_back(urb); }

    // Called for every ioctl on an attached node. Every path answers the client with Complete and
    // returns TRUE to mark the ioctl as handled. Files on an unknown node get ENODEV. The lock is
    // held throughout, except where Submit drops it around model calls.
    gboolean Handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::unique_lock<std::mutex> guard(lock);
        DevicePtr device = Find(client);
        if (!device) {
            Complete(client, -1, ENODEV);
            return TRUE;
        }
        // Reaping still hands back what finished before a removal.
        if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) return Reap(client, arg, device);
        if (device->gone) {
            Complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                // Reports scatter-gather, no packet size limit and reaping after disconnect; the
                // last matches the reap path above, which runs even for a gone device.
                UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
                uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
                g_object_unref(d);
                Complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE: {
                // The argument points to the interface number, and only its low byte is used as
                // the claims key.
                UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
                unsigned number = 0;
                std::memcpy(&number, d->data, sizeof number);
                g_object_unref(d);
                auto held = device->claims.find(uint8_t(number));
                // The kernel releases a claim when its file closes, however its process ends;
                // a holder whose connection is gone holds nothing.
                if (held != device->claims.end() && !umockdev_ioctl_client_get_connected(held->second.get())) {
                    device->claims.erase(held);
                    held = device->claims.end();
                }
                // Release succeeds only for the file that holds the claim; an unheld interface, or
                // another file's claim, gives EINVAL.
                if (request == USBDEVFS_RELEASEINTERFACE) {
                    if (held == device->claims.end() || held->second.get() != client) {
                        Complete(client, -1, EINVAL);
                        return TRUE;
                    }
                    device->claims.erase(held);
                } else if (held != device->claims.end() && held->second.get() != client) {
                    ++device->counters.busyClaims;
                    Complete(client, -1, EBUSY);
                    return TRUE;
                } else {
                    // A repeated claim by the holder succeeds again and is counted again.
                    device->claims[uint8_t(number)] = ClientRef(client);
                    ++device->counters.claims;
                }
                Complete(client, 0, 0);
                return TRUE;
            }
            // Alternate settings are only counted; the model is not told.
            case USBDEVFS_SETINTERFACE:
                ++device->counters.setInterfaces;
                Complete(client, 0, 0);
                return TRUE;
            // Both read an endpoint address, but only CLEAR_HALT is counted and passed to the
            // model; RESETEP just succeeds.
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP: {
                UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
                unsigned endpoint = 0;
                std::memcpy(&endpoint, d->data, sizeof endpoint);
                g_object_unref(d);
                if (request == USBDEVFS_CLEAR_HALT) {
                    ++device->counters.clearHalts[uint8_t(endpoint)];
                    device->model->ClearHalt(uint8_t(endpoint));
                }
                Complete(client, 0, 0);
                return TRUE;
            }
            // A device reset succeeds with no effect on claims, queues or the model.
            case USBDEVFS_RESET:
                Complete(client, 0, 0);
                return TRUE;
            case USBDEVFS_SUBMITURB: return Submit(client, arg, device, guard);
            case USBDEVFS_DISCARDURB: return Discard(client, arg, device);
            case USBDEVFS_GETDRIVER:
            case USBDEVFS_IOCTL:  // no kernel driver is bound to any interface
                Complete(client, -1, ENODATA);
                return TRUE;
            // Any other usbdevfs request is answered with ENOTTY, as for an ioctl the node does
            // not know.
            default:
                Complete(client, -1, ENOTTY);
                return TRUE;
        }
    }

    // Reads the client's struct usbdevfs_urb and, if it has one, its buffer, holding both as
    // references in a new Urb. The ioctl itself succeeds or fails at once, and the transfer's
    // outcome reaches the client only through reaping. Called with the lock held through guard,
    // which it may drop around model calls.
    gboolean Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, const DevicePtr& device,
                    std::unique_lock<std::mutex>& guard) {
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        if (urbData == nullptr) {
            Complete(client, -1, EFAULT);
            return TRUE;
        }
        usbdevfs_urb raw;
        std::memcpy(&raw, urbData->data, sizeof raw);
        auto urb = std::make_shared<Urb>();
        urb->device = device.get();
        urb->client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        urb->urb = urbData;
        // The URB's own address in the client; Discard matches on it.
        urb->address = urbData->client_addr;
        urb->type = raw.type;
        urb->endpoint = raw.endpoint;
        // Negative lengths count as 0, which leaves no buffer to resolve.
        urb->length = raw.buffer_length > 0 ? size_t(raw.buffer_length) : 0;
        if (urb->length > 0) {
            urb->buffer =
                umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), urb->length, nullptr);
            // An unresolvable buffer fails the submit; the Urb's destructor returns the references
            // taken so far.
            if (urb->buffer == nullptr) {
                Complete(client, -1, EFAULT);
                return TRUE;
            }
        }
        if (raw.type == USBDEVFS_URB_TYPE_CONTROL) {
            ++device->counters.controlRequests;
            // A control buffer must hold at least the setup packet, e.g. 8 bytes for a request
            // with no data stage.
            if (urb->length < kSetupSize) {
                Complete(client, -1, EINVAL);
                return TRUE;
            }
            uint8_t setup[kSetupSize];
            std::memcpy(setup, urb->buffer->data, kSetupSize);
            // The submit is acknowledged before the request is handled; ControlTransfer then
            // finishes the URB or parks it in stalledControl.
            Complete(client, 0, 0);
            ControlTransfer(device, urb, setup, guard);
            return TRUE;
        }
        if (raw.type != USBDEVFS_URB_TYPE_BULK) {
            Complete(client, -1, EINVAL);
            return TRUE;
        }
        // Bit 7 of the endpoint address gives the direction; when it is clear, the transfer is
        // OUT.
        if ((raw.endpoint & 0x80) == 0) {
            ++device->counters.bulkOut;
            // The OUT data is copied out of the client's buffer while the lock is still held.
            const std::vector<uint8_t> out(urb->buffer ? urb->buffer->data : nullptr,
                                           urb->buffer ? urb->buffer->data + urb->length : nullptr);
            Complete(client, 0, 0);
            std::shared_ptr<EmulatedDevice> model = device->model;
            guard.unlock();  // the model may take its own locks, which its workers hold
            model->BulkOut(raw.endpoint, out.data(), out.size());
            guard.lock();
            // The model's BulkOut result is not used: the whole buffer counts as sent.
            urb->actual = out.size();
            Finish(urb);
            return TRUE;
        }
        ++device->counters.bulkIn;
        // operator[] creates the endpoint's entry on its first IN URB.
        Endpoint& endpoint = device->endpoints[raw.endpoint];
        endpoint.pending.push_back(urb);
        uint64_t& peak = device->counters.peakQueuedIn[raw.endpoint];
        // The peak counts the URB being filled too: two queued plus one in the worker records 3.
        peak = std::max<uint64_t>(peak, endpoint.pending.size() + (endpoint.current ? 1 : 0));
        // One worker per endpoint, started lazily with a raw Device pointer; the destructor joins
        // all workers before clearing byNode, which holds the Device.
        if (!endpoint.worker.joinable()) {
            Device* d = device.get();
            const uint8_t address = raw.endpoint;
            endpoint.worker = std::thread([this, d, address] { Worker(d, address); });
        }
        // All workers of the device share one condition variable, so every one wakes and rechecks
        // its own queue.
        device->work.notify_all();
        Complete(client, 0, 0);
        return TRUE;
    }

    // Decodes the setup packet, answers standard requests from the device description and hands
    // the rest to the model's Control. Unless the model gives no answer, the URB is finished with
    // status and data for Reap.
    void ControlTransfer(const DevicePtr& device, const UrbPtr& urb, const uint8_t (&setup)[kSetupSize],
                         std::unique_lock<std::mutex>& guard) {
        const uint8_t requestType = setup[0];
        const uint8_t request = setup[1];
        // The setup packet's 16-bit fields are little-endian in bytes 2 to 7.
        const uint16_t value = uint16_t(setup[2] | (setup[3] << 8));
        const uint16_t index = uint16_t(setup[4] | (setup[5] << 8));
        // The data-stage length is wLength capped by the buffer left after the setup packet;
        // wLength 256 in a 72-byte buffer gives 64.
        const size_t length = std::min<size_t>(uint16_t(setup[6] | (setup[7] << 8)), urb->length - kSetupSize);
        const bool in = (requestType & 0x80) != 0;
        // Bits 5 and 6 of bmRequestType give the request type, and 0 means standard.
        const bool standard = (requestType & 0x60) == 0;
        std::vector<uint8_t> answer;
        bool stall = false;
        if (standard && in && request == kGetDescriptor) {
            // For GET_DESCRIPTOR, the high byte of wValue is the descriptor type and the low byte
            // its index.
            const uint8_t type = uint8_t(value >> 8);
            const uint8_t which = uint8_t(value & 0xFF);
            if (type == kDescriptorDevice) {
                answer = device->description.device;
            } else if (type == kDescriptorConfiguration && which == 0) {
                answer = device->description.configuration;
            } else if (type == kDescriptorString && which == 0) {
                answer = {4, kDescriptorString, 0x09, 0x04};  // English (US)
            } else if (type == kDescriptorString && device->description.strings.count(which)) {
                answer = StringDescriptor(device->description.strings.at(which));
            } else {
                // Unknown descriptor types or indexes stall, as a device does for a request it
                // does not support.
                stall = true;
            }
        } else if (standard && in && (request == kGetStatus || request == kGetInterface)) {
            // GET_STATUS answers two zero bytes and GET_INTERFACE one: no status bits and
            // alternate setting 0.
            answer.assign(request == kGetStatus ? 2 : 1, 0);
        } else if (standard && in && request == kGetConfiguration) {
            // Configuration value 1, matching bConfigurationValue in the sysfs record.
            answer = {1};
        } else if (standard && !in && (request == kSetConfiguration || request == kSetInterface ||
                                       request == kSetFeature)) {
        } else if (standard && !in && request == kClearFeature) {
            // Recipient 2 is an endpoint and feature 0 is the halt, with the endpoint address in
            // wIndex; other features are accepted and ignored, as are the standard SET requests
            // above.
            if ((requestType & 0x1F) == 2 && value == 0) {  // ENDPOINT_HALT
                ++device->counters.clearHalts[uint8_t(index)];
                device->model->ClearHalt(uint8_t(index));
            }
        } else {
            // Class and vendor requests, and standard ones not matched above, go to the model. IN
            // gets a zeroed buffer of the data-stage length to fill; OUT gets a copy of the data
            // after the setup packet.
            std::vector<uint8_t> data;
            if (in) {
                data.assign(length, 0);
            } else {
                data.assign(urb->buffer->data + kSetupSize, urb->buffer->data + kSetupSize + length);
            }
            std::shared_ptr<EmulatedDevice> model = device->model;
            ++device->counters.vendorRequests;
            guard.unlock();
            const ControlResult r = model->Control(setup, data);
            guard.lock();
            // With no answer, the URB stays parked and uncompleted until a discard finishes it
            // with -ENOENT or an unplug with -ESHUTDOWN.
            if (r == ControlResult::kNoAnswer) {
                device->stalledControl.push_back(urb);
                return;
            }
            stall = r == ControlResult::kStall;
            // For IN, the model's data, which it may have resized, becomes the answer; it is cut
            // to length below.
            if (in) answer = std::move(data);
        }
        if (stall) {
            urb->status = -EPIPE;
        } else if (in) {
            // A longer answer is truncated to what the host asked for; an 18-byte device
            // descriptor read with wLength 8 returns 8 bytes.
            if (answer.size() > length) answer.resize(length);
            urb->data = std::move(answer);
            urb->actual = urb->data.size();
        } else {
            // An OUT data stage counts as fully sent.
            urb->actual = length;
        }
        Finish(urb);
    }

    // Looks for the URB among parked control transfers, then in each endpoint's pending queue and
    // in the one being filled. A queued URB is finished at once with -ENOENT; one being filled is
    // flagged and its endpoint interrupted, and the worker finishes it.
    gboolean Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg, const DevicePtr& device) {
        // The argument is the URB's address in the client.
        gulong address = 0;
        // Reads at most the argument's length, so a shorter argument leaves the upper bytes 0.
        std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, size_t(arg->data_len)));
        ++device->counters.discards;
        auto take = [&](std::deque<UrbPtr>& q) {
            for (auto it = q.begin(); it != q.end(); ++it) {
                if ((*it)->client != client || (*it)->address != address) continue;
                UrbPtr urb = *it;
                q.erase(it);
                urb->status = -ENOENT;
                Finish(urb);
                return true;
            }
            return false;
        };
        if (take(device->stalledControl)) {
            Complete(client, 0, 0);
            return TRUE;
        }
        for (auto& [endpointAddress, endpoint] : device->endpoints) {
            if (take(endpoint.pending)) {
                Complete(client, 0, 0);
                return TRUE;
            }
            if (endpoint.current && endpoint.current->client == client && endpoint.current->address == address) {
                endpoint.current->discarded = true;
                device->model->Interrupt(endpointAddress);
                Complete(client, 0, 0);
                return TRUE;
            }
        }
        Complete(client, -1, EINVAL);  // finished already: it is waiting to be reaped
        return TRUE;
    }

    // Hands back the oldest finished URB of this file. It writes IN data into the client's buffer,
    // status and actual_length into its struct usbdevfs_urb, and that struct's address into the
    // pointer the argument names. An empty queue gives EAGAIN, or ENODEV once the device is gone.
    gboolean Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, const DevicePtr& device) {
        auto it = reapable.find(client);
        if (it == reapable.end() || it->second.empty()) {
            Complete(client, -1, device->gone ? ENODEV : EAGAIN);
            return TRUE;
        }
        UrbPtr urb = it->second.front();
        it->second.pop_front();
        // Control data goes after the setup packet, which stays as the host wrote it.
        const size_t offset = urb->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0;
        if (!urb->data.empty() && urb->buffer != nullptr)
            umockdev_ioctl_data_update(urb->buffer, offset, urb->data.data(), gint(urb->data.size()));
        usbdevfs_urb raw;
        // The client's struct is read back first, so every other field keeps the host's values.
        std::memcpy(&raw, urb->urb->data, sizeof raw);
        raw.status = urb->status;
        raw.actual_length = int(urb->actual);
        umockdev_ioctl_data_update(urb->urb, 0, reinterpret_cast<guint8*>(&raw), sizeof raw);
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(pointer, 0, urb->urb);
        g_object_unref(pointer);
        Complete(client, 0, 0);
        return TRUE;
    }

    // Fills the IN transfers of one endpoint in order.
    void Worker(Device* device, uint8_t address) {
        // Runs with the lock held except around BulkIn. The endpoint reference stays valid because
        // std::map does not move its elements on insert.
        std::unique_lock<std::mutex> guard(lock);
        Endpoint& endpoint = device->endpoints[address];
        for (;;) {
            // Waits for a queued URB or for stop; stop wins even when URBs are still queued.
            device->work.wait(guard, [&] { return device->stopping || !endpoint.pending.empty(); });
            if (device->stopping) return;
            UrbPtr urb = endpoint.pending.front();
            endpoint.pending.pop_front();
            endpoint.current = urb;
            std::shared_ptr<EmulatedDevice> model = device->model;
            // Unlocked so the host can submit, discard and reap while the model blocks in BulkIn.
            guard.unlock();
            std::vector<uint8_t> data(urb->length);
            size_t got = 0;
            const InResult r = model->BulkIn(address, data.data(), data.size(), got);
            guard.lock();
            // Clearing the interrupt and current under the same lock means a Discard that saw this
            // URB as current cannot interrupt the next one.
            model->ClearInterrupt(address);
            endpoint.current.reset();
            // A model reporting more than the buffer holds is capped to the buffer's length.
            data.resize(std::min(got, data.size()));
            urb->actual = data.size();
            urb->data = std::move(data);
            switch (r) {
                case InResult::kOk: urb->status = 0; break;
                case InResult::kStall: urb->status = -EPIPE; break;
                case InResult::kGone: urb->status = -ESHUTDOWN; break;
                case InResult::kCancelled: urb->status = -ENOENT; break;
                case InResult::kOverflow: urb->status = -EOVERFLOW; break;
            }
            // A discard overrides the model's result. After an unplug any failure reads as
            // -ESHUTDOWN, while a successful transfer keeps its data and status.
            if (urb->discarded) urb->status = -ENOENT;
            if (device->gone && r != InResult::kOk) urb->status = -ESHUTDOWN;
            Finish(urb);
        }
    }

    // Builds node /dev/bus/usb/001/NNN from the address (address 2 gives 002) and the sysfs path
    // /sys/devices/usb1/1-port. It then writes a umockdev record with usb_device properties,
    // attributes and the descriptors blob: the device descriptor followed by the configuration
    // descriptor. The handler is attached to the node before the record is added; false if either
    // step fails.
    bool AddToTestbed(const DevicePtr& device) {
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", device->address);
        device->node = node;
        device->syspath = "/sys/devices/usb1/1-" + std::to_string(device->port);
        std::vector<uint8_t> descriptors = device->description.device;
        descriptors.insert(descriptors.end(), device->description.configuration.begin(),
                           device->description.configuration.end());
        char text[512];
        std::snprintf(text, sizeof text,
                      "P: /devices/usb1/1-%u\nN: bus/usb/001/%03u\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                      "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=%03u\nE: DEVNAME=%s\n"
                      "A: busnum=1\\n\nA: devnum=%u\\n\nA: speed=%u\\n\nA: bConfigurationValue=1\\n\n",
                      device->port, device->address, device->address, node, device->address,
                      device->description.speedMbps);
        const std::string record = text + ("H: descriptors=" + Hex(descriptors) + "\n");
        if (!umockdev_testbed_attach_ioctl(testbed, node, handler, nullptr)) return false;
        return umockdev_testbed_add_from_string(testbed, record.c_str(), nullptr) != FALSE;
    }

    // Stops the workers of a device that has gone; called without the lock.
    static void StopWorkers(const DevicePtr& device, std::mutex& lock) {
        {
            std::lock_guard<std::mutex> guard(lock);
            device->stopping = true;
            device->work.notify_all();
        }
        // Joined outside the lock, because each worker needs the lock to see stopping and return.
        for (auto& [address, endpoint] : device->endpoints)
            if (endpoint.worker.joinable()) endpoint.worker.join();
    }
};

// One bus per process, built on first use.
EmulatedBus& EmulatedBus::Instance() {
    static EmulatedBus bus;
    return bus;
}

// The handler's signals carry the Impl pointer, which impl_ keeps valid for the bus's whole life.
EmulatedBus::EmulatedBus() : impl_(std::make_unique<Impl>()) {
    impl_->testbed = umockdev_testbed_new();
    impl_->handler = umockdev_ioctl_base_new();
    g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), impl_.get());
    g_signal_connect(impl_->handler, "client-connected", G_CALLBACK(&Impl::OnConnected), impl_.get());
    g_signal_connect(impl_->handler, "client-vanished", G_CALLBACK(&Impl::OnVanished), impl_.get());
}

// Ids are copied out first because Unplug takes the lock itself. The workers of every incarnation
// in byNode are then stopped before the maps owning the Devices are cleared and the umockdev
// objects released.
EmulatedBus::~EmulatedBus() {
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        for (auto& [id, device] : impl_->byId) ids.push_back(id);
    }
    for (int id : ids) Unplug(id);
    std::vector<DevicePtr> all;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        for (auto& [node, device] : impl_->byNode) all.push_back(device);
    }
    for (const DevicePtr& device : all) Impl::StopWorkers(device, impl_->lock);
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->reapable.clear();
        impl_->byNode.clear();
        impl_->byId.clear();
    }
    g_object_unref(impl_->handler);
    g_object_unref(impl_->testbed);
}

// Returns the new id, counting from 1. Returns 0 for a null model, or when the testbed refuses the
// device, in which case both maps are rolled back. Describe is called once here, and its
// description is reused on replug.
int EmulatedBus::Plug(std::shared_ptr<EmulatedDevice> model) {
    if (!model) return 0;
    auto device = std::make_shared<Device>();
    device->model = std::move(model);
    device->description = device->model->Describe();
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        device->id = impl_->nextId++;
        device->port = impl_->nextPort++;
        device->address = impl_->nextAddress++;
    }
    char node[64];
    // The same path AddToTestbed builds, computed here so that the device is in byNode before it
    // is attached to the testbed.
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", device->address);
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->byNode[node] = device;
        impl_->byId[device->id] = device;
    }
    if (!impl_->AddToTestbed(device)) {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->byNode.erase(node);
        impl_->byId.erase(device->id);
        return 0;
    }
    return device->id;
}

// Does nothing for an unknown id or one already gone. Queued IN and parked control URBs finish
// with -ESHUTDOWN under the lock; then the model is told, the workers are joined, and a remove
// uevent is sent before the testbed drops the device. The Device stays in byNode, so its open
// files can still reap and get ENODEV for everything else.
void EmulatedBus::Unplug(int id) {
    DevicePtr device;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        auto it = impl_->byId.find(id);
        if (it == impl_->byId.end() || it->second->gone) return;
        device = it->second;
        device->gone = true;
        for (auto& [address, endpoint] : device->endpoints) {
            for (UrbPtr& urb : endpoint.pending) {
                urb->status = -ESHUTDOWN;
                impl_->Finish(urb);
            }
            endpoint.pending.clear();
        }
        for (UrbPtr& urb : device->stalledControl) {
            urb->status = -ESHUTDOWN;
            impl_->Finish(urb);
        }
        device->stalledControl.clear();
    }
    device->model->Unplugged();  // a worker inside the model returns kGone
    Impl::StopWorkers(device, impl_->lock);
    umockdev_testbed_uevent(impl_->testbed, device->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(impl_->testbed, device->syspath.c_str());
}

// Only a gone device can be replugged. The new Device keeps the id, model, description and port
// but takes a fresh address, so files opened on the old node stay tied to the gone incarnation.
void EmulatedBus::Replug(int id) {
    DevicePtr old;
    auto device = std::make_shared<Device>();
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        auto it = impl_->byId.find(id);
        if (it == impl_->byId.end() || !it->second->gone) return;
        old = it->second;
        device->id = id;
        device->model = old->model;
        device->description = old->description;
        device->port = old->port;
        device->address = impl_->nextAddress++;
    }
    // The model hears of the replug before its new node exists.
    device->model->Replugged();
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", device->address);
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->byNode[node] = device;
        impl_->byId[id] = device;
    }
    impl_->AddToTestbed(device);
}

// A copy of the stored counters plus urbsInFlight, counted now: parked control URBs, queued and
// current IN URBs, and this device's URBs awaiting reap in any file's queue. An unknown id gives
// default counters.
DeviceCounters EmulatedBus::Counters(int id) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto it = impl_->byId.find(id);
    if (it == impl_->byId.end()) return DeviceCounters{};
    const Device& device = *it->second;
    DeviceCounters counters = device.counters;
    counters.urbsInFlight = device.stalledControl.size();
    for (const auto& [address, endpoint] : device.endpoints)
        counters.urbsInFlight += endpoint.pending.size() + (endpoint.current ? 1 : 0);
    for (const auto& [client, urbs] : impl_->reapable)
        for (const UrbPtr& urb : urbs) counters.urbsInFlight += urb->device == &device ? 1 : 0;
    return counters;
}

// Counts only claims whose file is still connected, so a holder that has gone stops counting even
// before its claim is erased.
size_t EmulatedBus::ClaimedInterfaces(int id) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto it = impl_->byId.find(id);
    if (it == impl_->byId.end()) return 0;
    size_t held = 0;
    for (const auto& [number, holder] : it->second->claims)
        held += umockdev_ioctl_client_get_connected(holder.get()) ? 1 : 0;
    return held;
}

// Polls every 10 ms, up to 3000 times, and returns true as soon as no connected file holds a
// claim.
bool EmulatedBus::WaitUntilUnclaimed(int id) {
    for (int i = 0; i < 3000; ++i) {  // 30 s: a loaded machine may take a while
        if (ClaimedInterfaces(id) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Empty for an unknown id; after a replug, the path of the present incarnation.
std::string EmulatedBus::SysfsPath(int id) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto it = impl_->byId.find(id);
    return it == impl_->byId.end() ? std::string() : it->second->syspath;
}

// Empty for an unknown id; after a replug, the new node, not the one older files were opened on.
std::string EmulatedBus::Node(int id) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto it = impl_->byId.find(id);
    return it == impl_->byId.end() ? std::string() : it->second->node;
}

// 0 for an unknown id, which no plugged device has, since addresses start at 2.
uint8_t EmulatedBus::Address(int id) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    auto it = impl_->byId.find(id);
    return it == impl_->byId.end() ? 0 : it->second->address;
}

}  // namespace Kovon::UsbBench
