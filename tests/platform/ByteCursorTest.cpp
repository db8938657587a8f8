// The bounds-checked byte reader and writer, in both byte orders.
#include <gtest/gtest.h>

#include <string>

#include "platform/ByteCursor.h"

using namespace Kovon;

TEST(ByteCursor, LittleEndianFailureIsStickyAndNothingIsReadPastTheEnd) {
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    Platform::LittleEndianReader r(data, sizeof data);
    EXPECT_EQ(r.U32(), 0x04030201u);
    EXPECT_EQ(r.U16(), 0u);  // only one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.U8(), 0u);  // stays failed although one byte would fit
    EXPECT_EQ(r.View(1), nullptr);

    uint8_t out[6] = {0, 0, 0, 0, 0, 0xEE};
    Platform::LittleEndianWriter w(out, 5);
    w.U32(0xAABBCCDD);
    w.U16(0x1122);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(out[4], 0);     // the refused write left the range untouched
    EXPECT_EQ(out[5], 0xEE);  // and nothing beyond it
}

TEST(ByteCursor, BigEndianReaderLatchesFailureAndNeverReadsPastTheEnd) {
    const uint8_t data[3] = {1, 2, 3};
    Platform::BigEndianReader r(data, sizeof data);
    EXPECT_EQ(r.U16(), 0x0102);
    EXPECT_EQ(r.U32(), 0u);  // only one byte left
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.U8(), 0);  // stays failed
    EXPECT_EQ(r.position(), 2u);
}

TEST(ByteCursor, BigEndianWriterRefusesOverflowAndFixedTextKeepsANul) {
    uint8_t buf[6] = {};
    Platform::BigEndianWriter w(buf, sizeof buf);
    w.FixedText("abcdefgh", 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "abc");
    w.U32(1);  // 4 + 4 > 6
    EXPECT_FALSE(w.ok());
    char out[8];
    const uint8_t noNul[4] = {'w', 'x', 'y', 'z'};
    Platform::CopyFixedText(out, sizeof out, noNul, sizeof noNul);
    EXPECT_STREQ(out, "wxyz");
}
