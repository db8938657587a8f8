// Several host threads on one object of the tree at once, the way hosts share a system, an
// interface or a device between threads: every thread lists, gets, opens and releases children
// and makes parameter calls on the one shared object, for a fixed number of rounds. Nothing may
// crash, every call answers one of the statuses its contract allows, and the object is whole
// afterwards. Run under ThreadSanitizer, these also show unguarded lists.
//
// Each thread releases only what it received: an open either yields the one opened child (which
// that thread releases again) or an info copy (also its own) or a refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KovonSim/SimGigE.h"
#include "KovonSim/SimU3V.h"
#include "KovonSim/SimUsb2.h"
#include "Lumora/Lumora.h"
#include "support/ModuleLoader.h"

namespace {

using KovonTest::ModuleLoader;
using KovonTest::Releaser;
using Lumora::u64;

constexpr int kThreads = 4;
constexpr int kRounds = 150;
// A GigE Vision round pays for discovery on the network and for the stream close's pause.
constexpr int kGigERounds = 40;

const char* const kInterfaceNames[] = {"Interface_USB", "Interface_GigEVision", "Interface_U3Vision"};

// Runs 'round'(thread, round) on kThreads threads for 'rounds' rounds each; counts failed checks.
template <typename Round>
int RunTogether(Round round, int rounds = kRounds) {
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
                if (!round(t, r)) failures.fetch_add(1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    return failures.load();
}

std::string Text(int status, const char* buffer) { return status == 0 ? std::string(buffer) : std::string(); }

TEST(SharedTree, OneSystemManyThreads) {
    Releaser<Lumora::ISystem> system{ModuleLoader::Instance().NewSystem()};
    ASSERT_NE(system.object, nullptr);
    Lumora::ISystem* s = system.object;
    const int failures = RunTogether([s](int thread, int round) {
        const char* name = kInterfaceNames[(thread + round) % 3];
        switch ((thread + round) % 4) {
            case 0: {
                unsigned count = 0;
                return s->GetNumInterfaces(count) == 0 && count == 3;
            }
            case 1: {
                char buffer[64] = {};
                u64 size = sizeof buffer;
                const unsigned index = static_cast<unsigned>(round % 3);
                return Text(s->GetInterfaceName(index, buffer, size), buffer) == kInterfaceNames[index];
            }
            case 2: {
                Lumora::IInterface* copy = nullptr;
                if (s->GetInterface(name, copy) != 0 || copy == nullptr) return false;
                char buffer[64] = {};
                u64 size = sizeof buffer;
                const bool same = Text(copy->GetParam(1, buffer, size), buffer) == name;
                copy->Release();
                return same;
            }
            default: {
                // The first open yields the opened interface, a later one an info copy; either is
                // this thread's to release.
                Lumora::IInterface* opened = nullptr;
                if (s->OpenInterface(name, opened) != 0 || opened == nullptr) return false;
                opened->Release();
                return true;
            }
        }
    });
    EXPECT_EQ(failures, 0);
    unsigned count = 0;
    EXPECT_EQ(s->GetNumInterfaces(count), 0);
    EXPECT_EQ(count, 3u);
}

// One simulated camera of a transport, plugged for the test and unplugged after it; the system,
// its opened interface and the camera's listed name.
class SharedTreeCamera : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const ModuleLoader& m = ModuleLoader::Instance();
        usb2Plug_ = m.Function<decltype(&KovonSimUsb2_Plug)>("KovonSimUsb2_Plug");
        usb2UnplugAll_ = m.Function<decltype(&KovonSimUsb2_UnplugAll)>("KovonSimUsb2_UnplugAll");
        u3vPlug_ = m.Function<decltype(&KovonSimU3V_Plug)>("KovonSimU3V_Plug");
        u3vUnplug_ = m.Function<decltype(&KovonSimU3V_Unplug)>("KovonSimU3V_Unplug");
        gigePlug_ = m.Function<decltype(&KovonSimGigE_Plug)>("KovonSimGigE_Plug");
        gigeUnplug_ = m.Function<decltype(&KovonSimGigE_Unplug)>("KovonSimGigE_Unplug");
        ASSERT_TRUE(usb2Plug_ && usb2UnplugAll_ && u3vPlug_ && u3vUnplug_ && gigePlug_ && gigeUnplug_);
        usb2_ = std::string(GetParam()) == "Interface_USB";
        gige_ = std::string(GetParam()) == "Interface_GigEVision";
        if (gige_) {
            ASSERT_EQ(gigePlug_(kGigEAddress, "GH-500", kSerial, nullptr, &gigeCamera_), 0);
        } else if (usb2_) {
            usb2UnplugAll_();
            const unsigned char serial[6] = {0x48, 0x11, 0x05, 0x00, 0xC0, 0x41};
            ASSERT_EQ(usb2Plug_(0, serial, 0x1203, 0x0200), 0);
        } else {
            ASSERT_EQ(u3vPlug_(kSerial, "TK-U3-13M"), 0);
        }
        system_.object = ModuleLoader::Instance().NewSystem();
        ASSERT_NE(system_.object, nullptr);
        ASSERT_EQ(system_.object->OpenInterface(GetParam(), itf_), 0);
        unsigned count = 0;
        ASSERT_EQ(itf_->GetNumDevices(count, 500), 0);
        for (unsigned i = 0; i < count && deviceName_.empty(); ++i) {
            char buffer[256] = {};
            u64 size = sizeof buffer;
            const std::string name = Text(itf_->GetDeviceName(i, buffer, size), buffer);
            if (usb2_ || name.find(kSerial) != std::string::npos) deviceName_ = name;
        }
        ASSERT_FALSE(deviceName_.empty());
    }
    void TearDown() override {
        if (system_.object != nullptr) system_.object->Release();
        system_.object = nullptr;
        if (gige_) {
            if (gigeCamera_ != nullptr) gigeUnplug_(gigeCamera_);
        } else if (usb2_) {
            usb2UnplugAll_();
        } else {
            u3vUnplug_(kSerial);
        }
    }
    int Rounds() const { return gige_ ? kGigERounds : kRounds; }

    static constexpr const char* kSerial = "SHTREE1";
    static constexpr const char* kGigEAddress = "127.0.0.13";
    bool usb2_ = false;
    bool gige_ = false;
    Releaser<Lumora::ISystem> system_;
    Lumora::IInterface* itf_ = nullptr;
    std::string deviceName_;

private:
    decltype(&KovonSimUsb2_Plug) usb2Plug_ = nullptr;
    decltype(&KovonSimUsb2_UnplugAll) usb2UnplugAll_ = nullptr;
    decltype(&KovonSimU3V_Plug) u3vPlug_ = nullptr;
    decltype(&KovonSimU3V_Unplug) u3vUnplug_ = nullptr;
    decltype(&KovonSimGigE_Plug) gigePlug_ = nullptr;
    decltype(&KovonSimGigE_Unplug) gigeUnplug_ = nullptr;
    KovonSimGigE* gigeCamera_ = nullptr;
};

TEST_P(SharedTreeCamera, OneInterfaceManyThreads) {
    Lumora::IInterface* itf = itf_;
    const std::string device = deviceName_;
    const int failures = RunTogether([itf, &device](int thread, int round) {
        switch ((thread + round) % 4) {
            case 0: {
                unsigned count = 0;
                return itf->GetNumDevices(count, 100) == 0 && count >= 1;
            }
            case 1: {
                // The list may be rebuilt meanwhile: a name or a refusal, never garbage.
                char buffer[256] = {};
                u64 size = sizeof buffer;
                const int status = itf->GetDeviceName(0, buffer, size);
                return status == Lumora::GC_ERR_INVALID_PARAMETER || (status == 0 && buffer[0] != '\0');
            }
            case 2: {
                Lumora::IDevice* copy = nullptr;
                const int status = itf->GetDevice(device.c_str(), copy);
                if (status != 0) return status == Lumora::GC_ERR_INVALID_PARAMETER;
                char buffer[256] = {};
                u64 size = sizeof buffer;
                const bool same = Text(copy->GetInfo(1, buffer, size), buffer) == device;
                copy->Release();
                return same;
            }
            default: {
                // One thread at a time holds the camera; the others are refused.
                Lumora::IDevice* opened = nullptr;
                const int status = itf->OpenDevice(device.c_str(), opened);
                if (status != 0) return status == Lumora::GC_ERR_ERROR || status == Lumora::GC_ERR_INVALID_PARAMETER;
                char buffer[64] = {};
                u64 size = sizeof buffer;
                const bool named = itf->GetParam(1, buffer, size) == 0;
                opened->Release();
                return named;
            }
        }
    }, Rounds());
    EXPECT_EQ(failures, 0);
    Lumora::IDevice* opened = nullptr;
    ASSERT_EQ(itf_->OpenDevice(deviceName_.c_str(), opened), 0);  // nothing was left holding it
    opened->Release();
}

TEST_P(SharedTreeCamera, OneDeviceManyThreads) {
    Lumora::IDevice* device = nullptr;
    ASSERT_EQ(itf_->OpenDevice(deviceName_.c_str(), device), 0);
    const std::string name = deviceName_;
    const int failures = RunTogether([device, &name](int thread, int round) {
        switch ((thread + round) % 5) {
            case 0: {
                unsigned count = 0;
                return device->GetNumStreams(count) == 0 && count == 1;
            }
            case 1: {
                char buffer[64] = {};
                u64 size = sizeof buffer;
                return Text(device->GetStreamName(0, buffer, size), buffer) == "DS0";
            }
            case 2: {
                Lumora::IStream* copy = nullptr;
                if (device->GetStream(0, copy) != 0 || copy == nullptr) return false;
                copy->Release();
                return true;
            }
            case 3: {
                // While another thread releases the opened stream, a new open may find the
                // stream's channel still held: refused with -1005, never anything else.
                Lumora::IStream* stream = nullptr;
                const int status = device->OpenStream(0, stream);
                if (status != 0) return status == Lumora::GC_ERR_ACCESS_DENIED;
                if (stream == nullptr) return false;
                stream->Release();
                return true;
            }
            default: {
                char buffer[256] = {};
                u64 size = sizeof buffer;
                return Text(device->GetInfo(1, buffer, size), buffer) == name;
            }
        }
    }, Rounds());
    EXPECT_EQ(failures, 0);
    unsigned count = 0;
    EXPECT_EQ(device->GetNumStreams(count), 0);
    EXPECT_EQ(count, 1u);
    device->Release();
}

INSTANTIATE_TEST_SUITE_P(Transports, SharedTreeCamera,
                         ::testing::Values("Interface_USB", "Interface_U3Vision", "Interface_GigEVision"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             const std::string name = param.param;
                             return name == "Interface_USB" ? "Usb2" : name == "Interface_U3Vision" ? "U3v" : "GigE";
                         });

}  // namespace
