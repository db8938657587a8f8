// Every model at power-up as a host first sees it: a simulated camera of the model (plugged with
// the model's serial prefix, so that it has the model's sensor), its device opened as the
// interface opens it, the description parsed by an independent GenApi engine (Aravis) bound to
// the device, and every feature read: each value lies inside its range, each enumeration names
// one of its entries. The image the camera then sends is well exposed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/GenApiPort.h"
#include "usb2/Usb2DeviceFixture.h"

namespace {

using Kovon::Test::GenApiPort;
using Kovon::Test::ModelNamed;
using Kovon::Test::TextsFor;
using Kovon::Test::Usb2DeviceTest;

struct Model {
    const char* name;
    const char* firmware;
    unsigned short firmwareWord;
};

void PrintTo(const Model& m, std::ostream* os) {
    *os << m.name << " " << m.firmware;
}

const Model kModels[] = {
    {"RT-GA47E", "1.2.0.3", 0x1203},   {"RT-GA46E", "1.2.0.3", 0x1203},   {"RT-GB47E", "1.2.0.3", 0x1203},
    {"RT-GC46E", "1.2.0.3", 0x1203},   {"RT-GC47E", "1.2.0.3", 0x1203},   {"RT-GD48E", "1.2.0.3", 0x1203},
    {"RT-GE45E", "1.2.0.3", 0x1203},   {"RT-KA47E", "1.2.0.3", 0x1203},   {"RT-KA46E", "1.2.0.3", 0x1203},
    {"RT-KB47E", "1.2.0.3", 0x1203},   {"RT-KC47E", "1.2.0.3", 0x1203},   {"RT-KD48E", "1.2.0.3", 0x1203},
    {"RT-KE45E", "1.2.0.3", 0x1203},   {"PQ-L582H", "0.0.5.6", 0x0056},   {"PQ-L582H", "0.0.5.9", 0x0059},
    {"RT-GA47E-P", "1.2.0.3", 0x1203}, {"RT-KA47E-P", "1.2.0.3", 0x1203},
};

::testing::AssertionResult NoError(GError*& error, const std::string& what) {
    if (error == nullptr) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << what << ": " << error->message;
    g_clear_error(&error);
    return failure;
}

class PowerUp : public Usb2DeviceTest, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override {
        Usb2DeviceTest::SetUp();
        const Model& m = GetParam();
        const Kovon::UsbModel& model = ModelNamed(m.name);
        // The serial prefix "SN_4834" is the first two serial bytes 0x48 0x34.
        const unsigned long prefix = std::strtoul(model.serialPrefix + 3, nullptr, 16);
        const unsigned char serial[6] = {static_cast<unsigned char>(prefix >> 8), static_cast<unsigned char>(prefix),
                                         0x05, 0x00, 0x00, 0x01};
        ASSERT_EQ(KovonSimUsb2_Plug(kInstance, serial, m.firmwareWord, 0x0200), KOVON_SIM_OK);
        device.reset(model.make(&system, nullptr, TextsFor(model, kInstance, m.firmware)));
        ASSERT_EQ(device->OpenDriver(), 1);

        Lumora::u64 size = 0;
        ASSERT_EQ(device->GetParam(0x700, nullptr, size), 0);
        xml_.assign(size, '\0');
        ASSERT_EQ(device->GetParam(0x700, xml_.data(), size), 0);
        port_ = std::make_unique<GenApiPort>([this](uint64_t at, uint32_t bytes, void* buffer, bool write) {
            Lumora::u64 n = bytes;
            return (write ? device->SetParam(at, buffer, n) : device->GetParam(at, buffer, n)) == 0;
        });
        std::string error;
        ASSERT_TRUE(port_->Load(xml_.c_str(), error)) << error;
    }

    std::string xml_;
    std::unique_ptr<GenApiPort> port_;
};

TEST_P(PowerUp, EveryFeatureReadsAValueInsideItsRange) {
    int checked = 0;
    std::function<void(const char*)> walk = [&](const char* name) {
        SCOPED_TRACE(name);
        ArvGcNode* node = port_->Node(name);
        ASSERT_NE(node, nullptr);
        GError* error = nullptr;
        if (ARV_IS_GC_CATEGORY(node)) {
            for (const GSList* it = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); it != nullptr; it = it->next)
                walk(static_cast<const char*>(it->data));
            return;
        }
        auto* feature = ARV_GC_FEATURE_NODE(node);
        const bool available = arv_gc_feature_node_is_available(feature, &error) &&
                               arv_gc_feature_node_is_implemented(feature, &error);
        ASSERT_TRUE(NoError(error, "availability"));
        const ArvGcAccessMode access = arv_gc_feature_node_get_actual_access_mode(feature);
        if (!available || access == ARV_GC_ACCESS_MODE_WO || ARV_IS_GC_COMMAND(node)) return;
        ++checked;
        if (ARV_IS_GC_ENUMERATION(node)) {
            const char* entry = arv_gc_enumeration_get_string_value(ARV_GC_ENUMERATION(node), &error);
            EXPECT_TRUE(NoError(error, "not one of its entries"));
            EXPECT_NE(entry, nullptr);
        } else if (ARV_IS_GC_FLOAT(node) && !ARV_IS_GC_INTEGER(node)) {
            auto* f = ARV_GC_FLOAT(node);
            const double value = arv_gc_float_get_value(f, &error);
            const double lo = arv_gc_float_get_min(f, &error), hi = arv_gc_float_get_max(f, &error);
            ASSERT_TRUE(NoError(error, "read"));
            EXPECT_GE(value, lo);
            EXPECT_LE(value, hi);
        } else if (ARV_IS_GC_INTEGER(node)) {
            auto* i = ARV_GC_INTEGER(node);
            const gint64 value = arv_gc_integer_get_value(i, &error);
            const gint64 lo = arv_gc_integer_get_min(i, &error), hi = arv_gc_integer_get_max(i, &error);
            ASSERT_TRUE(NoError(error, "read"));
            EXPECT_GE(value, lo);
            EXPECT_LE(value, hi);
        } else if (ARV_IS_GC_BOOLEAN(node)) {
            arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error);
            EXPECT_TRUE(NoError(error, "read"));
        } else if (ARV_IS_GC_STRING(node)) {
            EXPECT_NE(arv_gc_string_get_value(ARV_GC_STRING(node), &error), nullptr);
            EXPECT_TRUE(NoError(error, "read"));
        }
    };
    walk("Root");
    EXPECT_GT(checked, 30);
}

// The limit a host sees first is the camera's: computed from the height the camera has, not from
// an empty cache, so a valid exposure inside it is accepted.
TEST_P(PowerUp, ExposureLimitAndImageFollowTheCamerasOwnSettings) {
    ArvGcNode* limit = port_->Node("ExposureTime");
    ASSERT_NE(limit, nullptr);
    GError* error = nullptr;
    const double max = arv_gc_float_get_max(ARV_GC_FLOAT(limit), &error);
    ASSERT_TRUE(NoError(error, "ExposureTime max"));
    // The power-up height of 480 rows: a frame time well above the exposure the camera starts at.
    EXPECT_GT(max, 12000.0);
    const double exposure = arv_gc_float_get_value(ARV_GC_FLOAT(limit), &error);
    ASSERT_TRUE(NoError(error, "ExposureTime"));
    EXPECT_NEAR(exposure, 12000.0, 30.0);

    // Mean level of a frame as the camera sends it.
    uint32_t sum = 0, count = 0;
    std::vector<unsigned char> frame(640 * 480);
    uint64_t bytes = frame.size();
    ASSERT_EQ(KovonSimUsb2_GetFrame(kInstance, 0, frame.data(), &bytes), KOVON_SIM_OK);
    for (unsigned char v : frame) sum += v;
    count = static_cast<uint32_t>(frame.size());
    EXPECT_GT(sum / count, 90u);
    EXPECT_LT(sum / count, 160u);
    // Automatic exposure aims at a mid grey.
    EXPECT_EQ(Get(0x344), 120u);
}

INSTANTIATE_TEST_SUITE_P(Models, PowerUp, ::testing::ValuesIn(kModels));

}  // namespace
