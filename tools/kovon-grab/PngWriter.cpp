/*
 * Turns one raw camera frame into a PNG file with libpng. A table maps each supported pixel format
 * to a PngLayout. WritePng looks the format up and checks that the buffer holds the whole frame.
 * It then unpacks packed formats to 16-bit little-endian samples, rewrites every row into PNG
 * sample order, and hands the rows to Encode, which drives libpng and turns its longjmp errors
 * into a message. A file that fails to encode or close is removed.
 */
#include "PngWriter.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace KovonGrab {
namespace {

// One supported pixel format: its number, the name shown to the user and the layout the writer
// needs to convert it.
struct FormatEntry {
    uint32_t format;
    const char* name;
    PngLayout layout;
};

// Searched front to back by FindFormat. A format not listed here cannot be written, and
// PixelFormatName shows it by number instead of by name.
const FormatEntry kFormats[] = {
    {PixelFormat::Mono8, "Mono8", {1, 8, 8, false, 1, false}},
    {PixelFormat::Mono10, "Mono10", {1, 16, 10, false, 2, false}},
    {PixelFormat::Mono12, "Mono12", {1, 16, 12, false, 2, false}},
    {PixelFormat::Mono14, "Mono14", {1, 16, 14, false, 2, false}},
    {PixelFormat::Mono16, "Mono16", {1, 16, 16, false, 2, false}},
    {PixelFormat::Mono10Packed, "Mono10Packed", {1, 16, 10, false, 0, true}},
    {PixelFormat::Mono12Packed, "Mono12Packed", {1, 16, 12, false, 0, true}},
    {0x010C0026, "BayerGR10Packed", {1, 16, 10, false, 0, true}},
    {0x010C0027, "BayerRG10Packed", {1, 16, 10, false, 0, true}},
    {0x010C0028, "BayerGB10Packed", {1, 16, 10, false, 0, true}},
    {0x010C0029, "BayerBG10Packed", {1, 16, 10, false, 0, true}},
    {0x010C002A, "BayerGR12Packed", {1, 16, 12, false, 0, true}},
    {0x010C002B, "BayerRG12Packed", {1, 16, 12, false, 0, true}},
    {0x010C002C, "BayerGB12Packed", {1, 16, 12, false, 0, true}},
    {0x010C002D, "BayerBG12Packed", {1, 16, 12, false, 0, true}},
    {0x01080008, "BayerGR8", {1, 8, 8, false, 1, false}},
    {0x01080009, "BayerRG8", {1, 8, 8, false, 1, false}},
    {0x0108000A, "BayerGB8", {1, 8, 8, false, 1, false}},
    {0x0108000B, "BayerBG8", {1, 8, 8, false, 1, false}},
    {0x0110000C, "BayerGR10", {1, 16, 10, false, 2, false}},
    {0x0110000D, "BayerRG10", {1, 16, 10, false, 2, false}},
    {0x0110000E, "BayerGB10", {1, 16, 10, false, 2, false}},
    {0x0110000F, "BayerBG10", {1, 16, 10, false, 2, false}},
    {0x01100010, "BayerGR12", {1, 16, 12, false, 2, false}},
    {0x01100011, "BayerRG12", {1, 16, 12, false, 2, false}},
    {0x01100012, "BayerGB12", {1, 16, 12, false, 2, false}},
    {0x01100013, "BayerBG12", {1, 16, 12, false, 2, false}},
    {0x0110002E, "BayerGR16", {1, 16, 16, false, 2, false}},
    {0x0110002F, "BayerRG16", {1, 16, 16, false, 2, false}},
    {0x01100030, "BayerGB16", {1, 16, 16, false, 2, false}},
    {0x01100031, "BayerBG16", {1, 16, 16, false, 2, false}},
    {PixelFormat::RGB8Packed, "RGB8Packed", {3, 8, 8, false, 3, false}},
    {PixelFormat::BGR8Packed, "BGR8Packed", {3, 8, 8, true, 3, false}},
};

// Linear search of kFormats; null when the number is not listed.
const FormatEntry* FindFormat(uint32_t pixelFormat) {
    for (const FormatEntry& entry : kFormats)
        if (entry.format == pixelFormat) return &entry;
    return nullptr;
}

// Passed to libpng as its error pointer, so that OnPngError can leave a message after the longjmp
// has discarded every local of Encode.
struct WriteErrorState {
    char message[256];
};

// libpng requires an error handler not to return; png_longjmp jumps back to the setjmp in Encode,
// which then frees libpng's structures and returns false.
void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteErrorState*>(png_get_error_ptr(png));
    // libpng reports a failed fwrite as "Write Error"; the system's reason (a full disk, a quota)
    // is what the user can act on.
    const int writeErrno = errno;
    // errno is read at once, before snprintf or strerror can change it. WritePng clears errno just
    // before Encode, so a nonzero value here comes from the failed write.
    if (message != nullptr && std::strcmp(message, "Write Error") == 0 && writeErrno != 0)
        message = std::strerror(writeErrno);
    std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "libpng error");
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the write.
void OnPngWarning(png_structp, png_const_charp) {}

// Unpacks a packed frame into 16-bit little-endian samples, the frame layout WritePng takes.
std::vector<uint8_t> Unpack(const uint8_t* data, uint64_t pixels, int significantBits) {
    // Two output bytes per pixel, low byte first.
    std::vector<uint8_t> out(static_cast<size_t>(pixels * 2));
    // Bits taken from the shared byte: 2 for a 10-bit format, 4 for a 12-bit one. lowMask keeps
    // only those, e.g. 0xF for 12 bits.
    const int low = significantBits - 8;
    const unsigned lowMask = (1u << low) - 1u;
    for (uint64_t i = 0; i < pixels; ++i) {
        // Every two pixels share three bytes: byte 0 holds the high bits of the even pixel, byte 2
        // those of the odd one. Byte 1 holds the low bits of the even pixel in its lower nibble
        // and those of the odd pixel in its upper nibble.
        const uint8_t* group = data + (i / 2) * 3;
        const unsigned high = group[(i % 2) * 2];
        const unsigned lowBits = (i % 2 == 0 ? group[1] : group[1] >> 4) & lowMask;
        // 12-bit example: high 0xAB and low nibble 0xC give 0xABC, written as 0xBC then 0x0A.
        const unsigned sample = high << low | lowBits;
        out[2 * i] = static_cast<uint8_t>(sample);
        out[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
    return out;
}

// Everything between setjmp and the end of this function is plain data, so that libpng's longjmp
// skips no destructor. Returns false with state->message set on failure.
bool Encode(std::FILE* file, uint32_t width, uint32_t height, const PngLayout& layout, png_bytepp rows,
            WriteErrorState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(state->message, sizeof state->message, "libpng cannot start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state->message, sizeof state->message, "libpng cannot start");
        return false;
    }
    // setjmp returns nonzero when OnPngError jumps back here. The write is abandoned, and both
    // structures are freed before returning false.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, layout.bitDepth,
                 layout.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // sBIT records the real sample width when it is narrower than the PNG depth. A 12-bit frame
    // stored at depth 16 declares 12 significant gray bits.
    if (layout.significantBits != layout.bitDepth) {
        png_color_8 bits;
        std::memset(&bits, 0, sizeof bits);
        bits.gray = static_cast<png_byte>(layout.significantBits);
        png_set_sBIT(png, info, &bits);
    }
    // Fast filters: frames are large and written while the camera streams.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

// Copies the table's layout for a listed format. Returns false and leaves layout untouched
// otherwise.
bool PngLayoutFor(uint32_t pixelFormat, PngLayout& layout) {
    const FormatEntry* entry = FindFormat(pixelFormat);
    if (entry == nullptr) return false;
    layout = entry->layout;
    return true;
}

std::string PixelFormatName(uint32_t pixelFormat) {
    const FormatEntry* entry = FindFormat(pixelFormat);
    if (entry != nullptr) return entry->name;
    char text[16];
    // An unlisted format is shown as "0x" and eight hexadecimal digits.
    std::snprintf(text, sizeof text, "0x%08X", pixelFormat);
    return text;
}

// Packed formats use three bytes per two pixels, rounded up to whole groups. Five pixels give (5 +
// 1) / 2 * 3 = 9 bytes. Other formats use pixels times bytesPerPixel.
uint64_t FrameBytes(const PngLayout& layout, uint32_t width, uint32_t height) {
    const uint64_t pixels = uint64_t{width} * height;
    return layout.packed ? (pixels + 1) / 2 * 3 : pixels * layout.bytesPerPixel;
}

bool WritePng(const std::string& path, uint32_t width, uint32_t height, uint32_t pixelFormat,
              const uint8_t* data, size_t size, std::string& error) {
    PngLayout layout;
    if (!PngLayoutFor(pixelFormat, layout)) {
        error = "pixel format " + PixelFormatName(pixelFormat) + " cannot be stored as PNG";
        return false;
    }
    // PNG allows 2^31 - 1 pixels per side; the frame must hold every pixel.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || data == nullptr) {
        error = "the frame has no pixels";
        return false;
    }
    // Both sides are below 2^31, so the byte counts fit in 64 bits.
    if (FrameBytes(layout, width, height) > size) {
        error = "the frame is smaller than " + std::to_string(width) + " x " + std::to_string(height) + " " +
                PixelFormatName(pixelFormat) + " pixels";
        return false;
    }
    std::vector<uint8_t> unpacked;
    // After unpacking, the frame is treated as plain 16-bit samples, so the row loop below needs
    // no packed case.
    if (layout.packed) {
        unpacked = Unpack(data, uint64_t{width} * height, layout.significantBits);
        data = unpacked.data();
        layout.bytesPerPixel = 2;
    }
    const uint64_t rowBytes = uint64_t{width} * layout.bytesPerPixel;

    // Rows in the file's sample order: 16-bit samples big-endian and scaled to the full range,
    // colour as red, green, blue.
    const uint64_t fileRowBytes = uint64_t{width} * layout.channels * (layout.bitDepth / 8);
    // The whole image is converted in memory before the file is opened, so a conversion never
    // leaves a file behind.
    std::vector<uint8_t> image(static_cast<size_t>(fileRowBytes * height));
    // For 16-bit output, each sample is masked to its significant bits and shifted to the top of
    // 16. A 12-bit 0xABC becomes 0xABC0, written 0xAB then 0xC0, because PNG samples are
    // big-endian.
    const int shift = 16 - layout.significantBits;
    const uint32_t mask = (1u << layout.significantBits) - 1u;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = data + rowBytes * y;
        uint8_t* out = image.data() + fileRowBytes * y;
        if (layout.bitDepth == 16) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t sample = ((uint32_t{in[2 * x + 1]} << 8 | in[2 * x]) & mask) << shift;
                out[2 * x] = static_cast<uint8_t>(sample >> 8);
                out[2 * x + 1] = static_cast<uint8_t>(sample);
            }
        } else if (layout.bgr) {
            for (uint32_t x = 0; x < width; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        } else {
            // 8-bit gray and RGB rows already match the file's order and are copied as they are.
            std::memcpy(out, in, static_cast<size_t>(rowBytes));
        }
    }
    // libpng takes an array of row pointers; these point into image, which outlives the Encode
    // call.
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.data() + fileRowBytes * y;

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    WriteErrorState state;
    state.message[0] = '\0';
    // Cleared so that OnPngError and the fclose message see only the errno of this write.
    errno = 0;
    const bool encoded = Encode(file, width, height, layout, rows.data(), &state);
    // fclose runs even after a failed encode so the handle is closed. A failed close also means
    // buffered data may not have reached the disk.
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !closed) {
        // A failed encode reports libpng's message. A failed close after a good encode reports the
        // system's reason from errno.
        error = "cannot write " + path + ": " + (encoded ? std::string(std::strerror(errno)) : state.message);
        // The partial file is deleted, so a failed write leaves no file of that name.
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace KovonGrab
