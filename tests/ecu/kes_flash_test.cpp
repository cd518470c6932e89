// The code and data flash services of VOKesGen: block lookup, erase, write and read in packets, with
// their refusals, reply texts and progress.

#include <gtest/gtest.h>

#include "ecu/VOKesGen.h"
#include "tests/ecu/EcuTestSupport.h"
#include "tests/ecu/PacketBytes.h"

namespace ecutest {
namespace {

// Traced from the table: 8 KiB blocks 0 to 7 cover 0 to 0xFFFF, then 32 KiB blocks run from 8 at
// 0x10000. So 0x200000 gives 8 + (0x200000 - 0x10000) / 0x8000 = 8 + 62 = 70. The upper area from
// 0x1000000 counts 32 KiB blocks from 0x80, so 0x13F8000 gives 0x80 + 127 = 0xFF. The other rows
// fix the values GetBlockNumber returns outside both areas.
TEST(GetBlockNumber, CodeBlockTable) {
    const std::pair<uint64_t, unsigned> table[] = {
        {0, 0},
        {0x1FFF, 0},
        {0x2000, 1},
        {0xFFFF, 7},
        {0x10000, 8},
        {0x17FFF, 8},
        {0x18000, 9},
        {0x200000, 70},
        {0x3FFFFF, 133},
        {0x400000, 134},
        {0x400001, 0x85},
        {0xFFFFFF, 0x85},
        {0x1000000, 0x80},
        {0x1008000, 0x81},
        {0x13F8000, 0xFF},
        {0x1400000, 0x80},
    };
    Rig<VOKesGen> rig;
    for (const auto& [address, block] : table) {
        EXPECT_EQ(rig.ecu.GetBlockNumber(address), block) << std::hex << address;
    }
    // The lookup is local, and no request reaches the bus.
    EXPECT_TRUE(rig.bus.exchanges().empty());
}

TEST(EraseCodeBlocks, OneRequestPerBlockWithProgress) {
    struct Case {
        uint8_t first, last;
        std::vector<uint32_t> progress;
    };
    // Progress after each block is its index times 100 over the count less one. Six blocks give
    // steps of 20, and three give 0, 50 and 100. A single block reports 100 alone. With first
    // above last, nothing is erased and nothing reported, and the call still succeeds.
    const Case cases[] = {
        {3, 3, {100}},
        {5, 4, {}},
        {250, 255, {0, 20, 40, 60, 80, 100}},
        {0, 2, {0, 50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.first) << "-" << int(c.last));
        Rig<VOKesGen> rig;
        // b is unsigned rather than uint8_t, so the loop up to 255 can end. A uint8_t would wrap
        // to 0 and never pass 255.
        for (unsigned b = c.first; b <= c.last; ++b) {
            const auto block = static_cast<uint8_t>(b);
            rig.bus.expect({0xBB, 0x72, block, block, 0, 0, 0}, Answer::reply({0xFB}));
        }
        StreamCapture out;
        EXPECT_TRUE(rig.ecu.EraseCodeBlocks(c.first, c.last));
        EXPECT_TRUE(rig.bus.done());
        EXPECT_EQ(progressValues(out.normal()), c.progress);
        // The header names the range in decimal before the first erase.
        const std::string header =
            "    Block: " + std::to_string(c.first) + " - " + std::to_string(c.last) + "\n    Erase: ";
        EXPECT_EQ(out.normal().substr(0, header.size()), header);
        EXPECT_EQ(out.error(), "");
        for (const Exchange& e : rig.bus.exchanges()) {
            // Each erase exchange is made with answer length 8.
            EXPECT_EQ(e.answerLength, 8u);
        }
    }
}

TEST(EraseCodeBlocks, RepliesAndTheirTexts) {
    const std::string header = "    Block: 7 - 7\n    Erase: ";
    // The sixth field is the normal-stream text. The header is printed before asking, and a
    // missing answer or one of another service also ends that line.
    runTextCases({0xBB, 0x72, 0x07, 0x07, 0, 0, 0}, 8,
                 {
                     {"positive", Answer::reply({0xFB, 0x72, 0x00}), true, ""},
                     {"negative", Answer::negative(0xBB, 0x72), false,
                      "\nEraseCode, Block: 0x7 (7)\n NRC(GeneralProgrammingFailure)\n", "", header},
                     {"short negative", Answer::reply({0x7F, 0xBB}), false, "\nEraseCode, Block: 0x7 (7)\n",
                      "", header},
                     {"another service's reply", Answer::reply({0xFA, 0x00}), false,
                      "\nNoResp. Erase CodeFlash-Error\n\nErasing failed (KO) !!!\n", "", header + "\n"},
                     {"empty", Answer::empty(), false,
                      "\nInvalidResp. (EraseCode), Block: 0x7 (7), Response: \n", "", header},
                     {"missing", Answer::none(), false,
                      "\nNoResp. Erase CodeFlash-Error\n\nErasing failed (KO) !!!\n", "", header + "\n"},
                 },
                 [](VOKesGen& ecu) { return ecu.EraseCodeBlocks(7, 7); });
}

// Block 2 is refused, so block 3 is never requested: two exchanges, not three.
TEST(EraseCodeBlocks, AFailedBlockEndsTheErase) {
    Rig<VOKesGen> rig;
    rig.bus.expect({0xBB, 0x72, 1, 1, 0, 0, 0}, Answer::reply({0xFB}))
        .expect({0xBB, 0x72, 2, 2, 0, 0, 0}, Answer::negative(0xBB, 0x22));
    StreamCapture out;
    EXPECT_FALSE(rig.ecu.EraseCodeBlocks(1, 3));
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(rig.bus.exchanges().size(), 2u);
}

TEST(EraseDataBlocks, FirstAndEndUnitInOneRequest) {
    struct Case {
        uint16_t first, count;
        Bytes request;
        std::string header;
    };
    // The request is BB 82, the first unit, and first + count as the end, both most significant
    // byte first, then 00. For example, 0x1234 with one unit gives 12 34 12 35. The header shows
    // the same two numbers in decimal.
    const Case cases[] = {
        {0, 0x12F, {0xBB, 0x82, 0x00, 0x00, 0x01, 0x2F, 0x00}, "    Block: 0 - 303\n    Erase: "},
        {0x1234, 1, {0xBB, 0x82, 0x12, 0x34, 0x12, 0x35, 0x00}, "    Block: 4660 - 4661\n    Erase: "},
        // The end goes past 16 bits in the text; the request carries its low 16 bits.
        {0xFFFF, 2, {0xBB, 0x82, 0xFF, 0xFF, 0x00, 0x01, 0x00}, "    Block: 65535 - 65537\n    Erase: "},
    };
    for (const Case& c : cases) {
        Rig<VOKesGen> rig;
        rig.bus.expect(c.request, Answer::reply({0xFB}));
        StreamCapture out;
        EXPECT_TRUE(rig.ecu.EraseDataBlocks(c.first, c.count));
        EXPECT_TRUE(rig.bus.done());
        EXPECT_EQ(out.normal().substr(0, c.header.size()), c.header);
        // One request gives the progress 50, then 100.
        EXPECT_EQ(progressValues(out.normal()), (std::vector<uint32_t>{50, 100}));
    }
}

TEST(EraseDataBlocks, RepliesAndTheirTexts) {
    const std::string failed = "\n\nErasing failed (KO) !!!\n\n";
    const std::string header = "    Block: 16 - 18\n    Erase: ";
    // Every refusal text ends with the erasing-failed lines, and the header stays on the normal
    // stream without a closing newline.
    runTextCases(
        {0xBB, 0x82, 0x00, 0x10, 0x00, 0x12, 0x00}, 8,
        {
            {"positive", Answer::reply({0xFB}), true, ""},
            {"negative", Answer::negative(0xBB, 0x31), false,
             "\nErasing Data Blocks: 0x10 - 0x12 (16 - 18) NRC(RequestOutOfRange)" + failed, "", header},
            {"short negative", Answer::reply({0x7F, 0xBB}), false,
             "\nErasing Data Blocks: 0x10 - 0x12 (16 - 18)" + failed, "", header},
            {"another service's reply", Answer::reply({0xFA}), false,
             "\nNoResp. Erase DataFlash-Error\n\nErasing failed (KO) !!!\n\n", "", header},
            {"empty", Answer::empty(), false,
             "\nInvalidResp. (EraseData), Block: 0x10 - 0x12 (16 - 18)" + failed, "", header},
            {"missing", Answer::none(), false,
             "\nNoResp. Erase DataFlash-Error\n\nErasing failed (KO) !!!\n\n", "", header},
        },
        [](VOKesGen& ecu) { return ecu.EraseDataBlocks(0x10, 2); });
}

TEST(FlashCode, RefusedBeforeAnythingIsSent) {
    // Fields: label, address, length, pages per packet, page size, data size, and the expected
    // error, which is empty for a case that must be accepted. The length must be whole pages, not
    // whole packets. Pages must fit in one byte, so 256 is refused. A range may end exactly at
    // 2^32: 0xFFFFFF00 + 0x100 is accepted, but + 0x200 is not.
    const Refusal cases[] = {
        {"length not a whole number of pages", 0x10000, 0x380, 2, 0x100, 0x380,
         "Incorrect data length: 0x380\n"},
        {"start not page-aligned", 0x10080, 0x200, 2, 0x100, 0x200, "Incorrect start Addr.: 0x10080\n"},
        {"zero pages", 0x10000, 0x200, 0, 0x100, 0x200, "Incorrect data length: 0x200\n"},
        {"zero page size", 0x10000, 0x200, 2, 0, 0x200, "Incorrect data length: 0x200\n"},
        {"zero length", 0x10000, 0, 2, 0x100, 0, "Incorrect data length: 0x0\n"},
        {"more pages than a byte holds", 0x10000, 0x10000, 256, 0x100, 0x10000,
         "Incorrect number of pages: 256\n"},
        {"range ends beyond 2^32", 0xFFFFFF00, 0x200, 1, 0x100, 0x200, "Incorrect data length: 0x200\n"},
        {"range ends at 2^32", 0xFFFFFF00, 0x100, 1, 0x100, 0x100, ""},
        {"start beyond 2^32", 0x100000000, 0x100, 1, 0x100, 0x100, "Incorrect start Addr.: 0x100000000\n"},
        {"data shorter than the length", 0x10000, 0x200, 1, 0x100, 0x100,
         "Data shorter than the length: 0x100\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VOKesGen> rig;
        // An empty error marks a case that must pass the checks and send one packet. expectAny
        // answers that packet whatever it holds.
        const bool accepted = c.error.empty();
        if (accepted) {
            rig.bus.expectAny(Answer::reply({0xFB, 0x00}));
        }
        StreamCapture out;
        EXPECT_EQ(
            rig.ecu.FlashCode(counting(c.dataSize), c.address, c.length, false, nullptr, c.pages, c.pageSize),
            accepted);
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(rig.bus.exchanges().size(), accepted ? 1u : 0u);
        if (!accepted) {
            // A refusal also leaves the normal stream empty, so it comes before the address line
            // is printed.
            EXPECT_EQ(out.normal(), "");
        }
    }
}

TEST(FlashCode, WritesPacketByPacketWithProgress) {
    Rig<VOKesGen> rig;
    const Bytes data = counting(0x800);
    // 0x800 bytes in packets of two 0x100 pages make four requests of 0x200 data bytes each,
    // answered FB 70.
    expectPacketWrites(rig.bus, 0x70, 0x10000, data, 0x200, 2, Answer::reply({0xFB, 0x70}));
    StreamCapture out;
    EXPECT_TRUE(rig.ecu.FlashCode(data, 0x10000, 0x800, false, nullptr, 2, 0x100));
    EXPECT_TRUE(rig.bus.done());
    for (const Exchange& e : rig.bus.exchanges()) {
        // Each request is 519 bytes: the 0x200 data bytes and seven more around them.
        EXPECT_EQ(e.request.size(), 519u);
        EXPECT_EQ(e.answerLength, 8u);
    }
    // One step of 25 per packet, then a closing 100.
    EXPECT_EQ(progressValues(out.normal()), (std::vector<uint32_t>{25, 50, 75, 100, 100}));
    const std::string head = "\r    Addr:  0x10000, Length: 0x800\n    Write: ";
    // The address and length line leads, then the write line that the progress follows, and the
    // output ends with a newline.
    EXPECT_EQ(out.normal().substr(0, head.size()), head);
    EXPECT_EQ(out.normal().back(), '\n');
    EXPECT_EQ(out.error(), "");
}

// A length that is no whole number of packets: the last request carries only the pages left, so
// nothing past the length is written.
TEST(FlashCode, LastRequestCarriesOnlyThePagesLeft) {
    Rig<VOKesGen> rig;
    const Bytes data = counting(0x500);
    // 0x500 is two packets of 0x200 and one page of 0x100. The last request gives 1 page and
    // carries only those bytes.
    rig.bus.expect(packet(0x70, 0x10000, 2, slice(data, 0, 0x200)), Answer::reply({0xFB, 0x70}))
        .expect(packet(0x70, 0x10200, 2, slice(data, 0x200, 0x200)), Answer::reply({0xFB, 0x70}))
        .expect(packet(0x70, 0x10400, 1, slice(data, 0x400, 0x100)), Answer::reply({0xFB, 0x70}));
    StreamCapture out;
    EXPECT_TRUE(rig.ecu.FlashCode(data, 0x10000, 0x500, false, nullptr, 2, 0x100));
    EXPECT_TRUE(rig.bus.done());
    // Progress by bytes done: 0x200 of 0x500 is 40 and 0x400 is 80, then 100 and the closing 100.
    EXPECT_EQ(progressValues(out.normal()), (std::vector<uint32_t>{40, 80, 100, 100}));
    EXPECT_EQ(out.error(), "");
}

TEST(FlashCode, ErasesTheBlocksOfTheRangeFirst) {
    Rig<VOKesGen> rig;
    const Bytes data = counting(0x4000);
    // 0xE000 to 0x11FFF: the last 8 KiB block and the first 32 KiB block.
    for (uint8_t b = 7; b <= 8; ++b) {
        rig.bus.expect({0xBB, 0x72, b, b, 0, 0, 0}, Answer::reply({0xFB}));
    }
    // Sixteen pages of 0x100 make a packet of 0x1000, so 0x4000 is four packets.
    expectPacketWrites(rig.bus, 0x70, 0xE000, data, 0x1000, 16, Answer::reply({0xFB, 0x00}));
    StreamCapture out;
    EXPECT_TRUE(rig.ecu.FlashCode(data, 0xE000, 0x4000, true, nullptr, 16, 0x100));
    EXPECT_TRUE(rig.bus.done());
    EXPECT_NE(out.normal().find("    Block: 7 - 8\n    Erase: "), std::string::npos);
    // The erase's own progress, 0 and 100 for its two blocks, comes first, then the write's four
    // steps and the closing 100.
    EXPECT_EQ(progressValues(out.normal()), (std::vector<uint32_t>{0, 100, 25, 50, 75, 100, 100}));
}

TEST(FlashCode, OwnEraseRefusesRangesOutsideTheBlockMap) {
    // The rows across the gap start in block 133 at 0x3F8000. Length 0xC10000 ends at 0x1007FFF in
    // block 0x80, below 0x85. 0xC38000 ends at 0x102FFFF in 0x85 itself. 0xC40000 ends at
    // 0x1037FFF in 0x86. For the upper rows, block 128 lies at 0x10000 + (128 - 8) * 0x8000 =
    // 0x3D0000, and block 133 at 0x3F8000.
    const Refusal cases[] = {
        {"last byte in the gap", 0x3FF000, 0x2000, 1, 0x1000, 0x2000, "Incorrect data length: 0x2000\n"},
        {"first byte in the gap", 0x400000, 0x1000, 1, 0x1000, 0x1000, "Incorrect start Addr.: 0x400000\n"},
        {"beyond the upper area", 0x13F8000, 0x10000, 1, 0x8000, 0x10000, "Incorrect data length: 0x10000\n"},
        // Across the gap between the areas the blocks between the two ends lie elsewhere, whichever
        // way their numbers run.
        {"across the gap, last block below the first", 0x3F8000, 0xC10000, 1, 0x8000, 0xC10000,
         "Incorrect data length: 0xc10000 (the range runs from one code flash area into the other)\n"},
        {"across the gap into the first block's number", 0x3F8000, 0xC38000, 1, 0x8000, 0xC38000,
         "Incorrect data length: 0xc38000 (the range runs from one code flash area into the other)\n"},
        {"across the gap, last block above the first", 0x3F8000, 0xC40000, 1, 0x8000, 0xC40000,
         "Incorrect data length: 0xc40000 (the range runs from one code flash area into the other)\n"},
        // The upper blocks numbered 0x80 to 0x85 have the numbers of the lower blocks 128 to 133, which
        // the bootloader would erase instead.
        {"first upper block", 0x1000000, 0x100, 1, 0x100, 0x100,
         "Incorrect start Addr.: 0x1000000 (erase block number 0x80 (128) names the block at 0x3d0000 of the "
         "other code flash area)\n"},
        {"from the last upper block numbered so into the next", 0x1028000, 0x10000, 1, 0x100, 0x10000,
         "Incorrect start Addr.: 0x1028000 (erase block number 0x85 (133) names the block at 0x3f8000 of the "
         "other code flash area)\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VOKesGen> rig;
        StreamCapture out;
        EXPECT_FALSE(
            rig.ecu.FlashCode(Bytes(c.dataSize), c.address, c.length, true, nullptr, c.pages, c.pageSize));
        EXPECT_EQ(out.error(), c.error);
        // Every refusal comes before any erase request.
        EXPECT_TRUE(rig.bus.exchanges().empty());
    }
}

TEST(FlashCode, AFailedEraseEndsItWithoutWriting) {
    Rig<VOKesGen> rig;
    // Block 8 holds 0x10000. Its erase is refused, so no packet follows.
    rig.bus.expect({0xBB, 0x72, 8, 8, 0, 0, 0}, Answer::negative(0xBB, 0x72));
    StreamCapture out;
    EXPECT_FALSE(rig.ecu.FlashCode(counting(0x100), 0x10000, 0x100, true, nullptr, 1, 0x100));
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(out.error(), "\nEraseCode, Block: 0x8 (8)\n NRC(GeneralProgrammingFailure)\n");
}

TEST(FlashCode, RepliesAndTheirTexts) {
    const Bytes data = counting(0x100, 3);
    const std::string failed = "\n\nFlashing failed (KO) !!!\n\n";
    // One page at 0x20000. FB 00 is taken, as FB 70 is in the write tests. FB 71 counts as no
    // answer, and a three-byte reply, even FB 70 00, is invalid.
    runTextCases(
        packet(0x70, 0x20000, 1, data), 8,
        {
            {"positive", Answer::reply({0xFB, 0x00}), true, ""},
            {"positive but three bytes", Answer::reply({0xFB, 0x70, 0x00}), false,
             "\nInvalidResp(W_Code), Addr: 0x20000" + failed},
            {"negative", Answer::negative(0xBB, 0x72), false,
             "\nW_Code,Addr: 0x20000 NRC(GeneralProgrammingFailure)" + failed},
            {"short negative", Answer::reply({0x7F, 0xBB}), false, "\nW_Code,Addr: 0x20000"},
            {"another service's reply", Answer::reply({0xFA, 0x00}), false,
             "\nNoResp(W_Code), Addr: 0x20000\n\nFlashing failed (KO) !!!\n"},
            {"reply to another BB service", Answer::reply({0xFB, 0x71}), false,
             "\nNoResp(W_Code), Addr: 0x20000\n\nFlashing failed (KO) !!!\n"},
            {"empty", Answer::empty(), false, "\nInvalidResp(W_Code), Addr: 0x20000" + failed},
            {"missing", Answer::none(), false,
             "\nNoResp(W_Code), Addr: 0x20000\n\nFlashing failed (KO) !!!\n"},
        },
        [&data](VOKesGen& ecu) { return ecu.FlashCode(data, 0x20000, 0x100, false, nullptr, 1, 0x100); });
}

// FlashCode reaches the block lookup, the erase and the map through the virtual table.
class OtherMapEcu : public VOKesGen {
  public:
    using VOKesGen::VOKesGen;
    // Every address maps to block 0x42, so a recorded 0x42 shows this lookup was used.
    uint8_t GetBlockNumber(uint64_t) override { return 0x42; }
    // Records the range instead of sending it and reports success, so the test sees which blocks
    // FlashCode asked for.
    bool EraseCodeBlocks(uint8_t first, uint8_t last) override {
        erased.emplace_back(first, last);
        return true;
    }
    std::vector<std::pair<uint8_t, uint8_t>> erased;

  protected:
    // The map is 0x400000 to 0x4FFFFF, which the base class refuses as the gap. It leaves out
    // 0x10000, which the base map holds.
    bool InCodeBlockMap(uint64_t address) const override { return address >= 0x400000 && address < 0x500000; }
};

TEST(FlashCode, UsesTheClassesOwnLookupEraseAndMap) {
    Rig<OtherMapEcu> rig;
    rig.bus.expectAny(Answer::reply({0xFB, 0x00}));
    StreamCapture out;
    // Accepted only because the overriding map holds 0x400000. The erase is the recorded 0x42 -
    // 0x42, and the one packet goes to the bus.
    EXPECT_TRUE(rig.ecu.FlashCode(counting(0x100), 0x400000, 0x100, true, nullptr, 1, 0x100));
    EXPECT_EQ(rig.ecu.erased, (std::vector<std::pair<uint8_t, uint8_t>>{{0x42, 0x42}}));
    // 0x10000 lies outside this class's map, so the call is refused before any erase is recorded.
    EXPECT_FALSE(rig.ecu.FlashCode(counting(0x100), 0x10000, 0x100, true, nullptr, 1, 0x100));
    EXPECT_EQ(rig.ecu.erased.size(), 1u);
    EXPECT_TRUE(rig.bus.done());
}

TEST(FlashData, ErasesTheUnitsThenWrites) {
    struct Case {
        std::string label;
        uint64_t address, length;
        uint32_t pageSize;
        Bytes erase;
    };
    const Case cases[] = {
        {"one unit", 0x14000000, 0x40, 0x40, {0xBB, 0x82, 0x00, 0x00, 0x00, 0x01, 0x00}},
        // A page ending inside a unit erases that unit as a whole.
        {"last unit partly used", 0x14000040, 0x50, 0x50, {0xBB, 0x82, 0x00, 0x01, 0x00, 0x03, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VOKesGen> rig;
        const Bytes data = counting(c.length);
        rig.bus.expect(c.erase, Answer::reply({0xFB}))
            .expect(packet(0x80, static_cast<uint32_t>(c.address), 1, data), Answer::reply({0xFB, 0x80}));
        StreamCapture out;
        EXPECT_TRUE(rig.ecu.FlashData(data, c.address, c.length, nullptr, 1, c.pageSize));
        EXPECT_TRUE(rig.bus.done());
        // Erase steps 50 and 100, the one write's 100, and the closing 100.
        EXPECT_EQ(progressValues(out.normal()), (std::vector<uint32_t>{50, 100, 100, 100}));
        EXPECT_EQ(out.error(), "");
        // The second exchange, the write, is made with answer length 8.
        EXPECT_EQ(rig.bus.exchanges()[1].answerLength, 8u);
    }
}

// A length that ends inside a packet is written up to its end and no further: the last request
// carries the bytes left, in the pages they fill, however much data the caller hands over.
TEST(FlashData, WritesTheLengthAndNothingPastIt) {
    struct Request {
        uint32_t offset;
        uint8_t pages;
        size_t bytes;
    };
    struct Case {
        std::string label;
        uint64_t length;
        uint32_t pages, pageSize;
        Bytes erase;
        std::vector<Request> requests;
        std::vector<uint32_t> progress;
    };
    // In "part of a page left", 0x250 bytes need 0x250 / 0x40 = 9.25 units, so 10 are erased. The
    // first packet takes two pages. The remaining 0x50 bytes go as one page carrying only those
    // bytes. Progress after the first packet is 0x200 * 100 / 0x250 = 86.
    const Case cases[] = {
        {"one unit of a larger packet",
         0x40,
         1,
         0x800,
         {0xBB, 0x82, 0x00, 0x00, 0x00, 0x01, 0x00},
         {{0, 1, 0x40}},
         {50, 100, 100, 100}},
        {"whole pages left",
         0x500,
         2,
         0x100,
         {0xBB, 0x82, 0x00, 0x00, 0x00, 0x14, 0x00},
         {{0, 2, 0x200}, {0x200, 2, 0x200}, {0x400, 1, 0x100}},
         {50, 100, 40, 80, 100, 100}},
        {"part of a page left",
         0x250,
         2,
         0x100,
         {0xBB, 0x82, 0x00, 0x00, 0x00, 0x0A, 0x00},
         {{0, 2, 0x200}, {0x200, 1, 0x50}},
         {50, 100, 86, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VOKesGen> rig;
        // More data than the length: what lies past it must not be sent.
        const Bytes data = counting(0x1000);
        rig.bus.expect(c.erase, Answer::reply({0xFB}));
        for (const Request& r : c.requests) {
            // Each request carries exactly the listed bytes from its offset, so anything sent past
            // the length would not match.
            rig.bus.expect(packet(0x80, 0x14000000 + r.offset, r.pages, slice(data, r.offset, r.bytes)),
                           Answer::reply({0xFB, 0x80}));
        }
        StreamCapture out;
        EXPECT_TRUE(rig.ecu.FlashData(data, 0x14000000, c.length, nullptr, c.pages, c.pageSize));
        EXPECT_TRUE(rig.bus.done());
        EXPECT_EQ(progressValues(out.normal()), c.progress);
        EXPECT_EQ(out.error(), "");
    }
}

TEST(FlashData, RefusedBeforeAnythingIsSent) {
    // Unlike FlashCode, zero pages and a zero page size have texts of their own. A start inside a
    // 0x40-byte unit, such as 0x14000010, is refused.
    const Refusal cases[] = {
        {"zero pages", 0x14000000, 0x40, 0, 0x40, 0x40, "\nTrying to flash zero pages!\n"},
        {"more pages than a byte holds", 0x14000000, 0x4000, 256, 0x40, 0x4000,
         "Incorrect number of pages: 256\n"},
        {"zero page size", 0x14000000, 0x40, 1, 0, 0x40, "Incorrect page size: 0x0\n"},
        {"zero length", 0x14000000, 0, 1, 0x40, 0x40, "Incorrect data length: 0x0\n"},
        {"address inside a unit", 0x14000010, 0x40, 1, 0x40, 0x40, "Incorrect start Addr.: 0x14000010\n"},
        {"range ends beyond 2^32", 0xFFFFFFC0, 0x80, 1, 0x80, 0x80, "Incorrect data length: 0x80\n"},
        {"start beyond 2^32", 0x100000000, 0x40, 1, 0x40, 0x40, "Incorrect start Addr.: 0x100000000\n"},
        {"data shorter than the length", 0x14000000, 0x50, 1, 0x40, 0x4F,
         "Data shorter than the length: 0x4f\n"},
    };
    expectRefusedBeforeSending<VOKesGen>(cases, [](VOKesGen& ecu, const Refusal& c) {
        // Each row calls FlashData with data of its data size and its other fields as given.
        return ecu.FlashData(counting(c.dataSize), c.address, c.length, nullptr, c.pages, c.pageSize);
    });
}

TEST(FlashData, AFailedEraseEndsItWithoutWriting) {
    Rig<VOKesGen> rig;
    // There is no answer to the erase, so FlashData fails and sends no write.
    rig.bus.expect({0xBB, 0x82, 0x00, 0x00, 0x00, 0x01, 0x00}, Answer::none());
    StreamCapture out;
    EXPECT_FALSE(rig.ecu.FlashData(counting(0x40), 0x14000000, 0x40, nullptr, 1, 0x40));
    EXPECT_TRUE(rig.bus.done());
}

TEST(FlashData, WriteRepliesAndTheirTexts) {
    const Bytes data = counting(0x40, 9);
    const Bytes erase = {0xBB, 0x82, 0x00, 0x00, 0x00, 0x01, 0x00};
    // Each case's request is the write. The last argument queues the erase before it, answered FB,
    // so the write is reached. Here a three-byte positive reply and a missing answer both print
    // the Response field.
    runTextCases(
        packet(0x80, 0x14000000, 1, data), 8,
        {
            {"positive", Answer::reply({0xFB, 0x00}), true, ""},
            {"positive but three bytes", Answer::reply({0xFB, 0x80, 0x00}), false,
             "\nInvalidResp(W_Data), Addr: 0x14000000, Response: 0XFB0X8000\n"},
            {"negative", Answer::negative(0xBB, 0x72), false,
             "\nW_Data,Addr: 0x14000000\n NRC(GeneralProgrammingFailure)\n"},
            {"short negative", Answer::reply({0x7F}), false, "\nW_Data,Addr: 0x14000000\n"},
            {"empty", Answer::empty(), false, "\nInvalidResp(W_Data), Addr: 0x14000000, Response: \n"},
            {"missing", Answer::none(), false, "\nNoResp(W_Data), Addr: 0x14000000, Response: \n"},
        },
        [&data](VOKesGen& ecu) { return ecu.FlashData(data, 0x14000000, 0x40, nullptr, 1, 0x40); },
        {{erase, Answer::reply({0xFB})}});
}

TEST(ReadCode, ReadsPacketByPacketIntoOut) {
    Rig<VOKesGen> rig;
    // Eight packets of two pages from 0x8000. Each reply's 0x200 bytes count from offset >> 9, so
    // every packet's data differs.
    for (uint32_t offset = 0; offset < 0x1000; offset += 0x200) {
        rig.bus.expect(packet(0x71, 0x8000 + offset, 2),
                       Answer::reply(readReply(0x200, static_cast<uint8_t>(offset >> 9))));
    }
    // Filled with 0xEE, so any byte that ReadCode did not write shows.
    Bytes out(0x1000, 0xEE);
    StreamCapture capture;
    EXPECT_TRUE(rig.ecu.ReadCode(out, 0x8000, 0x1000, nullptr, 2));
    EXPECT_TRUE(rig.bus.done());
    for (const Exchange& e : rig.bus.exchanges()) {
        // A two-page read is made with answer length 0x202: the 0x200 data bytes and two more.
        EXPECT_EQ(e.answerLength, 0x202u);
    }
    for (uint32_t offset = 0; offset < 0x1000; offset += 0x200) {
        EXPECT_EQ(slice(out, offset, 0x200), counting(0x200, static_cast<uint8_t>(offset >> 9)));
    }
    // 0x200 of 0x1000 is 12.5, cut to 12. Later steps cut in the same way, giving 37, 62 and 87,
    // then 100 and the closing 100.
    EXPECT_EQ(progressValues(capture.normal()),
              (std::vector<uint32_t>{12, 25, 37, 50, 62, 75, 87, 100, 100}));
    const std::string head = "\r    Addr:  0x8000, Length: 0x1000\n\r    Read: ";
    EXPECT_EQ(capture.normal().substr(0, head.size()), head);
    EXPECT_EQ(capture.error(), "");
}

TEST(ReadCode, AFailureKeepsWhatWasReadBefore) {
    Rig<VOKesGen> rig;
    rig.bus.expect(packet(0x71, 0x8000, 1), Answer::reply(readReply(0x100, 1)))
        .expect(packet(0x71, 0x8100, 1), Answer::reply(readReply(0xFF, 1)));
    Bytes out(0x200, 0xEE);
    StreamCapture capture;
    EXPECT_FALSE(rig.ecu.ReadCode(out, 0x8000, 0x200, nullptr, 1));
    EXPECT_EQ(slice(out, 0, 0x100), counting(0x100, 1));
    // The part after the failure keeps its fill, and nothing read before it is cleared.
    EXPECT_EQ(slice(out, 0x100, 0x100), Bytes(0x100, 0xEE));
    EXPECT_EQ(capture.error(), "\nInvalidResp. (read), Addr: 0x8100\n");
}

// Fields: label, address, length, pages per packet, output size, and the expected error. Unlike
// FlashCode, a read must be whole packets: 0x300 in two-page packets of 0x200 is refused.
const ReadRefusal kReadRefusals[] = {
    {"zero pages", 0x8000, 0x200, 0, 0x200, "Incorrect data length: 0x200\n"},
    {"zero length", 0x8000, 0, 1, 0x200, "Incorrect data length: 0x0\n"},
    {"length not a multiple of the packet", 0x8000, 0x300, 2, 0x300,
     "Incorrect data length: 0x300 (not a multiple of the packet length 0x200: a read is whole packets, set "
     "by --pktlen)\n"},
    {"more pages than a byte holds", 0x8000, 0x10000, 256, 0x10000, "Incorrect number of pages: 256\n"},
    {"range ends beyond 2^32", 0xFFFFFF00, 0x200, 1, 0x200, "Incorrect data length: 0x200\n"},
    {"start beyond 2^32", 0x100000000, 0x100, 1, 0x100, "Incorrect start Addr.: 0x100000000\n"},
    {"out shorter than the length", 0x8000, 0x200, 1, 0x1FF,
     "Output buffer shorter than the length: 0x1ff\n"},
};

TEST(ReadCodeAndData, RefusedBeforeAnythingIsSent) {
    // One table of refusals, run through the helper for the read services.
    expectReadsRefusedBeforeSending<VOKesGen>(kReadRefusals);
}

TEST(ReadCode, RepliesAndTheirTexts) {
    // One page at 0x30000, with answer length 0x102. The reply must carry exactly 0x100 bytes, so
    // one byte short or one byte long is invalid.
    runTextCases(packet(0x71, 0x30000, 1), 0x102,
                 {
                     {"positive", Answer::reply(readReply(0x100, 0)), true, ""},
                     {"negative", Answer::negative(0xBB, 0x31), false,
                      "R_Code, Addr: 0x30000 NRC(RequestOutOfRange)\n"},
                     {"short negative", Answer::reply({0x7F, 0xBB}), false, "R_Code, Addr: 0x30000"},
                     {"one byte short", Answer::reply(readReply(0xFF, 0)), false,
                      "\nInvalidResp. (read), Addr: 0x30000\n"},
                     {"one byte long", Answer::reply(readReply(0x101, 0)), false,
                      "\nInvalidResp. (read), Addr: 0x30000\n"},
                     {"empty", Answer::empty(), false, "\nInvalidResp. (read), Addr: 0x30000\n"},
                     {"missing", Answer::none(), false, "\nNoResp(R_Code), Addr: 0x30000\n"},
                 },
                 [](VOKesGen& ecu) {
                     Bytes out(0x100);
                     return ecu.ReadCode(out, 0x30000, 0x100, nullptr, 1);
                 });
}

TEST(ReadData, RepliesAndTheirTexts) {
    const std::string head = "\r    Addr:  0x30000, Length: 0x100\n\r    Read: ";
    // Like ReadCode, but with 0x81 and texts that start on a new line. Negative and short negative
    // replies also end the normal stream's read line. Invalid, empty and missing replies leave it
    // open.
    runTextCases(packet(0x81, 0x30000, 1), 0x102,
                 {
                     {"positive", Answer::reply(readReply(0x100, 0)), true, ""},
                     {"negative", Answer::negative(0xBB, 0x31), false,
                      "\nR_Data, Addr: 0x30000\n NRC(RequestOutOfRange)", "", head + "\n"},
                     {"short negative", Answer::reply({0x7F, 0xBB}), false, "\nR_Data, Addr: 0x30000", "",
                      head + "\n"},
                     {"invalid", Answer::reply(readReply(0xFF, 0)), false,
                      "\nInvalidResp(R_Data), Addr: 0x30000\n", "", head},
                     {"empty", Answer::empty(), false, "\nInvalidResp(R_Data), Addr: 0x30000\n", "", head},
                     {"missing", Answer::none(), false, "\nNoResp(R_Data), Addr: 0x30000\n", "", head},
                 },
                 [](VOKesGen& ecu) {
                     Bytes out(0x100);
                     const bool ok = ecu.ReadData(out, 0x30000, 0x100, nullptr, 1);
                     // out is compared only when the read succeeded.
                     if (ok) {
                         EXPECT_EQ(out, counting(0x100, 0));
                     }
                     return ok;
                 });
}

}  // namespace
}  // namespace ecutest
