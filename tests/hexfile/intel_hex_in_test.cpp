/*
 * Runs Intel HEX text through IntelHexInFile and checks what it prints, which blocks and bytes it
 * keeps, and the start address it reports. Each ReadCase is written to in.hex in the test's own
 * scratch folder and parsed by the reader's constructor. ReadTest::check compares the captured
 * standard output, with %F replaced by the file's full path, against the case's text. The Records
 * suite holds files that are read, and the Refusals suite holds files that are turned down with no
 * block kept. Two single tests cover a start address that outlives a refusal and a file that does
 * not exist.
 */
#include "hexfile/IntelHexInFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hexfile/hexfile_test_support.h"

namespace {

using hexfile_test::Blocks;
using hexfile_test::CoutCapture;
using hexfile_test::ihex;
using hexfile_test::logicalError;
using hexfile_test::ReadCase;
using hexfile_test::Span;
using Io::Import::IntelHexInFile;

// Count 00, address 0000, type 01 and checksum 0x100 - 0x01 = 0xFF.
const std::string eof = ":00000001FF";
// The end of the message for a line that is neither a record nor a blank or comment line.
const std::string noMatch = " did not match parsing pattern. Execution aboarded. The file was not parsed.\n";

// For the single tests, which need a scratch folder but no ReadCase.
class IntelHexTest : public hexfile_test::HexfileTest {};

// Each instantiation below feeds it one ReadCase through GetParam().
class IntelHexRead : public hexfile_test::ReadTest<IntelHexInFile> {};

// The name only sets the file name on disk; the expected text sees it through %F, replaced by the
// full path.
TEST_P(IntelHexRead, GivesTheFileContent) {
    check("in.hex");
}

// The checksum is 0x100 minus the byte sum 04+01+02+03+04 = 0x0E, which gives 0xF2.
const std::string data4 = ":0400000001020304F2";

// Files the reader accepts. Worked addresses: a type 04 record with 0x0001 sets the upper 16 bits,
// so offset 0x0010 lands at 0x10010. The type 02 segment 0x1000 is shifted left four bits and
// reaches the same address. 0xFFF0 plus 32 bytes runs on to 0x1000F as one block. 0xFFFF in both
// halves puts the data at 0xFFFFFFFF and 0x100000000. Type 05 gives start 0x00012345. Type 03 with
// segment 0xF000 and offset 0x1234 gives 0xF0000 + 0x1234 = 0xF1234. The lambda names each test
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Records, IntelHexRead,
    ::testing::Values(
        ReadCase{"DataAndEndOfFile", data4 + "\n" + eof + "\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{"LowerCaseDigits",
                 ":0400000001020304f2\n:04000400aabbccddea\n" + eof,
                 {{0, 8}},
                 {{0, {1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}}},
                 ""},
        ReadCase{"CrLfLineEnds", data4 + "\r\n" + eof + "\r\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{"LastLineWithoutLineEnd", data4 + "\n" + eof, {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{"EmptyAndCommentLinesArePassedOver",
                 "\n# comment\n" + data4 + "\n\n; more\n  // and more\n" + eof + "\n",
                 {{0, 4}},
                 {{0, {1, 2, 3, 4}}},
                 ""},
        ReadCase{"CommentLinesAfterTheEndOfFileRecord",
                 data4 + "\n" + eof + "\n; end of file\n\n# really\n",
                 {{0, 4}},
                 {{0, {1, 2, 3, 4}}},
                 ""},
        ReadCase{"IndentedRecords", "  " + data4 + "\n\t " + eof + "\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        // What editors leave: blanks and tabs after a record, a carriage return alone as the line end.
        ReadCase{
            "BlanksAfterTheRecords", data4 + " \t\n" + eof + "  \r\n", {{0, 4}}, {{0, {1, 2, 3, 4}}}, ""},
        ReadCase{"CarriageReturnLineEnds",
                 ihex(0x10, 0, {5}) + "\r" + data4 + "\r\r" + eof + "\r",
                 {{0, 4}, {0x10, 1}},
                 {{0, {1, 2, 3, 4}}, {0x10, {5}}},
                 ""},
        ReadCase{"MixedLineEnds",
                 data4 + "\r" + ihex(0x10, 0, {5}) + "\r\n\r" + eof,
                 {{0, 4}, {0x10, 1}},
                 {{0, {1, 2, 3, 4}}, {0x10, {5}}},
                 ""},
        ReadCase{"ExtendedLinearAddress",
                 ihex(0, 4, {0x00, 0x01}) + "\n" + ihex(0x0010, 0, {0xAA}) + "\n" + eof,
                 {{0x10010, 1}},
                 {{0x10010, {0xAA}}},
                 ""},
        ReadCase{"ExtendedSegmentAddress",
                 ":020000021000EC\n" + ihex(0x0010, 0, {0xAA}) + "\n" + eof,
                 {{0x10010, 1}},
                 {{0x10010, {0xAA}}},
                 ""},
        ReadCase{"RecordRunsOnIntoTheNextWindow",
                 ":020000040000FA\n" + ihex(0xFFF0, 0, hexfile_test::counting(32)) + "\n" + eof,
                 {{0xFFF0, 32}},
                 {{0xFFF0, hexfile_test::counting(32)}},
                 ""},
        ReadCase{"AddressesPastFourGigabytes",
                 ihex(0, 4, {0xFF, 0xFF}) + "\n" + ihex(0xFFFF, 0, {1, 2}) + "\n" + eof,
                 {{0xFFFFFFFF, 2}},
                 {{0xFFFFFFFF, {1, 2}}},
                 ""},
        ReadCase{"StartLinearAddress", ":04000005000123458E\n" + eof, {}, {}, "", true, 0x12345},
        ReadCase{"StartSegmentAddress", ":04000003F0001234C3\n" + eof, {}, {}, "", true, 0xF1234},
        // srec_cat ("multiple 0x00000002 values") and Python's intelhex refuse such a file too.
        ReadCase{
            "RepeatedAddressWithAnotherValueRefusesTheFile",
            ihex(0, 0, {0xA0, 0xA1, 0xA2}) + "\n" + ihex(2, 0, {0xB2, 0xB3}) + "\n" + eof,
            {},
            {},
            "IntelHexInFile(constructor-Operation). file: %F gives the address (0x2) two different values "
            "(0xa2, then 0xb2). Execution aboarded. The file was not parsed.\n"},
        ReadCase{"SeparateBlocksComeSorted",
                 ihex(0x20, 0, {5, 6}) + "\n" + ihex(0x00, 0, {1}) + "\n" + ihex(0x01, 0, {2}) + "\n" + eof,
                 {{0, 2}, {0x20, 2}},
                 {{0, {1, 2}}, {0x20, {5, 6}}},
                 ""},
        ReadCase{"OnlyEmptyLinesBeforeTheEnd", "\n\n\n" + eof, {}, {}, ""},
        // As editors leave them; srec_cat and Python's intelhex read these too.
        ReadCase{"EmptyAndBlankLinesAfterTheEndOfFileRecord",
                 data4 + "\n" + eof + "\n\n \n\t\r\n",
                 {{0, 4}},
                 {{0, {1, 2, 3, 4}}},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the reader refuses, with no block kept in any of them. A colon line that is no valid
// record gets the logical-error text. The checksum of :0400040001020304EF should be 0x100 - 0x12 =
// 0xEE. Count 05 announces five bytes, but four follow. Type 06 is unknown. Type 04 needs two data
// bytes at address 0, and type 05 needs four. Other lines that are not blank or comments get
// noMatch. A final line other than the end-of-file record gets the last-line text, and a lone
// byte-order mark counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Refusals, IntelHexRead,
    ::testing::Values(
        ReadCase{
            "EmptyFile", "", {}, {}, "file: %F was empty. Execution aboarded. The file was not parsed.\n"},
        ReadCase{"NoEndOfFileRecord",
                 data4 + "\n",
                 {},
                 {},
                 "file: %F has no intel format (last line mismatched). Execution aboarded. The file was not "
                 "parsed.\n"},
        // Only blank and comment lines may follow the end-of-file record.
        ReadCase{"OtherTextAfterTheEndOfFileRecord",
                 data4 + "\n" + eof + "\nend\n",
                 {},
                 {},
                 "file: %F has no intel format (last line mismatched). Execution aboarded. The file was not "
                 "parsed.\n"},
        ReadCase{"OnlyBlankLines",
                 "\n \n\t\n",
                 {},
                 {},
                 "file: %F has no intel format (last line mismatched). Execution aboarded. The file was not "
                 "parsed.\n"},
        ReadCase{"OnlyAByteOrderMark",
                 "\xEF\xBB\xBF",
                 {},
                 {},
                 "file: %F was empty. Execution aboarded. The file was not parsed.\n"},
        ReadCase{"WrongChecksumDiscardsEarlierData",
                 data4 + "\n:0400040001020304EF\n" + eof,
                 {},
                 {},
                 "file: %F line: :0400040001020304EF" + logicalError},
        // A damaged record line is a damaged record, never a line to pass over; blanks after it are no
        // damage, other text is.
        ReadCase{"TextAfterTheRecordAndABlank",
                 data4 + " 00\n" + eof,
                 {},
                 {},
                 "file: %F line: " + data4 + " 00" + logicalError},
        ReadCase{"OddNumberOfDigits",
                 ":0400000001020304F\n" + eof,
                 {},
                 {},
                 "file: %F line: :0400000001020304F" + logicalError},
        ReadCase{"CountLargerThanTheData",
                 ":0500000001020304F1\n" + eof,
                 {},
                 {},
                 "file: %F line: :0500000001020304F1" + logicalError},
        ReadCase{"ColonAlone", data4 + "\n:\n" + eof, {}, {}, "file: %F line: :" + logicalError},
        ReadCase{"NotHexadecimal",
                 ":04000000010203G4F2\n" + eof,
                 {},
                 {},
                 "file: %F line: :04000000010203G4F2" + logicalError},
        ReadCase{"RecordCodeAbove05",
                 ihex(0, 6, {}) + "\n" + eof,
                 {},
                 {},
                 "file: %F line: " + ihex(0, 6, {}) + logicalError},
        ReadCase{"EndOfFileRecordBeforeTheLastLine",
                 data4 + "\n" + eof + "\n" + eof,
                 {},
                 {},
                 "file: %F line: " + eof + logicalError},
        ReadCase{"ExtendedAddressWithFourBytes",
                 ihex(0, 4, {0, 1, 0, 0}) + "\n" + eof,
                 {},
                 {},
                 "file: %F line: " + ihex(0, 4, {0, 1, 0, 0}) + logicalError},
        ReadCase{"ExtendedAddressAtAnAddress",
                 ihex(0x10, 2, {0, 1}) + "\n" + eof,
                 {},
                 {},
                 "file: %F line: " + ihex(0x10, 2, {0, 1}) + logicalError},
        ReadCase{"StartAddressWithTwoBytes",
                 ihex(0, 5, {0, 1}) + "\n" + eof,
                 {},
                 {},
                 "file: %F line: " + ihex(0, 5, {0, 1}) + logicalError},
        ReadCase{"EndOfFileRecordWithAControlCharacter",
                 data4 + "\n" + eof + "\x01\n",
                 {},
                 {},
                 "file: %F has no intel format (last line mismatched). Execution aboarded. The file was not "
                 "parsed.\n"},
        // A line that is no record could have held data: the file is refused, the line named.
        ReadCase{"RecordWithoutItsColon",
                 data4 + "\n" + data4.substr(1) + "\n" + eof,
                 {},
                 {},
                 "file: %F line: " + data4.substr(1) + noMatch},
        ReadCase{"LineOfOtherText", data4 + "\nhello\n" + eof, {}, {}, "file: %F line: hello" + noMatch},
        ReadCase{"SRecordLine",
                 data4 + "\nS107000001020304EE\n" + eof,
                 {},
                 {},
                 "file: %F line: S107000001020304EE" + noMatch},
        ReadCase{"CommentWithAControlCharacter",
                 data4 + "\n; \x07\n" + eof,
                 {},
                 {},
                 "file: %F line: ; \\x07" + noMatch},
        // Control characters of a damaged line are shown, not sent to the terminal.
        ReadCase{"ControlCharactersAreShownEscaped",
                 ":04\x1b[2J\n" + eof,
                 {},
                 {},
                 "file: %F line: :04\\x1B[2J" + logicalError}),
    [](const auto& info) { return std::string(info.param.name); });

// The type 05 record before the bad checksum still sets the start address, while the valid data
// record before the error is dropped: the refusal keeps the start but no block.
TEST_F(IntelHexTest, StartAddressOfEarlierLinesStaysAfterALogicalError) {
    const std::string file =
        writeText("in.hex", ":04000005000123458E\n" + data4 + "\n:0400040001020304EF\n" + eof);
    CoutCapture out;
    const IntelHexInFile reader(file.c_str());
    EXPECT_TRUE(reader.hasStartAddress());
    EXPECT_EQ(reader.getStartAddress(), 0x12345u);
    EXPECT_TRUE(reader.getBlockList().empty());
}

// A missing file makes the constructor throw Io::bad_open instead of printing a message.
TEST_F(IntelHexTest, MissingFileThrowsBadOpen) {
    EXPECT_THROW(IntelHexInFile(path("missing").c_str()), Io::bad_open);
}

}  // namespace
