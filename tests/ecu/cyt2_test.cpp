// The reads of VOCyt2Gen: code in packets given in bytes, 500 ms apart, data with a zero page byte,
// both answered on a receive of 7 bytes.

#include <gtest/gtest.h>

#include <chrono>

#include "ecu/VOCyt2Gen.h"
#include "tests/ecu/EcuTestSupport.h"
#include "tests/ecu/PacketBytes.h"

namespace ecutest {
namespace {

// Three packets of 0x200 bytes, at offsets 0, 0x200 and 0x400, each with page byte 2 (0x200 /
// 0x100). Each reply counts from its own seed, offset >> 9, which gives 0, 1 and 2, so a packet
// stored at the wrong offset shows in the slice checks.
TEST(Cyt2ReadCode, PacketsOfTheGivenBytesHalfASecondApart) {
    Rig<VOCyt2Gen> rig;
    for (uint32_t offset = 0; offset < 0x600; offset += 0x200) {
        rig.bus.expect(packet(0x71, 0x10000000 + offset, 2),
                       Answer::reply(readReply(0x200, static_cast<uint8_t>(offset >> 9))));
    }
    // Filled with 0xEE so that any byte the read leaves unwritten fails the slice checks below.
    Bytes out(0x600, 0xEE);
    StreamCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.ecu.ReadCode(out, 0x10000000, 0x600, nullptr, 0x200));
    // Each request waits at least 500 ms first; only the lower bound is checked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1450));
    EXPECT_TRUE(rig.bus.done());
    for (const Exchange& e : rig.bus.exchanges()) {
        // Each request asks for 0x202 bytes: the 0x200 of the packet plus two more.
        EXPECT_EQ(e.answerLength, 0x202u);
    }
    for (uint32_t offset = 0; offset < 0x600; offset += 0x200) {
        EXPECT_EQ(slice(out, offset, 0x200), counting(0x200, static_cast<uint8_t>(offset >> 9)));
    }
    // One value per packet gives 1/3, 2/3 and 3/3 of the length, truncated to 33, 66 and 100. A
    // final 100 follows when the read ends.
    EXPECT_EQ(progressValues(capture.normal()), (std::vector<uint32_t>{33, 66, 100, 100}));
    // ReadCode prints the address and the length, in hexadecimal, on one line before the progress.
    const std::string head = "\r    Addr:  0x10000000, Length: 0x600\n\r    Read: ";
    EXPECT_EQ(capture.normal().substr(0, head.size()), head);
    EXPECT_EQ(capture.error(), "");
}

// A length of 0 sends no request and still succeeds, and the progress reaches 100 once.
TEST(Cyt2ReadCode, ZeroLengthReadsNothing) {
    Rig<VOCyt2Gen> rig;
    Bytes out;
    StreamCapture capture;
    EXPECT_TRUE(rig.ecu.ReadCode(out, 0x10000000, 0, nullptr, 0x200));
    EXPECT_TRUE(rig.bus.exchanges().empty());
    EXPECT_EQ(progressValues(capture.normal()), (std::vector<uint32_t>{100}));
    EXPECT_EQ(capture.error(), "");
}

TEST(Cyt2ReadCode, RefusedBeforeAnythingIsSent) {
    struct Case {
        std::string label;
        uint64_t address, length;
        uint32_t packetBytes;
        size_t outSize;
        std::string error;
    };
    // In "more pages than a byte holds", 0x10000 / 0x100 is 256 pages, one more than the page byte
    // can carry. In "range ends beyond 2^32", 0xFFFFFF00 + 0x200 is 0x100000100. A length that is
    // not a multiple of 0x100 gets both messages, one after the other.
    const Case cases[] = {
        {"packet not a multiple of 0x100", 0x10000000, 0x300, 0x180, 0x300,
         "invalid packet length provided. --pktlen should be multiple of 0x100."},
        // A packet of 0 bytes would never move the read on.
        {"packet of 0 bytes", 0x10000000, 0x300, 0, 0x300, "Incorrect number of pages: 0\n"},
        {"more pages than a byte holds", 0x10000000, 0x10000, 0x10000, 0x10000,
         "Incorrect number of pages: 256\n"},
        {"length not a multiple of 0x100", 0x10000000, 0x280, 0x200, 0x280,
         "invalid length provided. --codeLength should be multiple of 0x100.\n"
         "Incorrect data length: 0x280 (not a multiple of the packet length 0x200: a read is whole packets, "
         "set by --pktlen)\n"},
        {"length not a multiple of the packet", 0x10000000, 0x300, 0x200, 0x300,
         "Incorrect data length: 0x300 (not a multiple of the packet length 0x200: a read is whole packets, "
         "set by --pktlen)\n"},
        {"range ends beyond 2^32", 0xFFFFFF00, 0x200, 0x100, 0x200, "Incorrect data length: 0x200\n"},
        {"start beyond 2^32", 0x100000000, 0x100, 0x100, 0x100, "Incorrect start Addr.: 0x100000000\n"},
        {"out shorter than the length", 0x10000000, 0x200, 0x100, 0x1FF,
         "Output buffer shorter than the length: 0x1ff\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VOCyt2Gen> rig;
        Bytes out(c.outSize, 0xEE);
        StreamCapture capture;
        EXPECT_FALSE(rig.ecu.ReadCode(out, c.address, c.length, nullptr, c.packetBytes));
        EXPECT_EQ(capture.error(), c.error);
        // A refusal leaves the output buffer exactly as it was.
        EXPECT_EQ(out, Bytes(c.outSize, 0xEE));
        EXPECT_TRUE(rig.bus.exchanges().empty());
    }
}

TEST(Cyt2ReadCode, RepliesAndTheirTexts) {
    // Every case answers the single request of one page at 0x10030000, which asks for 0x102 bytes.
    // "one byte short" returns only 0xFF data bytes, and the read refuses it instead of using what
    // came.
    runTextCases<VOCyt2Gen>(
        packet(0x71, 0x10030000, 1), 0x102,
        {
            {"positive", Answer::reply(readReply(0x100, 0)), true, ""},
            {"negative", Answer::negative(0xBB, 0x31), false,
             "R_Code, Addr: 0x10030000 NRC(RequestOutOfRange)\n"},
            {"short negative", Answer::reply({0x7F, 0xBB}), false, "R_Code, Addr: 0x10030000"},
            {"one byte short", Answer::reply(readReply(0xFF, 0)), false,
             "\nInvalidResp. (read), Addr: 0x10030000\n"},
            {"empty", Answer::empty(), false, "\nInvalidResp. (read), Addr: 0x10030000\n"},
            {"missing", Answer::none(), false, "\nNoResp(R_Code), Addr: 0x10030000\n"},
        },
        [](VOCyt2Gen& ecu) {
            Bytes out(0x100);
            return ecu.ReadCode(out, 0x10030000, 0x100, nullptr, 0x100);
        });
}

TEST(Cyt2ReadData, ZeroPageByteAndTheWholeAnswerAskedFor) {
    Rig<VOCyt2Gen> rig;
    // The data requests carry the address in bytes three to six and a zero in the last byte, where
    // ReadCode puts the page count, even though two pages are asked for. The second request starts
    // 0x200 further on.
    rig.bus.expect({0xBB, 0x81, 0x14, 0x00, 0x00, 0x00, 0x00}, Answer::reply(readReply(0x200, 7)))
        .expect({0xBB, 0x81, 0x14, 0x00, 0x02, 0x00, 0x00}, Answer::reply(readReply(0x200, 9)));
    Bytes out(0x400, 0xEE);
    StreamCapture capture;
    EXPECT_TRUE(rig.ecu.ReadData(out, 0x14000000, 0x400, nullptr, 2));
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(slice(out, 0, 0x200), counting(0x200, 7));
    EXPECT_EQ(slice(out, 0x200, 0x200), counting(0x200, 9));
    // The zero page byte does not shrink the answer: each exchange still asks for 0x202 bytes, the
    // two pages plus two more.
    for (const Exchange& e : rig.bus.exchanges()) {
        EXPECT_EQ(e.answerLength, 0x202u);
    }
    EXPECT_EQ(capture.error(), "");
}

TEST(Cyt2ReadData, RepliesAndTheirTexts) {
    const std::string head = "\r    Addr:  0x14000000, Length: 0x200\n\r    Read: ";
    // Unlike the ReadCode cases, the failing cases here end with the address and length line as
    // their last field. The negative case has a line break after that line.
    runTextCases<VOCyt2Gen>(
        {0xBB, 0x81, 0x14, 0x00, 0x00, 0x00, 0x00}, 0x202,
        {
            {"positive", Answer::reply(readReply(0x200, 0)), true, ""},
            {"one page only", Answer::reply(readReply(0x100, 0)), false,
             "\nInvalidResp(R_Data), Addr: 0x14000000\n", "", head},
            {"negative", Answer::negative(0xBB, 0x31), false,
             "\nR_Data, Addr: 0x14000000\n NRC(RequestOutOfRange)", "", head + "\n"},
            {"empty", Answer::empty(), false, "\nInvalidResp(R_Data), Addr: 0x14000000\n", "", head},
            {"missing", Answer::none(), false, "\nNoResp(R_Data), Addr: 0x14000000\n", "", head},
        },
        [](VOCyt2Gen& ecu) {
            Bytes out(0x200);
            return ecu.ReadData(out, 0x14000000, 0x200, nullptr, 2);
        });
}

TEST(Cyt2ReadData, RefusedBeforeAnythingIsSent) {
    struct Case {
        std::string label;
        uint64_t length;
        uint32_t pages;
        std::string error;
    };
    // A page count of zero is reported as a wrong data length, not as a wrong page count. The
    // output buffer always has the length asked for, so its size never causes a refusal.
    const Case cases[] = {
        {"zero pages", 0x200, 0, "Incorrect data length: 0x200\n"},
        {"zero length", 0, 1, "Incorrect data length: 0x0\n"},
        {"length not a multiple of the packet", 0x300, 2,
         "Incorrect data length: 0x300 (not a multiple of the packet length 0x200: a read is whole packets, "
         "set by --pktlen)\n"},
        {"more pages than a byte holds", 0x10000, 256, "Incorrect number of pages: 256\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VOCyt2Gen> rig;
        Bytes out(c.length);
        StreamCapture capture;
        EXPECT_FALSE(rig.ecu.ReadData(out, 0x14000000, c.length, nullptr, c.pages));
        EXPECT_EQ(capture.error(), c.error);
        EXPECT_TRUE(rig.bus.exchanges().empty());
    }
}

}  // namespace
}  // namespace ecutest
