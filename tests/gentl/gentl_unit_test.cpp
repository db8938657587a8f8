// The producer's pure pieces: the description-location parser and the module register maps.
#include <gtest/gtest.h>

#include <cstring>

#include "gentl/DescriptionUrl.h"
#include "gentl/RegisterMap.h"

namespace Kovon::GenTL {
namespace {

// Each case is parsed on its own; accepted ones are compared field by field, while rejected ones
// only check that no value comes back.
TEST(DescriptionUrl, ParsesTheLocationsPortsGive) {
    struct Case {
        const char* url;
        bool ok;
        DescriptionUrl::Scheme scheme;
        const char* file;
        // Expected address and size; in the rejected cases these, the scheme and the file are left
        // empty and never compared.
        uint64_t address, size;
    };
    // The accepted cases show that the scheme matches in any case, an optional "///" follows it,
    // address and length are hexadecimal with or without a 0x or 0X prefix, and a trailing "?"
    // query is dropped. File keeps the path with its leading slash, and Http keeps the whole
    // location as the file name. The rejections include FFFFFFFFFFFFFFFF plus 2, which passes
    // 2^64, and a 17-digit length, one digit more than 64 bits hold.
    const Case cases[] = {
        {"Local:U3V.xml;700;1a2b", true, DescriptionUrl::Scheme::kLocal, "U3V.xml", 0x700, 0x1a2b},
        {"local:///cam.zip;0x10000;0X200?SchemaVersion=1.1.0", true, DescriptionUrl::Scheme::kLocal,
         "cam.zip", 0x10000, 0x200},
        {"LOCAL:a.xml;FFFFFFFF00000000;10", true, DescriptionUrl::Scheme::kLocal, "a.xml",
         0xFFFFFFFF00000000ull, 0x10},
        {"File:///opt/cam.xml", true, DescriptionUrl::Scheme::kFile, "/opt/cam.xml", 0, 0},
        {"http://www.example.com/cam.xml", true, DescriptionUrl::Scheme::kHttp,
         "http://www.example.com/cam.xml", 0, 0},
        {"Local:a.xml;10", false, {}, "", 0, 0},                    // no length
        {"Local:;10;20", false, {}, "", 0, 0},                      // no file name
        {"Local:a.xml;1g;20", false, {}, "", 0, 0},                 // not hexadecimal
        {"Local:a.xml;10;0", false, {}, "", 0, 0},                  // empty
        {"Local:a.xml;FFFFFFFFFFFFFFFF;2", false, {}, "", 0, 0},    // wraps around
        {"Local:a.xml;10;11111111111111111", false, {}, "", 0, 0},  // 17 digits
        {"Remote:a.xml;10;20", false, {}, "", 0, 0},
        {"", false, {}, "", 0, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseDescriptionUrl(c.url);
        // ASSERT stops at the first accept/reject mismatch so that the field checks below never
        // touch an empty optional; the streamed url names the failing case.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed->fileName, c.file) << c.url;
        EXPECT_EQ(parsed->address, c.address) << c.url;
        EXPECT_EQ(parsed->size, c.size) << c.url;
    }
}

TEST(RegisterMap, ReadsAndWritesWithinOneRegister) {
    // Registers are laid out in the order they are added: the 256-byte text at 0, then 8-byte
    // integers from 0x100, with the selector taking two slots, its value and then its maximum.
    RegisterMap map("TLTest.xml", "TestPort", "TLTest");
    int64_t value = 7;
    map.AddText("Name", "a text", [] { return std::string("abc"); });  // 0x000, 256 bytes
    map.AddInteger("Count", "read-only", [] { return int64_t{42}; });  // 0x100
    map.AddInteger(
        "Level", "read-write", [&] { return value; }, [&](int64_t v) {  // 0x108
            value = v;
            return GC_ERR_SUCCESS;
        });
    map.AddSelector("Pick", "a selector", [] { return int64_t{2}; },
                    {"Name"});  // 0x110, its maximum at 0x118

    // A read shorter than its register is served from the register's start, so 8 bytes hold "abc"
    // and its terminator.
    char text[8] = {};
    ASSERT_EQ(map.Read(0, text, sizeof text), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "abc");
    int64_t n = 0;
    ASSERT_EQ(map.Read(0x100, &n, 8), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 42);
    ASSERT_EQ(map.Read(0x118, &n, 8), GC_ERR_SUCCESS);
    EXPECT_EQ(n, 2);
    // 8 bytes from 0x104 cover 0x104 to 0x10B and cross into Level at 0x108, so the read is
    // refused rather than split.
    EXPECT_EQ(map.Read(0x104, &n, 8), GC_ERR_INVALID_ADDRESS);  // runs into the next register
    EXPECT_EQ(map.Read(0x5000, &n, 8), GC_ERR_INVALID_ADDRESS);

    n = 9;
    EXPECT_EQ(map.Write(0x108, &n, 8), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 9);
    // An integer added without a setter refuses writes, and so does the text register.
    EXPECT_EQ(map.Write(0x100, &n, 8), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(map.Write(0, &n, 8), GC_ERR_ACCESS_DENIED);
    // Integers are written whole only: 4 bytes to the 8-byte Level count as an address error.
    EXPECT_EQ(map.Write(0x108, &n, 4), GC_ERR_INVALID_ADDRESS);
    n = 3;
    // The maximum read back at 0x118 is 2, so 3 is refused and 2 is taken.
    EXPECT_EQ(map.Write(0x110, &n, 8), GC_ERR_INVALID_VALUE);  // past the selector's maximum
    n = 2;
    EXPECT_EQ(map.Write(0x110, &n, 8), GC_ERR_SUCCESS);
    EXPECT_EQ(map.Selected("Pick"), 2);

    // The description is served from its address, whole or in pieces, and nothing past it.
    const std::string& xml = map.Description();
    std::string read(xml.size(), '\0');
    ASSERT_EQ(map.Read(RegisterMap::kDescriptionAddress, read.data(), read.size()), GC_ERR_SUCCESS);
    EXPECT_EQ(read, xml);
    char tail[4];
    // Starting 2 bytes before the end, a 4-byte read would run 2 bytes past it, and it is refused
    // whole.
    EXPECT_EQ(map.Read(RegisterMap::kDescriptionAddress + xml.size() - 2, tail, 4), GC_ERR_INVALID_ADDRESS);
    // The location names the map's file and then its address in hexadecimal, followed by the
    // length.
    EXPECT_NE(map.Url().find("Local:TLTest.xml;100000;"), std::string::npos);
    EXPECT_EQ(xml.find("PickMax</pFeature>"), std::string::npos);  // helper registers stay out of Root
}

}  // namespace
}  // namespace Kovon::GenTL
