// Wire codecs of the USB3 Vision library: round trips and malformed input.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "u3v/tessa/U3vWire.h"

using namespace Kovon::Tessa;
using namespace Kovon::Tessa::Wire;

namespace {

// Sizes the buffer to exactly the header plus the given command-specific bytes, so the check that
// EncodeAck returned the whole buffer size also proves it wrote every byte and no more.
std::vector<uint8_t> Ack(uint16_t status, uint16_t cmd, uint16_t req, std::vector<uint8_t> scd) {
    std::vector<uint8_t> out(kControlHeaderSize + scd.size());
    size_t n = EncodeAck(out.data(), out.size(), status, cmd, req, scd.data(), uint16_t(scd.size()));
    EXPECT_EQ(n, out.size());
    return out;
}

// Copy of v with byte i replaced (bounds-checked, so a wrong index fails the test, not memory).
std::vector<uint8_t> With(std::vector<uint8_t> v, size_t i, uint8_t b) {
    if (i < v.size()) v.at(i) = b;
    else ADD_FAILURE() << "index " << i << " outside " << v.size();
    return v;
}

// Byte i of a decoded field, 0 when the field is absent.
uint8_t At(const uint8_t* p, size_t i) { return p != nullptr ? p[i] : 0; }

}  // namespace

// Each command is decoded twice: first the generic header with DecodeCommand, then the typed
// request. Asking the write decoder to read a read command gives kUnexpected, so the typed
// decoders check the command id.
TEST(TessaWire, ReadAndWriteCommandsRoundTrip) {
    uint8_t buf[64];
    // The address is wider than 32 bits, so the round trip also shows that no high bits are lost.
    size_t n = EncodeReadMem(buf, sizeof buf, 7, 0x123456789AULL, 0x40);
    ASSERT_EQ(n, kControlHeaderSize + kReadMemCmdScdSize);
    EXPECT_EQ(std::memcmp(buf, "U3VC", 4), 0);
    Command cmd;
    ASSERT_EQ(DecodeCommand(buf, n, cmd), DecodeError::kOk);
    EXPECT_EQ(cmd.commandId, kReadMemCmd);
    EXPECT_EQ(cmd.requestId, 7);
    // The encoder sets the request-acknowledge flag without being asked.
    EXPECT_TRUE(cmd.flags & kFlagRequestAck);
    ReadMemRequest rq;
    ASSERT_EQ(DecodeReadMemRequest(cmd, rq), DecodeError::kOk);
    EXPECT_EQ(rq.address, 0x123456789AULL);
    EXPECT_EQ(rq.length, 0x40);
    WriteMemRequest wq;
    EXPECT_EQ(DecodeWriteMemRequest(cmd, wq), DecodeError::kUnexpected);

    const uint8_t data[3] = {9, 8, 7};
    n = EncodeWriteMem(buf, sizeof buf, 8, 0x184, data, 3);
    // The write command carries 8 fixed bytes ahead of its data, so 3 data bytes give header + 8 +
    // 3.
    ASSERT_EQ(n, kControlHeaderSize + 8 + 3);
    ASSERT_EQ(DecodeCommand(buf, n, cmd), DecodeError::kOk);
    ASSERT_EQ(DecodeWriteMemRequest(cmd, wq), DecodeError::kOk);
    EXPECT_EQ(wq.address, 0x184u);
    ASSERT_EQ(wq.length, 3);
    EXPECT_TRUE(wq.data && std::memcmp(wq.data, data, 3) == 0);

    // Outputs too small are refused whole.
    EXPECT_EQ(EncodeReadMem(buf, kControlHeaderSize + 11, 1, 0, 4), 0u);
    // One byte short of header + 8 + 3 returns 0 rather than writing a cut command.
    EXPECT_EQ(EncodeWriteMem(buf, kControlHeaderSize + 8 + 2, 1, 0, data, 3), 0u);
    // A null data pointer with a nonzero length is refused rather than read.
    EXPECT_EQ(EncodeWriteMem(buf, sizeof buf, 1, 0, nullptr, 3), 0u);
}

TEST(TessaWire, MalformedAcknowledgementsAreRejected) {
    // The reference acknowledgement has status 0, request 5 and four command-specific bytes; every
    // malformed case below is derived from it.
    const std::vector<uint8_t> good = Ack(0, kReadMemAck, 5, {1, 2, 3, 4});
    Acknowledge ack;
    ASSERT_EQ(DecodeAcknowledge(good.data(), good.size(), ack), DecodeError::kOk);
    EXPECT_EQ(ack.requestId, 5);
    ASSERT_EQ(ack.scdLength, 4);
    // At returns 0 for a null field, so a missing payload fails the comparison instead of crashing
    // the test.
    EXPECT_EQ(At(ack.scd, 3), 4);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        DecodeError expected;
    };
    // Byte 3 is the last prefix character, so only the prefix check can reject this copy.
    std::vector<uint8_t> badPrefix = With(good, 3, 'X');
    std::vector<uint8_t> longer = good;
    longer.push_back(0);  // a byte beyond the length field
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);  // length field claims one more
    std::vector<uint8_t> lengthLie = With(good, 8, 0xFF);  // length 0x00FF with 4 bytes present
    // Each case is built to trip exactly one check. The last two are both kShort: one cuts the
    // data and the other inflates the length field past the data.
    const Case cases[] = {
        {"empty", {}, DecodeError::kShort},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 11), DecodeError::kShort},
        {"bad prefix", badPrefix, DecodeError::kBadPrefix},
        {"trailing byte", longer, DecodeError::kOversized},
        {"scd cut", shorter, DecodeError::kShort},
        {"length beyond data", lengthLie, DecodeError::kShort},
    };
    for (const Case& c : cases) {
        Acknowledge out;
        // The sentinel shows that a failed decode leaves the output as it was, not half filled.
        out.requestId = 0xBEEF;
        EXPECT_EQ(DecodeAcknowledge(c.bytes.data(), c.bytes.size(), out), c.expected) << c.name;
        EXPECT_EQ(out.requestId, 0xBEEF) << c.name << ": output touched on failure";
    }
    // A null buffer is reported as kShort even when its claimed size is nonzero.
    EXPECT_EQ(DecodeAcknowledge(nullptr, 12, ack), DecodeError::kShort);
}

TEST(TessaWire, WriteAndPendingAcknowledgementFields) {
    uint8_t buf[32];
    // Encodes a successful write acknowledgement for request 3 that reports 64 bytes written.
    size_t n = EncodeWriteMemAck(buf, sizeof buf, 0, 3, 64);
    Acknowledge ack;
    ASSERT_EQ(DecodeAcknowledge(buf, n, ack), DecodeError::kOk);
    uint16_t written = 0;
    ASSERT_EQ(DecodeWriteMemAck(ack, written), DecodeError::kOk);
    EXPECT_EQ(written, 64);
    uint16_t timeout = 0;
    // The pending decoder rejects a write acknowledgement, so each typed acknowledgement decoder
    // checks the command id.
    EXPECT_EQ(DecodePendingAck(ack, timeout), DecodeError::kUnexpected);

    n = EncodePendingAck(buf, sizeof buf, 3, 750);
    ASSERT_EQ(DecodeAcknowledge(buf, n, ack), DecodeError::kOk);
    ASSERT_EQ(DecodePendingAck(ack, timeout), DecodeError::kOk);
    EXPECT_EQ(timeout, 750);

    // A refused write may come without its command-specific part; a malformed one is rejected.
    std::vector<uint8_t> refused = Ack(Status::kAccessDenied, kWriteMemAck, 1, {});
    ASSERT_EQ(DecodeAcknowledge(refused.data(), refused.size(), ack), DecodeError::kOk);
    EXPECT_EQ(DecodeWriteMemAck(ack, written), DecodeError::kOk);
    EXPECT_EQ(written, 0);
    // With status 0, two command-specific bytes are too few for a write acknowledgement, so the
    // typed decode reports kShort.
    std::vector<uint8_t> cut = Ack(0, kWriteMemAck, 1, {0, 0});
    ASSERT_EQ(DecodeAcknowledge(cut.data(), cut.size(), ack), DecodeError::kOk);
    EXPECT_EQ(DecodeWriteMemAck(ack, written), DecodeError::kShort);
    // Five bytes are more than a pending acknowledgement holds, so kOversized shows the size must
    // match exactly.
    std::vector<uint8_t> big = Ack(0, kPendingAck, 1, {0, 0, 1, 0, 0});
    ASSERT_EQ(DecodeAcknowledge(big.data(), big.size(), ack), DecodeError::kOk);
    EXPECT_EQ(DecodePendingAck(ack, timeout), DecodeError::kOversized);
}

TEST(TessaWire, EventPacketsCarryOneOrMoreEvents) {
    uint8_t buf[64];
    const uint8_t data[2] = {0xAB, 0xCD};
    size_t n = EncodeEvent(buf, sizeof buf, 1, 0x9001, 0x1122334455667788ULL, data, 2);
    // One event costs its own header plus its data on top of the command header.
    ASSERT_EQ(n, kControlHeaderSize + kEventHeaderSize + 2);
    EXPECT_EQ(std::memcmp(buf, "U3VE", 4), 0);
    std::vector<Event> seen;
    ASSERT_EQ(DecodeEvents(buf, n, [&](const Event& e) { seen.push_back(e); }), DecodeError::kOk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].eventId, 0x9001);
    EXPECT_EQ(seen[0].timestamp, 0x1122334455667788ULL);
    ASSERT_EQ(seen[0].dataLength, 2);
    EXPECT_EQ(At(seen[0].data, 1), 0xCD);

    // Two events in one command, the second without data.
    std::vector<uint8_t> two(buf, buf + n);
    // Bytes 0–1 are the event size, 12, little-endian, and bytes 2–3 are the event id, giving
    // 0x9002. A size equal to the event header alone means an event with no data.
    const uint8_t second[12] = {12, 0, 0x02, 0x90, 1, 0, 0, 0, 0, 0, 0, 0};
    two.insert(two.end(), second, second + 12);
    // Byte 8 is the packet length field. It is rewritten to cover both events, and one byte
    // suffices because the sum is below 256.
    two[8] = uint8_t(kEventHeaderSize + 2 + 12);
    seen.clear();
    ASSERT_EQ(DecodeEvents(two.data(), two.size(), [&](const Event& e) { seen.push_back(e); }), DecodeError::kOk);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].eventId, 0x9002);
    EXPECT_EQ(seen[1].dataLength, 0);

    // An event whose size is below its own header, or runs past the packet, delivers nothing.
    std::vector<uint8_t> tiny = With(two, kControlHeaderSize + kEventHeaderSize + 2, 4);
    std::vector<uint8_t> past = With(two, kControlHeaderSize + kEventHeaderSize + 2, 13);
    std::vector<uint8_t> control(buf, buf + n);
    // A control prefix on an otherwise valid event packet must be rejected.
    std::memcpy(control.data(), "U3VC", 4);
    // A header that declares no events is an error, since a packet must carry at least one.
    std::vector<uint8_t> none(buf, buf + kControlHeaderSize);
    none[8] = 0;
    // The first event in tiny and past is valid, yet the callback count must stay 0. So the
    // decoder checks every event before it delivers any.
    for (auto* bad : {&tiny, &past, &control, &none}) {
        size_t calls = 0;
        EXPECT_NE(DecodeEvents(bad->data(), bad->size(), [&](const Event&) { ++calls; }), DecodeError::kOk);
        EXPECT_EQ(calls, 0u);
    }
}

TEST(TessaWire, LeaderAndTrailerRoundTripAndRejectMalformed) {
    Leader l;
    l.blockId = 42;
    l.timestamp = 99;
    l.pixelFormat = 0x01080001;
    l.sizeX = 1280;
    l.sizeY = 1024;
    l.paddingX = 2;
    uint8_t lb[kImageLeaderSize];
    // The encoder returns the full image leader size, and its output starts with the leader
    // prefix.
    ASSERT_EQ(EncodeImageLeader(lb, sizeof lb, l), kImageLeaderSize);
    EXPECT_EQ(std::memcmp(lb, "U3VL", 4), 0);
    Leader d;
    ASSERT_EQ(DecodeLeader(lb, sizeof lb, d), DecodeError::kOk);
    EXPECT_EQ(d.blockId, 42u);
    // The encoder fills in payloadType itself, because the test never sets it.
    EXPECT_EQ(d.payloadType, kPayloadImage);
    EXPECT_EQ(d.sizeX, 1280u);
    EXPECT_EQ(d.sizeY, 1024u);
    EXPECT_EQ(d.pixelFormat, 0x01080001u);
    EXPECT_EQ(d.paddingX, 2);

    Trailer t;
    t.blockId = 42;
    t.status = Status::kDataOverrun;
    t.validPayloadSize = 1310720;
    t.sizeY = 1024;
    uint8_t tb[kImageTrailerSize];
    ASSERT_EQ(EncodeImageTrailer(tb, sizeof tb, t), kImageTrailerSize);
    Trailer e;
    ASSERT_EQ(DecodeTrailer(tb, sizeof tb, e), DecodeError::kOk);
    EXPECT_EQ(e.blockId, 42u);
    EXPECT_EQ(e.status, Status::kDataOverrun);
    EXPECT_EQ(e.validPayloadSize, 1310720u);
    EXPECT_EQ(e.sizeY, 1024u);

    // Leaders: the size field must match the bytes received and cover an image's fields.
    std::vector<uint8_t> sizeTooSmall(lb, lb + sizeof lb);
    // Byte 6 is the leader's size field. A value of 19 disagrees with the bytes received, so the
    // decode reports kInconsistent.
    sizeTooSmall[6] = 19;
    std::vector<uint8_t> imageCut(lb, lb + sizeof lb);
    // Here the size field and the received length agree at 40, but 40 bytes cannot hold the image
    // fields, so the decode still reports kInconsistent.
    imageCut[6] = 40;
    imageCut.resize(40);
    std::vector<uint8_t> extra(lb, lb + sizeof lb);
    extra.push_back(0);
    EXPECT_EQ(DecodeLeader(lb, 3, d), DecodeError::kShort);
    // Fewer bytes than the size field declares gives kShort, not kInconsistent.
    EXPECT_EQ(DecodeLeader(lb, 30, d), DecodeError::kShort);
    // Trailer bytes fed to the leader decoder fail on the prefix.
    EXPECT_EQ(DecodeLeader(tb, sizeof tb, d), DecodeError::kBadPrefix);
    EXPECT_EQ(DecodeLeader(sizeTooSmall.data(), sizeTooSmall.size(), d), DecodeError::kInconsistent);
    EXPECT_EQ(DecodeLeader(imageCut.data(), imageCut.size(), d), DecodeError::kInconsistent);
    EXPECT_EQ(DecodeLeader(extra.data(), extra.size(), d), DecodeError::kOversized);
    // A chunk payload needs no image fields.
    std::vector<uint8_t> chunk(lb, lb + kLeaderHeaderSize);
    chunk[6] = uint8_t(kLeaderHeaderSize);
    chunk[18] = 0x00;
    chunk[19] = 0x40;
    ASSERT_EQ(DecodeLeader(chunk.data(), chunk.size(), d), DecodeError::kOk);
    EXPECT_EQ(d.payloadType, kPayloadChunk);

    std::vector<uint8_t> tSmall(tb, tb + sizeof tb);
    // A trailer size field of 27 that disagrees with the full buffer gives kInconsistent, while
    // only 27 received bytes give kShort.
    tSmall[6] = 27;
    std::vector<uint8_t> tExtra(tb, tb + sizeof tb);
    tExtra.push_back(1);
    EXPECT_EQ(DecodeTrailer(tb, 27, e), DecodeError::kShort);
    EXPECT_EQ(DecodeTrailer(lb, sizeof lb, e), DecodeError::kBadPrefix);
    EXPECT_EQ(DecodeTrailer(tSmall.data(), tSmall.size(), e), DecodeError::kInconsistent);
    EXPECT_EQ(DecodeTrailer(tExtra.data(), tExtra.size(), e), DecodeError::kOversized);
    // A trailer without the image line count is accepted with sizeY 0.
    std::vector<uint8_t> plain(tb, tb + kTrailerHeaderSize);
    // With only the trailer header present, the line count is optional and decodes as 0.
    plain[6] = uint8_t(kTrailerHeaderSize);
    ASSERT_EQ(DecodeTrailer(plain.data(), plain.size(), e), DecodeError::kOk);
    EXPECT_EQ(e.sizeY, 0u);
}

TEST(TessaWire, ManifestEntryLayout) {
    ManifestEntry m;
    m.fileVersion = 0x01020003;
    // MakeFormatInfo packs the file type, the format and two further fields into one value.
    // FileType and FileFormat recover the first two after decoding.
    m.formatInfo = ManifestEntry::MakeFormatInfo(kManifestTypeDeviceXml, kManifestFormatZip, 1, 1);
    m.address = 0x200000;
    m.size = 0x1234;
    m.sha1[19] = 0x5A;
    uint8_t buf[kManifestEntrySize + 1];
    // This guard byte past the entry shows the encoder writes exactly kManifestEntrySize bytes.
    buf[kManifestEntrySize] = 0xEE;
    ASSERT_EQ(EncodeManifestEntry(buf, kManifestEntrySize, m), kManifestEntrySize);
    EXPECT_EQ(buf[kManifestEntrySize], 0xEE);
    EXPECT_EQ(buf[8], 0x00);
    // Address 0x200000 is stored little-endian from byte 8 as 00 00 20 00, so byte 10 holds 0x20.
    EXPECT_EQ(buf[10], 0x20);  // address at byte 8, little-endian
    ManifestEntry d;
    ASSERT_EQ(DecodeManifestEntry(buf, kManifestEntrySize, d), DecodeError::kOk);
    EXPECT_EQ(d.FileFormat(), kManifestFormatZip);
    EXPECT_EQ(d.FileType(), kManifestTypeDeviceXml);
    EXPECT_EQ(d.address, 0x200000u);
    EXPECT_EQ(d.size, 0x1234u);
    EXPECT_EQ(d.sha1[19], 0x5A);
    // Even one byte short of a full entry is refused.
    EXPECT_EQ(DecodeManifestEntry(buf, kManifestEntrySize - 1, d), DecodeError::kShort);
}

TEST(TessaWire, TransferLayoutCoversThePayload) {
    struct Case {
        uint64_t payload;
        uint32_t transfer, alignment;
        bool ok;
        uint32_t size, count, final1, final2;
    };
    // Worked trace of the third row: 0x12345 minus one 0x12000 transfer leaves 0x345, which is
    // 837. final1 takes 837 rounded down to 512, giving 0x200. The remaining 325 rounds up to 512
    // for final2. A payload that divides exactly, as in the 4096 row, leaves both finals at 0.
    const Case cases[] = {
        {1310720, 0x100000, 1, true, 0x100000, 1, 262144, 0},
        {0x12345, 0x12000, 1, true, 0x12000, 1, 0x345, 0},
        {0x12345, 0x12000, 512, true, 0x12000, 1, 0x200, 512},  // the rest rounded up
        {1000, 1024, 512, true, 1024, 0, 512, 512},
        {0x300000, 0x200000, 1024, true, 0x200000, 1, 0x100000, 0},
        {4096, 4096, 4096, true, 4096, 1, 0, 0},
        {4096, 1000, 1024, false, 0, 0, 0, 0},   // transfer size below the alignment
        {4096, 4096, 3, false, 0, 0, 0, 0},      // alignment not a power of two
        {0, 4096, 1, false, 0, 0, 0, 0},
        {1ULL << 44, 1, 1, false, 0, 0, 0, 0},   // more transfers than the register holds
    };
    for (const Case& c : cases) {
        TransferLayout l;
        ASSERT_EQ(ComputeTransferLayout(c.payload, c.transfer, c.alignment, l), c.ok) << c.payload;
        // Rejected layouts are only checked for the false return; the output fields are not
        // compared.
        if (!c.ok) continue;
        EXPECT_EQ(l.transferSize, c.size);
        EXPECT_EQ(l.transferCount, c.count);
        EXPECT_EQ(l.finalTransfer1, c.final1);
        EXPECT_EQ(l.finalTransfer2, c.final2);
        // The transfers must cover the payload, and the overshoot from rounding must stay below
        // one alignment unit. In the third row that is 0x12400 − 0x12345 = 187, which is less than
        // 512.
        const uint64_t covered = uint64_t(l.transferSize) * l.transferCount + l.finalTransfer1 + l.finalTransfer2;
        EXPECT_GE(covered, c.payload);
        EXPECT_LT(covered - c.payload, c.alignment);
    }
}
