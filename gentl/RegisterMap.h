#pragma once
// The register map and register description of one GenTL module's port (System, Interface,
// Device, DataStream). Features are declared once with the standard names; each gets a register
// (integers and commands 8 bytes little-endian, texts a fixed 256-byte field) and the map writes
// the GenApi description (schema 1.1, through genapi/DescriptionWriter.h) that a consumer reads
// through the same port from the address its URL names. Values are computed when they are read,
// so the map never goes stale.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gentl/GenTL.h"

namespace Kovon::GenTL {

class RegisterMap {
public:
    using TextGetter = std::function<std::string()>;
    using IntGetter = std::function<int64_t()>;
    using IntSetter = std::function<GC_ERROR(int64_t)>;
    using Command = std::function<GC_ERROR()>;

    static constexpr uint64_t kDescriptionAddress = 0x100000;
    static constexpr uint32_t kTextLength = 256;

    // 'fileName' names the description in the URL ("TLSystem.xml"), 'portName' the Port node.
    RegisterMap(std::string fileName, std::string portName, std::string modelName);

    void AddText(const std::string& name, const std::string& toolTip, TextGetter get);
    void AddInteger(const std::string& name, const std::string& toolTip, IntGetter get, IntSetter set = {});
    void AddCommand(const std::string& name, const std::string& toolTip, Command run);
    // A selector: a read-write integer from 0 to max() whose value the map keeps; the features it
    // selects read it through Selected().
    void AddSelector(const std::string& name, const std::string& toolTip, IntGetter max,
                     std::vector<std::string> selected);
    int64_t Selected(const std::string& selector) const;

    // Reads 'size' bytes at 'address' within one register or the description; GC_ERR_INVALID_ADDRESS
    // for any other range.
    GC_ERROR Read(uint64_t address, void* buffer, size_t size) const;
    // Writes one whole writable register; GC_ERR_ACCESS_DENIED for a read-only one.
    GC_ERROR Write(uint64_t address, const void* buffer, size_t size);

    const std::string& Description() const;
    std::string Url() const;
    const std::string& PortName() const { return portName_; }

private:
    enum class Kind { kText, kInteger, kCommand, kSelector };
    struct Feature {
        std::string name;
        std::string toolTip;
        Kind kind;
        uint64_t address;
        uint32_t length;
        TextGetter text;
        IntGetter get;
        IntSetter set;
        Command run;
        IntGetter max;
        std::vector<std::string> selected;
        int64_t value = 0;    // a selector's value
        bool hidden = false;  // a helper register, not a feature of the root category
    };
    Feature& Add(const std::string& name, const std::string& toolTip, Kind kind, uint32_t length);
    std::string BuildDescription() const;

    std::string fileName_, portName_, modelName_;
    std::vector<Feature> features_;
    uint64_t next_ = 0;
    mutable std::string description_;
};

}  // namespace Kovon::GenTL
