// The GenTL C API of Kovon40.cti with random handles, commands, addresses, sizes and null
// pointers, the way a careless or hostile consumer calls it: the producer loaded with dlopen as
// consumers load it, over a simulated USB 2.0 and USB3 Vision camera (plugged once per process
// through the module's simulator API). Each input opens the tree afresh (system, interfaces,
// devices, remote ports, streams, two buffers), runs up to 48 calls on a pool of handles that
// holds the valid ones, handles closed during the input, handles of the wrong kind, a foreign
// pointer and null, and closes the library, so one input never depends on another.
//
// Buffers are heap blocks of exactly the size the call is given. Checked beyond "no fault": a
// call refused for its arguments or handles leaves the buffer and the size as they were.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "GenTLConsumer.h"
#include "KovonSim/SimU3V.h"
#include "KovonSim/SimUsb2.h"

namespace {

// Entry points looked up by name in the module; each stays null until Cameras resolves it.
struct Sims {
    decltype(&KovonSimU3V_DefaultOptions) u3vDefaults = nullptr;
    decltype(&KovonSimU3V_PlugWith) u3vPlug = nullptr;
    decltype(&KovonSimU3V_UnplugAll) u3vUnplugAll = nullptr;
    decltype(&KovonSimUsb2_Plug) usb2Plug = nullptr;
    decltype(&KovonSimUsb2_UnplugAll) usb2UnplugAll = nullptr;
};

// Cameras plugged for the whole process and unplugged when it ends.
struct Cameras {
    Sims sim;
    // Runs once per process, through the function-static in LLVMFuzzerTestOneInput. A missing
    // module or any unresolved entry point aborts at once, so no input ever runs without the
    // simulator API.
    Cameras() {
        // The handle is never closed, so the module stays loaded for the whole process.
        void* module = dlopen(KOVON40_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) std::abort();
        sim.u3vDefaults =
            reinterpret_cast<decltype(sim.u3vDefaults)>(dlsym(module, "KovonSimU3V_DefaultOptions"));
        sim.u3vPlug = reinterpret_cast<decltype(sim.u3vPlug)>(dlsym(module, "KovonSimU3V_PlugWith"));
        sim.u3vUnplugAll =
            reinterpret_cast<decltype(sim.u3vUnplugAll)>(dlsym(module, "KovonSimU3V_UnplugAll"));
        sim.usb2Plug = reinterpret_cast<decltype(sim.usb2Plug)>(dlsym(module, "KovonSimUsb2_Plug"));
        sim.usb2UnplugAll =
            reinterpret_cast<decltype(sim.usb2UnplugAll)>(dlsym(module, "KovonSimUsb2_UnplugAll"));
        if (!sim.u3vDefaults || !sim.u3vPlug || !sim.u3vUnplugAll || !sim.usb2Plug || !sim.usb2UnplugAll)
            std::abort();
        // Options start from the module's defaults, so only serial, model and size differ. FZGTL01
        // is one of the two names Open looks for, and 64x32 is the size Open uses for its buffers.
        KovonSimU3VOptions o;
        sim.u3vDefaults(&o);
        o.serial = "FZGTL01";
        o.model = "TK-U3-13M";
        o.width = 64;
        o.height = 32;
        sim.u3vPlug(&o);
        const unsigned char serial[6] = {0x48, 0x11, 0x05, 0x00, 0xF7, 0x5B};
        sim.usb2Plug(1, serial, 0x1203, 0x0200);
    }
    // Runs at process exit, when the function-static is destroyed.
    ~Cameras() {
        sim.u3vUnplugAll();
        sim.usb2UnplugAll();
    }
};

// Overwrites any existing GENICAM_GENTL64_PATH with KOVON_GENTL_FOLDER before KovonTest::Producer
// is reached; it is called again for every input.
const KovonTest::GenTLApi& Api() {
    setenv("GENICAM_GENTL64_PATH", KOVON_GENTL_FOLDER, 1);
    return KovonTest::Producer();
}

// Addresses the ports serve, so that most port calls reach real handling.
constexpr uint64_t kAddresses[] = {0,        8,        0x100,   0x200,      0x800,
                                   0x100000, 0x100010, 0x50000, 0x5000C,    0x108,
                                   0x154,    0x700,    0x10040, 0x1000002C, 0xFFFFFFFFFFFFFFF0ull};

// Only these codes count as a refusal and trigger the unchanged-buffer checks; success and any
// other error are not checked. GC_ERR_BUFFER_TOO_SMALL is included, so a call that checks size
// must leave n as it was given even when it reports too small.
bool Refused(GC_ERROR rc) {
    return rc == GC_ERR_INVALID_PARAMETER || rc == GC_ERR_INVALID_HANDLE || rc == GC_ERR_BUFFER_TOO_SMALL ||
           rc == GC_ERR_INVALID_INDEX || rc == GC_ERR_INVALID_ID || rc == GC_ERR_NOT_IMPLEMENTED ||
           rc == GC_ERR_NOT_INITIALIZED;
}

// Filled by Open for each input and grown by the calls that follow. Handles closed during the
// input stay in handles, which is how stale handles keep being passed; foreign's address is a
// pointer the producer never issued.
struct Tree {
    std::vector<void*> handles;  // every handle the input may pass, valid or not
    // Typed lists, so that a stream or event argument can sometimes be drawn from the right kind.
    // events is filled only by case 11.
    std::vector<void*> streams, devices, interfaces, buffers, events;
    void* tl = nullptr;
    int foreign = 0;
};

// Opens only devices whose ID contains FZGTL01 or RT-GA47E, using timeout 0 for the list update.
// For each device it keeps the port, one stream "DS0" and two buffers of 64*32 = 2048 bytes. A
// failing step skips that item and the rest goes on, so the tree can be partial.
void Open(const KovonTest::GenTLApi& api, Tree& t) {
    api.TLOpen(&t.tl);
    for (const char* id : {"Interface_USB", "Interface_U3Vision"}) {
        void* itf = nullptr;
        if (api.TLOpenInterface(t.tl, id, &itf) != GC_ERR_SUCCESS) continue;
        t.interfaces.push_back(itf);
        bool8_t changed = 0;
        api.IFUpdateDeviceList(itf, &changed, 0);
        uint32_t count = 0;
        api.IFGetNumDevices(itf, &count);
        for (uint32_t i = 0; i < count; ++i) {
            char name[256] = {};
            size_t size = sizeof name;
            if (api.IFGetDeviceID(itf, i, name, &size) != GC_ERR_SUCCESS) continue;
            if (std::strstr(name, "FZGTL01") == nullptr && std::strstr(name, "RT-GA47E") == nullptr) continue;
            void* dev = nullptr;
            if (api.IFOpenDevice(itf, name, DEVICE_ACCESS_CONTROL, &dev) != GC_ERR_SUCCESS) continue;
            t.devices.push_back(dev);
            void* port = nullptr;
            // The port goes only into the shared pool, so port calls pick it from the same handles
            // as everything else.
            if (api.DevGetPort(dev, &port) == GC_ERR_SUCCESS) t.handles.push_back(port);
            void* ds = nullptr;
            if (api.DevOpenDataStream(dev, "DS0", &ds) != GC_ERR_SUCCESS) continue;
            t.streams.push_back(ds);
            // The buffers are announced but not queued, so the input decides whether to queue,
            // revoke or flush them.
            for (int b = 0; b < 2; ++b) {
                void* buffer = nullptr;
                if (api.DSAllocAndAnnounceBuffer(ds, 64 * 32, nullptr, &buffer) == GC_ERR_SUCCESS)
                    t.buffers.push_back(buffer);
            }
        }
    }
    // Pool order: ports first, then tl, interfaces, devices, streams and buffers, then the foreign
    // pointer and null. Later calls append buffer and event handles.
    t.handles.push_back(t.tl);
    for (auto* v : {&t.interfaces, &t.devices, &t.streams, &t.buffers})
        t.handles.insert(t.handles.end(), v->begin(), v->end());
    t.handles.push_back(&t.foreign);
    t.handles.push_back(nullptr);
}

// An empty list yields null, so a typed pick falls back to a null handle. For example, with 3
// streams a byte of 7 picks index 1.
void* Pick(const std::vector<void*>& from, uint8_t k) {
    return from.empty() ? nullptr : from[k % from.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Constructed on the first input only, so the cameras stay plugged across inputs.
    static Cameras cameras;
    const KovonTest::GenTLApi& api = Api();
    KovonFuzz::Input in(data, size);
    // If the library fails to initialise, the input is dropped without any calls.
    if (api.GCInitLib() != GC_ERR_SUCCESS) return 0;
    Tree t;
    Open(api, t);
    std::vector<std::unique_ptr<std::vector<uint8_t>>> announced;  // consumer memory, alive until the close
    // KOVON_FUZZ_TRACE=1 shows the tree each input starts from.
    static const bool trace = std::getenv("KOVON_FUZZ_TRACE") != nullptr;
    // The environment is read once per process, because trace is static.
    if (trace)
        std::fprintf(stderr, "tree: %zu interfaces, %zu devices, %zu streams, %zu buffers\n",
                     t.interfaces.size(), t.devices.size(), t.streams.size(), t.buffers.size());

    // At most 48 calls, fewer when the input runs out first.
    for (int op = 0; op < 48 && !in.empty(); ++op) {
        // Values 0 to 14 select their cases; 15 falls to the default, the stacked port calls.
        const uint8_t call = in.U8() % 16;
        void* h = Pick(t.handles, in.U8());
        // Stream calls get a real stream or the arbitrary handle h, so wrong kinds also reach DS
        // functions.
        void* ds = in.Bool() ? Pick(t.streams, in.U8()) : h;
        // Either a full 32-bit value, which may be negative, or a small value from 0 to 33.
        const int32_t cmd = in.Bool() ? static_cast<int32_t>(in.U32()) : static_cast<int32_t>(in.U8() % 34);
        // One call in eight passes a null pointer while n stays nonzero, so a null buffer arrives
        // with a claimed size.
        const bool null = in.U8() % 8 == 0;
        // One in eight sizes ranges up to 1023; the rest range from 0 to 39.
        size_t n = in.U8() % 8 == 0 ? in.U16() % 1024 : in.U8() % 40;
        // The block is exactly n bytes, so a write past it leaves the heap block. It is filled
        // with input bytes, so the unchanged check compares against random content.
        std::vector<uint8_t> buffer(null ? 0 : n);
        for (auto& b : buffer) b = in.U8();
        const std::vector<uint8_t> before = buffer;
        const size_t sizeBefore = n;
        void* p = null ? nullptr : buffer.data();
        int32_t type = 0;
        GC_ERROR rc = GC_ERR_SUCCESS;
        // Cleared for calls where n is not a caller buffer size, or where moved bytes are reported
        // in n.
        bool checksSize = true;
        switch (call) {
            case 0:
                rc = api.TLGetInfo(h, cmd, &type, p, &n);
                break;
            case 1:
                rc = api.IFGetInfo(h, cmd, &type, p, &n);
                break;
            case 2:
                rc = api.DevGetInfo(h, cmd, &type, p, &n);
                break;
            case 3:
                rc = api.DSGetInfo(ds, cmd, &type, p, &n);
                break;
            case 4:
                // The buffer handle comes from the whole pool: other streams' buffers, revoked
                // ones, or wrong kinds.
                rc = api.DSGetBufferInfo(ds, Pick(t.handles, in.U8()), cmd, &type, p, &n);
                break;
            case 5: {
                const uint64_t address =
                    in.Bool() ? in.U64() : kAddresses[in.U8() % std::size(kAddresses)] + in.U8() % 16;
                rc = in.Bool() ? api.GCReadPort(h, address, p, &n) : api.GCWritePort(h, address, p, &n);
                checksSize = false;  // a port call reports what it moved
                break;
            }
            case 6:
                rc = api.GCGetPortInfo(h, cmd, &type, p, &n);
                break;
            case 7:
                // URL index 0 to 2.
                rc = api.GCGetPortURLInfo(h, in.U8() % 3, cmd, &type, p, &n);
                break;
            case 8: {
                // text may be null, and n may still be nonzero.
                char* text = static_cast<char*>(p);
                switch (in.U8() % 3) {
                    case 0:
                        // Indexes 0 to 4 run past the few interfaces, devices and streams that
                        // exist.
                        rc = api.TLGetInterfaceID(h, in.U8() % 5, text, &n);
                        break;
                    case 1:
                        rc = api.IFGetDeviceID(h, in.U8() % 5, text, &n);
                        break;
                    default:
                        rc = api.DevGetDataStreamID(h, in.U8() % 3, text, &n);
                        break;
                }
                break;
            }
            case 9: {
                void* target = Pick(t.handles, in.U8());
                switch (in.U8() % 5) {
                    case 0:
                        rc = api.DSQueueBuffer(ds, target);
                        break;
                    case 1:
                        rc = api.DSRevokeBuffer(ds, target, nullptr, nullptr);
                        break;
                    case 2:
                        rc = api.DSFlushQueue(ds, cmd % 6);
                        break;
                    case 3: {
                        // Sizes from 1 to 4096 bytes. The memory is kept in announced even when
                        // the call fails, and the handle enters the pool only on success.
                        auto memory = std::make_unique<std::vector<uint8_t>>(1 + in.U16() % 4096);
                        void* b = nullptr;
                        rc = api.DSAnnounceBuffer(ds, memory->data(), memory->size(), nullptr, &b);
                        if (rc == GC_ERR_SUCCESS) t.handles.push_back(b);
                        announced.push_back(std::move(memory));
                        break;
                    }
                    default: {
                        void* b = nullptr;
                        // Sizes from 0 to 8191, zero included.
                        rc = api.DSAllocAndAnnounceBuffer(ds, in.U16() % 8192, nullptr, &b);
                        if (rc == GC_ERR_SUCCESS) t.handles.push_back(b);
                        break;
                    }
                }
                checksSize = false;
                break;
            }
            case 10:
                // A negative cmd gives a negative remainder (-5 % 2 is -1), so out-of-range flags
                // also reach these calls. The count is GENTL_INFINITE or 0 to 255.
                rc = in.Bool() ? api.DSStartAcquisition(ds, cmd % 2, in.Bool() ? GENTL_INFINITE : in.U8())
                               : api.DSStopAcquisition(ds, cmd % 3);
                checksSize = false;
                break;
            case 11: {
                void* e = nullptr;
                if (in.Bool()) {
                    // Event types come from cmd % 7. A registered event joins both the event list
                    // and the pool, so it can also be passed as any other handle.
                    rc = api.GCRegisterEvent(h, cmd % 7, &e);
                    if (rc == GC_ERR_SUCCESS) {
                        t.events.push_back(e);
                        t.handles.push_back(e);
                    }
                } else {
                    rc = api.GCUnregisterEvent(h, cmd % 7);
                }
                checksSize = false;
                break;
            }
            case 12: {
                // A registered event or any handle at all.
                void* e = in.Bool() ? Pick(t.events, in.U8()) : h;
                switch (in.U8() % 4) {
                    case 0:
                        // A timeout of at most 2 ms keeps an empty event queue from stalling the
                        // input.
                        rc = api.EventGetData(e, p, &n, in.U8() % 3);
                        break;
                    case 1:
                        rc = api.EventGetInfo(e, cmd, &type, p, &n);
                        break;
                    case 2: {
                        uint8_t record[32];
                        for (auto& b : record) b = in.U8();
                        // The size is 0 to 32, never past the 32-byte record.
                        rc = api.EventGetDataInfo(e, record, in.U8() % 33, cmd, &type, p, &n);
                        break;
                    }
                    default:
                        rc = in.Bool() ? api.EventFlush(e) : api.EventKill(e);
                        break;
                }
                break;
            }
            // Any handle can be closed as any kind. A closed handle stays in the pool for later
            // calls.
            case 13:
                switch (in.U8() % 3) {
                    case 0:
                        rc = api.DSClose(h);
                        break;
                    case 1:
                        rc = api.DevClose(h);
                        break;
                    default:
                        rc = api.IFClose(h);
                        break;
                }
                checksSize = false;
                break;
            case 14: {
                GC_ERROR code = 0;
                // The error-code pointer is null half the time.
                rc = api.GCGetLastError(in.Bool() ? &code : nullptr, static_cast<char*>(p), &n);
                break;
            }
            default: {
                // Both entries share p, each claiming n/2 bytes: with n = 39, each gets 19.
                PORT_REGISTER_STACK_ENTRY entries[2] = {
                    {kAddresses[in.U8() % std::size(kAddresses)], p, n / 2},
                    {kAddresses[in.U8() % std::size(kAddresses)], p, n / 2}};
                // A count of 0 to 2 never exceeds the two entries.
                size_t count = in.U8() % 3;
                rc = in.Bool() ? api.GCReadPortStacked(h, entries, &count)
                               : api.GCWritePortStacked(h, entries, &count);
                checksSize = false;
                break;
            }
        }
        // A refused call must not touch the caller's buffer, nor its size when checksSize holds.
        if (Refused(rc)) {
            FUZZ_CHECK(buffer == before);
            if (checksSize) FUZZ_CHECK(n == sizeBefore);
        }
    }
    // Closing the library ends each input. The announced memory is freed only afterwards, when the
    // function returns.
    api.GCCloseLib();
    return 0;
}
