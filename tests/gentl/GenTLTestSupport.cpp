/*
 * Helpers the GenTL tests build on. Api sets the producer search path and returns the shared
 * function table, and Sim resolves the simulator entry points once through the module loader.
 * PortNodes reads a module's description through its port and binds a GenApi node map whose
 * register accesses go back through GCReadPort and GCWritePort. SimCamera plugs one simulated
 * camera per transport and checks delivered frames; OpenCamera walks system, interface, device and
 * remote port to that camera; ConfigureSmallMono8 sets its geometry. Api must be called before
 * anything reaches Producer, because it sets the variable that the one-time load reads.
 */
#include "GenTLTestSupport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ModuleLoader.h"

namespace KovonTest {

// After the first call this setenv changes nothing that matters, because Producer has already
// loaded and never reads the variable again.
const GenTLApi& Api() {
    // A consumer finds producers through this variable; the test points it at the build folder.
    setenv("GENICAM_GENTL64_PATH", KOVON_GENTL_FOLDER, 1);
    return Producer();
}

const Sims& Sim() {
    // The lambda runs once inside the static initialiser and looks up all eleven simulator
    // functions by their exported names.
    static const Sims sims = [] {
        const ModuleLoader& m = ModuleLoader::Instance();
        Sims s{};
        s.gigePlug = m.Function<decltype(s.gigePlug)>("KovonSimGigE_Plug");
        s.gigeUnplug = m.Function<decltype(s.gigeUnplug)>("KovonSimGigE_Unplug");
        s.gigeSetPacketLoss = m.Function<decltype(s.gigeSetPacketLoss)>("KovonSimGigE_SetPacketLoss");
        s.gigeFireEvent = m.Function<decltype(s.gigeFireEvent)>("KovonSimGigE_FireEvent");
        s.u3vDefaultOptions = m.Function<decltype(s.u3vDefaultOptions)>("KovonSimU3V_DefaultOptions");
        s.u3vPlugWith = m.Function<decltype(s.u3vPlugWith)>("KovonSimU3V_PlugWith");
        s.u3vUnplug = m.Function<decltype(s.u3vUnplug)>("KovonSimU3V_Unplug");
        s.u3vFireEvent = m.Function<decltype(s.u3vFireEvent)>("KovonSimU3V_FireEvent");
        s.usb2Plug = m.Function<decltype(s.usb2Plug)>("KovonSimUsb2_Plug");
        s.usb2Unplug = m.Function<decltype(s.usb2Unplug)>("KovonSimUsb2_Unplug");
        s.usb2GetFrame = m.Function<decltype(s.usb2GetFrame)>("KovonSimUsb2_GetFrame");
        return s;
    }();
    return sims;
}

// Three queries on URL index 0 give the URL, the register address and the size of the description
// file. The whole file is then read in one GCReadPort. Any failure or short read returns an empty
// string, which PortNodes treats as not loaded. Only the success of the URL query is used, not its
// text.
std::string PortDescription(void* port) {
    const GenTLApi& api = Api();
    char url[512] = {};
    size_t size = sizeof url;
    int32_t type = 0;
    if (api.GCGetPortURLInfo(port, 0, URL_INFO_URL, &type, url, &size) != GC_ERR_SUCCESS) return {};
    uint64_t address = 0, length = 0;
    // size is in/out, so it is reset before each query to the size of the value it receives.
    size = sizeof address;
    if (api.GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size) !=
        GC_ERR_SUCCESS)
        return {};
    size = sizeof length;
    if (api.GCGetPortURLInfo(port, 0, URL_INFO_FILE_SIZE, &type, &length, &size) != GC_ERR_SUCCESS) return {};
    std::string xml(length, '\0');
    size_t read = length;
    if (api.GCReadPort(port, address, xml.data(), &read) != GC_ERR_SUCCESS || read != length) return {};
    // The file may be padded with zeros after the text. For example, a 4096-byte file holding 3000
    // bytes of XML is cut to 3000 characters so the parser never sees the padding.
    const size_t end = xml.find('\0');
    if (end != std::string::npos) xml.resize(end);
    return xml;
}

// The lambda uses handle_ through this. That works because handle_ is declared before port_ and is
// therefore initialised first. The size is passed in and out as n, and the engine sees true only
// for GC_ERR_SUCCESS.
PortNodes::PortNodes(void* port)
    : handle_(port), port_([this](uint64_t address, uint32_t size, void* buffer, bool write) {
          size_t n = size;
          const int rc = write ? Api().GCWritePort(handle_, address, buffer, &n)
                               : Api().GCReadPort(handle_, address, buffer, &n);
          return rc == GC_ERR_SUCCESS;
      }) {
    xml_ = PortDescription(port);
    std::string error;
    // Load runs only when a description was read; its error text is dropped.
    loaded_ = !xml_.empty() && port_.Load(xml_, error);
}

// Returns -1 both for a missing or non-integer node and for a read error, so a node whose real
// value is -1 looks the same as a failure.
int64_t PortNodes::Integer(const char* name) {
    ArvGcNode* node = port_.Node(name);
    if (node == nullptr || !ARV_IS_GC_INTEGER(node)) return -1;
    GError* error = nullptr;
    const int64_t value = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
    if (error != nullptr) {
        g_error_free(error);
        return -1;
    }
    return value;
}

bool PortNodes::SetInteger(const char* name, int64_t value) {
    ArvGcNode* node = port_.Node(name);
    if (node == nullptr || !ARV_IS_GC_INTEGER(node)) return false;
    GError* error = nullptr;
    arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return true;
}

// The two sentinel texts let a failed comparison show whether the node was absent or the engine
// refused the read. A null value becomes an empty string.
std::string PortNodes::Text(const char* name) {
    ArvGcNode* node = port_.Node(name);
    if (node == nullptr || !ARV_IS_GC_STRING(node)) return "<no such text>";
    GError* error = nullptr;
    const char* value = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
    if (error != nullptr) {
        g_error_free(error);
        return "<refused>";
    }
    return value != nullptr ? value : "";
}

// False for a missing node, a node that is not a command, or an engine error; true once the
// command ran.
bool PortNodes::Execute(const char* name) {
    ArvGcNode* node = port_.Node(name);
    if (node == nullptr || !ARV_IS_GC_COMMAND(node)) return false;
    GError* error = nullptr;
    arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return true;
}

// Writes the XML to a unique mkstemp file, runs xmllint against the named schema with all output
// discarded, and returns true only on exit status 0. A short write skips the run. The file is
// removed in both cases.
bool SchemaValid(const std::string& xml, const std::string& schemaFile) {
    char path[] = "/tmp/kovon-gentl-description-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    const std::string command = std::string(KOVON_XMLLINT) + " --noout --schema " + KOVON_GENAPI_SCHEMA_DIR +
                                "/" + schemaFile + " " + path + " >/dev/null 2>&1";
    const int status = written ? std::system(command.c_str()) : -1;
    unlink(path);
    return status == 0;
}

// The trailing "?" is reached only for values outside the three enumerators. The names become the
// suffixes of the parameterised test names.
const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kGigE:
            return "GigE";
        case Kind::kU3V:
            return "U3V";
        case Kind::kUsb2:
            return "Usb2";
    }
    return "?";
}

SimCamera::SimCamera(Kind kind, int slot) : kind_(kind), slot_(slot) {
    const Sims& s = Sim();
    char text[64];
    switch (kind) {
        case Kind::kGigE: {
            std::snprintf(text, sizeof text, "GTL-GEV-%d", slot);
            serial_ = text;
            // Discovery probes 127.0.0.1 to 127.0.0.32 on loopback; the last three are this test's.
            // Programs of other checkouts on the same machine may hold one: the next is taken then.
            for (int k = 0; k < 3 && !plugged_; ++k) {
                // Three loopback addresses, 30 to 32, are tried starting from one picked by slot.
                // Slot 7 gives 30 + 7 % 3 = 31, then 32, then 30. The loop stops at the first
                // successful plug.
                std::snprintf(text, sizeof text, "127.0.0.%d", 30 + (slot + k) % 3);
                plugged_ = s.gigePlug(text, "KVS-GEV-M8", serial_.c_str(), nullptr, &gige_) == 0;
            }
            break;
        }
        case Kind::kU3V: {
            std::snprintf(text, sizeof text, "GTL-U3V-%d", slot);
            serial_ = text;
            // Options start from the simulator's defaults, so only serial, model and geometry
            // differ. o.serial points into serial_, which outlives the call.
            KovonSimU3VOptions o;
            s.u3vDefaultOptions(&o);
            o.serial = serial_.c_str();
            o.model = "KVS-U3V-M8";
            o.width = kWidth;
            o.height = kHeight;
            plugged_ = s.u3vPlugWith(&o) == 0;
            break;
        }
        case Kind::kUsb2: {
            // USB2 cameras differ only in the last serial byte, which is the slot. serial_ stays
            // empty for them, so the tests open USB2 cameras with an empty serial filter.
            const unsigned char serial[6] = {0x48, 0x11, 0x05, 0x00, 0x00, static_cast<unsigned char>(slot)};
            plugged_ = s.usb2Plug(static_cast<unsigned>(slot), serial, 0x1203, 0x0200) == KOVON_SIM_OK;
            break;
        }
    }
}

SimCamera::~SimCamera() {
    Unplug();
}

void SimCamera::Unplug() {
    if (!plugged_) return;
    // plugged_ is cleared before unplugging, so a second Unplug, or the destructor after an
    // explicit Unplug, does nothing.
    plugged_ = false;
    switch (kind_) {
        case Kind::kGigE:
            // Each transport unplugs by the key it was plugged with: the GigE handle, the U3V
            // serial, or the USB2 slot.
            Sim().gigeUnplug(gige_);
            break;
        case Kind::kU3V:
            Sim().u3vUnplug(serial_.c_str());
            break;
        case Kind::kUsb2:
            Sim().usb2Unplug(static_cast<unsigned>(slot_));
            break;
    }
}

const char* SimCamera::InterfaceId() const {
    switch (kind_) {
        case Kind::kGigE:
            return "Interface_GigEVision";
        case Kind::kU3V:
            return "Interface_U3Vision";
        case Kind::kUsb2:
            return "Interface_USB";
    }
    return "";
}

// USB2 frames are compared whole against each frame phase the simulator can send. The other
// transports are checked against a ramp whose base is taken from the first pixel, so any starting
// offset passes. With base 10, pixel x=2, y=1 must be 10+3+2 = 15, and the uint8_t cast wraps the
// sum at 256.
bool SimCamera::Expected(const uint8_t* frame, uint32_t width, uint32_t height) const {
    const size_t size = size_t{width} * height;
    if (kind_ == Kind::kUsb2) {
        std::vector<uint8_t> sent(size);
        for (unsigned phase = 0; phase < KOVON_SIM_USB2_FRAME_PHASES; ++phase) {
            // n goes in as the buffer size and comes back as the phase's size; a phase of another
            // size cannot match.
            uint64_t n = sent.size();
            if (Sim().usb2GetFrame(static_cast<unsigned>(slot_), phase, sent.data(), &n) != KOVON_SIM_OK)
                return false;
            if (n == size && std::memcmp(sent.data(), frame, n) == 0) return true;
        }
        return false;
    }
    // The simulators' ramp: every pixel is x + 3y + base (mod 256).
    const uint8_t base = frame[0];
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (frame[size_t{y} * width + x] != static_cast<uint8_t>(base + 3 * y + x)) return false;
    return true;
}

// Each failure returns through the comma operator: it sets why, then returns false. Handles opened
// so far stay in the members, so Close or the destructor releases them. Up to 20 device-list
// updates of 300 ms each are tried until an id contains serial. An empty serial takes the first
// device listed.
bool OpenCamera::Open(const char* interfaceId, const std::string& serial, std::string& why) {
    const GenTLApi& api = Api();
    if (api.TLOpen(&tl) != GC_ERR_SUCCESS) return why = "TLOpen", false;
    if (api.TLOpenInterface(tl, interfaceId, &itf) != GC_ERR_SUCCESS) return why = "TLOpenInterface", false;
    for (int attempt = 0; attempt < 20 && id.empty(); ++attempt) {
        bool8_t changed = 0;
        if (api.IFUpdateDeviceList(itf, &changed, 300) != GC_ERR_SUCCESS)
            return why = "IFUpdateDeviceList", false;
        uint32_t count = 0;
        // The return code is ignored. count stays 0 on failure, so the loop below is skipped.
        api.IFGetNumDevices(itf, &count);
        for (uint32_t i = 0; i < count; ++i) {
            char name[256] = {};
            size_t size = sizeof name;
            if (api.IFGetDeviceID(itf, i, name, &size) != GC_ERR_SUCCESS) continue;
            if (serial.empty() || std::string(name).find(serial) != std::string::npos) {
                id = name;
                break;
            }
        }
    }
    // On a miss the reason lists every id currently on the interface, to show what the producer
    // does see.
    if (id.empty()) {
        why = "the camera is not listed among:";
        uint32_t count = 0;
        api.IFGetNumDevices(itf, &count);
        for (uint32_t i = 0; i < count; ++i) {
            char name[256] = {};
            size_t size = sizeof name;
            if (api.IFGetDeviceID(itf, i, name, &size) == GC_ERR_SUCCESS) why += std::string(" ") + name;
        }
        return false;
    }
    const int opened = api.IFOpenDevice(itf, id.c_str(), DEVICE_ACCESS_CONTROL, &dev);
    // The producer's error code is kept in the reason text.
    if (opened != GC_ERR_SUCCESS) return why = "IFOpenDevice " + std::to_string(opened), false;
    if (api.DevGetPort(dev, &remote) != GC_ERR_SUCCESS) return why = "DevGetPort", false;
    features = std::make_unique<PortNodes>(remote);
    if (!features->Loaded()) return why = "the camera's description does not load", false;
    return true;
}

void OpenCamera::Close() {
    // The node map is dropped first because its port callback uses the remote handle, which
    // TLClose invalidates. Tests that close tl themselves set it to null, so TLClose is not called
    // twice.
    features.reset();
    if (tl != nullptr) Api().TLClose(tl);  // closes the interface and the device with it
    tl = itf = dev = remote = nullptr;
}

bool ConfigureSmallMono8(Kind kind, OpenCamera& camera) {
    // The U3V simulator is plugged at kWidth x kHeight, so there is nothing to write.
    if (kind == Kind::kU3V) return true;  // plugged at that geometry
    if (kind == Kind::kUsb2) {
        // The emulated register map takes host-order values at its map addresses; the geometry
        // registers written here also reach the camera.
        for (auto [address, value] : {std::pair<uint64_t, uint32_t>{0x108, SimCamera::kWidth},
                                      {0x10C, SimCamera::kHeight},
                                      {0x120, 0x01080001}}) {
            size_t size = sizeof value;
            if (Api().GCWritePort(camera.remote, address, &value, &size) != GC_ERR_SUCCESS) return false;
        }
        return true;
    }
    // Transports that reach this point set the geometry through the description's nodes; a refused
    // write stops at once.
    if (!camera.features->SetInteger("Width", SimCamera::kWidth)) return false;
    if (!camera.features->SetInteger("Height", SimCamera::kHeight)) return false;
    if (kind == Kind::kGigE) {
        // The frame period register of the maker's layout, written straight through the port.
        const uint32_t periodUs = htonl(10000);
        size_t size = sizeof periodUs;
        if (Api().GCWritePort(camera.remote, 0xA01C, &periodUs, &size) != GC_ERR_SUCCESS) return false;
    }
    return true;
}

}  // namespace KovonTest
