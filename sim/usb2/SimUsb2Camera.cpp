/*
 * Models a USB2 camera as a word array of registers, with test hooks for failures. The constructor
 * seeds the serial, firmware, power-on geometry and sensor-specific exposure, gain and trigger
 * codes from the configuration. The driver-facing calls Open, GetDeviceDescriptor, ControlIn and
 * BeginBulkRead check the connected flag and count requests. ControlIn decodes each setup packet
 * into a register read or write and answers with a four-byte echo and value, after applying any
 * injected failures, wrong echo or busy countdowns. FrameSettings turns the current registers into
 * the scene's reference units for the frame generator, and FrameSent records each sent frame and
 * publishes its statistics unless they are latched.
 */
#include "sim/usb2/SimUsb2Camera.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "usb2/FeatureConversions.h"
#include "usb2/driver/DriverSeam.h"
#include "usb2/driver/EzusbRecords.h"
#include "usb2/image/FirmwareText.h"

namespace Kovon::Sim {
namespace {

// Request type of the only control transfer answered.
constexpr uint8_t kVendorDeviceToHost = 0xC0;
// Set in a request's address when it writes; ReadRegister and WriteRegister mask it off with
// 0x7FFE.
constexpr uint16_t kWriteFlag = 0x8000;

// Identifiers of the simulated camera's device descriptor.
constexpr uint16_t kSimVendorId = 0x04B4;
constexpr uint16_t kSimProductId = 0x1004;

// Power-on balance: unit ratios. The white-balance constants put the scene's colour cast inside
// the white region and leave the balance ratios a wide band: blue 400 to 3000, red 400 to 3400.
// The scene's reference: 39.3 MHz ticks and the ×7.46 + 199 gain code (SimUsb2Scene.h).
constexpr float kSceneClock = 39.3f;
// Ratio registers and their copies start at this value.
constexpr uint16_t kUnitRatio = 1024;
constexpr uint16_t kRatioCopyRegister = 0x346;
// Written, in this order, to 13 consecutive registers starting at kFixedParamRegister.
constexpr int16_t kFixedParams[13] = {100, -60, -120, 60, 10, 240, 400, 1024, 3000, 400, 400, 400, 3000};

std::string FirmwareTextOf(uint16_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 12, (v >> 8) & 15u, (v >> 4) & 15u, v & 15u);
    return text;
}

}  // namespace

// One 16-bit word for each even byte address below 0x8000, all zero before seeding.
SimUsb2Camera::SimUsb2Camera(const SimUsb2Config& config) : config_(config), registers_(0x8000 / 2, 0) {
    // Two serial bytes per register, the lower-indexed byte in the low half: serial bytes 0x12 and
    // 0x34 give 0x3412.
    for (size_t i = 0; i < 3; ++i) {
        registers_[IndexOf(static_cast<uint16_t>(kSerialRegister + 2 * i))] =
            static_cast<uint16_t>(config.serial[2 * i] | (config.serial[2 * i + 1] << 8));
    }
    registers_[IndexOf(kFirmwareRegister)] = config.firmware;
    registers_[IndexOf(kWidthRegister)] = kPowerOnWidth;
    registers_[IndexOf(kHeightRegister)] = kPowerOnHeight;
    registers_[IndexOf(kExposureTargetRegister)] = kPowerOnExposureTarget;
    registers_[IndexOf(kExposureModeRegister)] = 1;     // Timed
    registers_[IndexOf(kUserSetSelectorRegister)] = 1;  // UserSet1
    // Exposure, gain 0, black level 0 and offsets 0 in the sensor's own codes.
    const SimUsb2Sensor& sensor = config.sensor;
    // Narrow-row sensors keep exposure as a row count in one register. Clock-tick sensors keep
    // 32-bit tick counts split over two registers by Put32, and also get a frame period.
    switch (sensor.kind) {
        case SimUsb2Sensor::kNarrowRows:
            registers_[IndexOf(kExposureRegister)] =
                Usb2::Narrow::ExposureRows(kPowerOnExposureUs, NarrowRowTime(kPowerOnWidth));
            registers_[IndexOf(kGainRegister)] = Usb2::Narrow::GainRegister(0);
            registers_[IndexOf(kBlackLevelRegister)] = Usb2::Narrow::BlackLevelRegister(0);
            registers_[IndexOf(kOffsetXRegister)] = 1;
            registers_[IndexOf(kOffsetYRegister)] = 4;
            registers_[IndexOf(kTriggerActivationRegister)] = 2;  // RisingEdge
            Put32(kTriggerDelayRegister, Usb2::Narrow::TriggerDelayTicks(kPowerOnTriggerDelayUs));
            break;
        case SimUsb2Sensor::kClockTicksGainP:
        case SimUsb2Sensor::kClockTicks:
            Put32(kExposureRegister, Usb2::TicksFromMicroseconds(sensor.pixelClock, kPowerOnExposureUs));
            registers_[IndexOf(kGainRegister)] = sensor.kind == SimUsb2Sensor::kClockTicks ? Usb2::GainRegister(0)
                                                                                           : Usb2::GainRegisterP(0);
            Put32(kTriggerDelayRegister, Usb2::TicksFromMicroseconds(sensor.pixelClock, kPowerOnTriggerDelayUs));
            Put32(kFramePeriodRegister, Usb2::FramePeriodTicks(sensor.pixelClock, kPowerOnFrameRate));
            break;
    }
    // Both the ratio registers and their copies at 0x346 start at unity.
    for (uint16_t c = 0; c < 3; ++c) {
        registers_[IndexOf(static_cast<uint16_t>(kRatioRegister + 2 * c))] = kUnitRatio;
        registers_[IndexOf(static_cast<uint16_t>(kRatioCopyRegister + 2 * c))] = kUnitRatio;
    }
    for (uint16_t i = 0; i < 13; ++i)
        registers_[IndexOf(static_cast<uint16_t>(kFixedParamRegister + 2 * i))] =
            static_cast<uint16_t>(kFixedParams[i]);
}

// The row time depends on how much narrower the window is than the sensor. The difference is
// signed, so a width above the sensor's goes negative instead of wrapping.
float SimUsb2Camera::NarrowRowTime(uint16_t width) const {
    return Usb2::Narrow::RowTime(static_cast<int64_t>(config_.sensor.width) - width);
}

// Low half at address and high half at address + 2: 0x00012345 puts 0x2345 and 0x0001.
void SimUsb2Camera::Put32(uint16_t address, uint32_t value) {
    registers_[IndexOf(address)] = static_cast<uint16_t>(value & 0xFFFF);
    registers_[IndexOf(static_cast<uint16_t>(address + 2))] = static_cast<uint16_t>(value >> 16);
}

SimUsb2FrameSettings SimUsb2Camera::FrameSettings() const {
    SimUsb2FrameSettings s;
    // A binning register whose high byte is 1 doubles the reported width: 640 becomes 1280.
    const bool binned = (Peek(kBinningRegister) >> 8) == 1;
    s.width = uint32_t{Peek(kWidthRegister)} * (binned ? 2u : 1u);
    s.height = Peek(kHeightRegister);
    s.pixelFormat = Usb2::PixelFormatOfCode(Peek(kPixelFormatRegister));
    s.colour = config_.colour;
    s.marker = Usb2Image::FirmwareHasFrameMarker(FirmwareTextOf(config_.firmware));
    // The scene is lit in reference units: exposure as ticks of 39.3 MHz, gain as the ×7.46 + 199
    // code. Each sensor's registers are carried over into them.
    const SimUsb2Sensor& sensor = config_.sensor;
    const uint16_t gainCode = Peek(kGainRegister);
    float exposureUs = 0.0f;
    int32_t gainSteps = 0;
    switch (sensor.kind) {
        case SimUsb2Sensor::kNarrowRows:
            exposureUs = static_cast<float>(Peek(kExposureRegister)) * NarrowRowTime(Peek(kWidthRegister));
            gainSteps = static_cast<int32_t>(Usb2::Narrow::GainFromRegister(gainCode));
            break;
        case SimUsb2Sensor::kClockTicksGainP:
        case SimUsb2Sensor::kClockTicks:
            // The 32-bit tick count is joined from two registers and divided by the sensor's pixel
            // clock.
            exposureUs = static_cast<float>(
                (Peek(kExposureRegister) | (uint32_t{Peek(static_cast<uint16_t>(kExposureRegister + 2))} << 16)) /
                static_cast<double>(sensor.pixelClock));
            gainSteps = sensor.kind == SimUsb2Sensor::kClockTicks ? Usb2::GainFromRegister(gainCode)
                                                                  : Usb2::GainFromRegisterP(gainCode);
            break;
    }
    // The same exposure time is re-expressed as ticks of the scene clock.
    s.exposureTicks = Usb2::TicksFromMicroseconds(kSceneClock, exposureUs);
    // The reference code of these gain steps, unrounded: code 199 + 7.46 per step.
    s.gain = sensor.kind == SimUsb2Sensor::kClockTicks ? gainCode : Usb2::GainRegister(gainSteps);
    for (uint16_t c = 0; c < 3; ++c) s.ratios[c] = Peek(static_cast<uint16_t>(kRatioRegister + 2 * c));
    return s;
}

// The frame counter wraps from 65535 to 0. A nonzero latch register holds the new statistics back
// until it is written 0.
void SimUsb2Camera::FrameSent(const SimUsb2Statistics& statistics) {
    uint16_t& counter = registers_[IndexOf(kFrameCounterRegister)];
    counter = static_cast<uint16_t>(counter + 1);
    liveStatistics_ = statistics;
    if (Peek(kStatisticsLatchRegister) == 0) PublishStatistics();
}

// AE sum and count sit 4 bytes apart; the AWB green, red, blue and count totals follow at 4-byte
// steps, each filling two registers.
void SimUsb2Camera::PublishStatistics() {
    Put32(kAeSumRegister, liveStatistics_.aeSum);
    Put32(static_cast<uint16_t>(kAeSumRegister + 4), liveStatistics_.aeCount);
    Put32(kAwbGreenRegister, liveStatistics_.awbGreen);
    Put32(static_cast<uint16_t>(kAwbGreenRegister + 4), liveStatistics_.awbRed);
    Put32(static_cast<uint16_t>(kAwbGreenRegister + 8), liveStatistics_.awbBlue);
    Put32(static_cast<uint16_t>(kAwbGreenRegister + 12), liveStatistics_.awbCount);
}

// Counted only in trigger mode and while not ignored; acquisition start clears the pending count.
void SimUsb2Camera::LineTrigger() {
    if (TriggerMode() && !ignoreTriggers_) ++pendingTriggers_;
}

// Counts only successful opens, whereas the other driver calls count even when disconnected.
uint32_t SimUsb2Camera::Open() {
    if (!connected_) return kDriverNotConnected;
    ++counters_.opens;
    return kDriverOk;
}

uint32_t SimUsb2Camera::GetDeviceDescriptor(uint8_t* out, size_t size, size_t& returned) {
    returned = 0;
    ++counters_.descriptorRequests;
    if (!connected_) return kDriverNotConnected;
    if (out == nullptr || size < kDeviceDescriptorSize) return kDriverInvalidParameter;
    // Standard 18-byte device descriptor with little-endian fields; the release number and device
    // version come from the configuration.
    const uint8_t descriptor[kDeviceDescriptorSize] = {
        18,
        1,  // bLength, bDescriptorType DEVICE
        static_cast<uint8_t>(config_.usbRelease & 0xFF),
        static_cast<uint8_t>(config_.usbRelease >> 8),
        0xFF,
        0xFF,
        0xFF,
        64,  // vendor-specific class, subclass, protocol; ep0 packet size
        static_cast<uint8_t>(kSimVendorId & 0xFF),
        static_cast<uint8_t>(kSimVendorId >> 8),
        static_cast<uint8_t>(kSimProductId & 0xFF),
        static_cast<uint8_t>(kSimProductId >> 8),
        static_cast<uint8_t>(config_.firmware & 0xFF),
        static_cast<uint8_t>(config_.firmware >> 8),
        0,
        0,
        0,  // no string descriptors
        1,  // one configuration
    };
    std::memcpy(out, descriptor, sizeof descriptor);
    returned = sizeof descriptor;
    return kDriverOk;
}

// Setup packet layout: request type, request, address big-endian in bytes 2 and 3, value
// big-endian in 4 and 5, length little-endian in 6 and 7. The shape is checked before the injected
// failures, so malformed requests use none of them.
uint32_t SimUsb2Camera::ControlIn(const uint8_t* setup, size_t setupSize, uint8_t* data, size_t dataSize,
                                  size_t& returned) {
    returned = 0;
    ++counters_.registerRequests;
    if (!connected_) return kDriverNotConnected;
    if (setup == nullptr || setupSize != kSetupPacketSize) return kDriverInvalidParameter;
    const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    // Anything but the camera's register request is stalled, which the driver reports as 31.
    if (setup[0] != kVendorDeviceToHost || setup[1] != kCameraRegisterRequest ||
        length != kVendorAnswerSize || data == nullptr || dataSize < kVendorAnswerSize) {
        return kDriverGenFailure;
    }
    if (failRequests_ > 0) {
        --failRequests_;
        return kDriverGenFailure;
    }
    const uint16_t address = static_cast<uint16_t>((setup[2] << 8) | setup[3]);
    // The masked compare makes both reads and writes of the chosen register fail, e.g. 0x0010 and
    // 0x8010.
    if (failRegisterRequests_ > 0 && (address & 0x7FFE) == failRegister_) {
        --failRegisterRequests_;
        return kDriverGenFailure;
    }
    const uint16_t word = static_cast<uint16_t>((setup[4] << 8) | setup[5]);
    const uint16_t value = (address & kWriteFlag) != 0 ? WriteRegister(address, word) : ReadRegister(address);

    uint16_t echo = address;
    // A one-shot fault: the echo names the next register and keeps the write flag, so 0x8010
    // echoes 0x8012, and 0x7FFE wraps to 0x0000.
    if (wrongEcho_) {
        wrongEcho_ = false;
        echo = static_cast<uint16_t>((address & kWriteFlag) | ((address + 2) & 0x7FFF));
    }
    // The answer is the echo and then the value, each big-endian.
    data[0] = static_cast<uint8_t>(echo >> 8);
    data[1] = static_cast<uint8_t>(echo & 0xFF);
    data[2] = static_cast<uint8_t>(value >> 8);
    data[3] = static_cast<uint8_t>(value & 0xFF);
    returned = kVendorAnswerSize;
    return kDriverOk;
}

uint32_t SimUsb2Camera::BeginBulkRead() {
    ++counters_.bulkReads;
    return connected_ ? kDriverOk : kDriverNotConnected;
}

uint16_t SimUsb2Camera::Peek(uint16_t address) const {
    return registers_[IndexOf(address)];
}

void SimUsb2Camera::Poke(uint16_t address, uint16_t value) {
    registers_[IndexOf(address)] = value;
}

// The write bit and bit 0 are masked off, so an odd or write-flagged address reads its even
// register.
uint16_t SimUsb2Camera::ReadRegister(uint16_t address) {
    const uint16_t reg = static_cast<uint16_t>(address & 0x7FFE);
    // The busy registers read 1 while a busy count runs, their stored value otherwise (0 unless
    // a test poked another).
    if (reg == kAcquisitionBusyRegister) {
        if (acquisitionBusyReads_ == 0) return registers_[IndexOf(reg)];
        // kBusyForever never counts down. Otherwise a count of 2 gives the reads 1, 1, then the
        // stored value.
        if (acquisitionBusyReads_ != kBusyForever) --acquisitionBusyReads_;
        return 1;
    }
    if (reg == kTriggerBusyRegister) {
        if (triggerBusyLeft_ == 0) return registers_[IndexOf(reg)];
        if (triggerBusyLeft_ != kBusyForever) --triggerBusyLeft_;
        return 1;
    }
    return registers_[IndexOf(reg)];
}

// Returns the value to echo. Read-only registers return their stored value unchanged.
uint16_t SimUsb2Camera::WriteRegister(uint16_t address, uint16_t value) {
    const uint16_t reg = static_cast<uint16_t>(address & 0x7FFE);
    switch (reg) {
        case kSerialRegister:
        case kSerialRegister + 2:
        case kSerialRegister + 4:
        case kFirmwareRegister:
        case kAcquisitionBusyRegister:
        case kTriggerBusyRegister:
            return registers_[IndexOf(reg)];  // read-only: acknowledged, not changed
        case kAcquisitionStartRegister:
            // Starting begins a new epoch and drops triggers left over from before.
            if (value != 0) {
                acquiring_ = true;
                ++acquisitionEpoch_;
                pendingTriggers_ = 0;
            }
            break;
        case kAcquisitionStopRegister:
            if (value != 0) acquiring_ = false;
            break;
        case kSoftwareTriggerRegister:
            if (value != 0) {
                ++softwareTriggers_;
                // Reloads the busy countdown from the configured read count; LineTrigger still
                // checks the trigger mode.
                triggerBusyLeft_ = triggerBusyReads_;
                LineTrigger();
            }
            break;
        case kStatisticsLatchRegister:
            registers_[IndexOf(reg)] = value;
            if (value == 0) PublishStatistics();  // released: the registers catch up
            return value;
        default:
            break;
    }
    // The start, stop and trigger registers also store the written value here.
    registers_[IndexOf(reg)] = value;
    return value;
}

}  // namespace Kovon::Sim
