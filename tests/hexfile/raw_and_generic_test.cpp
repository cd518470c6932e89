/*
 * Tests the readers that take a whole file as input. RawBinaryInFile keeps every byte of a file at
 * its offset. GenericInFile picks a format from the file's lines and hands the work to that
 * format's reader. Three parameterised suites of named cases cover detection, the text that
 * editors and tools add around records, and forwarding to the chosen reader. A fuzz-style test
 * then checks that no input makes any reader crash or hang. Each test writes its input with
 * writeText and builds a reader from the returned path, with CoutCapture collecting anything the
 * reader prints.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hexfile/GenericInFile.h"
#include "hexfile/IntelHexInFile.h"
#include "hexfile/MotorolaS_InFile.h"
#include "hexfile/RawBinaryInFile.h"
#include "tests/hexfile/hexfile_test_support.h"

namespace {

using Buffer::MemoryBuffer;
using hexfile_test::Blocks;
using hexfile_test::bytesOf;
using hexfile_test::CoutCapture;
using hexfile_test::setFlagsOf;
using Io::Import::GenericInFile;
using Io::Import::RawBinaryInFile;

class RawBinaryTest : public hexfile_test::HexfileTest {};

// An empty file still gives one block, {0, 0}, rather than an empty list. Without a start address,
// getStartAddress answers 0.
TEST_F(RawBinaryTest, EmptyFileIsOneEmptyBlockAtZero) {
    const RawBinaryInFile reader(writeText("empty", "").c_str());
    EXPECT_EQ(reader.getDataLength(), 0u);
    EXPECT_EQ(reader.getBlockList(), (Blocks{{0, 0}}));
    const MemoryBuffer image = reader.getWholeMemory();
    EXPECT_EQ(image.getLength(), 0u);
    EXPECT_EQ(image.getStartAddress(), 0u);
    EXPECT_FALSE(reader.hasStartAddress());
    EXPECT_EQ(reader.getStartAddress(), 0u);
}

// The length 5 keeps the embedded NUL in the string. Line feed, carriage return, 0x1A and NUL are
// all plain data here and stay at offsets 0 to 4.
TEST_F(RawBinaryTest, EveryByteStandsAtItsOffset) {
    const std::string bytes("\x0A\x0D\x1A\x00\xFF", 5);
    const RawBinaryInFile reader(writeText("bin", bytes).c_str());
    EXPECT_EQ(reader.getMinAddress(), 0u);
    EXPECT_EQ(reader.getBlockList(), (Blocks{{0, 5}}));
    EXPECT_EQ(bytesOf(reader.getWholeMemory()), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_FALSE(reader.hasStartAddress());
}

// getMemory(2, 4) asks for addresses 2 to 5 of a 3-byte file, so only address 2 is set ("1000").
// Unlike fillMemoryBuffer below, this partial or out-of-file request prints nothing.
TEST_F(RawBinaryTest, RangesPastTheFileComeBackUnset) {
    const RawBinaryInFile reader(writeText("bin", "abc").c_str());
    CoutCapture out;
    const MemoryBuffer image = reader.getMemory(2, 4);
    EXPECT_EQ(image.getStartAddress(), 2u);
    EXPECT_EQ(setFlagsOf(image), "1000");
    EXPECT_EQ(bytesOf(image)[0], 'c');
    EXPECT_EQ(reader.getMemory(100, 0).getStartAddress(), 100u);
    EXPECT_EQ(out.text(), "");
}

// MemoryBuffer(1, 2) covers addresses 1 and 2, both inside "abc", so it is filled with 'b' and 'c'
// silently.
TEST_F(RawBinaryTest, FillTakesOnlyRangesInsideTheFile) {
    const RawBinaryInFile reader(writeText("bin", "abc").c_str());
    MemoryBuffer inside(1, 2);
    CoutCapture out;
    reader.fillMemoryBuffer(inside);
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(bytesOf(inside), (std::vector<uint8_t>{'b', 'c'}));

    // Addresses 2 and 3 reach one byte past the 3-byte file. The whole request is refused with the
    // message below, and neither byte is set (flags "00").
    MemoryBuffer past(2, 2);
    reader.fillMemoryBuffer(past);
    EXPECT_EQ(
        out.take(),
        "RawBinaryInFile(fillMemoryBuffer-Operation). The requested extraction range from int address [2 to "
        "4] was out of range. Nothing was filled\n  Possible max range could be from int [0 to 3].\n");
    EXPECT_EQ(setFlagsOf(past), "00");
}

TEST_F(RawBinaryTest, MissingFileThrowsBadOpen) {
    EXPECT_THROW(RawBinaryInFile(path("missing").c_str()), Io::bad_open);
}

// fileType is 0 for Intel HEX, 1 for S-records and 2 for raw binary, as the cases below use the
// values.
struct DetectionCase {
    const char* name;
    std::string content;
    uint32_t fileType;
};

// gtest calls PrintTo to show a failing parameter, so the case prints by its name instead of its
// raw content bytes.
void PrintTo(const DetectionCase& c, std::ostream* out) {
    *out << c.name;
}

class Detection : public hexfile_test::HexfileTest, public ::testing::WithParamInterface<DetectionCase> {};

// CoutCapture keeps whatever the chosen reader prints off the test log. Only the detected type is
// checked here.
TEST_P(Detection, RecognisesTheFormatFromTheRecordLines) {
    const std::string file = writeText("in", GetParam().content);
    CoutCapture out;
    EXPECT_EQ(GenericInFile(file.c_str()).getFileType(), GetParam().fileType);
}

// The naming lambda turns each case name into the test's suffix, so names must be unique and valid
// as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, Detection,
    ::testing::Values(
        DetectionCase{"IntelHexWithEmptyAndSlashLines", ":00000001FF\n\n// note\n:00000001FF\n", 0},
        DetectionCase{"TheLastRecordLineDecides", ":00000001FF\nS9030000FC\n", 1},
        DetectionCase{"TheLastRecordLineDecidesOverOtherText", "S9030000FC\n:00000001FF\n; end\n", 0},
        // Other text does not make a text file raw: its reader answers for it.
        DetectionCase{"OtherTextBeforeTheRecords", "X\n:00000001FF\n", 0},
        DetectionCase{"OtherTextBetweenTheRecords", ":00000001FF\nhello\nS9030000FC\n", 1},
        DetectionCase{"LowerCaseS", "s9030000FC\n", 1},
        DetectionCase{"IndentedRecordLine", " \t:00000001FF\n", 0},
        DetectionCase{"IndentedSRecordLine", "  S9030000FC\r\n", 1},
        DetectionCase{"BytesFrom0x80OnAreText",
                      ":00000001FF\n; Pr\xC3\xBC"
                      "fsumme\n",
                      0},
        DetectionCase{"CrLfIntelHex", ":00000001FF\r\n", 0}, DetectionCase{"Empty", "", 2},
        DetectionCase{"OnlyEmptyAndSlashLines", "\n/\n\n", 2},
        DetectionCase{"TextWithoutRecordLines", "hello\nworld\n", 2},
        DetectionCase{"SWithoutADigitIsNoRecordLine", "Start\nSummary\n", 2},
        // A record anywhere on a line of text makes a record file: behind a line number, among other
        // text, in a comment; the last line that holds one and is no comment tells the kind.
        DetectionCase{"ARecordLaterInTheLine", "a:00000001FF\n", 0},
        DetectionCase{"RecordsBehindLineNumbers", "10 S104001041AA\n20 S9030000FC\n", 1},
        DetectionCase{"ARecordAmongOtherText", "Flash this: :00000001FF, then reset\n", 0},
        DetectionCase{"ARecordInACommentOnly", "; example: S9030000FC\n", 1},
        DetectionCase{"ACommentDoesNotDecideOverARecordLine", ":00000001FF\n; S9030000FC\n", 0},
        DetectionCase{"ColonLaterInTheLineWithoutARecord", "a:00000001FE\nb:00000001FFF\n", 2},
        DetectionCase{"HexDigitsGluedToARecordMakeNone", "x:00000001FF0\nxS9030000FCA\n", 2},
        // A file with bytes that text does not hold is a record file when one of its lines is a record
        // whose checksum is right (its reader then refuses the other bytes), else raw.
        DetectionCase{"NulByteLine", std::string("\0abc\nS9030000FC\n", 15), 1},
        DetectionCase{"ControlByteInARecordLine", ":00000001FF\x01\n", 2},
        DetectionCase{"EscapeInAComment", ":00000001FF\n; \x1B[2J\n", 0},
        DetectionCase{"DeleteByte", "S9030000FC\n\x7F\n", 1},
        DetectionCase{"EndOfFileByteBeforeText", "\x1A:00000001FF\n", 2},
        DetectionCase{"BinaryWithALineThatOnlyLooksLikeARecord", "\x01\x02\n:00000001FE\nS9030000FD\n", 2},
        DetectionCase{"BinaryWithARecordLineOfEachKind", "\x01\n:00000001FF\nS9030000FC\n\x02", 1},
        // In a binary only a whole line counts as a record.
        DetectionCase{"BinaryWithARecordBehindALineNumber", "\x01\n10 :00000001FF\n", 2},
        DetectionCase{"Utf16WithoutAMark", hexfile_test::utf16("10 :00000001FF\r\n", true, false), 0},
        // Bytes that begin as UTF-16 and go on as 8-bit records: the decoded text shows no record, the
        // bytes as they are show one.
        DetectionCase{"AStartThatLooksLikeUtf16DoesNotHideARecordLine",
                      hexfile_test::utf16("10 20 30 40 50\n", true, false) + "\n:01001000AA45\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty output means the file is accepted. A non-empty output is the exact refusal text, and
// the test then expects no blocks.
struct TextFileCase {
    const char* name;
    std::string content;
    uint32_t fileType;
    // What the reader prints, %F standing for the file name; a file it refuses gives no blocks.
    std::string output = "";
};

void PrintTo(const TextFileCase& c, std::ostream* out) {
    *out << c.name;
}

class TextFileShapes : public hexfile_test::HexfileTest,
                       public ::testing::WithParamInterface<TextFileCase> {};

// Files as editors and other tools leave them: what they add around and between the records (byte-order
// marks, DOS end-of-file bytes, blank, indented and comment lines) changes neither the format found nor
// the data read, 01 02 03 04 at 0x10. A line that could hold data but is no record refuses the file,
// with the line named. A binary stays a binary, every byte of it at its offset.
TEST_P(TextFileShapes, AreReadByTheirRecords) {
    // The expected blocks depend on the case. A binary is one block from 0 spanning the whole
    // content, a byte-order mark included. A refused file has none. Every accepted record file
    // gives the four bytes at 0x10.
    const TextFileCase& c = GetParam();
    const bool binary = c.fileType == 2;
    const bool refused = !c.output.empty();
    const Blocks blocks = binary ? Blocks{{0, c.content.size()}} : refused ? Blocks{} : Blocks{{0x10, 4}};
    const std::vector<uint8_t> bytes =
        binary ? std::vector<uint8_t>(c.content.begin(), c.content.end()) : std::vector<uint8_t>{1, 2, 3, 4};
    const std::string file = writeText("in", c.content);
    CoutCapture out;
    const GenericInFile importer(file.c_str());
    // withFile puts the real file name in place of %F, so the printed message must match byte for
    // byte.
    EXPECT_EQ(out.take(), hexfile_test::withFile(c.output, file));
    EXPECT_EQ(importer.getFileType(), c.fileType);
    EXPECT_EQ(importer.getBlockList(), blocks);
    if (!refused) {
        // Each of the four data bytes must be marked set, not just hold the right value.
        const MemoryBuffer image = importer.getMemory(blocks.front().start, bytes.size());
        EXPECT_EQ(bytesOf(image), bytes);
        EXPECT_EQ(setFlagsOf(image), std::string(bytes.size(), '1'));
    }
}

const std::string bom = "\xEF\xBB\xBF";
const std::string hexData = ":0400100001020304E2";
const std::string hexEnd = ":00000001FF";
const std::string sData = "S107001001020304DE";
const std::string sEnd = "S9030010EC";
// The shared tail of the line-mismatch refusal. It is compared exactly, spelling included.
const std::string noMatch = " did not match parsing pattern. Execution aboarded. The file was not parsed.\n";

// Every record case is built from the same data record and end record, in Intel or S-record form,
// so only the surrounding text varies.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileShapes,
    ::testing::Values(
        TextFileCase{"IntelHexAfterAByteOrderMark", bom + hexData + "\n" + hexEnd + "\n", 0},
        TextFileCase{"IntelHexAfterTwoByteOrderMarks", bom + bom + hexData + "\n" + hexEnd + "\n", 0},
        TextFileCase{"IntelHexEndingWithA1A", hexData + "\r\n" + hexEnd + "\r\n\x1A", 0},
        TextFileCase{"IntelHexEndingWithA1AAndALineFeed", hexData + "\r\n" + hexEnd + "\r\n\x1A\n", 0},
        TextFileCase{"IntelHexWithBlankAndTabLines", hexData + "\n  \n\t\n" + hexEnd + "\n", 0},
        TextFileCase{"IntelHexWithALoneCarriageReturnLine", hexData + "\n\r\r\n" + hexEnd + "\n", 0},
        TextFileCase{"IntelHexEndingWithEmptyAndBlankLines", hexData + "\n" + hexEnd + "\n\n \r\n\n", 0},
        TextFileCase{"IntelHexWithACommentLineBefore", "; made by hand\n" + hexData + "\n" + hexEnd + "\n",
                     0},
        TextFileCase{"IntelHexWithACommentLineAfter", hexData + "\n" + hexEnd + "\n; end of file\n", 0},
        TextFileCase{"IntelHexWithCommentLinesBetween", hexData + "\n# hash\n  // slashes\n" + hexEnd + "\n",
                     0},
        TextFileCase{"IntelHexWithIndentedLines", "  " + hexData + "\n\t" + hexEnd + "\n", 0},
        TextFileCase{"IntelHexWithAllOfThem",
                     bom + bom + "; made by hand\r\n  " + hexData + "\r\n\t\r\n\t" + hexEnd +
                         "\r\n; end\r\n\r\n\x1A\x1A\r\n",
                     0},
        TextFileCase{"IntelHexRecordWithoutItsColon", hexData.substr(1) + "\n" + hexEnd + "\n", 0,
                     "file: %F line: " + hexData.substr(1) + noMatch},
        TextFileCase{"IntelHexWithALineOfOtherText", "X\n" + hexData + "\n" + hexEnd + "\n", 0,
                     "file: %F line: X" + noMatch},
        TextFileCase{"SRecordsAfterAByteOrderMark", bom + sData + "\n" + sEnd + "\n", 1},
        TextFileCase{"SRecordsAfterTwoByteOrderMarks", bom + bom + sData + "\n" + sEnd + "\n", 1},
        TextFileCase{"SRecordsEndingWithA1A", sData + "\r\n" + sEnd + "\r\n\x1A", 1},
        TextFileCase{"SRecordsEndingWithA1AAndALineFeed", sData + "\r\n" + sEnd + "\r\n\x1A\n", 1},
        TextFileCase{"SRecordsWithBlankTabAndCarriageReturnLines", sData + "\n \n\t\n\r\r\n" + sEnd + "\n \n",
                     1},
        TextFileCase{"SRecordsWithCommentLines",
                     "; made by hand\n" + sData + "\n# between\n" + sEnd + "\n// end\n", 1},
        TextFileCase{"SRecordsWithALowerCaseS", "s" + sData.substr(1) + "\n" + sEnd + "\n", 1},
        TextFileCase{"SRecordsWithIndentedLines", "\t" + sData + "\n  " + sEnd + "\n", 1},
        TextFileCase{"SRecordWithoutItsS", sData.substr(1) + "\n" + sEnd + "\n", 1,
                     "file: %F line: " + sData.substr(1) + noMatch},
        TextFileCase{"BinaryBeginningWithEF", "\xEF\x01:\n", 2},
        TextFileCase{"BinaryBeginningWith1A", "\x1A:00000001FF\n", 2},
        TextFileCase{"BinaryOfA1AOnly", "\x1A", 2},
        TextFileCase{"BinaryAfterAByteOrderMark", bom + "\x01\x02", 2},
        // Bytes after the records that are no padding, and a control character in a comment, refuse the
        // file by name.
        TextFileCase{
            "RecordsFollowedByControlBytes", hexData + "\n" + hexEnd + std::string("\n\0\x01\x02", 4), 0,
            "file: %F has no intel format (last line mismatched). Execution aboarded. The file was not "
            "parsed.\n"},
        TextFileCase{"RecordsWithAControlCharacterInAComment", hexData + "\n; \x01\n" + hexEnd + "\n", 0,
                     "file: %F line: ; \\x01" + noMatch}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers three kinds of input. The Intel case adds a start-address record for 0x10, the S-record
// end record carries 0x10, and the raw file has no start. getMemory(0x11, 1) yields 2 from the
// record data 01 02 03 04 at 0x10. For the 2-byte raw file, 0x11 lies outside the data and reads
// 0. fillMemoryBuffer at each first block start yields 1 in every case.
TEST_F(RawBinaryTest, GenericImporterForwardsToTheReaderOfTheFormat) {
    struct Case {
        std::string content;
        Blocks blocks;
        bool hasStart;
    };
    const std::vector<Case> cases{
        {":0400100001020304E2\n:0400000500000010E7\n:00000001FF\n", {{0x10, 4}}, true},
        {"S107001001020304DE\nS9030010EC\n", {{0x10, 4}}, true},
        {"\x01\x02", {{0, 2}}, false},
    };
    for (const Case& c : cases) {
        const std::string file = writeText("in", c.content);
        CoutCapture out;
        GenericInFile importer(file.c_str());
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(importer.getBlockList(), c.blocks);
        EXPECT_EQ(importer.hasStartAddress(), c.hasStart);
        EXPECT_EQ(importer.getStartAddress(), c.hasStart ? 0x10u : 0u);
        const MemoryBuffer whole = importer.getWholeMemory();
        EXPECT_EQ(whole.getStartAddress(), c.blocks.front().start);
        EXPECT_EQ(whole.getLength(), c.blocks.front().length);
        EXPECT_EQ(importer.getMinAddress(), c.blocks.front().start);
        EXPECT_EQ(importer.getDataLength(), c.blocks.front().length);
        // For the raw case this reads an unset byte, which comes back as 0.
        EXPECT_EQ(bytesOf(importer.getMemory(0x11, 1))[0], c.hasStart ? 2 : 0);
        MemoryBuffer buffer(c.blocks.front().start, 1);
        importer.fillMemoryBuffer(buffer);
        EXPECT_EQ(bytesOf(buffer)[0], 1);
    }
}

TEST_F(RawBinaryTest, GenericImporterOfAMissingFileThrowsBadOpen) {
    // The generic importer passes on the open failure as the same exception type the raw reader
    // throws.
    EXPECT_THROW(GenericInFile(path("missing").c_str()), Io::bad_open);
}

}  // namespace

namespace {

// Whatever a file holds, reading it ends normally, and the import operations answer.
TEST_F(RawBinaryTest, MalformedFilesAreReadWithoutCrashOrHang) {
    // The fixed seed 7 makes the 64 KiB of junk the same on every run.
    std::mt19937 generator(7);
    std::string junk(1 << 16, '\0');
    for (char& c : junk) {
        c = static_cast<char>(generator());
    }
    std::string digits(1 << 20, 'F');
    const std::vector<uint8_t> full(255, 0xAB);
    // The inputs are a 1 MiB record line, a declared length larger than its data, S types that are
    // not digits, records built near the top of the address space, 65536 empty lines, 65536
    // colons, and lone "S" and ":". Each is fed to all three readers.
    const std::vector<std::string> contents{
        junk,
        ":" + digits + "\n:00000001FF\n",
        "S3" + digits + "\n",
        ":FF000000" + std::string(100, '0') + "\n:00000001FF\n",
        "SFFF0000\nSF030000FC\n",
        hexfile_test::ihex(0, 4, {0xFF, 0xFF}) + "\n" + hexfile_test::ihex(0xFFFF, 0, full) +
            "\n:00000001FF\n",
        hexfile_test::srec('3', {0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>(250, 1)) + "\n" +
            hexfile_test::srec('1', {0, 0}, {1}) + "\n",
        std::string(1 << 16, '\n') + ":00000001FF",
        std::string(1 << 16, ':') + "\n:00000001FF",
        "S",
        ":",
        std::string("\r\r\r\n\0\0\n", 7),
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string file = writeText("bad", contents[i]);
        CoutCapture out;
        const auto check = [](const Io::Import::MorvaneImportApi& importer) {
            const MemoryBuffer whole = importer.getWholeMemory();
            // A refused file may give an empty whole image. Otherwise the whole image spans
            // exactly the data length.
            EXPECT_TRUE(whole.getLength() == importer.getDataLength() || whole.getLength() == 0);
            for (const auto& block : importer.getBlockList()) {
                // No block may start below the reported minimum address.
                EXPECT_GE(block.start, importer.getMinAddress());
            }
        };
        // Each specific reader is also forced onto every content, whatever its format, and must
        // survive the mismatch.
        check(GenericInFile(file.c_str()));
        check(Io::Import::IntelHexInFile(file.c_str()));
        check(Io::Import::MotorolaS_InFile(file.c_str()));
    }
}

}  // namespace
