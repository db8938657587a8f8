// The GenApi description writer: its exact layout, escaping, the descriptions it refuses, and a
// description with every node type the project writes validated against the schema.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "genapi/DescriptionWriter.h"

namespace Kovon::GenApi {
namespace {

// The tooltip carries quotes, angle brackets and an ampersand so the header shows attribute
// escaping; the two GUIDs differ only in their last group, one per ProductGuid and VersionGuid.
Header TestHeader() {
    return {"Model",
            "Vendor",
            "A \"quoted\" <test> & more",
            "None",
            "11111111-2222-3333-4444-555555555555",
            "11111111-2222-3333-4444-666666666666"};
}

// The expected text shows the layout: two spaces of indent per level, entries nested inside their
// enumeration, and a NameSpace attribute only on nodes and entries given one (Sum, Device and Off
// have none).
TEST(DescriptionWriter, WritesNodesInOrderWithEntriesNestedAndTextEscaped) {
    Description d(TestHeader());
    // Root lists Mode before Mode is added, so pointers resolve against the whole description
    // rather than only earlier nodes.
    d.Add(Node("Category", "Root", NameSpace::kStandard).Add("pFeature", "Mode"));
    d.Add(Node("Enumeration", "Mode", NameSpace::kCustom)
              .Feature()
              .Add("ToolTip", "1 < 2 & \"3\" > 0")
              .Entry("Off", {{"Value", "0"}})
              .Entry("On", {{"pIsAvailable", "Mode"}, {"Value", "1"}}, NameSpace::kStandard)
              .Add("pValue", "Sum"));
    // The braced form gives element, text and attributes, written as <pVariable
    // Name="M">Mode</pVariable>.
    d.Add(Node("IntSwissKnife", "Sum").Add({"pVariable", "Mode", {{"Name", "M"}}}).Add("Formula", "M+1"));
    // A node with no children still gets its open and close tags on separate lines.
    d.Add(Node("Port", "Device"));
    // Elements come out in call order, so pValue follows the entries; escaping of <, >, & and "
    // applies both in attributes and element text.
    EXPECT_EQ(
        d.Write(),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"Model\" VendorName=\"Vendor\" "
        "ToolTip=\"A &quot;quoted&quot; &lt;test&gt; &amp; more\" StandardNameSpace=\"None\" "
        "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
        "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"11111111-2222-3333-4444-555555555555\" "
        "VersionGuid=\"11111111-2222-3333-4444-666666666666\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
        "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n"
        "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
        "    <pFeature>Mode</pFeature>\n"
        "  </Category>\n"
        "  <Enumeration Name=\"Mode\" NameSpace=\"Custom\">\n"
        "    <ToolTip>1 &lt; 2 &amp; &quot;3&quot; &gt; 0</ToolTip>\n"
        "    <EnumEntry Name=\"Off\">\n"
        "      <Value>0</Value>\n"
        "    </EnumEntry>\n"
        "    <EnumEntry Name=\"On\" NameSpace=\"Standard\">\n"
        "      <pIsAvailable>Mode</pIsAvailable>\n"
        "      <Value>1</Value>\n"
        "    </EnumEntry>\n"
        "    <pValue>Sum</pValue>\n"
        "  </Enumeration>\n"
        "  <IntSwissKnife Name=\"Sum\">\n"
        "    <pVariable Name=\"M\">Mode</pVariable>\n"
        "    <Formula>M+1</Formula>\n"
        "  </IntSwissKnife>\n"
        "  <Port Name=\"Device\">\n"
        "  </Port>\n"
        "</RegisterDescription>\n");
}

// A valid description; each refusal case below breaks it in one place.
Description Valid(const std::function<void(Description&, Node& feature)>& change = {}) {
    Header h = TestHeader();
    Description d(h);
    Node feature("Integer", "Gain", NameSpace::kStandard);
    // Feature() marks Gain as a feature, which must be listed in exactly one category; Root lists
    // it once.
    feature.Feature().Add("pValue", "GainReg").Add("Min", 0).Add("Max", 10);
    Node root("Category", "Root", NameSpace::kStandard);
    root.Add("pFeature", "Gain");
    // The change runs before any node is added, so a case can add its own nodes ahead of Root or
    // add elements to Gain.
    if (change) change(d, feature);
    d.Add(std::move(root));
    d.Add(std::move(feature));
    // Register's arguments are address 0x10, length 4, access "RW" and the port "Device", which
    // names the Port node added next.
    d.Add(Node("IntReg", "GainReg")
              .Register(0x10, 4, "RW", "Device")
              .Add("Sign", "Unsigned")
              .Add("Endianess", "LittleEndian"));
    d.Add(Node("Port", "Device"));
    return d;
}

TEST(DescriptionWriter, RefusesInconsistentDescriptions) {
    // The unchanged description must write, so each refusal below comes from that case's one
    // change.
    EXPECT_NO_THROW(Valid().Write());
    struct Case {
        const char* what;
        std::function<void(Description&, Node&)> change;
        const char* message;  // part of the error text
    } cases[] = {
        {"a node name used twice", [](Description& d, Node&) { d.Add(Node("Port", "Device")); },
         "node Device defined twice"},
        {"a pointer to a missing node", [](Description&, Node& f) { f.Add("pIsLocked", "Locked"); },
         "Gain refers to Locked"},
        {"a pointer inside an entry",
         [](Description& d, Node&) {
             // The missing node is named inside an entry, yet the error names the enumeration
             // Mode, so entry pointers are checked as the node's own.
             d.Add(Node("Enumeration", "Mode")
                       .Entry("On", {{"pIsAvailable", "Nothing"}, {"Value", "1"}})
                       .Add("pValue", "GainReg"));
         },
         "Mode refers to Nothing"},
        {"a category entry naming no node",
         [](Description& d, Node&) { d.Add(Node("Category", "More").Add("pFeature", "Missing")); },
         "More refers to Missing"},
        {"a feature no category lists",
         [](Description& d, Node&) {
             // Go has a valid pValue and a command value, so the only thing refused is that no
             // category lists it.
             d.Add(Node("Command", "Go").Feature().Add("pValue", "GainReg").Add("CommandValue", 1));
         },
         "feature Go is listed in no category"},
        {"a feature two categories list",
         [](Description& d, Node&) { d.Add(Node("Category", "Other").Add("pFeature", "Gain")); },
         "Gain listed in two categories"},
        {"an enumeration without entries",
         [](Description& d, Node&) { d.Add(Node("Enumeration", "Empty").Add("pValue", "GainReg")); },
         "enumeration Empty without entries"},
        {"a node name that is not a GenICam name", [](Description& d, Node&) { d.Add(Node("Port", "2nd")); },
         "\"2nd\" is not a GenICam name"},
        {"an entry name that is not a GenICam name",
         [](Description& d, Node&) {
             // A hyphen is not allowed in an entry name even though the enumeration's own name is
             // valid.
             d.Add(Node("Enumeration", "Mode").Entry("A-B", {{"Value", "1"}}));
         },
         "\"A-B\" is not a GenICam name"},
    };
    // Each case must throw DescriptionError with the message in its text; a successful Write
    // records "written", and any other exception type escapes the catch and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Valid(c.change).Write();
            ADD_FAILURE() << "written";
        } catch (const DescriptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The header is checked as well: a model name with a hyphen makes Write throw even for a
    // description with no nodes.
    Header badModel = TestHeader();
    badModel.modelName = "TK-U3";
    EXPECT_THROW(Description(badModel).Write(), DescriptionError);
}

// ToName turns each character that is not a letter, digit or underscore into '_' ("A (b)" gives
// "A__b_") and prefixes the given character when the text is empty or starts with a digit or
// underscore ("9x" gives "M9x", "" gives "M").
TEST(DescriptionWriter, NamesAndNumbers) {
    const struct {
        const char* text;
        const char* name;
    } names[] = {{"TK-U3-130M", "TK_U3_130M"}, {"9x", "M9x"}, {"_x", "M_x"}, {"", "M"}, {"A (b)", "A__b_"}};
    for (const auto& n : names) EXPECT_EQ(ToName(n.text, 'M'), n.name) << n.text;
    // Hex writes uppercase digits after 0x, zero-padded to the given width: 0x10C at width 4 gives
    // "0x010C"; with no width there is no padding.
    EXPECT_EQ(Hex(0xA), "0xA");
    EXPECT_EQ(Hex(0x10C, 4), "0x010C");
    EXPECT_EQ(Hex(0x01080001, 8), "0x01080001");
}

// Every node type and element the project's descriptions use, against the GenApi 1.1 schema.
TEST(DescriptionWriter, OutputValidatesAgainstTheSchema) {
    Description d(TestHeader());
    d.Add(Node("Category", "Root", NameSpace::kStandard)
              .Add("ToolTip", "All <features> & \"more\"")
              .Add("DisplayName", "Root")
              .Add("pFeature", "Controls"));
    // Features lists all seven features in one call, so each is in exactly this one category,
    // which Root reaches through pFeature.
    d.Add(Node("Category", "Controls", NameSpace::kCustom)
              .Features({"Width", "Format", "Exposure", "Reverse", "Start", "Name", "Bits"}));
    // Width carries most of the optional elements an Integer can have, written in call order and
    // validated in that order.
    d.Add(Node("Integer", "Width", NameSpace::kStandard)
              .Feature()
              .Add("ToolTip", "Width < 4096")
              .Add("DisplayName", "Width")
              .Add("Visibility", "Beginner")
              .Add("pIsLocked", "Locked")
              .Add("pInvalidator", "FormatReg")
              .Add("pValue", "WidthReg")
              .Add("Min", 8)
              .Add("pMax", "WidthMax")
              .Add("Inc", 4)
              .Add("pSelected", "Exposure"));
    // A plain constant node that serves as the target for pIsLocked, pIsAvailable, pAddress and
    // pCommandValue elsewhere.
    d.Add(Node("Integer", "Locked").Add("Value", 0));
    d.Add(
        Node("IntSwissKnife", "WidthMax").Add({"pVariable", "Width", {{"Name", "W"}}}).Add("Formula", "W*2"));
    d.Add(Node("IntReg", "WidthReg")
              .Register(0x100, 4, "RW", "Device")
              .Add("Cachable", "NoCache")
              .Add("pInvalidator", "FormatReg")
              .Add("Sign", "Unsigned")
              .Add("Endianess", "LittleEndian"));
    // Mono8's value uses Hex padded to 8 digits and Mono16's is decimal text; both are written as
    // Value text.
    d.Add(
        Node("Enumeration", "Format", NameSpace::kStandard)
            .Feature()
            .Entry("Mono8", {{"DisplayName", "Mono 8"}, {"Value", Hex(0x01080001, 8)}}, NameSpace::kStandard)
            .Entry("Mono16", {{"pIsAvailable", "Locked"}, {"Value", "17825799"}})
            .Add("pValue", "FormatReg"));
    d.Add(Node("IntReg", "FormatReg")
              .Register(0x104, 4, "RW", "Device")
              .Add("Sign", "Unsigned")
              .Add("Endianess", "BigEndian"));
    d.Add(Node("Float", "Exposure", NameSpace::kStandard)
              .Feature()
              .Add("pValue", "ExposureReg")
              .Add("Min", 10)
              .Add("Max", 1000)
              .Add("Unit", "us"));
    d.Add(
        Node("FloatReg", "ExposureReg").Register(0x108, 4, "RW", "Device").Add("Endianess", "LittleEndian"));
    d.Add(Node("Boolean", "Reverse", NameSpace::kStandard)
              .Feature()
              .Add("pValue", "Bits")
              .Add("OnValue", 1)
              .Add("OffValue", 0));
    // Written with separate Address, pAddress, Length, AccessMode and pPort elements instead of
    // Register, with the bit range given by LSB 15 and MSB 0.
    d.Add(Node("MaskedIntReg", "Bits", NameSpace::kStandard)
              .Feature()
              .Add("Address", Hex(0x10C))
              .Add("pAddress", "Locked")
              .Add("Length", 4)
              .Add("AccessMode", "RW")
              .Add("pPort", "Device")
              .Add("LSB", 15)
              .Add("MSB", 0)
              .Add("Sign", "Unsigned")
              .Add("Endianess", "BigEndian"));
    // Uses a pCommandValue pointer where the refusal case used a constant CommandValue.
    d.Add(Node("Command", "Start", NameSpace::kStandard)
              .Feature()
              .Add("pValue", "WidthReg")
              .Add("pCommandValue", "Locked"));
    d.Add(Node("StringReg", "Name", NameSpace::kStandard).Feature().Register(0x200, 32, "RO", "Device"));
    d.Add(
        Node("Port", "Device", NameSpace::kStandard).Add("ToolTip", "The port").Add("SwapEndianess", "Yes"));
    // Nothing points at Other; Write must not throw here, so an unreferenced Port is accepted.
    d.Add(Node("Port", "Other"));

    // The process id in the name keeps parallel runs of the test binary from writing the same
    // file.
    const std::string path = ::testing::TempDir() + "genapi_writer_" + std::to_string(::getpid()) + ".xml";
    std::ofstream(path) << d.Write();
    // The schema directory macro joins the literal text at compile time, while KOVON_XMLLINT is
    // wrapped in std::string. --noout stops xmllint printing the document, and 2>&1 sends its
    // errors to the test's output.
    const std::string command =
        std::string(KOVON_XMLLINT) +
        " --noout --schema " KOVON_GENAPI_SCHEMA_DIR "/GenApiSchema_Version_1_1.xsd " + path + " 2>&1";
    // std::system returns 0 only when xmllint exits with 0, meaning the file validated against the
    // schema.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // EXPECT_EQ does not stop the test, so the file is removed whether or not validation passed.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace Kovon::GenApi
