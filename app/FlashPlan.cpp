/*
 * Works out, from addresses alone, which file bytes each write takes and how. Blocks are cut to a
 * window and turned into page-aligned code writes that never repeat a page. Those writes are
 * grouped into erase-sector runs through the caller's SectorOf, data bytes are split into pieces
 * that start on unit boundaries inside one page, and the file is compared with what was written to
 * find the left-out runs. Nothing is kept between calls.
 */
#include "app/FlashPlan.h"

#include <algorithm>
#include <utility>

#include "ecu/FlashArea.h"

using Io::Import::BlockStartLengthPair;

namespace {

// The addresses the blocks hold, as ascending ranges that neither touch nor overlap.
template <typename Blocks>
std::vector<AddressRange> unionOf(const Blocks& blocks) {
    std::vector<AddressRange> ranges;
    for (const BlockStartLengthPair& block : blocks) {
        if (block.length != 0) {
            ranges.push_back({block.start, block.length});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange& a, const AddressRange& b) { return a.start < b.start; });
    std::vector<AddressRange> merged;
    for (const AddressRange& range : ranges) {
        // Sorted order keeps this difference non-negative, and a range starting at or before the
        // merged end joins it, so [0x100, +0x10) and [0x110, +0x8) become [0x100, +0x18).
        if (!merged.empty() && range.start - merged.back().start <= merged.back().length) {
            const uint64_t end =
                std::max(merged.back().start + merged.back().length, range.start + range.length);
            merged.back().length = end - merged.back().start;
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

}  // namespace

bool clipBlock(BlockStartLengthPair& block, uint64_t windowStart, uint64_t windowEnd) {
    if (block.start >= windowEnd) {
        return true;
    }
    // Example: 0xF00 of length 0x200 with windowStart 0x1000 becomes 0x1000 of length 0x100.
    if (block.start < windowStart) {
        if (block.start + block.length <= windowStart) {
            return true;
        }
        block.length = block.start + block.length - windowStart;
        block.start = windowStart;
    }
    return false;
}

std::vector<BlockStartLengthPair> blocksWithin(const std::deque<BlockStartLengthPair>& blocks, uint64_t start,
                                               uint64_t end) {
    std::vector<BlockStartLengthPair> within;
    for (BlockStartLengthPair block : blocks) {
        if (clipBlock(block, start, end)) {
            continue;
        }
        // clipBlock only trims the front, so the end is cut here: 0x1F00 of length 0x200 with end
        // 0x2000 keeps 0x100 bytes.
        block.length = std::min(block.start + block.length, end) - block.start;
        within.push_back(block);
    }
    return within;
}

CodeRequests codeRequests(uint32_t packetLength, uint32_t pageSize) {
    // Packet 1024 with page 128 gives 8 pages of 128; packet 1024 with page 4096 gives 4 pages of
    // 256.
    const uint32_t pageLength =
        pageSize <= packetLength ? pageSize : std::min(kCodeRangePageSize, packetLength);
    return {packetLength / pageLength, pageLength};
}

std::vector<PlannedCodeWrite> planCodeWrites(const std::vector<BlockStartLengthPair>& blocks,
                                             uint32_t pageLength) {
    std::vector<PlannedCodeWrite> writes;
    uint64_t writtenEnd = 0;
    for (const BlockStartLengthPair& block : blocks) {
        const uint64_t dataEnd = block.start + block.length;
        uint64_t from = roundDown(block.start, pageLength);
        const uint64_t to = roundUp(dataEnd, pageLength);
        // With 0x100 pages, [0x1000, 0x1080) plans 0x1000 - 0x10FF. Then [0x10C0, 0x1200) starts
        // below that end, so its write becomes 0x1100 of length 0x100 with dataStart 0x1100. A
        // block lying wholly in pages already planned is dropped.
        if (!writes.empty() && from < writtenEnd) {
            if (to <= writtenEnd) {
                continue;
            }
            from = writtenEnd;
        }
        writes.push_back({from, to - from, std::max(block.start, from), dataEnd});
        writtenEnd = to;
    }
    return writes;
}

SectorPlan planSectorRuns(const std::vector<PlannedCodeWrite>& writes, const SectorOf& sectorOf) {
    SectorPlan plan;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Sector start = sectorOf(writes[i].start);
        // Only the block of the last byte is used; the run takes the area of the first byte.
        const uint8_t endBlock = sectorOf(writes[i].start + writes[i].length - 1).block;
        if (endBlock < start.block) {
            plan.reversed = i;
            return plan;
        }
        std::vector<SectorRun>& runs = plan.runs;
        // Blocks 3-4 then 5-5 of one area give the run 3-5; a later write starting in block 2
        // fails first <= block and opens a new run.
        if (!runs.empty() && runs.back().area == start.area && runs.back().first <= start.block &&
            start.block <= static_cast<uint32_t>(runs.back().last) + 1) {
            runs.back().last = std::max(runs.back().last, endBlock);
        } else {
            runs.push_back({start.area, start.block, endBlock});
        }
    }
    return plan;
}

std::vector<BlockStartLengthPair> dataPieces(const std::vector<BlockStartLengthPair>& within, uint64_t start,
                                             uint32_t pageSize, uint64_t unit) {
    std::vector<BlockStartLengthPair> pieces;
    for (const BlockStartLengthPair& block : within) {
        const uint64_t blockEnd = block.start + block.length;
        for (uint64_t at = block.start; at < blockEnd;) {
            // Pages count from start, not from 0: with start 0x10 and pageSize 0x100 they begin at
            // 0x10, 0x110 and so on.
            const uint64_t pageStart = start + (at - start) / pageSize * pageSize;
            const uint64_t end = std::min(blockEnd, pageStart + pageSize);
            BlockStartLengthPair* last = pieces.empty() ? nullptr : &pieces.back();
            // With unit 0x20, a piece [0x0, 0x30) takes a following block from 0x38 in the same
            // page, as unit 0x20 lies below 0x40. A block from 0x90 instead opens a piece at 0x80,
            // leaving units 0x40 and 0x60 untouched.
            if (last != nullptr && last->start >= pageStart &&
                roundDown(at, unit) < roundUp(last->start + last->length, unit)) {
                last->length = std::max(last->start + last->length, end) - last->start;
            } else {
                const uint64_t pieceStart = std::max(pageStart, roundDown(at, unit));
                pieces.push_back({pieceStart, end - pieceStart});
            }
            at = end;
        }
    }
    return pieces;
}

std::vector<LeftOutRun> leftOutRuns(const std::deque<BlockStartLengthPair>& fileBlocks,
                                    const std::vector<BlockStartLengthPair>& written,
                                    const LeftOutReason& why) {
    const std::vector<AddressRange> file = unionOf(fileBlocks);
    const std::vector<AddressRange> taken = unionOf(written);
    std::vector<LeftOutRun> runs;
    // The written ranges below the run last added; a stretch joins that run only when as many lie
    // below it.
    std::size_t writtenBelowLast = 0;
    // Taken ranges starting before the current stretch; stretches come in ascending order, so it
    // only grows.
    std::size_t below = 0;
    const auto leaveOut = [&](uint64_t from, uint64_t to) {
        if (from >= to) {
            return;
        }
        while (below < taken.size() && taken[below].start < from) {
            ++below;
        }
        std::string reason = why(from, to - 1);
        // Count holds only left-out bytes. For example, file blocks [0x0, 0x10) and [0x20, 0x30)
        // with nothing written and one reason give one run of 0x20 bytes from 0x0 to 0x2F.
        if (!runs.empty() && runs.back().why == reason && writtenBelowLast == below) {
            runs.back().count += to - from;
            runs.back().last = to - 1;
        } else {
            runs.push_back({to - from, from, to - 1, std::move(reason)});
            writtenBelowLast = below;
        }
    };
    std::size_t next = 0;
    for (const AddressRange& range : file) {
        const uint64_t end = range.start + range.length;
        uint64_t at = range.start;
        // next only moves forward, since the file ranges ascend.
        while (next < taken.size() && taken[next].start + taken[next].length <= at) {
            ++next;
        }
        for (std::size_t t = next; t < taken.size() && taken[t].start < end; ++t) {
            leaveOut(at, taken[t].start);
            at = std::max(at, taken[t].start + taken[t].length);
        }
        leaveOut(at, end);
    }
    return runs;
}
