/*
 * Implements the USB 2.0 camera device: construction seeds the parameter cache with defaults,
 * OpenDriver claims the camera, opens and stops it and refills the cache from the camera through
 * GetParam, and GetInfo answers identification and transport queries. The register description is
 * kept as a zero-padded block whose size the description URL reports. Stream objects made here
 * receive the device's parents, the device itself, its channel and, once a model has set them, the
 * sensor dimensions.
 */
#include "usb2/DeviceUSBBase.h"

#include <cstring>

#include "platform/Clock.h"
#include "platform/Resources.h"
#include "system/LocalUrl.h"
#include "system/ParamCall.h"
#include "system/ParamCopy.h"
#include "system/TreeText.h"
#include "usb2/image/StreamUSBBase.h"

namespace Kovon {

using Lumora::GC_ERR_ERROR;
using Lumora::GC_ERR_INVALID_PARAMETER;
using Lumora::GC_ERR_NOT_IMPLEMENTED;
using Lumora::INewStream;

namespace {
constexpr const char* kTransportLayerType = "Custom";
constexpr uint32_t kOneConstant = 1;  // GetInfo 9
constexpr const char* kDescriptionType = "DEVREGS";

// Gamma knots: 4094 and 8190 rather than 4095 and 8191 are what the cameras expect.
constexpr uint32_t kDefaultGammaAbscissas[MapAddress::kGammaKnots] = {127,  255,  511,  1023,
                                                                      2047, 4094, 8190, 16383};
constexpr float kUnitBalanceRatio = 1024.0f;

void PlatformPause(unsigned milliseconds) {
    Platform::Sleep(milliseconds);
}

}  // namespace

// pause_ starts as the platform sleep so Pause works before any SetPauseFunction call.
CDeviceUSBBase::CDeviceUSBBase() : pause_(PlatformPause) {
    texts_.versionText = kModuleVersionText;
    texts_.vendorInfo = kVendorInfoText;
    SetGammaAbscissas(kDefaultGammaAbscissas);
    for (uint64_t ratio :
         {MapAddress::kBalanceRatioRed, MapAddress::kBalanceRatioGreen, MapAddress::kBalanceRatioBlue})
        cache_.SetF32(ratio, kUnitBalanceRatio);
}

CDeviceUSBBase::CDeviceUSBBase(Lumora::INewSystem* system, Lumora::INewInterface* parentInterface,
                               const UsbDeviceTexts& texts)
    : CDeviceUSBBase() {
    system_ = system;
    interface_ = parentInterface;
    texts_ = texts;
    if (!texts_.instanceName.empty()) {
        channel_ = std::make_unique<CEzusb>();
        channel_->SetDeviceName(texts_.instanceName.c_str());
    }
}

CDeviceUSBBase::~CDeviceUSBBase() {
    TearDown([this] { CloseDriver(); });
}

bool CDeviceUSBBase::Create_Mutex() {
    return CreateNamedMutex(texts_.deviceName);
}

bool CDeviceUSBBase::Release_Mutex() {
    return CloseNamedMutex();
}

int CDeviceUSBBase::OpenDriver() {
    // Failing to take the camera's named mutex is an error; a missing or unopenable channel is
    // not, and only gives 0.
    if (!ClaimCamera()) return GC_ERR_ERROR;
    if (!channel_) return 0;
    // The second Reopen runs only when the first fails: one retry.
    const bool opened = channel_->Reopen() || channel_->Reopen();
    if (!opened) return 0;
    // The camera is stopped before the cache is filled, and only when the channel opened.
    const uint8_t stop[2] = {1, 0};
    channel_->WriteRegister(stop, kAcquisitionStopRegister, sizeof stop);
    FillCacheFromCamera();
    return 1;
}

void CDeviceUSBBase::FillCacheFromCamera() {
    using namespace MapAddress;
    // Every setting the camera keeps, read once so that the cache (and what is computed from it,
    // such as ExposureTimeMax from Height) holds the camera's values rather than zeros. Limits
    // first: reading them takes over the camera's binning. Reads with side effects (the frame
    // rate limit programs the frame period, AcquisitionStatus polls) and statistics are left out.
    static const uint64_t kSettings[] = {
        kWidthMax, kHeightMax, kWidth, kHeight, kOffsetX, kOffsetY, kBinningHorizontal, kBinningVertical,
        kPixelFormat, kTestImageSelector, kDeviceUserID, kAcquisitionMode, kAcquisitionStatusSelector,
        kTriggerMode, kTriggerSource, kTriggerActivation, kTriggerDelay, kStrobeMode, kStrobeSource,
        kStrobeActivation, kStrobeTime, kStrobeDelay, kGainRaw, kBlackLevelRaw, kExposureMode, kExposureTime,
        kExposureAuto, kExposureAutoTarget, kAcquisitionFrameRateMode, kAcquisitionFrameRate, kGammaMode,
        kUserSetSelector, kUserSetDefaultSelector, kBalanceWhiteAuto, kBalanceRatioSelector, kBalanceRatioRed,
        kBalanceRatioGreen, kBalanceRatioBlue};
    uint32_t value = 0;
    for (const uint64_t address : kSettings) {
        // size is reset on each pass because GetParam may change it; failed reads are ignored and
        // keep the slot's old value.
        Lumora::u64 size = sizeof value;
        GetParam(address, &value, size);
    }
    for (unsigned i = 0; i < kGammaKnots; ++i) {
        Lumora::u64 size = sizeof value;
        // Knot registers are 4 apart: knot 2 is at kGammaY0 + 8 and kGammaS0 + 8.
        GetParam(kGammaY0 + 4 * i, &value, size);
        size = sizeof value;
        GetParam(kGammaS0 + 4 * i, &value, size);
    }
}

void CDeviceUSBBase::CloseDriver() {
    if (channel_) channel_->Close();
}

int CDeviceUSBBase::GetInfo(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    return GuardedCall([&] {
        // The text table answers ids 0 to 5, 7 and 10; any other id falls through to the switch.
        if (CopyDeviceText(texts_, kUsbTextFields, id, buffer, size)) return 0;
        switch (id) {
            case 6: {
                const uint32_t scanType = cache_.U32(MapAddress::kDeviceScanType);
                CopyParamBytes(buffer, &size, &scanType, sizeof scanType);
                return 0;
            }
            case 8:
                CopyParamString(
                    buffer, &size,
                    LocalDescriptionUrl(texts_.modelName + ".xml", kDescriptionAddress, description_.size()));
                return 0;
            case 9:
                CopyParamBytes(buffer, &size, &kOneConstant, sizeof kOneConstant);
                return 0;
            case 11:
                // Id 11 succeeds without writing buffer or size.
                return 0;  // no camera index: nothing is touched
            case 13:
                CopyParamString(buffer, &size, kTransportLayerType);
                return 0;
            default:
                return static_cast<int>(GC_ERR_NOT_IMPLEMENTED);
        }
    });
}

void CDeviceUSBBase::SetPauseFunction(PauseFunction pause) {
    // A null pause restores the platform sleep, so pause_ is never null.
    pause_ = pause != nullptr ? pause : PlatformPause;
}

void CDeviceUSBBase::SetSensorConstants(const SensorConstants& constants) {
    sensorWidth_ = constants.width;
    sensorHeight_ = constants.height;
    pixelClock_ = constants.pixelClock;
    rowTime_ = constants.rowTime;
    cache_.SetU32(MapAddress::kWidthMax, constants.width);
    cache_.SetU32(MapAddress::kHeightMax, constants.height);
    // WidthMax and HeightMax hold the sensor size until a read from the camera replaces them.
    cache_.SetF32(MapAddress::kExposureTimeMax, constants.exposureTimeMax);
}

void CDeviceUSBBase::SetGammaAbscissas(const uint32_t (&abscissas)[MapAddress::kGammaKnots]) {
    for (unsigned i = 0; i < MapAddress::kGammaKnots; ++i)
        cache_.SetU32(MapAddress::kGammaX0 + 4 * i, abscissas[i]);
}

size_t CDeviceUSBBase::DescriptionBlockSize(size_t n) {
    // Examples: n 10 gives 12, n 12 gives 16, n 0 gives 4.
    return n % 4 != 0 ? n + (4 - n % 4) : n + 4;
}

void CDeviceUSBBase::SetDescription(const uint8_t* data, size_t size) {
    // The block is zeroed first and only size bytes are copied over it, so the padding stays zero;
    // for size 0 the copy is skipped and data is never read.
    description_.assign(DescriptionBlockSize(size), 0);
    if (size != 0) std::memcpy(description_.data(), data, size);
}

void CDeviceUSBBase::LoadDescriptionResource(uint32_t id) {
    const Platform::Resource resource = Platform::FindResource(kDescriptionType, id);
    // Without the resource the description is empty, and the URL reports size 0.
    if (!resource) {
        description_.clear();
        return;
    }
    SetDescription(resource.data, resource.size);
}

int CDeviceUSBBase::RegisterEventCallBack(Lumora::EventCallBack, void*) {
    // The callback is not stored; success is returned regardless.
    return 0;
}

// Streams.

void CDeviceUSBBase::UpdateStreamList() {
    // The device always lists exactly one stream.
    MergeStream(std::make_unique<CStreamUSBBase>());
}

INewStream* CDeviceUSBBase::CreateObjectForAddList(INewStream* info) {
    // Only a stream whose text 0 matches CStreamUSBBase::kName is accepted; others give nullptr.
    if (info == nullptr || StreamText(info, 0) != CStreamUSBBase::kName) return nullptr;
    // The stream gets the channel pointer, which is null when the device was built without an
    // instance name.
    auto* stream = new CStreamUSBBase(system_, interface_, this, channel_.get());
    // The sensor size is passed only once a model has set both dimensions.
    if (sensorWidth_ != 0 && sensorHeight_ != 0) stream->SetSensorSize(sensorWidth_, sensorHeight_);
    return stream;
}

INewStream* CDeviceUSBBase::CopyObjectForInfo(INewStream* source) {
    if (source == nullptr || StreamText(source, 0) != CStreamUSBBase::kName) return nullptr;
    // The info copy is made with the default constructor: no parents, no device, no channel.
    return new CStreamUSBBase();
}

}  // namespace Kovon
