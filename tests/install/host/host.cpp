// A host built against an installed Kovon40: it links the module, plugs a simulated USB 2.0
// camera through the simulator API and grabs one frame through the host interfaces.
#include <cstdio>
#include <vector>

#include "KovonSim/SimUsb2.h"
#include "Lumora/Lumora.h"

// Each failing stage returns its own code from 10 to 14, and 0 means one frame was grabbed.
int main() {
    const unsigned char serial[6] = {0x48, 0x11, 0x05, 0x00, 0x00, 0x01};
    if (KovonSimUsb2_Plug(0, serial, 0x1203, 0x0200) != KOVON_SIM_OK) return 10;
    Lumora::ISystem* system = nullptr;
    if (GetSystem(&system) != 0 || system == nullptr) return 11;
    int code = 0;
    Lumora::IInterface* usb = nullptr;
    Lumora::IDevice* camera = nullptr;
    Lumora::IStream* stream = nullptr;
    unsigned count = 0;
    char name[256] = {};
    Lumora::u64 size = sizeof name;
    std::vector<unsigned char> frame;
    Lumora::u64 bytes = 0;
    uint32_t start = 1, ready = 0;
    // The chain stops at the first failing call, and exactly one device must be found.
    if (system->OpenInterface("Interface_USB", usb) != 0 || usb->GetNumDevices(count, 500) != 0 || count != 1 ||
        usb->GetDeviceName(0, name, size) != 0 || usb->OpenDevice(name, camera) != 0) {
        code = 12;
    } else if (camera->OpenStream(0, stream) != 0 ||
               stream->Acquire(Lumora::IStream::ACQ_START_FLAGS_DEFAULT, ~0ull) != 0) {
        code = 13;
    } else {
        // size is set to each value's size before every parameter call.
        size = sizeof bytes;
        // Parameter 4 gives the byte count that the frame vector is sized to; its result is not
        // checked.
        stream->GetParam(4, &bytes, size);
        frame.resize(bytes);
        size = sizeof start;
        camera->SetParam(0x154, &start, size);
        size = sizeof ready;
        if (stream->GetParam(3, &ready, size) != 0 || !ready || stream->GetImage(frame.data(), 1000) != 0)
            code = 14;
        // Freeze runs whether or not the grab succeeded.
        stream->Freeze(Lumora::IStream::ACQ_STOP_FLAGS_DEFAULT);
    }
    if (code == 0) std::printf("%s: one frame of %llu bytes\n", name, static_cast<unsigned long long>(bytes));
    // Cleanup runs on every path past GetSystem.
    system->Release();
    KovonSimUsb2_UnplugAll();
    return code;
}
