// The import operations that the Intel HEX and the S-record reader share, run against both.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hexfile/IntelHexInFile.h"
#include "hexfile/MotorolaS_InFile.h"
#include "tests/hexfile/hexfile_test_support.h"

namespace {

using Buffer::MemoryBuffer;
using hexfile_test::bytesOf;
using hexfile_test::CoutCapture;
using hexfile_test::setFlagsOf;

// The data of every test: 01 02 at 0x10, 04 at 0x13.
struct IntelHex {
    using Reader = Io::Import::IntelHexInFile;
    // Put in for every %C by withClass, so it has to be the name the reader puts at the front of
    // its own messages and of its information block.
    static constexpr const char* name = "IntelHexInFile";
    // The gap at 0x12 splits the data into two blocks and leaves one unset cell inside the range:
    // lowest address 0x10, highest 0x13, data length 4.
    static std::string content() {
        return hexfile_test::ihex(0x10, 0, {1, 2}) + "\n" + hexfile_test::ihex(0x13, 0, {4}) +
               "\n:00000001FF\n";
    }
    // One data record a span, in their order.
    static std::string records(const std::vector<hexfile_test::Span>& spans) {
        // Only the low 16 bits of a span's start reach the record, and no address record is
        // written, so every span passed in must start below 0x10000.
        std::string text;
        for (const hexfile_test::Span& span : spans) {
            text += hexfile_test::ihex(static_cast<uint16_t>(span.start), 0, span.bytes) + "\n";
        }
        return text + ":00000001FF\n";
    }
};

// The same data as S1 records, whose address field is two bytes, closed by an S9 record.
struct SRecord {
    using Reader = Io::Import::MotorolaS_InFile;
    static constexpr const char* name = "MotorolaS_InFile";
    static std::string content() {
        // The closing record S9030000FC has count 3 (two address bytes plus the checksum), address
        // 0000 and checksum 0xFC, the low byte of the complement of 3.
        return hexfile_test::srec('1', {0, 0x10}, {1, 2}) + "\n" + hexfile_test::srec('1', {0, 0x13}, {4}) +
               "\nS9030000FC\n";
    }
    static std::string records(const std::vector<hexfile_test::Span>& spans) {
        std::string text;
        for (const hexfile_test::Span& span : spans) {
            // High byte first, so a start of 0x8000 becomes the bytes 80 00; bits above the lowest
            // 16 are dropped.
            const std::vector<uint8_t> address{static_cast<uint8_t>(span.start >> 8),
                                               static_cast<uint8_t>(span.start)};
            text += hexfile_test::srec('1', address, span.bytes) + "\n";
        }
        return text + "S9030000FC\n";
    }
};

template <class Format>
class ImportInterface : public hexfile_test::HexfileTest {
  protected:
    // Rewrites the file "in" on every call. The path is a temporary string that lives until the
    // end of the full expression, which is long enough for the constructor to read the file.
    typename Format::Reader reader() const {
        return typename Format::Reader(writeText("in", Format::content()).c_str());
    }
    // The text with the reader's class name for every %C, followed by its information block.
    static std::string withInformation(const std::string& text) {
        // The block stays decimal even while standard output is in hexadecimal: 16 and 19 are the
        // lowest and highest data addresses, 0x10 and 0x13.
        return withClass(text +
                         "Information about current %C Object\ndataLength: (int)4\nminAddress: (int)16\n"
                         "maxAddress: (int)19\n");
    }
    static std::string withClass(std::string text) {
        // The search resumes where the name was put in, and it ends only because neither class
        // name contains "%C".
        for (std::size_t at = text.find("%C"); at != std::string::npos; at = text.find("%C", at)) {
            text.replace(at, 2, Format::name);
        }
        return text;
    }
};

using Formats = ::testing::Types<IntelHex, SRecord>;
// Every test below runs once with IntelHex and once with SRecord as TypeParam.
TYPED_TEST_SUITE(ImportInterface, Formats);

TYPED_TEST(ImportInterface, WholeMemorySpansFromTheLowestToTheHighestDataAddress) {
    const auto reader = this->reader();
    EXPECT_EQ(reader.getMinAddress(), 0x10u);
    EXPECT_EQ(reader.getDataLength(), 4u);
    const MemoryBuffer image = reader.getWholeMemory();
    EXPECT_EQ(image.getStartAddress(), 0x10u);
    // The cell at 0x12 is unset, so bytesOf reads its fill value, 0 here, and setFlagsOf marks it
    // with 0.
    EXPECT_EQ(bytesOf(image), (std::vector<uint8_t>{1, 2, 0, 4}));
    EXPECT_EQ(setFlagsOf(image), "1101");
    // The gap keeps the blocks apart: one at 0x10 with length 2 and one at 0x13 with length 1.
    EXPECT_EQ(reader.getBlockList(), (hexfile_test::Blocks{{0x10, 2}, {0x13, 1}}));
}

TYPED_TEST(ImportInterface, RangesPastTheDataComeBackUnset) {
    const auto reader = this->reader();
    CoutCapture out;
    // 0x13 to 0x15 reaches past the highest address, 0x13, yet prints nothing; only the first cell
    // comes back set.
    const MemoryBuffer image = reader.getMemory(0x13, 3);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(image.getStartAddress(), 0x13u);
    EXPECT_EQ(setFlagsOf(image), "100");
}

TYPED_TEST(ImportInterface, NothingAskedIsAnEmptyImageWithoutAMessage) {
    const auto reader = this->reader();
    CoutCapture out;
    // A zero length prints nothing and keeps the requested start, whether that start lies below,
    // inside or above the data.
    for (const uint64_t start : {uint64_t{0}, uint64_t{0x11}, uint64_t{0x1000}}) {
        const MemoryBuffer image = reader.getMemory(start, 0);
        EXPECT_EQ(image.getLength(), 0u);
        EXPECT_EQ(image.getStartAddress(), start);
    }
    EXPECT_EQ(out.text(), "");
}

TYPED_TEST(ImportInterface, RangeBelowTheDataIsRefused) {
    const auto reader = this->reader();
    CoutCapture out;
    // Starting one below the data is refused. The message shows start to start plus length (15 to
    // 17) and lowest address to lowest plus data length (16 to 20).
    const MemoryBuffer image = reader.getMemory(0xF, 2);
    EXPECT_EQ(out.text(),
              this->withInformation(
                  "%C(getMemory-Operation). The requested extraction range from int address [15 to 17] "
                  "was out of range. Empty buffer was returned.\n  Possible max range could be from "
                  "int [16 to 20].\n"));
    EXPECT_EQ(image.getLength(), 0u);
    // A refused request comes back with start 0, not with the requested 0xF.
    EXPECT_EQ(image.getStartAddress(), 0u);
}

TYPED_TEST(ImportInterface, RangesTheImageCannotHoldGiveTheImageRefusal) {
    const auto reader = this->reader();
    CoutCapture out;
    // No reader check stops this length. The MemoryBuffer constructor refuses it and the fill that
    // follows refuses as well; both messages print their numbers in hexadecimal.
    const MemoryBuffer tooLong = reader.getMemory(0x10, 0xFFFFFFFF);
    EXPECT_EQ(
        out.take(),
        "MemoryBuffer(Constructor-Operation). The dataLength was bigger than MAX_ALLOWED_MEMORY_BUFFER_SIZE "
        "int(0xffffffff).\n  An empty Memorybuffer was created!\nMemoryBuffer(fillMemory - Operation). "
        "NumberOfElements int ( 0xffffffff) are too many.\n  Nothing was filled!\n");
    EXPECT_EQ(tooLong.getLength(), 0u);
    // Unlike the image from the reader's own refusal, this empty image keeps the requested start.
    EXPECT_EQ(tooLong.getStartAddress(), 0x10u);

    const uint64_t top = std::numeric_limits<uint64_t>::max();
    // top - 1 plus 5 overflows 64 bits, and the constructor reports that as not addressable.
    const MemoryBuffer pastTheEnd = reader.getMemory(top - 1, 5);
    EXPECT_EQ(out.take(),
              "MemoryBuffer(Constructor-Operation). The sum of startAddress + dataLength are not "
              "addressable.\n  Nothing was filled!\nMemoryBuffer(fillMemory - Operation). NumberOfElements "
              "int ( 0x5) are too many.\n  Nothing was filled!\n");
    EXPECT_EQ(pastTheEnd.getLength(), 0u);
}

// A message with a "0x" number leaves standard output in hexadecimal, so a reader's later message
// numbers come out in hexadecimal too; its information block stays decimal.
TYPED_TEST(ImportInterface, MessageNumbersLeaveStandardOutputInHexadecimal) {
    const auto reader = this->reader();
    CoutCapture out;
    // Prints the same hexadecimal buffer messages as the test above, leaving standard output in
    // hexadecimal; take() throws the messages away.
    reader.getMemory(0x10, 0xFFFFFFFF);
    out.take();
    std::cout << 255;
    EXPECT_EQ(out.take(), "ff");
    // The same refusal as in RangeBelowTheDataIsRefused now shows 15, 17, 16 and 20 as f, 11, 10
    // and 14, while the information block keeps 4, 16 and 19 in decimal.
    reader.getMemory(0xF, 2);
    EXPECT_EQ(out.take(),
              this->withInformation(
                  "%C(getMemory-Operation). The requested extraction range from int address [f to 11] "
                  "was out of range. Empty buffer was returned.\n  Possible max range could be from "
                  "int [10 to 14].\n"));
    // The refusal does not set standard output back to decimal; only the fixture's TearDown does
    // that.
    std::cout << 255;
    EXPECT_EQ(out.take(), "ff");
}

TYPED_TEST(ImportInterface, FillSetsTheDataAndClearsTheFillValueOfGaps) {
    const auto reader = this->reader();
    MemoryBuffer buffer(0x10, 4);
    Buffer::MemoryBufferElement fill;
    // The pattern gives the cells fill value 0x55; the expected 0 at the unset gap 0x12 afterwards
    // shows that the reader resets it.
    fill.fillValue = 0x55;
    buffer.fillMemory({fill}, 0x10, 4);
    CoutCapture out;
    reader.fillMemoryBuffer(buffer);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 2, 0, 4}));
    EXPECT_EQ(setFlagsOf(buffer), "1101");
}

TYPED_TEST(ImportInterface, FillBeyondTheDataIsRefused) {
    const auto reader = this->reader();
    // The five cells, 0x10 to 0x14, reach one past the highest address, 0x13.
    MemoryBuffer buffer(0x10, 5);
    CoutCapture out;
    reader.fillMemoryBuffer(buffer);
    // The possible range here ends at the highest address (16 to 19), not at lowest plus length as
    // in getMemory's message. The requested range runs to start plus length, 21.
    EXPECT_EQ(out.text(),
              this->withInformation(
                  "%C(fillMemoryBuffer-Operation). The requested extraction range from int address [16 "
                  "to 21] was out of range. Nothing was filled\n  Possible max range could be from "
                  "int [16 to 19].\n"));
    // Refused as a whole: not even the cells that have data are set.
    EXPECT_EQ(setFlagsOf(buffer), "00000");
}

// Records that give an address again: with the value it has, they change nothing and the block is
// listed once; with another value the file is refused, no data kept, and the message names the lowest
// such address with its first two values in file order (the record at 0x10 below comes before the one
// that covers 0x00 to 0x1F, and the conflict at 0x18 is found first).
TYPED_TEST(ImportInterface, AnAddressGivenTwoValuesRefusesTheFileTheSameValueTwiceDoesNot) {
    using hexfile_test::counting;
    using hexfile_test::Span;
    // Seeded with 5, so each byte equals its address from 0x05 to 0x1F, except 0x18 (index 0x13).
    // That byte becomes 0xEE and so differs from the counting record that covers it.
    std::vector<uint8_t> changedAt0x18 = counting(0x1B, 5);
    changedAt0x18[0x18 - 5] = 0xEE;
    // An empty refusal means the file is read without a message and its data is kept.
    const struct {
        const char* name;
        std::vector<Span> records;
        hexfile_test::Blocks blocks;
        std::vector<Span> content;
        std::string refusal;  // the address and the values
    } cases[] = {
        {"the same bytes again",
         {{0x10, {0xA0, 0xA1, 0xA2}}, {0x11, {0xA1, 0xA2, 0xA3}}, {0x10, {0xA0}}},
         {{0x10, 4}},
         {{0x10, {0xA0, 0xA1, 0xA2, 0xA3}}},
         ""},
        {"a whole record again",
         {{0x10, {1, 2, 3, 4}}, {0x20, {5}}, {0x10, {1, 2, 3, 4}}},
         {{0x10, 4}, {0x20, 1}},
         {{0x10, {1, 2, 3, 4}}, {0x20, {5}}},
         ""},
        {"records that meet out of order",
         {{0x20, {1, 2}}, {0x10, counting(16)}},
         {{0x10, 0x12}},
         {{0x10, counting(16)}, {0x20, {1, 2}}},
         ""},
        {"records far apart out of order",
         {{0x8000, {1}}, {0x0000, {2}}},
         {{0, 1}, {0x8000, 1}},
         {{0, {2}}, {0x8000, {1}}},
         ""},
        {"the same byte again after records that cross 64 addresses",
         {{0x3C, {0x3C, 0x3D, 0x3E, 0x3F, 0x40}}, {0x00, counting(0x41)}},
         {{0, 0x41}},
         {{0, counting(0x41)}},
         ""},
        {"another value",
         {{0x10, {0x41}}, {0x10, {0xAA}}},
         {},
         {},
         "(0x10) two different values (0x41, then 0xaa)"},
        {"another value at several addresses",
         {{0x10, {0xBB}}, {0x00, counting(0x20)}, {0x05, changedAt0x18}},
         {},
         {},
         "(0x10) two different values (0xbb, then 0x10)"},
    };
    // Every case writes the same file anew and builds a new reader; SCOPED_TRACE names the case in
    // any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = this->writeText("in", TypeParam::records(c.records));
        CoutCapture out;
        const typename TypeParam::Reader reader(file.c_str());
        // A refusal joins the class name, the full path and the case's address and values.
        // expectContent then checks that no block is kept, and with no blocks it also checks for a
        // data length and a lowest address of 0.
        EXPECT_EQ(out.take(),
                  c.refusal.empty()
                      ? ""
                      : this->withClass("%C(constructor-Operation). file: " + file + " gives the address " +
                                        c.refusal + ". Execution aboarded. The file was not parsed.\n"));
        hexfile_test::expectContent(reader, c.blocks, c.content);
    }
}

}  // namespace
