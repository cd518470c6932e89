/*
 * Checks that MotorolaS_InFile reads S-record text into address blocks, header fields and
 * termination data, and that it refuses malformed files with exact console messages. Table-driven
 * cases in the Records and Refusals suites go through the ReadTest fixture's check against a file
 * named in.s19. The separate tests build header bytes, a file long enough to need count records
 * twice, and a missing path. Refused files are expected to yield no blocks even when valid records
 * come before the bad line, because the reader drops everything once a line fails.
 */
#include "hexfile/MotorolaS_InFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hexfile/hexfile_test_support.h"

namespace {

using hexfile_test::Blocks;
using hexfile_test::CoutCapture;
using hexfile_test::logicalError;
using hexfile_test::ReadCase;
using hexfile_test::Span;
using hexfile_test::srec;
using Io::Import::MotorolaS_InFile;

// S1 record with count 07, address 0000 and data 01 02 03 04; the checksum EE is the ones'
// complement of the low byte of 07+00+00+01+02+03+04 = 0x11.
const std::string data4 = "S107000001020304EE";
const std::string noMatch = " did not match parsing pattern. Execution aboarded. The file was not parsed.\n";

// Builds the message for a count byte smaller than the address it must hold; the Refusals suite
// expects it before the line's own no-match message, with an address size of 2 for S1 and 255 for
// the unknown type S4.
std::string tooSmallCount(unsigned count, unsigned addressSize) {
    return "MotorolaS_InFile(storeParsedSize-Operation). Logical error\nThe value of counter is : (int)" +
           std::to_string(count) + ". This is to low, because the addressSize is already : (int)" +
           std::to_string(addressSize) +
           "\nThis error could be also generated, if the SRecord Type was unknown or the counter was to "
           "less.\n";
}

// Turns header text into the raw bytes that srec places in an S0 record's data field, without a
// terminating NUL.
std::vector<uint8_t> textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

class SRecordTest : public hexfile_test::HexfileTest {};

// ReadTest supplies the ReadCase parameter and the check step that writes the content, reads it
// and compares blocks, data, output and the trailing termination fields where a case gives them.
class SRecordRead : public hexfile_test::ReadTest<MotorolaS_InFile> {};

TEST_P(SRecordRead, GivesTheFileContent) {
    check("in.s19");
}

// Records that must be read. Blocks are listed in address order, so in CarriageReturnLineEnds the
// record at 0x10, which comes first in the file, still ends up as the second block.
INSTANTIATE_TEST_SUITE_P(
    Records, SRecordRead,
    ::testing::Values(
        ReadCase{"DataAndTermination", data4 + "\nS9030000FC\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, "", true, 0},
        ReadCase{"ThreeByteAddresses", "S206001000AABB84\n", {{0x1000, 2}}, {{0x1000, {0xAA, 0xBB}}}, ""},
        ReadCase{
            "FourByteAddresses", "S30900000001AABBCCDDE7\n", {{1, 4}}, {{1, {0xAA, 0xBB, 0xCC, 0xDD}}}, ""},
        ReadCase{"NoTerminationRecord", data4, {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{"LowerCaseDigits", "S107000001020304ee\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{"CrLfLineEnds", data4 + "\r\nS9030000FC\r\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, "", true, 0},
        // What editors leave: blanks and tabs after a record, a carriage return alone as the line end.
        ReadCase{"BlanksAfterTheRecords",
                 data4 + "\t \nS9030000FC \r\n",
                 {{0, 4}},
                 {{0, {1, 2, 3, 4}}},
                 "",
                 true,
                 0},
        ReadCase{"CarriageReturnLineEnds",
                 srec('1', {0, 0x10}, {5}) + "\r" + data4 + "\r\rS9030000FC\r",
                 {{0, 4}, {0x10, 1}},
                 {{0, {1, 2, 3, 4}}, {0x10, {5}}},
                 "",
                 true,
                 0},
        ReadCase{
            "CountRecordAfterOneDataRecord", data4 + "\nS5030001FB\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        // The 24-bit count record is a count record too.
        ReadCase{"ThreeByteCountRecord",
                 data4 + "\n" + srec('6', {0, 0, 1}, {}) + "\n",
                 {{0, 4}},
                 {{0, {1, 2, 3, 4}}},
                 ""},
        ReadCase{"CountsRunFromThePreviousCountRecord",
                 data4 + "\nS5030001FB\n" + srec('1', {0, 4}, {5}) + "\n" + srec('1', {0, 5}, {6}) + "\n" +
                     srec('5', {0, 2}, {}) + "\n",
                 {{0, 6}},
                 {{0, {1, 2, 3, 4, 5, 6}}},
                 ""},
        ReadCase{"FourByteTermination", "S70500000000FA\n", {}, {}, "", true, 0},
        ReadCase{
            "ThreeByteTermination", srec('8', {0x12, 0x34, 0x56}, {}) + "\n", {}, {}, "", true, 0x123456},
        ReadCase{"LowerCaseS",
                 data4 + "\ns" + srec('1', {0, 4}, {5}).substr(1) + "\n",
                 {{0, 5}},
                 {{0, {1, 2, 3, 4, 5}}},
                 ""},
        ReadCase{"CommentLinesArePassedOver",
                 "; made by hand\n" + data4 + "\n# between\n  // indented\n" + srec('1', {0, 4}, {5}) + "\n",
                 {{0, 5}},
                 {{0, {1, 2, 3, 4, 5}}},
                 ""},
        ReadCase{"IndentedRecords",
                 "  " + data4 + "\n\t" + srec('1', {0, 4}, {5}) + "\n",
                 {{0, 5}},
                 {{0, {1, 2, 3, 4, 5}}},
                 ""},
        // Empty and blank lines carry no data and are passed over.
        ReadCase{"EmptyAndBlankLinesArePassedOver",
                 data4 + "\n\n\r\n \n\t\r\n" + srec('1', {0, 4}, {5}) + "\n\n",
                 {{0, 5}},
                 {{0, {1, 2, 3, 4, 5}}},
                 ""},
        // srec_cat ("multiple 0x00000002 values") refuses such a file too.
        ReadCase{
            "RepeatedAddressWithAnotherValueRefusesTheFile",
            srec('1', {0, 0}, {0xA0, 0xA1, 0xA2}) + "\n" + srec('1', {0, 2}, {0xB2, 0xB3}) + "\n",
            {},
            {},
            "MotorolaS_InFile(constructor-Operation). file: %F gives the address (0x2) two different values "
            "(0xa2, then 0xb2). Execution aboarded. The file was not parsed.\n"},
        // Headers as GNU objcopy writes them (only the output file name) and empty ones are valid.
        ReadCase{"ShortHeader",
                 srec('0', {0, 0}, textBytes("a.s19")) + "\n" + data4 + "\n",
                 {{0, 4}},
                 {{0, {1, 2, 3, 4}}},
                 ""},
        ReadCase{"EmptyHeader", "S0030000FC\n" + data4 + "\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{
            "SpanWiderThanAnImageIsCapped",
            srec('3', {0, 0, 0, 0}, {1}) + "\n" + srec('3', {0xFF, 0xFF, 0xFF, 0xFF}, {2, 3}) + "\n",
            {{0, 1}, {0xFFFFFFFF, 2}},
            {{0, {1}}, {0xFFFFFFFF, {2, 3}}},
            "MotorolaS_InFile(constructor-Operation). The information extracted from output file, contains "
            "too much DataElements.\n  The max possible amount of Elements is : (int)4294967295\n  The max "
            "Address is changed from: (int)4294967296 to: (int)4294967294\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every case here expects an empty block list, so data read before the failing line must never
// survive.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SRecordRead,
    ::testing::Values(
        ReadCase{
            "EmptyFile", "", {}, {}, "file: %F was empty. Execution aboarded. The file was not parsed.\n"},
        ReadCase{"WrongChecksumDiscardsEarlierData",
                 data4 + "\nS107000401020304EB\n",
                 {},
                 {},
                 "file: %F line: S107000401020304EB" + logicalError},
        ReadCase{"CountRecordThatDoesNotMatch",
                 data4 + "\n" + srec('1', {0, 4}, {5}) + "\nS5030001FB\n",
                 {},
                 {},
                 "file: %F line: S5030001FB" + logicalError},
        ReadCase{"TerminationWithData",
                 data4 + "\n" + srec('9', {0, 0}, {1}) + "\n",
                 {},
                 {},
                 "file: %F line: " + srec('9', {0, 0}, {1}) + logicalError,
                 false,
                 0},
        // A line that does not match drops what was read before it, as its message says.
        ReadCase{"RecordWithoutItsS",
                 data4 + "\n" + srec('1', {0, 4}, {5}).substr(1) + "\n",
                 {},
                 {},
                 "file: %F line: " + srec('1', {0, 4}, {5}).substr(1) + noMatch},
        ReadCase{"LineOfOtherText", data4 + "\nhello\n", {}, {}, "file: %F line: hello" + noMatch},
        ReadCase{"IntelHexLine", data4 + "\n:00000001FF\n", {}, {}, "file: %F line: :00000001FF" + noMatch},
        ReadCase{
            "CommentWithAControlCharacter", data4 + "\n# \x07\n", {}, {}, "file: %F line: # \\x07" + noMatch},
        ReadCase{"TextAfterTheRecordAndABlank",
                 data4 + "\n" + data4 + " 00\n",
                 {},
                 {},
                 "file: %F line: " + data4 + " 00" + noMatch},
        ReadCase{"MissingDigit",
                 data4 + "\nS107000401020304E\n",
                 {},
                 {},
                 "file: %F line: S107000401020304E" + noMatch},
        ReadCase{"UnknownType",
                 data4 + "\nS4030000FC\n",
                 {},
                 {},
                 tooSmallCount(3, 255) + "file: %F line: S4030000FC" + noMatch},
        ReadCase{"CountTooSmallForTheAddress",
                 data4 + "\nS1020000FD\n",
                 {},
                 {},
                 tooSmallCount(2, 2) + "file: %F line: S1020000FD" + noMatch},
        ReadCase{"ControlCharactersAreShownEscaped",
                 data4 + "\nS1\x07\n",
                 {},
                 {},
                 "file: %F line: S1\\x07" + noMatch},
        ReadCase{"BinaryJunk",
                 data4 + "\n" + std::string("\0\xff\x80", 3) + "\n",
                 {},
                 {},
                 "file: %F line: \\x00\xff\x80" + noMatch}),
    [](const auto& info) { return std::string(info.param.name); });

// The S0 data field is split by position: the first ten bytes are the module name, the next byte
// is the version, the one after it is the revision, and the rest is the description. Fields past
// the end of the data come back empty or 0.
TEST_F(SRecordTest, HeaderFieldsAreTheBytesPresent) {
    struct Case {
        std::vector<uint8_t> data;
        std::string moduleName;
        uint32_t version;
        uint32_t revision;
        std::string description;
    };
    // Ten characters (three blanks, "Module", one blank) fill the module-name field exactly, so 3
    // and 7 fall on version and revision.
    std::vector<uint8_t> full = textBytes("   Module ");
    full.push_back(3);
    full.push_back(7);
    const std::vector<uint8_t> description = textBytes("Created By Morvane 2008");
    full.insert(full.end(), description.begin(), description.end());
    // The last case shows NULs kept inside the ten-byte name rather than ending it, and a nine as
    // the eleventh byte giving version 9 with no revision byte.
    const std::vector<Case> cases{
        {full, "   Module ", 3, 7, "Created By Morvane 2008"},
        {textBytes("a.s19"), "a.s19", 0, 0, ""},
        {{}, "", 0, 0, ""},
        {{'N', 'a', 'm', 'e', 0, 0, 0, 0, 0, 0, 9}, std::string("Name\0\0\0\0\0\0", 10), 9, 0, ""},
    };
    for (const Case& c : cases) {
        // Each case is a file with only the header record, so no data, count or termination record
        // affects the fields.
        const std::string file = writeText("in.s19", srec('0', {0, 0}, c.data) + "\n");
        CoutCapture out;
        const MotorolaS_InFile reader(file.c_str());
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(reader.getHeader().moduleName, c.moduleName);
        EXPECT_EQ(reader.getHeader().version, c.version);
        EXPECT_EQ(reader.getHeader().revision, c.revision);
        EXPECT_EQ(reader.getHeader().description, c.description);
    }
}

// Files with a count record after every 65535 data records are read as well.
TEST_F(SRecordTest, CountRecordAfterEvery65535DataRecords) {
    // One S1 record per address 0 to 0xFFFF, each holding the low byte of its address, so the
    // image is easy to check byte by byte.
    std::string content;
    for (unsigned address = 0; address < 65536; ++address) {
        content += srec('1', {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)},
                        {static_cast<uint8_t>(address)});
        content += '\n';
        // After the 65535th data record (address 65534) a count record with FFFF is inserted;
        // 03+FF+FF = 0x201 gives the checksum FE.
        if (address == 65534) {
            content += "S503FFFFFE\n";
        }
    }
    // The S2 record at 0x010000 follows the record at 0xFFFF, so the closing S5 counts 2 records
    // since the previous count record, not since the start of the file.
    content += srec('2', {1, 0, 0}, {0xEE}) + "\nS5030002FA\nS9030000FC\n";
    const std::string file = writeText("in.s19", content);
    CoutCapture out;
    const MotorolaS_InFile reader(file.c_str());
    EXPECT_EQ(out.text(), "");
    // Addresses 0 to 0x10000 are contiguous, so all 65537 bytes form one block.
    EXPECT_EQ(reader.getBlockList(), (Blocks{{0, 0x10001}}));
    const Buffer::MemoryBuffer image = reader.getWholeMemory();
    // Address 0xFFFF holds its own low byte 0xFF, and address 0x10000 holds the S2 record's byte.
    EXPECT_EQ(hexfile_test::bytesOf(image)[0xFFFF], 0xFF);
    EXPECT_EQ(hexfile_test::bytesOf(image)[0x10000], 0xEE);
}

// A path that does not exist must throw Io::bad_open from the constructor rather than print a
// refusal.
TEST_F(SRecordTest, MissingFileThrowsBadOpen) {
    EXPECT_THROW(MotorolaS_InFile(path("missing").c_str()), Io::bad_open);
}

}  // namespace
