// The parameter calls of CDeviceUSBBase: the map addresses and what each one does on the camera.
#include <algorithm>
#include <cstring>

#include "system/ParamCall.h"
#include "system/ParamCopy.h"
#include "usb2/DeviceUSBBase.h"
#include "usb2/FeatureConversions.h"

namespace Kovon {

using namespace MapAddress;
using Lumora::GC_ERR_ERROR;
using Lumora::GC_ERR_INVALID_PARAMETER;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = GC_ERR_ERROR;

int Status(bool ok) {
    return ok ? kOk : kFailed;
}

// Camera registers.
namespace Reg {
constexpr uint16_t kWidth = 0x434;
constexpr uint16_t kHeight = 0x436;
constexpr uint16_t kBinning = 0x43C;  // high byte horizontal code, low byte vertical code
constexpr uint16_t kPixelFormat = 0x43E;
constexpr uint16_t kAcquisitionStart = 0x452;
constexpr uint16_t kAcquisitionStop = 0x454;
constexpr uint16_t kAcquisitionBusy = 0x45A;
constexpr uint16_t kSoftwareTrigger = 0x460;
constexpr uint16_t kTriggerBusy = 0x46C;
constexpr uint16_t kTriggerDelay = 0x468;  // 32 bits
constexpr uint16_t kStrobeTime = 0x478;
constexpr uint16_t kStrobeDelay = 0x47A;
constexpr uint16_t kGain = 0x408;
constexpr uint16_t kExposure = 0x482;     // 32 bits
constexpr uint16_t kFramePeriod = 0x486;  // 32 bits
constexpr uint16_t kFrameRateMode = 0x48A;
constexpr uint16_t kGammaY0 = 0x4B0;       // + 2·i
constexpr uint16_t kRatioRed = 0x324;      // + 2·colour
constexpr uint16_t kRatioCopyRed = 0x346;  // + 2·colour
constexpr uint16_t kUserSetLoad = 0x4D2;
constexpr uint16_t kUserSetSave = 0x4D4;
}  // namespace Reg

// Map addresses carried one to one by a camera register.
enum class Plain : uint8_t {
    ReadWrite,
    ReadOnly,      // no SetParam side: 0, nothing stored
    WriteOnly,     // no GetParam side: 0, nothing copied
    SignExtended,  // GetParam caches the 16-bit value sign-extended
    CachedWhileOn  // GetParam reads the camera only while the cached value is 0
};

struct PlainRegister {
    uint64_t address;
    uint16_t reg;
    Plain kind;
};

constexpr PlainRegister kPlainRegisters[] = {
    {kDeviceUserID, 0x310, Plain::ReadWrite},
    {kWidth, Reg::kWidth, Plain::ReadWrite},
    {kHeight, Reg::kHeight, Plain::ReadWrite},
    {kOffsetX, 0x438, Plain::ReadWrite},
    {kOffsetY, 0x43A, Plain::ReadWrite},
    {kTestImageSelector, 0x442, Plain::ReadWrite},
    {kAcquisitionMode, 0x450, Plain::ReadWrite},
    {kAcquisitionStatusSelector, 0x458, Plain::ReadWrite},
    {kAcquisitionStatus, Reg::kAcquisitionBusy, Plain::ReadOnly},
    {kAcquisitionTriggerLossCount, 0x45E, Plain::ReadOnly},
    {kTriggerMode, 0x462, Plain::ReadWrite},
    {kTriggerSource, 0x464, Plain::ReadWrite},
    {kTriggerActivation, 0x466, Plain::ReadWrite},
    {kStrobeMode, 0x472, Plain::ReadWrite},
    {kStrobeSource, 0x474, Plain::ReadWrite},
    {kStrobeActivation, 0x476, Plain::ReadWrite},
    {kStrobeSoftware, 0x47C, Plain::WriteOnly},
    {kBlackLevelRaw, 0x40A, Plain::ReadWrite},
    {kExposureMode, 0x480, Plain::ReadWrite},
    {kExposureAuto, 0x550, Plain::CachedWhileOn},
    {kExposureAutoTarget, 0x552, Plain::ReadWrite},
    {kGammaMode, 0x490, Plain::ReadWrite},
    {kGammaS0 + 0x00, 0x4C0, Plain::ReadWrite},
    {kGammaS0 + 0x04, 0x4C2, Plain::ReadWrite},
    {kGammaS0 + 0x08, 0x4C4, Plain::ReadWrite},
    {kGammaS0 + 0x0C, 0x4C6, Plain::ReadWrite},
    {kGammaS0 + 0x10, 0x4C8, Plain::ReadWrite},
    {kGammaS0 + 0x14, 0x4CA, Plain::ReadWrite},
    {kGammaS0 + 0x18, 0x4CC, Plain::ReadWrite},
    {kGammaS0 + 0x1C, 0x4CE, Plain::ReadWrite},
    {kUserSetSelector, 0x30C, Plain::ReadWrite},
    {kUserSetDefaultSelector, 0x30A, Plain::ReadWrite},
    {kBalanceWhiteAuto, 0x320, Plain::ReadWrite},
    {kBalanceRatioSelector, 0x322, Plain::ReadWrite},
    {kStatisticsFrameCounter, 0x3E0, Plain::ReadOnly},
    {kStatisticsLatch, 0x3C6, Plain::WriteOnly},
    {kAwbControl, 0x3CC, Plain::WriteOnly},
    {kAcquisitionBusy, Reg::kAcquisitionBusy, Plain::ReadOnly},
    {kFixedParam0 + 0, 0x360, Plain::SignExtended},
    {kFixedParam0 + 1, 0x362, Plain::SignExtended},
    {kFixedParam0 + 2, 0x364, Plain::SignExtended},
    {kFixedParam0 + 3, 0x366, Plain::SignExtended},
    {kFixedParam0 + 4, 0x368, Plain::SignExtended},
    {kFixedParam0 + 5, 0x36A, Plain::SignExtended},
    {kFixedParam0 + 6, 0x36C, Plain::SignExtended},
    {kFixedParam0 + 7, 0x36E, Plain::SignExtended},
    {kFixedParam0 + 8, 0x370, Plain::SignExtended},
    {kFixedParam0 + 9, 0x372, Plain::SignExtended},
    {kFixedParam0 + 10, 0x374, Plain::SignExtended},
    {kFixedParam0 + 11, 0x376, Plain::SignExtended},
    {kFixedParam0 + 12, 0x378, Plain::SignExtended},
};

const PlainRegister* FindPlain(uint64_t address) {
    for (const PlainRegister& p : kPlainRegisters)
        if (p.address == address) return &p;
    return nullptr;
}

// Read-only 32-bit statistics: the register and the next one.
struct Statistic {
    uint64_t address;
    uint16_t reg;
};
constexpr Statistic kStatistics[] = {
    {kAeStatisticsSum, 0x3E2},  {kAeStatisticsCount, 0x3E6}, {kAwbStatisticsGreen, 0x3D0},
    {kAwbStatisticsRed, 0x3D4}, {kAwbStatisticsBlue, 0x3D8}, {kAwbStatisticsCount, 0x3DC},
};

const Statistic* FindStatistic(uint64_t address) {
    for (const Statistic& s : kStatistics)
        if (s.address == address) return &s;
    return nullptr;
}

// The ordinate knot of a gamma address, or -1.
int GammaOrdinate(uint64_t address) {
    if (address < kGammaY0 || address > kGammaY0 + 4 * (kGammaKnots - 1) || (address - kGammaY0) % 4 != 0)
        return -1;
    return static_cast<int>((address - kGammaY0) / 4);
}

// Slots that SetValue leaves alone: values the camera or the module computes.
bool CacheOnlyReadable(uint64_t address) {
    switch (address) {
        case kDeviceScanType:
        case kWidthMax:
        case kHeightMax:
        case kPayloadSize:
        case kAcquisitionFrameCount:
        case kAcquisitionStatus:
        case kAcquisitionTriggerLossCount:
        case kOverlapMode:
        case kAcquisitionFrameRateRaw:
        case kExposureTimeMax:
        case kAcquisitionFrameRateMax:
        case kAcquisitionBusy:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers.

bool CDeviceUSBBase::ReadCamera16(uint16_t reg, uint16_t& value) {
    // The two-byte buffer is zeroed before the read; value is only assigned when ReadRegister
    // reports kEzusbOk, so on failure the caller's variable keeps what it had.
    uint8_t bytes[2] = {};
    if (channel_->ReadRegister(bytes, reg, sizeof bytes) != kEzusbOk) return false;
    // The camera sends the low byte first: bytes {0x34, 0x12} give 0x1234.
    value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool CDeviceUSBBase::ReadCamera32(uint16_t reg, uint32_t& value) {
    uint8_t bytes[4] = {};
    if (channel_->ReadRegister(bytes, reg, sizeof bytes) != kEzusbOk) return false;
    // Same little-endian order over four bytes: {0x78, 0x56, 0x34, 0x12} give 0x12345678.
    value =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return true;
}

bool CDeviceUSBBase::WriteCamera16(uint16_t reg, uint32_t value) {
    // Only the low 16 bits of value are sent, low byte first; 0x12345 goes out as 0x2345.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return channel_->WriteRegister(bytes, reg, sizeof bytes) == kEzusbOk;
}

// Splits value into four bytes, lowest first, matching the order ReadCamera32 reassembles.
bool CDeviceUSBBase::WriteCamera32(uint16_t reg, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return channel_->WriteRegister(bytes, reg, sizeof bytes) == kEzusbOk;
}

// Starts from the cached value before the caller's bytes are copied over it, then puts the result
// back in the slot; the camera is not touched here.
void CDeviceUSBBase::StoreFromCaller(uint64_t address, const void* buffer, Lumora::u64& size) {
    uint32_t value = cache_.U32(address);
    CopyParamIn(&value, sizeof value, buffer, &size);
    cache_.SetU32(address, value);
}

// Hands the slot's 32 bits to the caller as stored, whether the slot holds an integer or a float
// written with SetF32.
void CDeviceUSBBase::CopySlotOut(uint64_t address, void* buffer, Lumora::u64& size) {
    const uint32_t value = cache_.U32(address);
    CopyParamBytes(buffer, &size, &value, sizeof value);
}

// Polls the busy register up to kIdlePollReads times; true as soon as it reads 0, false on a
// failed read or if it never reads 0.
bool CDeviceUSBBase::WaitUntilIdle(uint16_t reg) {
    for (unsigned read = 0; read < kIdlePollReads; ++read) {
        uint16_t busy = 0;
        if (!ReadCamera16(reg, busy)) return false;
        if (busy == 0) return true;
        // The pause also follows the last busy read, before giving up.
        Pause(kIdlePollPauseMs);
    }
    return false;
}

// Derived from rowTime_, sensorHeight_ and the cached height, so it follows the last height stored
// or read.
float CDeviceUSBBase::FrameTime() const {
    return Usb2::FrameTime(rowTime_, sensorHeight_, cache_.U32(kHeight));
}

float CDeviceUSBBase::FrameRateLimit() const {
    // A positive cached maximum rate wins; while that slot is 0 or negative the limit is computed
    // from FrameTime().
    const float cached = cache_.F32(kAcquisitionFrameRateMax);
    return cached > 0.0f ? cached : Usb2::PerSecond(FrameTime());
}

float CDeviceUSBBase::FramePeriod() const {
    // Mode 0 derives the period from the rate limit, mode 1 from the cached requested rate; any
    // other mode yields 0.
    switch (cache_.U32(kAcquisitionFrameRateMode)) {
        case 0:
            return Usb2::PerSecond(FrameRateLimit());
        case 1:
            return Usb2::PerSecond(cache_.F32(kAcquisitionFrameRate));
        default:
            return 0.0f;
    }
}

// Selector 0, 1 or 2 picks red, green or blue; anything larger, for example 3, gives -1 and the
// balance-ratio calls then do nothing.
int CDeviceUSBBase::SelectedRatio() const {
    const uint32_t selector = cache_.U32(kBalanceRatioSelector);
    return selector <= 2 ? static_cast<int>(selector) : -1;
}

// Returns false for every address that is not one of these eight texts, so callers can try it
// first and fall through.
bool CDeviceUSBBase::CopyMapText(uint64_t address, void* buffer, Lumora::u64& size) const {
    const std::string* text = nullptr;
    switch (address) {
        case kDeviceVersion: text = &texts_.firmwareVersion; break;
        case kDeviceID: text = &texts_.deviceName; break;
        case kVersionText: text = &texts_.versionText; break;
        case kVendorName: text = &texts_.vendorName; break;
        case kModelName: text = &texts_.modelName; break;
        case kVendorInfo: text = &texts_.vendorInfo; break;
        case kSerialNumber: text = &texts_.serialNumber; break;
        case kInstanceName: text = &texts_.instanceName; break;
        default: return false;
    }
    CopyParamString(buffer, &size, *text);
    return true;
}

// ---------------------------------------------------------------------------------------------
// SetParam.

int CDeviceUSBBase::SetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    // Without a channel nothing is stored or written and the call reports 0.
    if (!channel_) return 0;
    return GuardedCall([&] { return SetParamOnCamera(id, buffer, size); });
}

// Dispatch order matters: the plain table is searched first, then the gamma ordinates, then the
// switch.
int CDeviceUSBBase::SetParamOnCamera(uint64_t address, void* buffer, Lumora::u64& size) {
    if (const PlainRegister* plain = FindPlain(address)) {
        // Read-only plain entries succeed without touching cache or camera.
        if (plain->kind == Plain::ReadOnly) return kOk;
        // Write-only and cached entries write like read-write ones: cache first, then the low 16
        // bits of the slot to the register.
        StoreFromCaller(address, buffer, size);
        return Status(WriteCamera16(plain->reg, cache_.U32(address)));
    }
    // A gamma ordinate address is any kGammaY0 + 4·i up to the last knot; it never reaches the
    // switch.
    if (const int knot = GammaOrdinate(address); knot >= 0)
        return SetGammaOrdinate(static_cast<unsigned>(knot), buffer, size);

    // The pixel clock converts microseconds and rates to camera ticks in the cases below.
    const float c = pixelClock_;
    switch (address) {
        case kAcqEnabled:
            return StartOrStop(buffer, size);
        case kAcquisitionRestart:
            return Restart(buffer, size);
        case kTriggerSoftware:
            return TriggerSoftware(buffer, size);
        case kTriggerDelay:
            // The cache keeps the caller's microseconds as a float; only the register receives the
            // tick count.
            StoreFromCaller(address, buffer, size);
            return Status(
                WriteCamera32(Reg::kTriggerDelay, Usb2::TicksFromMicroseconds(c, cache_.F32(address))));
        case kStrobeTime:
        case kStrobeDelay:
            StoreFromCaller(address, buffer, size);
            // Time and delay share the conversion and differ only in the register they land in.
            return Status(WriteCamera16(address == kStrobeTime ? Reg::kStrobeTime : Reg::kStrobeDelay,
                                        Usb2::StrobeTicks(c, cache_.F32(address))));
        case kGainRaw:
            StoreFromCaller(address, buffer, size);
            // The cache keeps the caller's gain as a signed integer; the register gets the
            // converted code.
            return Status(WriteCamera16(Reg::kGain, Usb2::GainRegister(cache_.I32(address))));
        case kExposureTime:
            StoreFromCaller(address, buffer, size);
            return Status(WriteCamera32(Reg::kExposure, Usb2::TicksFromMicroseconds(c, cache_.F32(address))));
        case kAcquisitionFrameRate:
            StoreFromCaller(address, buffer, size);
            // The requested rate is written as a frame period in ticks; SetFrameRateMode and
            // GetFrameRateMax also rewrite this register.
            return Status(WriteCamera32(Reg::kFramePeriod, Usb2::FramePeriodTicks(c, cache_.F32(address))));
        case kExposureTimeMax:
        case kAcquisitionFrameRateMax:
            StoreFromCaller(address, buffer, size);  // computed limits: the camera has no register
            return kOk;
        case kBinningHorizontal:
        case kBinningVertical:
            return SetBinning(address, buffer, size);
        case kPixelFormat:
            StoreFromCaller(address, buffer, size);
            return Status(WriteCamera16(Reg::kPixelFormat, Usb2::PixelFormatCode(cache_.U32(address))));
        case kAcquisitionFrameRateMode:
            return SetFrameRateMode(buffer, size);
        case kBalanceRatioRed:
        case kBalanceRatioGreen:
        case kBalanceRatioBlue:
            // The three ratio addresses are consecutive, so red, green and blue become colour 0, 1
            // and 2.
            return SetBalanceRatio(static_cast<unsigned>(address - kBalanceRatioRed), buffer, size);
        case kBalanceRatio: {
            // Writes go to the colour the selector currently names; an out-of-range selector makes
            // this a silent no-op.
            const int colour = SelectedRatio();
            return colour < 0 ? kOk : SetBalanceRatio(static_cast<unsigned>(colour), buffer, size);
        }
        case kUserSetLoad: {
            StoreFromCaller(address, buffer, size);
            const bool written = WriteCamera16(Reg::kUserSetLoad, cache_.U32(address));
            // The pause follows the write even when the write failed, and its result is reported
            // only afterwards.
            Pause(kUserSetLoadPauseMs);
            return Status(written);
        }
        case kUserSetSave:
            StoreFromCaller(address, buffer, size);
            // Unlike the load, a failed save returns at once without the pause.
            if (!WriteCamera16(Reg::kUserSetSave, cache_.U32(address))) return kFailed;
            Pause(kUserSetSavePauseMs);
            return kOk;
        default:
            // Texts, computed and read-only values, the description, and addresses outside the
            // map: nothing is stored.
            return kOk;
    }
}

// Starting waits for the acquisition busy register to read 0, writes 1 to the start register and
// pauses; stopping writes 1 to the stop register.
int CDeviceUSBBase::StartOrStop(void* buffer, Lumora::u64& size) {
    // The cache takes the command only once the camera accepted it.
    uint32_t value = cache_.U32(kAcqEnabled);
    CopyParamIn(&value, sizeof value, buffer, &size);
    // Only the low 16 bits decide: 1 starts, while 0x10000 stops because its low half is 0.
    if (Usb2::Low16(value) != 0) {
        if (!WaitUntilIdle(Reg::kAcquisitionBusy)) return kFailed;
        const bool started = WriteCamera16(Reg::kAcquisitionStart, 1);
        // The pause runs whether or not the start write succeeded.
        Pause(kStartPauseMs);
        if (!started) return kFailed;
    } else if (!WriteCamera16(Reg::kAcquisitionStop, 1)) {
        return kFailed;
    }
    // Reached only when the camera accepted the write, so a failed start or stop leaves the
    // previous cached state.
    cache_.SetU32(kAcqEnabled, value);
    return kOk;
}

// Any nonzero value restarts by writing the start register, 0 writes the stop register; the cache
// changes only if that write succeeded.
int CDeviceUSBBase::Restart(void* buffer, Lumora::u64& size) {
    uint32_t value = cache_.U32(kAcquisitionRestart);
    CopyParamIn(&value, sizeof value, buffer, &size);
    bool written;
    if (value != 0) {
        written = WriteCamera16(Reg::kAcquisitionStart, 1);  // no wait for idle: the stream restarts
        Pause(kRestartPauseMs);
    } else {
        written = WriteCamera16(Reg::kAcquisitionStop, 1);
    }
    if (!written) return kFailed;
    cache_.SetU32(kAcquisitionRestart, value);
    return kOk;
}

// Waits for the trigger busy register to clear, then writes the caller's value to the software
// trigger register.
int CDeviceUSBBase::TriggerSoftware(void* buffer, Lumora::u64& size) {
    uint32_t value = cache_.U32(kTriggerSoftware);
    CopyParamIn(&value, sizeof value, buffer, &size);
    // If the camera stays busy or the read fails, neither the cache nor the trigger register
    // changes.
    if (!WaitUntilIdle(Reg::kTriggerBusy)) return kFailed;
    cache_.SetU32(kTriggerSoftware, value);
    return Status(WriteCamera16(Reg::kSoftwareTrigger, value));
}

// The caller gives a factor, the cache and register keep factor − 1: factor 2 is code 1, factor 1
// is code 0.
int CDeviceUSBBase::SetBinning(uint64_t address, void* buffer, Lumora::u64& size) {
    const bool horizontal = address == kBinningHorizontal;
    // Starts at 0 rather than from the cache, so the factor comes only from the caller's bytes.
    uint32_t factor = 0;
    CopyParamIn(&factor, sizeof factor, buffer, &size);
    const uint32_t code = factor - 1;
    cache_.SetU32(address, code);
    const uint32_t h = cache_.U32(kBinningHorizontal);
    const uint32_t v = cache_.U32(kBinningVertical);
    // Both codes share one register, horizontal in the high byte: horizontal code 1 and vertical
    // code 0 write 0x100.
    bool ok = WriteCamera16(Reg::kBinning, h * 256u + v);

    // The atomic holds the code the cached geometry was last scaled for; an unchanged code skips
    // the rescaling below.
    std::atomic<uint32_t>& state = horizontal ? horizontalBinning_ : verticalBinning_;
    if (code == state.load()) return Status(ok);
    const uint64_t limitAddress = horizontal ? kWidthMax : kHeightMax;
    const uint64_t sizeAddress = horizontal ? kWidth : kHeight;
    const uint16_t sizeRegister = horizontal ? Reg::kWidth : Reg::kHeight;
    // Code 0 doubles the cached limit and size, code 1 halves them: a width of 1280 becomes 640
    // when going to code 1, and back to 1280 when returning to 0.
    if (code == 0) {
        cache_.SetU32(limitAddress, cache_.U32(limitAddress) * 2u);
        cache_.SetU32(sizeAddress, cache_.U32(sizeAddress) * 2u);
    } else if (code == 1) {
        cache_.SetU32(limitAddress, cache_.U32(limitAddress) / 2u);
        cache_.SetU32(sizeAddress, cache_.U32(sizeAddress) / 2u);
    } else {
        return Status(ok);  // a factor the camera does not have leaves the geometry alone
    }
    // The new size goes to the camera; ok stays false if either this or the binning write failed.
    ok = WriteCamera16(sizeRegister, cache_.U32(sizeAddress)) && ok;
    // Stored only after a rescale, so a repeated request for the same code cannot halve or double
    // twice.
    state.store(code);
    return Status(ok);
}

// Stores and writes the mode, then recomputes and writes the frame period for it; both writes must
// succeed for success.
int CDeviceUSBBase::SetFrameRateMode(void* buffer, Lumora::u64& size) {
    StoreFromCaller(kAcquisitionFrameRateMode, buffer, size);
    const uint32_t mode = cache_.U32(kAcquisitionFrameRateMode);
    const bool modeWritten = WriteCamera16(Reg::kFrameRateMode, mode);
    // In mode 1 a cached rate above a positive limit is lowered to the limit before the period is
    // derived from it.
    if (mode == 1) {
        const float limit = FrameRateLimit();
        if (limit > 0.0f && cache_.F32(kAcquisitionFrameRate) > limit)
            cache_.SetF32(kAcquisitionFrameRate, limit);
    }
    // Period in seconds times the pixel clock, truncated to a 64-bit integer and cut to its low 32
    // bits for the register.
    const bool periodWritten =
        WriteCamera32(Reg::kFramePeriod, Usb2::Low32(Usb2::TruncI64(FramePeriod() * pixelClock_)));
    return Status(modeWritten && periodWritten);
}

// Writes the ordinate, then the slope of the segment ending at this knot and of the one starting
// at it, since both depend on this point.
int CDeviceUSBBase::SetGammaOrdinate(unsigned knot, void* buffer, Lumora::u64& size) {
    const uint64_t address = kGammaY0 + 4 * knot;
    StoreFromCaller(address, buffer, size);
    // Ordinate registers are 2 bytes apart from 0x4B0: knot 2 writes 0x4B4.
    if (!WriteCamera16(static_cast<uint16_t>(Reg::kGammaY0 + 2 * knot), cache_.U32(address))) return kFailed;
    // Slope of segment i runs from knot i − 1 to knot i; for i = 0 the segment starts at (0, 0).
    auto slopeOf = [this](unsigned i) {
        const uint32_t x0 = i == 0 ? 0 : cache_.U32(kGammaX0 + 4 * (i - 1));
        const uint32_t y0 = i == 0 ? 0 : cache_.U32(kGammaY0 + 4 * (i - 1));
        return Usb2::GammaSlope(x0, y0, cache_.U32(kGammaX0 + 4 * i), cache_.U32(kGammaY0 + 4 * i));
    };
    auto writeSlope = [&](unsigned i) {
        // The slope registers come from the plain table entries for kGammaS0 + 4·i.
        const PlainRegister* slope = FindPlain(kGammaS0 + 4 * i);
        return WriteCamera16(slope->reg, slopeOf(i));
    };
    if (!writeSlope(knot)) return kFailed;
    // The last knot has no following segment, so only its own slope is written.
    if (knot + 1 < kGammaKnots && !writeSlope(knot + 1)) return kFailed;
    return kOk;
}

// Cached as the caller's float, converted once to a register code, and written to two registers.
int CDeviceUSBBase::SetBalanceRatio(unsigned colour, void* buffer, Lumora::u64& size) {
    const uint64_t address = kBalanceRatioRed + colour;
    StoreFromCaller(address, buffer, size);
    const uint16_t value = Usb2::RatioRegister(cache_.F32(address));
    // Colour c writes 0x324 + 2c and then 0x346 + 2c: green (1) writes 0x326 and 0x348.
    if (!WriteCamera16(static_cast<uint16_t>(Reg::kRatioRed + 2 * colour), value)) return kFailed;
    // The copy register is only written when the first write succeeded.
    return Status(WriteCamera16(static_cast<uint16_t>(Reg::kRatioCopyRed + 2 * colour), value));
}

// ---------------------------------------------------------------------------------------------
// GetParam.

int CDeviceUSBBase::GetParam(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    // Without a channel the caller's buffer is left untouched and 0 is returned.
    if (!channel_) return 0;
    return GuardedCall([&] { return GetParamFromCamera(id, buffer, size); });
}

// Search order mirrors SetParamOnCamera: plain table, statistics, gamma ordinates, texts, then the
// switch.
int CDeviceUSBBase::GetParamFromCamera(uint64_t address, void* buffer, Lumora::u64& size) {
    if (const PlainRegister* plain = FindPlain(address)) {
        // Write-only entries return without copying anything into the caller's buffer.
        if (plain->kind == Plain::WriteOnly) return kOk;
        // While the cached value is nonzero it is returned without reading the camera; only a
        // cached 0 leads to a register read.
        if (plain->kind == Plain::CachedWhileOn && cache_.U32(address) != 0) {
            CopySlotOut(address, buffer, size);
            return kOk;
        }
        uint16_t value = 0;
        if (!ReadCamera16(plain->reg, value)) return kFailed;
        // A sign-extended entry turns 0xFFFE into −2, stored as 0xFFFFFFFE; the others keep the 16
        // bits zero-extended.
        const uint32_t cached = plain->kind == Plain::SignExtended
                                    ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value)))
                                    : value;
        cache_.SetU32(address, cached);
        CopySlotOut(address, buffer, size);
        return kOk;
    }
    // Statistics are read as 32 bits starting at their register, refreshed in the cache and copied
    // out.
    if (const Statistic* statistic = FindStatistic(address)) {
        uint32_t value = 0;
        if (!ReadCamera32(statistic->reg, value)) return kFailed;
        cache_.SetU32(address, value);
        CopySlotOut(address, buffer, size);
        return kOk;
    }
    // A 16-bit register read into the slot through a conversion; false when the read failed.
    auto read16Into = [&](uint16_t reg, uint64_t slot, auto convert) {
        // The conversion decides what the slot holds; the caller always receives the slot's 32
        // bits afterwards.
        uint16_t value = 0;
        if (!ReadCamera16(reg, value)) return false;
        convert(slot, value);
        CopySlotOut(slot, buffer, size);
        return true;
    };
    auto read32Into = [&](uint16_t reg, uint64_t slot, auto convert) {
        uint32_t value = 0;
        if (!ReadCamera32(reg, value)) return false;
        convert(slot, value);
        CopySlotOut(slot, buffer, size);
        return true;
    };
    // Stores the raw register value unchanged.
    auto asIs = [this](uint64_t slot, uint32_t value) { cache_.SetU32(slot, value); };
    // The same knot arithmetic as in SetGammaOrdinate picks the register; the abscissas are
    // answered from the cache in the switch.
    if (const int knot = GammaOrdinate(address); knot >= 0) {
        return Status(read16Into(static_cast<uint16_t>(Reg::kGammaY0 + 2 * knot), address, asIs));
    }

    // Texts come from texts_, never from the camera or the cache.
    if (CopyMapText(address, buffer, size)) return kOk;

    const float c = pixelClock_;
    switch (address) {
        // These values are answered from the cache alone; nothing here reads the camera.
        case kDeviceScanType:
        case kAcquisitionFrameCount:
        case kOverlapMode:
        case kAcquisitionFrameRateRaw:
        case kGammaX0 + 0x00:
        case kGammaX0 + 0x04:
        case kGammaX0 + 0x08:
        case kGammaX0 + 0x0C:
        case kGammaX0 + 0x10:
        case kGammaX0 + 0x14:
        case kGammaX0 + 0x18:
        case kGammaX0 + 0x1C:
            CopySlotOut(address, buffer, size);
            return kOk;
        case kDescription:
            if (description_.empty()) {
                // An empty description reports a size of 0 instead of copying anything.
                size = 0;
                return kOk;
            }
            CopyParamBytes(buffer, &size, description_.data(), description_.size());
            return kOk;
        case kWidthMax:
        case kHeightMax:
            return GetSizeLimit(address, buffer, size);
        case kBinningHorizontal:
        case kBinningVertical: {
            uint16_t value = 0;
            if (!ReadCamera16(Reg::kBinning, value)) return kFailed;
            // Same split as SetBinning uses: 0x0100 gives horizontal code 1 and vertical code 0.
            const uint32_t code = address == kBinningHorizontal ? value >> 8 : value & 0xFFu;
            cache_.SetU32(address, code);
            const uint32_t factor = code + 1;  // the cache keeps the code, the caller gets the factor
            CopyParamBytes(buffer, &size, &factor, sizeof factor);
            return kOk;
        }
        case kPixelFormat:
            return Status(read16Into(Reg::kPixelFormat, address, [this](uint64_t slot, uint16_t code) {
                cache_.SetU32(slot, Usb2::PixelFormatOfCode(code));
            }));
        // Computed from the cached width, horizontal binning, height and pixel format, so it is
        // only as current as those slots.
        case kPayloadSize:
            cache_.SetU32(kPayloadSize, Usb2::PayloadSize(cache_.U32(kWidth), cache_.U32(kBinningHorizontal),
                                                          cache_.U32(kHeight), cache_.U32(kPixelFormat)));
            CopySlotOut(address, buffer, size);
            return kOk;
        case kTriggerDelay:
        case kExposureTime:
            // Both are 32-bit tick registers turned back into microseconds with the pixel clock.
            return Status(read32Into(address == kTriggerDelay ? Reg::kTriggerDelay : Reg::kExposure, address,
                       [this, c](uint64_t slot, uint32_t ticks) {
                           cache_.SetF32(slot, Usb2::MicrosecondsFromTicks(c, ticks));
                       }));
        case kStrobeTime:
        case kStrobeDelay: {
            const bool time = address == kStrobeTime;
            return Status(read16Into(time ? Reg::kStrobeTime : Reg::kStrobeDelay, address,
                       [this, c, time](uint64_t slot, uint16_t ticks) {
                           // The two strobe values convert ticks the same way but round with
                           // different constants.
                           cache_.SetF32(slot, Usb2::StrobeMicroseconds(c, ticks,
                                                                        time ? Usb2::kStrobeTimeRounding
                                                                             : Usb2::kStrobeDelayRounding));
                       }));
        }
        case kGainRaw:
            return Status(read16Into(Reg::kGain, address, [this](uint64_t slot, uint16_t reg) {
                cache_.SetU32(slot, Usb2::GainFromRegister(reg));
            }));
        case kAcquisitionFrameRate:
            return Status(read32Into(Reg::kFramePeriod, address, [this, c](uint64_t slot, uint32_t ticks) {
                cache_.SetF32(slot, Usb2::FrameRateFromTicks(c, ticks));
            }));
        case kAcquisitionFrameRateMode:
            return Status(read16Into(Reg::kFrameRateMode, address, asIs));
        case kExposureTimeMax:
            return GetExposureTimeMax(buffer, size);
        case kAcquisitionFrameRateMax:
            return GetFrameRateMax(buffer, size);
        case kBalanceRatioRed:
        case kBalanceRatioGreen:
        case kBalanceRatioBlue:
        case kBalanceRatio: {
            // kBalanceRatio follows the selector; the others map directly to colour 0, 1 or 2.
            const int colour =
                address == kBalanceRatio ? SelectedRatio() : static_cast<int>(address - kBalanceRatioRed);
            // An out-of-range selector answers 0 without copying anything.
            if (colour < 0) return kOk;
            // The value always lands in the per-colour slot, and the raw register number is cached
            // as a float.
            return Status(read16Into(static_cast<uint16_t>(Reg::kRatioRed + 2 * colour),
                       kBalanceRatioRed + static_cast<unsigned>(colour),
                       [this](uint64_t slot, uint16_t reg) { cache_.SetF32(slot, static_cast<float>(reg)); }));
        }
        default:
            // Write-only commands, the no-op addresses and addresses outside the map. Every
            // address a description presents as a readable value answers above, with its value
            // or with an error.
            return kOk;
    }
}

// Reads the binning register, refreshes the cached code and the atomic, then sets the limit to the
// sensor size, halved when the code is 1.
int CDeviceUSBBase::GetSizeLimit(uint64_t address, void* buffer, Lumora::u64& size) {
    uint16_t value = 0;
    if (!ReadCamera16(Reg::kBinning, value)) return kFailed;
    const bool horizontal = address == kWidthMax;
    const uint32_t code = horizontal ? value >> 8 : value & 0xFFu;
    cache_.SetU32(horizontal ? kBinningHorizontal : kBinningVertical, code);
    (horizontal ? horizontalBinning_ : verticalBinning_).store(code);
    const uint32_t sensor = horizontal ? sensorWidth_ : sensorHeight_;
    // A sensor width of 1280 gives 640 at code 1 and 1280 for any other code.
    cache_.SetU32(address, code == 1 ? sensor / 2 : sensor);
    CopySlotOut(address, buffer, size);
    return kOk;
}

// The limit comes only from cached values, so it reflects the last stored trigger mode, rate mode
// and rate.
int CDeviceUSBBase::GetExposureTimeMax(void* buffer, Lumora::u64& size) {
    float limit = 0.0f;
    // Trigger mode 1 uses a fixed 5000000 regardless of the rate settings.
    if (cache_.U32(kTriggerMode) == 1) {
        limit = 5000000.0f;
    } else if (cache_.U32(kAcquisitionFrameRateMode) == 1) {
        // A rate that is not above 0 sets no limit of its own: the frame time does.
        limit = Usb2::PerSecond(std::min(cache_.F32(kAcquisitionFrameRate), FrameRateLimit()));
        if (limit == 0.0f) limit = FrameTime();
    } else {
        limit = FrameTime();
    }
    // Stored as a float so the value reaches the caller in the slot's 32 bits.
    cache_.SetF32(kExposureTimeMax, limit);
    CopySlotOut(kExposureTimeMax, buffer, size);
    return kOk;
}

// Recomputes frame time and maximum rate, clamps the cached rate, and rewrites the frame period
// before answering.
int CDeviceUSBBase::GetFrameRateMax(void* buffer, Lumora::u64& size) {
    const float frameTime = FrameTime();
    // The exposure maximum is overwritten with the frame time here as a side effect, whatever the
    // trigger mode.
    cache_.SetF32(kExposureTimeMax, frameTime);
    const float limit = Usb2::PerSecond(frameTime);
    cache_.SetF32(kAcquisitionFrameRateMax, limit);
    // A cached rate above the new limit is lowered to it, so FramePeriod() below never asks for
    // more than the limit in mode 1.
    if (cache_.F32(kAcquisitionFrameRate) > limit) cache_.SetF32(kAcquisitionFrameRate, limit);
    // The limit is only delivered once the camera took the frame period it implies.
    if (!WriteCamera32(Reg::kFramePeriod, Usb2::Low32(Usb2::TruncI64(FramePeriod() * pixelClock_))))
        return kFailed;
    CopySlotOut(kAcquisitionFrameRateMax, buffer, size);
    return kOk;
}

// ---------------------------------------------------------------------------------------------
// SetValue and GetValue: the cache only.

int CDeviceUSBBase::SetValue(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    // SetValue only writes to the cache; no register is touched, so the camera and the cache may
    // differ until a SetParam.
    return GuardedCall([&] {
        if (id == kBalanceRatio) {
            const int colour = SelectedRatio();
            // Like SetParam, kBalanceRatio stores into the selected colour's slot, and does
            // nothing for an out-of-range selector.
            if (colour >= 0) StoreFromCaller(kBalanceRatioRed + static_cast<unsigned>(colour), buffer, size);
            return kOk;
        }
        // The binning addresses take the caller's number as the code itself.
        if (id != kAcquisitionBusy && cache_.Has(id) && !CacheOnlyReadable(id))
            StoreFromCaller(id, buffer, size);
        // Addresses without a slot, or that are read-only in the cache, are ignored and still
        // report success.
        return kOk;
    });
}

int CDeviceUSBBase::GetValue(Lumora::u64 id, void* buffer, Lumora::u64& size) {
    // GetValue only reads the cache and texts_, never the camera.
    return GuardedCall([&] {
        if (CopyMapText(id, buffer, size)) return kOk;
        switch (id) {
            // These addresses succeed without copying anything, so the caller's buffer and size
            // are left as they were.
            case kWidthMax:
            case kHeightMax:
            case kNoOp200:
            case kNoOp250:
            case kNoOp524:
                return kOk;
            case kBalanceRatio: {
                const int colour = SelectedRatio();
                // Reports the selected colour's slot; an out-of-range selector copies nothing and
                // still reports success.
                if (colour >= 0) CopySlotOut(kBalanceRatioRed + static_cast<unsigned>(colour), buffer, size);
                return kOk;
            }
            default:
                // Only here does an unknown address fail, with GC_ERR_INVALID_PARAMETER rather
                // than the kFailed used elsewhere.
                if (!cache_.Has(id)) return static_cast<int>(GC_ERR_INVALID_PARAMETER);
                CopySlotOut(id, buffer, size);
                return kOk;
        }
    });
}

}  // namespace Kovon
