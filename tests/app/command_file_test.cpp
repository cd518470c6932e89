// Command files: the file format as loaded, and the requests sent through the ECU's raw-command
// service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/CommandFile.h"
#include "console/console.h"
#include "tests/app/AppTestSupport.h"

namespace apptest {
namespace {

using ecutest::Answer;
using ecutest::Rig;
using ecutest::StreamCapture;
using ::testing::HasSubstr;

// What loading text from a file "cmd.txt" gives: the entries and what was said on warningOut, with the
// file's path written as "cmd.txt".
struct Loaded {
    // The parsed entries in file order, compared whole against each table's expected list.
    std::vector<CommandFileEntry> entries;
    // Everything written to the warning stream while the file loaded, with each occurrence of the
    // scratch path shortened to "cmd.txt".
    std::string warnings;
};

// Writes the text into a fresh scratch directory and constructs a CommandFile from that path, so
// the load happens inside the constructor; no ECU is given, so nothing is sent.
Loaded load(const std::string& text) {
    ScratchDir dir;
    const std::string name = dir.writeText("cmd.txt", text);
    // The capture starts before the CommandFile is built, so the constructor's warnings land in
    // it.
    StreamCapture out;
    const CommandFile file(name);
    std::string warnings = out.warning();
    // Each full path in the warnings is replaced by "cmd.txt", and the search resumes at the
    // replaced position, so the expected texts need not depend on where the scratch directory
    // lies.
    for (std::size_t at = warnings.find(name); at != std::string::npos; at = warnings.find(name, at)) {
        warnings.replace(at, name.size(), "cmd.txt");
    }
    return {file.entries(), warnings};
}

// For tables that only check entries; the warnings are dropped.
std::vector<CommandFileEntry> loaded(const std::string& text) {
    return load(text).entries;
}

// Builds an expected entry from a label and the request bytes its section should yield.
CommandFileEntry entry(std::string label, Bytes request) {
    return {std::move(label), {std::move(request)}};
}

// In the "Name anywhere" case the label is not the text after "Name:". The expected labels match
// the line from its sixth character on: "Name:Erase" gives "Erase", "Name" gives "", and "# Names:
// x" gives "es: x".
TEST(CommandFileLoad, SectionsOfNameLineAndDataLinesUpToAnEmptyLine) {
    const struct {
        std::string label;
        std::string text;
        std::vector<CommandFileEntry> entries;
    } table[] = {
        {"two sections",
         "Name:Erase\nBB 72 00 00 00 00 00\n\nName:Reset\nBB FE\n",
         {entry("Erase", {0xBB, 0x72, 0, 0, 0, 0, 0}), entry("Reset", {0xBB, 0xFE})}},
        {"CRLF line ends, the empty line still ends the section",
         "Name:Erase\r\nBB 72\r\n\r\nName:Reset\r\nBB FE\r\n",
         {entry("Erase", {0xBB, 0x72}), entry("Reset", {0xBB, 0xFE})}},
        {"data over two lines is one request",
         "Name:Erase\nBB 72\n00 00\n",
         {entry("Erase", {0xBB, 0x72, 0, 0})}},
        {"last section without a closing empty line", "Name:A\nBB FE", {entry("A", {0xBB, 0xFE})}},
        {"Name alone has an empty label", "Name\nBB FE\n", {entry("", {0xBB, 0xFE})}},
        {"Name anywhere in the line", "# Names: x\n01\n", {entry("es: x", {0x01})}},
        {"Name followed by an empty line has an empty request",
         "Name:Empty\n\nName:B\n02\n",
         {entry("Empty", {}), entry("B", {0x02})}},
        {"a line of blanks does not end a section",
         "Name:A\n01\n   \n \t \n02\n\n",
         {entry("A", {0x01, 0x02})}},
        {"a name line inside a section leaves that section out",
         "Name:A\n01\n   \nName:B 02\n\nName:C\n03\n",
         {entry("C", {0x03})}},
        {"lines outside sections are not sent",
         "BB 01\nName:A\n03\n\nBB 02\n\nName:B\n04\n",
         {entry("A", {0x03}), entry("B", {0x04})}},
        {"no section", "BB FE\n", {}},
        {"byte-order mark before the first line, DOS end-of-file after the last",
         "\xEF\xBB\xBFName:A\r\n01\r\n\x1A",
         {entry("A", {0x01})}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.label);
        // SCOPED_TRACE puts the case label into any failure message, so a mismatch names its row.
        EXPECT_EQ(loaded(c.text), c.entries);
    }
}

// A line that cannot be part of a request is said, with the file and the line, and a section that
// holds one is not loaded at all; every other section is.
TEST(CommandFileLoad, EachSkippedLineIsSaidWithFileAndLineNumber) {
    const struct {
        std::string label;
        std::string text;
        std::string warnings;
        std::vector<CommandFileEntry> entries;
    } table[] = {
        {"name line and bytes", "Name:A\nBB FE\n", "", {entry("A", {0xBB, 0xFE})}},
        {"bad token in a section",
         "Name:A\nBB FF\nBB 7G\n\nName:B\n01\n",
         "cmd.txt line 3: skipped, not request bytes in hex ('7G' is no hexadecimal number): 'BB 7G'; the "
         "section 'A' of line 1 is not sent\n",
         {entry("B", {0x01})}},
        {"bytes before any name line",
         "BB FE\n\nName:A\n01\n",
         "cmd.txt line 1: skipped, request bytes before any name line: 'BB FE'\n",
         {entry("A", {0x01})}},
        {"bytes after the empty line that ended a section",
         "Name:A\n01\n\nBB FE\nName:B\n02\n",
         "cmd.txt line 4: skipped, request bytes outside a section (the empty line 3 ended the section of "
         "line 1): 'BB FE'\n",
         {entry("A", {0x01}), entry("B", {0x02})}},
        {"text that is neither",
         "Nmae:A\n01\nName:B\n02\n",
         "cmd.txt line 1: skipped, not a name line and not request bytes in hex: 'Nmae:A'\n"
         "cmd.txt line 2: skipped, request bytes before any name line: '01'\n",
         {entry("B", {0x02})}},
        {"blank lines, inside and outside",
         "  \n\t\nName:A\n01\n \t\n02\n\n \n",
         "",
         {entry("A", {0x01, 0x02})}},
        {"CRLF line ends",
         "Name:A\r\nBB 7G\r\n\r\nName:B\r\n01\r\n",
         "cmd.txt line 2: skipped, not request bytes in hex ('7G' is no hexadecimal number): 'BB 7G'; the "
         "section 'A' of line 1 is not sent\n",
         {entry("B", {0x01})}},
        {"a name line inside a section",
         "Name:A\n01\nName:B\n02\n",
         "cmd.txt line 3: skipped, a name line inside the section 'A' of line 1, which only an empty line "
         "ends: 'Name:B'; that section is not sent\n",
         {}},
        {"a tab between pieces",
         "Name:A\nBB\t72\n",
         "cmd.txt line 2: skipped, not request bytes in hex ('BB\t72' is no hexadecimal number): 'BB\t72'; "
         "the section 'A' of line 1 is not sent\n",
         {}},
        {"two bad lines of one section, each said",
         "Name:A\nG1\n01\n10,20\n",
         "cmd.txt line 2: skipped, not request bytes in hex ('G1' is no hexadecimal number): 'G1'; the "
         "section 'A' of line 1 is not sent\n"
         "cmd.txt line 4: skipped, not request bytes in hex ('10,20' is no hexadecimal number): '10,20'; "
         "the section 'A' of line 1 is not sent\n",
         {}},
        {"a section without bytes",
         "Name:Empty\n\nName:B\n02\n",
         "cmd.txt line 1: the section 'Empty' holds no request bytes, nothing to send\n",
         {entry("Empty", {}), entry("B", {0x02})}},
        {"no name line at all", "", "cmd.txt: no name line, so no request to send\n", {}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.label);
        // One load gives both the warnings and the entries, so each row checks what was said and
        // what was kept from the same parse. The rows show that a section with no bytes is warned
        // about but still loaded, and that an empty file gets one warning without a line number.
        const Loaded result = load(c.text);
        EXPECT_EQ(result.warnings, c.warnings);
        EXPECT_EQ(result.entries, c.entries);
    }
}

// The expected bytes follow from reading each piece as a 32-bit hexadecimal number and keeping its
// low byte. "-10" becomes 0xFFFFFFF0, so it gives 0xF0. "123456789" and "100000000" lie past 32
// bits and, like "FFFFFFFF", give 0xFF.
TEST(CommandFileLoad, PiecesReadAs32BitHexadecimalNumbersKeepTheirLowByte) {
    const struct {
        std::string piece;
        uint8_t byte;
    } table[] = {
        {"0x1F", 0x1F},      {"1ff", 0xFF}, {"-1", 0xFF},  {"123456789", 0xFF}, {"FFFFFFFF", 0xFF},
        {"100000000", 0xFF}, {"-10", 0xF0}, {"+7f", 0x7F}, {"0X2a", 0x2A},      {"\t3c", 0x3C},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.piece);
        // Each piece stands alone on the data line of a one-section file named "P".
        EXPECT_EQ(loaded("Name:P\n" + c.piece + "\n"), std::vector{entry("P", {c.byte})});
    }
    // Several blanks, leading and trailing ones give no pieces.
    EXPECT_EQ(loaded("Name:P\n  01   02 \n"), std::vector{entry("P", {0x01, 0x02})});
}

// What strtoul makes of a piece that is no whole number: such a piece leaves its line out of a
// request, and the conversion is what it would have sent.
TEST(CommandFilePieces, NumbersAndWhatIsNoNumber) {
    const struct {
        std::string piece;
        bool number;
        uint8_t byte;
    } table[] = {
        {"0x1F", true, 0x1F}, {"1ff", true, 0xFF},  {"-1", true, 0xFF},     {"\t3c", true, 0x3C},
        {"3c\t", true, 0x3C}, {"G1", false, 0x00},  {"10,20", false, 0x10}, {"--1", false, 0x00},
        {"-", false, 0x00},   {"x12", false, 0x00}, {"0x", false, 0x00},    {"7G", false, 0x07},
        {"\t", false, 0x00},  {"+", false, 0x00},   {"0xG", false, 0x00},   {"-\t1", false, 0x00},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.piece);
        // The piece sits between two valid pieces. firstNonNumberPiece must return exactly that
        // piece when it is no whole number and an empty string otherwise. A trailing tab, as in
        // "3c\t", still counts as a number.
        EXPECT_EQ(firstNonNumberPiece("01 " + c.piece + " 02"), c.number ? "" : c.piece);
        Bytes request;
        // appendCommandBytes converts the piece even when it is no number and appends the leading
        // part that parses, or 0 if none does. "10,20" gives 0x10 and "7G" gives 0x07, which is
        // what the line would have sent had it been kept.
        appendCommandBytes(c.piece, request);
        EXPECT_EQ(request, Bytes{c.byte});
    }
}

TEST(CommandFileLoad, SecondLoadReplacesAndAMissingFileKeepsTheList) {
    ScratchDir dir;
    CommandFile file(dir.writeText("a.txt", "Name:A\n01\n"));
    // A second load on the same object replaces the list from a.txt with that of b.txt.
    file.load(dir.writeText("b.txt", "Name:B\n02\n"));
    EXPECT_EQ(file.entries(), std::vector{entry("B", {0x02})});
    // The capture starts only after the good loads, so only the two failed loads are compared.
    StreamCapture out;
    file.load(dir.path("missing.txt"));
    // dir.path("") names the scratch directory itself, so the open fails with "Is a directory"
    // rather than a missing file.
    file.load(dir.path(""));
    EXPECT_EQ(out.normal(), "\n.....Command file not found! " + dir.path("missing.txt") +
                                "\n\n.....Command file not found! " + dir.path("") + "\n");
    // Why, on a line of its own.
    EXPECT_EQ(out.warning(), "Could not open file " + dir.path("missing.txt") +
                                 ": No such file or directory\nCould not open file " + dir.path("") +
                                 ": Is a directory\n");
    // Neither failed load cleared or changed the entries from b.txt.
    EXPECT_EQ(file.entries(), std::vector{entry("B", {0x02})});
}

TEST(CommandFileExecute, SendsEveryRequestOnceWithItsLine) {
    ScratchDir dir;
    const std::string name =
        dir.writeText("cmd.txt", "Name:Erase\nBB 72 00 00 00 00 00\n\nName:Reset\nBB FE\n");
    Rig<VOKesGen> rig;
    ASSERT_TRUE(rig.attached);
    // The bus answers the expected requests in this order, each with the given reply.
    rig.bus.expect({0xBB, 0x72, 0, 0, 0, 0, 0}, Answer::reply({0xFB, 0x72}))
        .expect({0xBB, 0xFE}, Answer::reply({0xFB}));
    StreamCapture out;
    // Given an ECU, the constructor both loads the file and sends each entry through it.
    CommandFile file(name, rig.ecu);
    // done() holds once every expected exchange has been used, and the count of two shows no
    // request went out twice.
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(rig.bus.exchanges().size(), 2u);
    // The length printed is the request's byte count, 7 for the erase request and 2 for the reset.
    EXPECT_EQ(out.normal(),
              "\nCmd (Len: 7 dec): Erase... succeeded.\n\nCmd (Len: 2 dec): Reset... succeeded.\n");
}

// A file with lines that are skipped still sends its sound sections, each once, after the skipped lines
// were said; the section with a skipped line sends nothing, not even its sound bytes.
TEST(CommandFileExecute, SectionsWithoutSkippedLinesAreSent) {
    ScratchDir dir;
    const std::string name = dir.writeText(
        "cmds.txt", "BB FF\nName:Erase\nBB 72 00\nBB 7G\n\nName:Info\nBB FF\n\nName:Reset\nBB FE\n");
    Rig<VOKesGen> rig;
    ASSERT_TRUE(rig.attached);
    rig.bus.expect({0xBB, 0xFF}, Answer::reply({0xFB})).expect({0xBB, 0xFE}, Answer::reply({0xFB}));
    StreamCapture out;
    CommandFile file(name, rig.ecu);
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(rig.bus.exchanges().size(), 2u);
    EXPECT_EQ(out.warning(), name + " line 1: skipped, request bytes before any name line: 'BB FF'\n" + name +
                                 " line 4: skipped, not request bytes in hex ('7G' is no hexadecimal "
                                 "number): 'BB 7G'; the section 'Erase' of line 2 is not sent\n");
    EXPECT_EQ(out.normal(),
              "\nCmd (Len: 2 dec): Info... succeeded.\n\nCmd (Len: 2 dec): Reset... succeeded.\n");
}

TEST(CommandFileExecute, AFailedRequestDoesNotStopTheRestAndEmptyRequestsAreSkipped) {
    ScratchDir dir;
    // Built without an ECU, so the file is only loaded; sending waits for execute.
    CommandFile file(dir.writeText("cmd.txt", "Name:A\n01\n\nName:Empty\n\nName:B\n12 34\n"));
    Rig<RecordingKesEcu> rig;
    // failCommand = {0} makes the first command fail; the recorded list still shows B sent after
    // it.
    rig.ecu.failCommand = {0};
    StreamCapture out;
    // Numbers are written in decimal whatever the stream was left at.
    normalOut << std::hex;
    file.execute(rig.ecu);
    // No command is recorded for the empty "Empty" section, and the expected output has no "Cmd"
    // line for it.
    EXPECT_EQ(rig.ecu.commands, (std::vector<Bytes>{{0x01}, {0x12, 0x34}}));
    EXPECT_EQ(out.normal(), "\nCmd (Len: 1 dec): A\nCmd (Len: 2 dec): B");
}

}  // namespace
}  // namespace apptest
