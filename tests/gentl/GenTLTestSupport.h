#pragma once
// Shared pieces of the GenTL consumer tests: the producer's API, the simulators of the module it
// sits on, GenApi node maps bound to a GenTL port, and one simulated camera per transport.
#include <arv.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GenTLConsumer.h"
#include "KovonSim/SimGigE.h"
#include "KovonSim/SimU3V.h"
#include "KovonSim/SimUsb2.h"
#include "support/GenApiPort.h"

namespace KovonTest {

const GenTLApi& Api();

// The simulator functions of the module the producer loads (the same library instance).
struct Sims {
    decltype(&KovonSimGigE_Plug) gigePlug;
    decltype(&KovonSimGigE_Unplug) gigeUnplug;
    decltype(&KovonSimGigE_SetPacketLoss) gigeSetPacketLoss;
    decltype(&KovonSimGigE_FireEvent) gigeFireEvent;
    decltype(&KovonSimU3V_DefaultOptions) u3vDefaultOptions;
    decltype(&KovonSimU3V_PlugWith) u3vPlugWith;
    decltype(&KovonSimU3V_Unplug) u3vUnplug;
    decltype(&KovonSimU3V_FireEvent) u3vFireEvent;
    decltype(&KovonSimUsb2_Plug) usb2Plug;
    decltype(&KovonSimUsb2_Unplug) usb2Unplug;
    decltype(&KovonSimUsb2_GetFrame) usb2GetFrame;
};
const Sims& Sim();

// Reads the description that 'port' names in its first URL.
std::string PortDescription(void* port);

// A GenApi node map over a GenTL port: every access of the engine is GCReadPort/GCWritePort.
class PortNodes {
public:
    explicit PortNodes(void* port);
    bool Loaded() const { return loaded_; }
    const std::string& Xml() const { return xml_; }
    int64_t Integer(const char* name);
    bool SetInteger(const char* name, int64_t value);
    std::string Text(const char* name);
    bool Execute(const char* name);
    bool Has(const char* name) { return port_.Node(name) != nullptr; }

private:
    void* handle_;
    Kovon::Test::GenApiPort port_;
    std::string xml_;
    bool loaded_ = false;
};

// Validates a description against the GenApi schema of its version with xmllint.
bool SchemaValid(const std::string& xml, const std::string& schemaFile);

enum class Kind { kGigE, kU3V, kUsb2 };
const char* KindName(Kind kind);

// One simulated camera: plugs at construction, unplugs at destruction.
class SimCamera {
public:
    static constexpr uint32_t kWidth = 64, kHeight = 48;
    SimCamera(Kind kind, int slot);
    ~SimCamera();
    void Unplug();
    bool Plugged() const { return plugged_; }
    Kind kind() const { return kind_; }
    const char* InterfaceId() const;
    const std::string& Serial() const { return serial_; }
    KovonSimGigE* gige() const { return gige_; }
    // Whether 'frame' (Mono8) is one the camera sends.
    bool Expected(const uint8_t* frame, uint32_t width, uint32_t height) const;

private:
    Kind kind_;
    int slot_;
    std::string serial_;
    KovonSimGigE* gige_ = nullptr;
    bool plugged_ = false;
};

// An opened TL, interface and device for one camera, closed in reverse order at the end.
struct OpenCamera {
    void* tl = nullptr;
    void* itf = nullptr;
    void* dev = nullptr;
    void* remote = nullptr;
    std::string id;
    std::unique_ptr<PortNodes> features;  // the camera's description over the remote port
    // Opens the camera whose id holds 'serial' on interface 'interfaceId'; false with a reason.
    bool Open(const char* interfaceId, const std::string& serial, std::string& why);
    void Close();
    ~OpenCamera() { Close(); }
};

// kWidth x kHeight Mono8 (GigE Vision also 100 frames a second), set through the remote port.
bool ConfigureSmallMono8(Kind kind, OpenCamera& camera);

template <typename Pred>
bool Eventually(Pred pred, int tries = 300) {
    for (int i = 0; i < tries; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

template <typename T>
T DsValue(void* ds, int32_t cmd, int* status = nullptr) {
    T value{};
    size_t size = sizeof value;
    int32_t type = 0;
    const int rc = Api().DSGetInfo(ds, cmd, &type, &value, &size);
    if (status != nullptr) *status = rc;
    return value;
}

template <typename T>
T BufferValue(void* ds, void* buffer, int32_t cmd, int* status = nullptr) {
    T value{};
    size_t size = sizeof value;
    int32_t type = 0;
    const int rc = Api().DSGetBufferInfo(ds, buffer, cmd, &type, &value, &size);
    if (status != nullptr) *status = rc;
    return value;
}

}  // namespace KovonTest
