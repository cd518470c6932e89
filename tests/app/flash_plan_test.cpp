// The planner of the file writes, as pure functions of addresses: the code writes of whole pages, the
// requests they go out in, the runs of erase sectors, the data pieces of whole erase units, the blocks
// a window takes and the runs of a file's bytes a write leaves out.

#include "app/FlashPlan.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

// Shown in the failures.
void PrintTo(const PlannedCodeWrite& w, std::ostream* out) {
    *out << std::hex << "{0x" << w.start << ", 0x" << w.length << ", 0x" << w.dataStart << ", 0x" << w.dataEnd
         << "}";
}
// The block numbers are widened to unsigned so a one-byte number prints as digits rather than as a
// character.
void PrintTo(const SectorRun& r, std::ostream* out) {
    *out << "{" << r.area << ", " << unsigned{r.first} << ", " << unsigned{r.last} << "}";
}
// A run prints as its byte count, its first and last address in hex, then its reason text.
void PrintTo(const LeftOutRun& r, std::ostream* out) {
    *out << std::hex << "{0x" << r.count << ", 0x" << r.first << ", 0x" << r.last << ", \"" << r.why << "\"}";
}

namespace {

using Block = Io::Import::BlockStartLengthPair;
using Blocks = std::vector<Block>;

// Each expected write is {start, length, dataStart, dataEnd}: start and length cover whole pages,
// and the data pair covers the block's bytes. In the third case the first block rounds out to
// 0x1000 - 0x1200. The second block begins at 0x1180, inside that write's last page, so its write
// starts at 0x1200. Its end, 0x1280, rounds up to 0x1300, which gives {0x1200, 0x100, 0x1200,
// 0x1280}.
TEST(PlanCodeWrites, WholePagesAndNoPageWrittenTwice) {
    struct Case {
        const char* label;
        Blocks blocks;
        uint32_t page;
        std::vector<PlannedCodeWrite> writes;
    };
    const Case cases[] = {
        {"whole pages", {{0x1000, 0x200}}, 0x100, {{0x1000, 0x200, 0x1000, 0x1200}}},
        {"rounded out to its pages", {{0x1010, 0x20}}, 0x100, {{0x1000, 0x100, 0x1010, 0x1030}}},
        {"a block in the last page of the write before goes on from its end",
         {{0x1000, 0x110}, {0x1180, 0x100}},
         0x100,
         {{0x1000, 0x200, 0x1000, 0x1110}, {0x1200, 0x100, 0x1200, 0x1280}}},
        {"a block within the last page of the write before adds none",
         {{0x1000, 0x10}, {0x1080, 0x10}},
         0x100,
         {{0x1000, 0x100, 0x1000, 0x1010}}},
        {"blocks apart are written apart",
         {{0x1000, 0x10}, {0x3000, 0x10}},
         0x100,
         {{0x1000, 0x100, 0x1000, 0x1010}, {0x3000, 0x100, 0x3000, 0x3010}}},
        {"no blocks", {}, 0x100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // When the vectors differ, gtest shows them through the PrintTo overloads above.
        EXPECT_EQ(planCodeWrites(c.blocks, c.page), c.writes);
    }
}

// The rows are {packet, pageSize, pages, pageLength}. With a packet of 1000 and 0x100-byte pages,
// three whole pages fit (768 bytes). A 0x8000-byte page goes out in 0x100-byte pieces. A packet of
// 200, under 256, gives one piece of 200 bytes.
TEST(CodeRequests, WholePagesPerPacketAndLargePagesInPiecesOf256) {
    struct Case {
        uint32_t packet, pageSize, pages, pageLength;
    };
    const Case cases[] = {
        {512, 0x100, 2, 0x100},   {512, 0x8000, 2, 0x100}, {4095, 0xFFC, 1, 0xFFC},
        {0x100, 0x200, 1, 0x100}, {200, 0x400, 1, 200},    {1000, 0x100, 3, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packet) + " " + std::to_string(c.pageSize));
        const CodeRequests requests = codeRequests(c.packet, c.pageSize);
        EXPECT_EQ(requests.pages, c.pages);
        EXPECT_EQ(requests.pageLength, c.pageLength);
    }
}

// Blocks of 0x1000 bytes numbered from 0 by address; area 1 from 0x10000 on, whose blocks number on.
Sector sectorOf(uint64_t address) {
    // Address 0x10000 gives area 1 and block 16, so block numbers do not restart in the new area.
    return {address >= 0x10000 ? 1u : 0u, static_cast<uint8_t>(address / 0x1000)};
}

TEST(PlanSectorRuns, MergedWithinAnAreaAndStoppedByABackwardWrite) {
    const auto write = [](uint64_t start, uint64_t length) {
        return PlannedCodeWrite{start, length, start, start + length};
    };
    struct Case {
        const char* label;
        std::vector<PlannedCodeWrite> writes;
        SectorOf of;
        std::vector<SectorRun> runs;
        // This is the index of the write that ended the plan by running backward, and it is empty
        // when no write did.
        std::optional<std::size_t> reversed;
    };
    // Numbers that fall at 0x3000: a write across it ends in a block numbered below its first.
    const SectorOf falling = [](uint64_t address) {
        // Below 0x3000 a block is numbered 10 above its place. So the write of 0x200 bytes at
        // 0x2F00 starts in block 12 and ends at 0x30FF in block 3. Index 1 then stops the plan:
        // only {0, 11, 11} from the first write remains, and the write at 0x5000 is never planned.
        return Sector{0, static_cast<uint8_t>(address < 0x3000 ? 10 + address / 0x1000 : address / 0x1000)};
    };
    const Case cases[] = {
        {"one write", {write(0x1000, 0x2000)}, sectorOf, {{0, 1, 2}}, {}},
        {"a write in or right after the run continues it",
         {write(0x1000, 0x100), write(0x1800, 0x100), write(0x2000, 0x100)},
         sectorOf,
         {{0, 1, 2}},
         {}},
        {"a block between starts a run",
         {write(0x1000, 0x100), write(0x3000, 0x100)},
         sectorOf,
         {{0, 1, 1}, {0, 3, 3}},
         {}},
        {"a write within the run never shrinks it",
         {write(0x1000, 0x3000), write(0x2000, 0x100)},
         sectorOf,
         {{0, 1, 3}},
         {}},
        {"another area starts a run",
         {write(0xF000, 0x100), write(0x10000, 0x100)},
         sectorOf,
         {{0, 15, 15}, {1, 16, 16}},
         {}},
        {"a backward write ends the plan",
         {write(0x1000, 0x100), write(0x2F00, 0x200), write(0x5000, 0x100)},
         falling,
         {{0, 11, 11}},
         1},
        {"no writes", {}, sectorOf, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SectorPlan plan = planSectorRuns(c.writes, c.of);
        EXPECT_EQ(plan.runs, c.runs);
        EXPECT_EQ(plan.reversed, c.reversed);
    }
}

// In these rows a piece starts at the unit boundary at or below its first file byte and ends with
// its last file byte. So {0x50, 0x10} with 0x40-byte units gives {0x40, 0x20}, ending at 0x60
// rather than 0x80. Pages count from start, not from 0: a start of 0x40 with 0x80-byte pages
// splits 0x40 - 0x140 at 0xC0.
TEST(DataPieces, PagesCutToTheFileBytesInWholeUnits) {
    struct Case {
        const char* label;
        Blocks within;
        uint64_t start;
        uint32_t page;
        uint64_t unit;
        Blocks pieces;
    };
    const Case cases[] = {
        {"a block over two pages", {{0x0, 0x180}}, 0, 0x100, 0x40, {{0x0, 0x100}, {0x100, 0x80}}},
        {"pages counted from the start", {{0x40, 0x100}}, 0x40, 0x80, 0x40, {{0x40, 0x80}, {0xC0, 0x80}}},
        {"blocks that share a unit go in one piece",
         {{0x0, 0x10}, {0x20, 0x10}},
         0,
         0x100,
         0x40,
         {{0x0, 0x30}}},
        {"units without file bytes are left alone",
         {{0x0, 0x10}, {0x80, 0x10}},
         0,
         0x100,
         0x40,
         {{0x0, 0x10}, {0x80, 0x10}}},
        {"a block inside a unit takes the unit from its start",
         {{0x50, 0x10}},
         0,
         0x100,
         0x40,
         {{0x40, 0x20}}},
        {"byte units", {{0x5, 0x3}, {0x9, 0x2}}, 0, 0x100, 1, {{0x5, 0x3}, {0x9, 0x2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dataPieces(c.within, c.start, c.page, c.unit), c.pieces);
    }
}

TEST(BlocksWithin, CutToTheRange) {
    const std::deque<Block> file = {{0x0, 0x100}, {0x180, 0x100}, {0x300, 0x10}};
    // The third argument is an end, not a length. The window 0x80 - 0x200 cuts the first block to
    // 0x80 - 0x100 and the second to 0x180 - 0x200, and the third block lies outside it.
    EXPECT_EQ(blocksWithin(file, 0x80, 0x200), (Blocks{{0x80, 0x80}, {0x180, 0x80}}));
    EXPECT_EQ(blocksWithin(file, 0x0, 0x1000), (Blocks{{0x0, 0x100}, {0x180, 0x100}, {0x300, 0x10}}));
    // 0x100 - 0x180 falls in the gap between the first two blocks, so nothing is left.
    EXPECT_EQ(blocksWithin(file, 0x100, 0x180), Blocks{});
}

// Each expected run is {count, first, last, why}. The count holds only the file's bytes, while
// first and last may span gaps. In the third row, the 0x20 bytes of the blocks at 0x100 and 0x200
// form one run from 0x100 to 0x20F, because nothing is written between them.
TEST(LeftOutRuns, OneRunPerReasonBetweenWrittenBytes) {
    const LeftOutReason outside = [](uint64_t, uint64_t) { return std::string(", outside"); };
    // Below 0x1000 one reason, from there another.
    const LeftOutReason byArea = [](uint64_t first, uint64_t) {
        // The reason depends only on the run's first address. So 0xF00 - 0xF7F and 0x1000 - 0x10FF
        // get different texts and form two runs, where one reason would have joined them.
        return std::string(first < 0x1000 ? ", low" : ", high");
    };
    struct Case {
        const char* label;
        std::deque<Block> file;
        Blocks written;
        LeftOutReason why;
        std::vector<LeftOutRun> runs;
    };
    const Case cases[] = {
        {"all written", {{0x100, 0x100}}, {{0x100, 0x100}}, outside, {}},
        {"on each side of what is written",
         {{0x100, 0x300}},
         {{0x200, 0x100}},
         outside,
         {{0x100, 0x100, 0x1FF, ", outside"}, {0x100, 0x300, 0x3FF, ", outside"}}},
        {"stretches with nothing written between them are one run",
         {{0x100, 0x10}, {0x200, 0x10}, {0x400, 0x10}},
         {{0x400, 0x10}},
         outside,
         {{0x20, 0x100, 0x20F, ", outside"}}},
        {"another reason is another run",
         {{0xF00, 0x80}, {0x1000, 0x100}},
         {},
         byArea,
         {{0x80, 0xF00, 0xF7F, ", low"}, {0x100, 0x1000, 0x10FF, ", high"}}},
        {"overlapping file blocks count once",
         {{0x0, 0x100}, {0x80, 0x100}},
         {},
         outside,
         {{0x180, 0x0, 0x17F, ", outside"}}},
        {"nothing in the file", {}, {{0x0, 0x10}}, outside, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // In the overlap row, the blocks 0x0 - 0xFF and 0x80 - 0x17F give one run of 0x180 bytes,
        // each address counted once.
        EXPECT_EQ(leftOutRuns(c.file, c.written, c.why), c.runs);
    }
}

}  // namespace
