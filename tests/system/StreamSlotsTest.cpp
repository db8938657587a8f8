// The three streams share a base class for their host-facing rules; these tables pin that the
// base moves no operation of the host interface and none that a stream adds after it. Entry 9
// (slot 8) repeats ReleaseChild, the ILink operation the stream overrides (VtableSlot.h).
#include <gtest/gtest.h>

#include "gige/StreamGigEBase.h"
#include "support/VtableSlot.h"
#include "u3v/StreamU3VBase.h"
#include "usb2/image/StreamUSBBase.h"

namespace Kovon {
namespace {

template <typename Stream>
void ExpectHostSlots() {
    EXPECT_EQ(Slot(&Stream::Acquire), 1);
    EXPECT_EQ(Slot(&Stream::Freeze), 2);
    EXPECT_EQ(Slot(&Stream::GetImage), 3);
    EXPECT_EQ(Slot(&Stream::SetParam), 4);
    EXPECT_EQ(Slot(&Stream::GetParam), 5);
    EXPECT_EQ(Slot(&Stream::Release), 6);
    EXPECT_EQ(Slot(&Stream::Share), 7);
    EXPECT_EQ(Slot(static_cast<void (Stream::*)(void*)>(&Stream::ReleaseChild)), 8);
}

TEST(StreamSlots, HostOperationsKeepTheirSlots) {
    ExpectHostSlots<CStreamGigEBase>();
    ExpectHostSlots<CStreamU3VBase>();
    ExpectHostSlots<CStreamUSBBase>();
}

TEST(StreamSlots, AddedOperationsFollowInTheirOrder) {
    EXPECT_EQ(Slot(&CStreamGigEBase::OpenStream), 9);
    EXPECT_EQ(Slot(&CStreamGigEBase::CloseStream), 10);
    EXPECT_EQ(Slot(&CStreamU3VBase::OpenStream), 9);
    EXPECT_EQ(Slot(&CStreamU3VBase::CloseStream), 10);
    EXPECT_EQ(Slot(&CStreamUSBBase::GetConvertImage), 9);
}

}  // namespace
}  // namespace Kovon
