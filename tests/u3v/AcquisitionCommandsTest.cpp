// Finding AcquisitionStart and AcquisitionStop in register descriptions, and the bytes they write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "u3v/tessa/AcquisitionCommands.h"

using namespace Kovon::Tessa;

namespace {

// Wraps the fragment in a RegisterDescription root with a model name and parses it. The parser's
// own return value goes to ok when one is given, and the commands are returned whatever it
// reported.
AcquisitionCommands Parse(const std::string& body, bool* ok = nullptr) {
    const std::string xml = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\">" + body +
                            "</RegisterDescription>";
    AcquisitionCommands c;
    // The parser takes raw bytes and a length, so the text is handed over as bytes, with no
    // terminating zero counted.
    const bool parsed = ParseAcquisitionCommands(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), c);
    if (ok) *ok = parsed;
    return c;
}

// AcquisitionStart reaches its value through the Integer One, while AcquisitionStop carries the
// constant 0x3. Both point at entries of one big-endian 4-byte StructReg whose address is 0x2000
// plus the Integer Base. Start uses a single Bit; Stop uses the bit range 28 to 29.
const char* const kStructReg = R"(
  <Group Comment="acquisition">
    <Command Name="AcquisitionStart"><pValue>StartEntry</pValue><pCommandValue>One</pCommandValue></Command>
    <Command Name="AcquisitionStop"><pValue>StopEntry</pValue><CommandValue>0x3</CommandValue></Command>
  </Group>
  <Integer Name="One"><Value>1</Value></Integer>
  <Integer Name="Base"><Value>0x100</Value></Integer>
  <StructReg Comment="control">
    <Address>0x2000</Address><pAddress>Base</pAddress><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Endianess>BigEndian</Endianess>
    <StructEntry Name="StartEntry"><Bit>0</Bit></StructEntry>
    <StructEntry Name="StopEntry"><LSB>29</LSB><MSB>28</MSB></StructEntry>
  </StructReg>)";

}  // namespace

// The stop command reaches the register through the forwarding Integer, so both commands should
// resolve to the same IntReg.
TEST(AcquisitionCommands, FoundThroughRegistersPointersAndStructs) {
    // A whole register, as most descriptions have it.
    AcquisitionCommands c = Parse(R"(
      <Command Name="AcquisitionStart"><pValue>AcqReg</pValue><CommandValue>1</CommandValue></Command>
      <Command Name="AcquisitionStop"><pValue>Forward</pValue><CommandValue>0</CommandValue></Command>
      <Integer Name="Forward"><pValue>AcqReg</pValue></Integer>
      <IntReg Name="AcqReg"><Address>0x50010</Address><Length>4</Length><AccessMode>WO</AccessMode>
        <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>)");
    ASSERT_TRUE(c.start.present);
    EXPECT_EQ(c.start.address, 0x50010u);
    EXPECT_EQ(c.start.length, 4u);
    // A 4-byte IntReg with no bit fields counts as the whole register.
    EXPECT_TRUE(c.start.WholeRegister());
    EXPECT_EQ(c.start.value, 1u);
    ASSERT_TRUE(c.stop.present);
    EXPECT_EQ(c.stop.address, 0x50010u);
    EXPECT_EQ(c.stop.value, 0u);

    // Struct entries of a big-endian register in a group: bits counted from the most significant.
    c = Parse(kStructReg);
    ASSERT_TRUE(c.start.present);
    EXPECT_EQ(c.start.address, 0x2100u);
    EXPECT_TRUE(c.start.bigEndian);
    // In a 4-byte big-endian register, bit n counts from the most significant end, so Bit 0
    // becomes 31 - 0 = 31 when counted from the least significant.
    EXPECT_EQ(c.start.lsb, 31u);
    EXPECT_EQ(c.start.msb, 31u);
    ASSERT_TRUE(c.stop.present);
    // Big-endian bits 28 and 29 map to 31 - 29 = 2 and 31 - 28 = 3, so lsb and msb swap places.
    EXPECT_EQ(c.stop.lsb, 2u);
    EXPECT_EQ(c.stop.msb, 3u);
    EXPECT_EQ(c.stop.value, 3u);
}

// Each description below is well formed, but the start command cannot be reduced to a fixed
// address, bit range and value. The parser must still succeed and report the command as absent.
TEST(AcquisitionCommands, AbsentWhenTheDescriptionBuildsThemOtherwise) {
    const struct {
        const char* what;
        const char* body;
    } cases[] = {
        {"no commands", "<Integer Name=\"X\"><Value>1</Value></Integer>"},
        {"value through a converter",
         "<Command Name=\"AcquisitionStart\"><pValue>Conv</pValue><CommandValue>1</CommandValue></Command>"
         "<Converter Name=\"Conv\"/>"},
        {"address not constant",
         "<Command Name=\"AcquisitionStart\"><pValue>R</pValue><CommandValue>1</CommandValue></Command>"
         "<IntReg Name=\"R\"><pAddress>Reg2</pAddress><Length>4</Length></IntReg>"
         "<IntReg Name=\"Reg2\"><Address>0</Address><Length>4</Length></IntReg>"},
        {"value wider than its bits",
         "<Command Name=\"AcquisitionStart\"><pValue>M</pValue><CommandValue>2</CommandValue></Command>"
         "<MaskedIntReg Name=\"M\"><Address>0x10</Address><Length>4</Length><Bit>3</Bit></MaskedIntReg>"},
        {"length out of range",
         "<Command Name=\"AcquisitionStart\"><pValue>R</pValue><CommandValue>1</CommandValue></Command>"
         "<IntReg Name=\"R\"><Address>0x10</Address><Length>16</Length></IntReg>"},
        {"a loop of forwarding nodes",
         "<Command Name=\"AcquisitionStart\"><pValue>A</pValue><CommandValue>1</CommandValue></Command>"
         "<Integer Name=\"A\"><pValue>B</pValue></Integer><Integer Name=\"B\"><pValue>A</pValue></Integer>"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_FALSE(Parse(c.body, &ok).start.present) << c.what;
        // The XML itself parses, so the result stays true even though no command was found.
        EXPECT_TRUE(ok) << c.what;
    }
    AcquisitionCommands out;
    // The text breaks off inside an attribute, so parsing fails, and the output is left with no
    // start command.
    const std::string broken = "<RegisterDescription><Command Name=";
    EXPECT_FALSE(ParseAcquisitionCommands(reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), out));
    EXPECT_FALSE(out.start.present);
}

TEST(AcquisitionCommands, WritesChangeOnlyTheCommandsBits) {
    // kStructReg gives start bit 31 with value 1, and stop bits 2 to 3 with value 3.
    const AcquisitionCommands c = Parse(kStructReg);
    // Big-endian register 0x0F0000FF as read: big-endian bit 0 is the most significant bit, and
    // big-endian bits 28 to 29 are bits 3 to 2 counted from the least significant.
    EXPECT_EQ(EncodeCommandWrite(c.start, {0x0F, 0x00, 0x00, 0xFF}), (std::vector<uint8_t>{0x8F, 0x00, 0x00, 0xFF}));
    // Value 3 at bits 2 to 3 is 3 << 2 = 0x0C, and in big-endian order it lands in the last byte.
    EXPECT_EQ(EncodeCommandWrite(c.stop, {0x00, 0x00, 0x00, 0x00}), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x0C}));
    // The command is built by hand, covering all 32 bits with no current contents. Because
    // bigEndian is left at its default, the value is written least significant byte first.
    RegisterCommand whole;
    whole.present = true;
    whole.length = 4;
    whole.lsb = 0;
    whole.msb = 31;
    whole.value = 0x01020304;
    EXPECT_EQ(EncodeCommandWrite(whole, {}), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
}
