/*
 * Runs a runner's sessions until the shared stop flag is set, waiting 500 ms after a session that
 * could not open its camera. It then calls Finish once, recording any exception in the ledger so
 * it never leaves the thread. OpenListedStream chains the listing wait, OpenListed and
 * OpenStreamOrRelease, and a failed step leaves no device open.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "Runners.h"

namespace KovonSoak {

void Runner::Run() {
    try {
        while (!stop_.load()) {
            // Step runs after refused sessions too, so progress still grows while a camera keeps
            // refusing.
            if (!Session()) SleepUnless(stop_, 500);
            Step();
        }
    } catch (const std::exception& e) {
        ledger_.Problem(std::string("exception: ") + e.what());
    }
    // Finish runs even when an exception ended the loop; it has its own try so its failure is
    // recorded as well.
    try {
        Finish();
    } catch (const std::exception& e) {
        ledger_.Problem(std::string("exception: ") + e.what());
    }
}

Lumora::IDevice* Runner::OpenListed(const std::string& name) {
    Lumora::IDevice* device = nullptr;
    const int rc = itf_->OpenDevice(name.c_str(), device);
    if (rc != 0 || device == nullptr) {
        ledger_.Note("open refused, retried");
        Log("OpenDevice %d", rc);
        return nullptr;
    }
    return device;
}

Lumora::IStream* Runner::OpenStreamOrRelease(Lumora::IDevice* device) {
    Lumora::IStream* stream = nullptr;
    if (device->OpenStream(0, stream) != 0 || stream == nullptr) {
        ledger_.Note("OpenStream refused, retried");
        device->Release();
        return nullptr;
    }
    return stream;
}

bool Runner::OpenListedStream(const std::string& name, const char* notListed, Lumora::IDevice*& device,
                              Lumora::IStream*& stream) {
    if (!WaitListed(itf_, name, 0, 50, stop_)) {
        if (!stop_.load()) ledger_.Problem(notListed);
        return false;
    }
    device = OpenListed(name);
    if (device == nullptr) return false;
    stream = OpenStreamOrRelease(device);
    if (stream == nullptr) return false;
    // Parameter 2 is set only after both opens succeed.
    SetStreamValue<uint32_t>(stream, 2, kImageTimeoutMs);
    return true;
}

void Runner::Log(const char* format, ...) const {
    if (!options_.verbose) return;
    char text[512];
    va_list args;
    va_start(args, format);
    // Messages longer than 511 characters are cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "[%s] %s\n", ledger_.Transport().c_str(), text);
}

bool Mono8Ramp(const uint8_t* pixels, uint32_t width, uint32_t height) {
    const uint8_t base = pixels[0];
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* line = pixels + static_cast<size_t>(y) * width;
        // The arithmetic wraps in uint8_t. With base 250 and y = 2, start = 256 wraps to 0, so
        // pixel x = 1 must be 1.
        const uint8_t start = static_cast<uint8_t>(base + 3 * y);
        for (uint32_t x = 0; x < width; ++x)
            if (line[x] != static_cast<uint8_t>(start + x)) return false;
    }
    return true;
}

}  // namespace KovonSoak
