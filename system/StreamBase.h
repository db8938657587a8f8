#pragma once
// What the three transport streams share: their parents, their one name "DS0", the counter and
// settings every stream keeps (frames delivered, image time-out, payload size), the host-facing
// dispatch of the parameters they have in common, and the release rules (the device is told
// before the stream goes, the stream unlinks itself from the device last).
//
// Shared parameters (each runs inside GuardedCall, so a copy refusal is GC_ERR_INVALID_PARAMETER):
//   Get 0  the name;
//   Get 1  frames delivered in this acquisition (u64);
//   Get 2  image time-out in ms (u32), Set 2 changes it;
//   Get 3  waits up to the image time-out for a new image: 1 when one is there, else 0 (u32). A
//          size query or a size below 4 bytes waits for nothing (the latter is refused);
//   Get 4  payload size of the acquisition (u64).
// Set 0, 1 and 3 are refused with Stream::kReadOnlyParamStatus. Every other id goes to the
// stream's GetTransportParam or SetTransportParam, which answer their transport's ids and refuse
// the rest with their transport's status.
//
// The base adds no virtual operation of its own: the operations a stream adds after the host
// interface are part of the host contract, in an order each transport fixes, so each concrete
// stream declares them itself. The base reaches the concrete class 'Stream' statically, so that
// the shared dispatch costs no virtual call: IsGetNewImage, GetTransportParam,
// SetTransportParam, ImageTimeoutChanged (optional) and kReadOnlyParamStatus. 'Device' is the
// concrete device class that opens the stream.
#include <atomic>
#include <cstdint>

#include "Lumora/Lumora.h"
#include "system/ParamCall.h"
#include "system/ParamCopy.h"
#include "system/ReleaseNotice.h"

namespace Kovon {

template <typename Stream, typename Device>
class KOVON_API CStreamBase : public Lumora::INewStream {
public:
    static constexpr const char* kName = "DS0";

    CStreamBase(const CStreamBase&) = delete;
    CStreamBase& operator=(const CStreamBase&) = delete;

    int SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) override;
    int GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) override;
    // Tells the device first (its lookups pass over this stream from then on), then deletes.
    unsigned Release() override;
    unsigned Share() override { return static_cast<unsigned>(Lumora::GC_ERR_ERROR); }
    // ILink: a stream has no children.
    void ReleaseChild(void*) override {}

protected:
    // An info copy has no parents; an opened stream has all three.
    explicit CStreamBase(uint32_t imageTimeoutMs) : imageTimeoutMs_(imageTimeoutMs) {}
    CStreamBase(Lumora::INewSystem* system, Lumora::INewInterface* parentInterface,
                Lumora::INewDevice* device, uint32_t imageTimeoutMs)
        : system_(system), interface_(parentInterface), device_(device), imageTimeoutMs_(imageTimeoutMs) {}
    // Unlinks from the device once the concrete stream has stopped its worker and closed its
    // channel; the device's unlink only drops the entry and never calls back into the stream.
    ~CStreamBase() override {
        if (device_ != nullptr) device_->ReleaseChild(static_cast<Lumora::IStream*>(this));
    }

    // Called after Set 2 stored a new time-out.
    void ImageTimeoutChanged() {}

    // Copies a number out by the copy rules, in the width of its type (8 or 4 bytes).
    static void CopyValue(void* buffer, Lumora::u64& size, uint64_t value) {
        CopyParamBytes(buffer, &size, &value, sizeof value);
    }
    static void CopyValue(void* buffer, Lumora::u64& size, uint32_t value) {
        CopyParamBytes(buffer, &size, &value, sizeof value);
    }

    Lumora::INewSystem* system_ = nullptr;
    Lumora::INewInterface* interface_ = nullptr;
    Lumora::INewDevice* device_ = nullptr;
    std::atomic<uint64_t> frameCount_{0};
    std::atomic<uint32_t> imageTimeoutMs_;
    std::atomic<uint64_t> payloadSize_{0};

private:
    Stream& Self() { return static_cast<Stream&>(*this); }
};

template <typename Stream, typename Device>
int CStreamBase<Stream, Device>::SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&]() -> int {
        switch (id) {
            case 0:
            case 1:
            case 3:
                return Stream::kReadOnlyParamStatus;
            case 2: {
                uint32_t value = imageTimeoutMs_.load();
                CopyParamIn(&value, sizeof value, buffer, &size);
                imageTimeoutMs_.store(value);
                Self().ImageTimeoutChanged();
                return 0;
            }
            default:
                return Self().SetTransportParam(id, buffer, size);
        }
    });
}

template <typename Stream, typename Device>
int CStreamBase<Stream, Device>::GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&]() -> int {
        switch (id) {
            case 0:
                CopyParamString(buffer, &size, kName);
                return 0;
            case 1:
                CopyValue(buffer, size, frameCount_.load());
                return 0;
            case 2:
                CopyValue(buffer, size, imageTimeoutMs_.load());
                return 0;
            case 3:
                // Checked before waiting, so that a size query or a bad size costs no wait.
                if (buffer != nullptr && size < sizeof(uint32_t))
                    return static_cast<int>(Lumora::GC_ERR_INVALID_PARAMETER);
                CopyValue(buffer, size,
                          buffer != nullptr && Self().IsGetNewImage() ? uint32_t{1} : uint32_t{0});
                return 0;
            case 4:
                CopyValue(buffer, size, payloadSize_.load());
                return 0;
            default:
                return Self().GetTransportParam(id, buffer, size);
        }
    });
}

template <typename Stream, typename Device>
unsigned CStreamBase<Stream, Device>::Release() {
    NoticeRelease<Device>(device_, static_cast<Lumora::IStream*>(this));
    delete this;
    return 0;
}

}  // namespace Kovon
