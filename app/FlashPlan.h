#pragma once
// The planner of the standard program's file writes, pure functions of addresses: which blocks of a
// file a window or range takes, the code writes of whole pages and the requests they go out in, the
// runs of erase sectors those writes lie in, the data pieces of whole erase units, and the runs of a
// file's bytes that a write leaves out. FlashFile reads the files and sends what these plan.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hexfile/MorvaneImportApi.h"

// The value rounded down, or up, to a whole number of units (unit not 0).
inline uint64_t roundDown(uint64_t value, uint64_t unit) {
    return value - value % unit;
}
inline uint64_t roundUp(uint64_t value, uint64_t unit) {
    const uint64_t remainder = value % unit;
    return remainder == 0 ? value : value + (unit - remainder);
}

// Trims a block to begin no earlier than windowStart; true when the block lies wholly outside the
// window [windowStart, windowEnd) and is to be skipped. A block that starts inside the window keeps its
// end.
bool clipBlock(Io::Import::BlockStartLengthPair& block, uint64_t windowStart, uint64_t windowEnd);
// The blocks that reach into [start, end), cut to it.
std::vector<Io::Import::BlockStartLengthPair> blocksWithin(
    const std::deque<Io::Import::BlockStartLengthPair>& blocks, uint64_t start, uint64_t end);

// How the code writes go out: requests of pages x pageLength bytes, the last request of a write with
// only the pages left.
struct CodeRequests {
    uint32_t pages;
    uint32_t pageLength;
};
// Each code-range request carries pages of this many bytes.
inline constexpr uint32_t kCodeRangePageSize = 256;
// The requests of the code write: whole pages of pageSize per packet; a page larger than the packet
// goes out in pages of the code-range write, so that which bytes a write covers never depends on the
// packet length. Neither may be 0.
CodeRequests codeRequests(uint32_t packetLength, uint32_t pageSize);

// One code write: the pages [start, start + length), and [dataStart, dataEnd), the bytes of the file
// block it was planned for that lie in them.
struct PlannedCodeWrite {
    uint64_t start;
    uint64_t length;
    uint64_t dataStart;
    uint64_t dataEnd;

    bool operator==(const PlannedCodeWrite&) const = default;
};
// The writes of blocks (ascending, each already cut to its range): the pages each block touches, its
// start rounded down and its end rounded up to whole pages. A block that begins in the last page of
// the write before shares that page, which carries its first bytes (the pages are read from the
// file), and is written from that write's end, so no page is written twice.
std::vector<PlannedCodeWrite> planCodeWrites(const std::vector<Io::Import::BlockStartLengthPair>& blocks,
                                             uint32_t pageLength);

// Where an address lies for the code erase: the area of the code flash and the erase block, as the
// ECU class numbers them.
struct Sector {
    unsigned area;
    uint8_t block;
};
using SectorOf = std::function<Sector(uint64_t address)>;
// One code erase: the blocks first to last of one area.
struct SectorRun {
    unsigned area;
    uint8_t first;
    uint8_t last;

    bool operator==(const SectorRun&) const = default;
};
// The erase of writes in merged runs of sectors: a write continues the run before when it starts in
// or right after it, in the same area (runs never reach from one area into the other); a write that
// overlaps an earlier one never shrinks the run. The first write whose last byte lies in a block
// numbered below its first byte's, which no run can erase, ends the plan: reversed is its index.
struct SectorPlan {
    std::vector<SectorRun> runs;
    std::optional<std::size_t> reversed;
};
SectorPlan planSectorRuns(const std::vector<PlannedCodeWrite>& writes, const SectorOf& sectorOf);

// The data writes of blocks (ascending, each cut to the range from start): the pages of pageSize from
// start, each cut to the file bytes it holds, a page's runs of units that hold file bytes written
// apart. Units that hold none are neither erased nor written; blocks that share a unit are written in
// one piece.
std::vector<Io::Import::BlockStartLengthPair> dataPieces(
    const std::vector<Io::Import::BlockStartLengthPair>& within, uint64_t start, uint32_t pageSize,
    uint64_t unit);

// Why a run of a file's bytes, first to last, was left out of a write: the text after their addresses
// on the Left out line (", outside the data flash 0xff200000 - 0xff20ffff").
using LeftOutReason = std::function<std::string(uint64_t first, uint64_t last)>;
// One Left out line: count bytes from first to last, and why.
struct LeftOutRun {
    uint64_t count;
    uint64_t first;
    uint64_t last;
    std::string why;

    bool operator==(const LeftOutRun&) const = default;
};
// The bytes of a file that a write leaves out: the addresses of fileBlocks (the file's blocks) that no
// block of written (the file's bytes the write takes) holds. One run per stretch of such addresses
// that share their reason (why of each stretch) and have no written byte between them, so a file of
// many blocks gives a few runs at most. None when the write takes every byte.
std::vector<LeftOutRun> leftOutRuns(const std::deque<Io::Import::BlockStartLengthPair>& fileBlocks,
                                    const std::vector<Io::Import::BlockStartLengthPair>& written,
                                    const LeftOutReason& why);
