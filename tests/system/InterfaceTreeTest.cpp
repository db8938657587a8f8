// The device-list rules every transport interface shares, checked with a fake transport.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "system/InterfaceBase.h"
#include "system/ParamCopy.h"

namespace Kovon {
namespace {

using Lumora::u64;

// Points at the running test's destroyed list between SetUp and TearDown, and is null otherwise,
// so a device destroyed outside a test records nothing.
std::vector<std::string>* gDestroyed = nullptr;

// A device with a parent stands for an opened camera and is recorded as "(open)"; one without a
// parent is an info copy and is recorded as "(info)".
class FakeDevice : public Lumora::INewDevice {
public:
    FakeDevice(Lumora::ILink* parent, std::string name, uint8_t index)
        : parent_(parent), name_(std::move(name)), index_(index) {}
    ~FakeDevice() override {
        if (gDestroyed != nullptr) gDestroyed->push_back(name_ + (parent_ != nullptr ? "(open)" : "(info)"));
        // An opened device reports its own destruction to the interface, which is what lets
        // ReleaseUnlinksAndReopenWorks see the open count fall and the index reach
        // OnDeviceUnlinked.
        if (parent_ != nullptr) parent_->ReleaseChild(static_cast<Lumora::IDevice*>(this));
    }
    int GetNumStreams(unsigned& count) override {
        count = 0;
        return 0;
    }
    int GetStreamName(unsigned, char*, u64&) override { return -1009; }
    int GetStream(unsigned, Lumora::IStream*&) override { return -1009; }
    int OpenStream(unsigned, Lumora::IStream*&) override { return -1009; }
    int SetParam(u64, void*, u64&) override { return -1009; }
    int GetParam(u64, void*, u64&) override { return -1009; }
    int SetValue(u64, void*, u64&) override { return -1009; }
    int GetValue(u64, void*, u64&) override { return -1009; }
    // Id 1 gives the name and id 11 gives the one-byte index, which is 0 for info copies and the
    // 1-based open position for opened devices; any other id returns -1003.
    int GetInfo(u64 id, void* buffer, u64& size) override {
        if (id == 1) {
            CopyParamString(buffer, &size, name_);
            return 0;
        }
        if (id == 11) {
            CopyParamBytes(buffer, &size, &index_, 1);
            return 0;
        }
        return -1003;
    }
    int RegisterEventCallBack(Lumora::EventCallBack, void*) override { return 0; }
    // Every Release deletes the object, and Share neither counts nor changes anything, so
    // ShareChangesNothing expects a single Release to destroy a shared device.
    unsigned Release() override {
        delete this;
        return 0;
    }
    unsigned Share() override { return 0; }
    void ReleaseChild(void*) override {}

private:
    Lumora::ILink* parent_;
    std::string name_;
    uint8_t index_;
};

class FakeInterface : public CInterfaceBase {
public:
    FakeInterface() : CInterfaceBase(nullptr, "Interface_Fake", "FAKE", "fake", "Custom") {}
    // Releases the children while the overrides and the vectors they write still exist, because
    // opened devices call back into this object from their destructors.
    ~FakeInterface() override { ReleaseChildren(); }

    // The names each discovery reports, in the order that becomes the list order.
    std::vector<std::string> cameras;
    // Names that CreateObjectForAddList refuses to open.
    std::set<std::string> refuseOpen;
    // The indexes passed to OnDeviceUnlinked, in call order.
    std::vector<int> unlinked;
    // Counts discovery calls, so tests can tell when the base rebuilt its list.
    int updates = 0;
    bool discoveryThrows = false;

    // Each call makes fresh parentless info objects with index 0; when discoveryThrows is set, it
    // throws std::bad_alloc after counting the call.
    std::vector<Lumora::INewDevice*> DiscoverDevices(unsigned) override {
        ++updates;
        if (discoveryThrows) throw std::bad_alloc();
        std::vector<Lumora::INewDevice*> found;
        for (const std::string& name : cameras) found.push_back(new FakeDevice(nullptr, name, 0));
        return found;
    }
    // addList_ holds the devices currently opened through the interface.
    size_t OpenCount() const { return addList_.size(); }

protected:
    // A refusal sets openFailureStatus_ to -1005 and returns null, and the test expects OpenDevice
    // to pass that status on; otherwise the index is the open count plus one, so the first opened
    // device gets 1 and the second gets 2.
    Lumora::INewDevice* CreateObjectForAddList(Lumora::INewDevice* info) override {
        char name[64];
        u64 size = sizeof name;
        info->GetInfo(1, name, size);
        if (refuseOpen.count(name) != 0) {
            openFailureStatus_ = -1005;
            return nullptr;
        }
        return new FakeDevice(this, name, static_cast<uint8_t>(addList_.size() + 1));
    }
    // Makes a new parentless object on each call, so two GetDevice calls return distinct copies
    // that are independent of the opened device.
    Lumora::INewDevice* CopyObjectForInfo(Lumora::INewDevice* source) override {
        char name[64];
        u64 size = sizeof name;
        source->GetInfo(1, name, size);
        return new FakeDevice(nullptr, name, 0);
    }
    void OnDeviceUnlinked(uint8_t index) override { unlinked.push_back(index); }
};

// SetUp installs the destroyed list and two cameras; TearDown releases the interface unless a test
// already released it and set iface to null.
class InterfaceTree : public ::testing::Test {
protected:
    void SetUp() override {
        gDestroyed = &destroyed;
        iface = new FakeInterface();
        iface->cameras = {"CamA_SN_1", "CamB_SN_2"};
    }
    void TearDown() override {
        if (iface != nullptr) iface->Release();
        gDestroyed = nullptr;
    }
    // Any nonzero status from GetDeviceName becomes "<error>", which is how an index past the end
    // shows up.
    std::string NameAt(unsigned index) {
        char buffer[64] = {};
        u64 size = sizeof buffer;
        return iface->GetDeviceName(index, buffer, size) == 0 ? buffer : "<error>";
    }
    std::vector<std::string> destroyed;
    FakeInterface* iface = nullptr;
};

TEST_F(InterfaceTree, ListsByIndexAndBuildsTheListOnFirstUse) {
    EXPECT_EQ(NameAt(0), "CamA_SN_1");
    EXPECT_EQ(iface->updates, 1);
    EXPECT_EQ(NameAt(1), "CamB_SN_2");
    EXPECT_EQ(iface->updates, 1) << "a built list is not rebuilt by GetDeviceName";
    EXPECT_EQ(NameAt(2), "<error>");
    unsigned count = 0;
    EXPECT_EQ(iface->GetNumDevices(count, 100), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(iface->updates, 2) << "GetNumDevices always updates";
}

TEST_F(InterfaceTree, AFailedDiscoveryIsAStatusAndKeepsTheList) {
    EXPECT_EQ(NameAt(1), "CamB_SN_2");
    iface->discoveryThrows = true;
    EXPECT_EQ(iface->UpdateDeviceList(100), Lumora::GC_ERR_ERROR);
    EXPECT_EQ(NameAt(1), "CamB_SN_2");
}

TEST_F(InterfaceTree, LookupsAreExactAndCaseSensitive) {
    const struct {
        const char* name;
        int status;
    } cases[] = {{"CamA_SN_1", 0},      {"cama_sn_1", -1009}, {"CamA_SN_", -1009},
                 {"CamA_SN_10", -1009}, {"", -1009},          {nullptr, -1009}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        // Starting from a non-null value proves that a failed lookup writes null to out rather
        // than leaving it as it was.
        Lumora::IDevice* out = reinterpret_cast<Lumora::IDevice*>(0x1);
        EXPECT_EQ(iface->GetDevice(c.name, out), c.status);
        if (c.status == 0) {
            ASSERT_NE(out, nullptr);
            out->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
}

TEST_F(InterfaceTree, OpenTwiceFailsAndInfoCopiesAreIndependent) {
    Lumora::IDevice* opened = nullptr;
    ASSERT_EQ(iface->OpenDevice("CamA_SN_1", opened), 0);
    Lumora::IDevice* again = reinterpret_cast<Lumora::IDevice*>(0x1);
    EXPECT_EQ(iface->OpenDevice("CamA_SN_1", again), -1001);
    EXPECT_EQ(again, nullptr);

    Lumora::IDevice* copy1 = nullptr;
    Lumora::IDevice* copy2 = nullptr;
    ASSERT_EQ(iface->GetDevice("CamA_SN_1", copy1), 0);
    ASSERT_EQ(iface->GetDevice("CamA_SN_1", copy2), 0);
    EXPECT_NE(copy1, copy2);
    EXPECT_NE(copy1, opened);
    copy1->Release();
    copy2->Release();
    EXPECT_EQ(iface->OpenCount(), 1u) << "releasing info copies leaves the opened device alone";
}

TEST_F(InterfaceTree, FailedOpenReportsTheTransportStatusAndLeavesOutUntouched) {
    iface->refuseOpen = {"CamB_SN_2"};
    // Here the opposite holds: a refused open must leave out exactly as the caller set it.
    Lumora::IDevice* sentinel = reinterpret_cast<Lumora::IDevice*>(0x1234);
    Lumora::IDevice* out = sentinel;
    EXPECT_EQ(iface->OpenDevice("CamB_SN_2", out), -1005);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(iface->OpenCount(), 0u);
}

TEST_F(InterfaceTree, ReleaseUnlinksAndReopenWorks) {
    Lumora::IDevice* a = nullptr;
    Lumora::IDevice* b = nullptr;
    ASSERT_EQ(iface->OpenDevice("CamA_SN_1", a), 0);
    ASSERT_EQ(iface->OpenDevice("CamB_SN_2", b), 0);
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(iface->OpenCount(), 1u);
    // CamA was opened first, so its index was 1.
    EXPECT_EQ(iface->unlinked, std::vector<int>{1}) << "the unlink reads the camera index";
    ASSERT_EQ(iface->OpenDevice("CamA_SN_1", a), 0);
    EXPECT_EQ(iface->OpenCount(), 2u);
}

TEST_F(InterfaceTree, ReleasingTheInterfaceReleasesInfoListThenOpenedDevices) {
    unsigned count = 0;
    iface->GetNumDevices(count, 0);
    Lumora::IDevice* a = nullptr;
    Lumora::IDevice* b = nullptr;
    ASSERT_EQ(iface->OpenDevice("CamB_SN_2", b), 0);
    ASSERT_EQ(iface->OpenDevice("CamA_SN_1", a), 0);
    destroyed.clear();
    iface->Release();
    iface = nullptr;
    // Info copies go first in discovery order, then opened devices in the order they were opened,
    // B before A.
    const std::vector<std::string> expected = {"CamA_SN_1(info)", "CamB_SN_2(info)", "CamB_SN_2(open)",
                                               "CamA_SN_1(open)"};
    EXPECT_EQ(destroyed, expected);
}

TEST_F(InterfaceTree, ShareChangesNothing) {
    // The interface's Share reports -1001, converted to unsigned.
    EXPECT_EQ(iface->Share(), static_cast<unsigned>(-1001));
    Lumora::IDevice* a = nullptr;
    ASSERT_EQ(iface->OpenDevice("CamA_SN_1", a), 0);
    EXPECT_EQ(a->Share(), 0u);
    a->Release();  // one Release still destroys it
    EXPECT_EQ(iface->OpenCount(), 0u);
}

}  // namespace
}  // namespace Kovon
