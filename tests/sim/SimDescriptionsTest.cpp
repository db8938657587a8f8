// The simulated cameras' descriptions, pinned byte for byte: the README's transcript of
// `kovon-grab demo` shows their lengths in the description locations ("Local:KovonSimGigE.xml;
// 10000;358e", "Local:U3V.xml;700;1176"), and hosts may cache a description by its GUID pair. A
// change of the text changes the pinned values here, the README's transcript and, when the
// content changes, the description's version GUID.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/gige/GigECameraXml.h"
#include "sim/u3v/SimU3vCamera.h"

namespace {

uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

TEST(SimDescriptions, TextsArePinned) {
    using namespace Kovon::Sim;
    const struct {
        const char* what;
        std::string text;
        size_t size;
        uint64_t hash;
    } cases[] = {
        {"GigE, the demo's model", BuildGigECameraXml("KVS-GEV-M8"), 0x358e, 0x147e08b105a7beddull},
        {"U3V, the demo's model, one command register", SimU3vDescription("KVS-U3V-M8", 0, 0), 0x1176,
         0x3bd6485e53f66d8bull},
        {"U3V, command bits", SimU3vDescription("KVS-U3V-M8", 0, 1), 0x13d1, 0x03f2cabbce2cf481ull},
        {"U3V, no commands", SimU3vDescription("KVS-U3V-M8", 0, 2), 0xf16, 0x3f6a60fd2f9be131ull},
        {"U3V, padded", SimU3vDescription("KVS-U3V-M8", 0x1234, 0), 0x1234, 0x05ed8f5114576d86ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text.size(), c.size);
        EXPECT_EQ(Fnv1a(c.text), c.hash);
    }
}

}  // namespace
