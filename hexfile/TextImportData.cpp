/*
 * Collects the data bytes of a parsed text file as runs, each an address and a length over one
 * byte vector kept in file order, and serves them as memory images and block lists. Parsers call
 * storeData for each record and refuseLine for a bad line, then refuseConflictingValues and
 * finishParsing once all records are in; only finishParsing sets dataLength. Overlaps are found by
 * sorting the runs by address and comparing each with the earlier runs that cover it, after a
 * cheap test settles the ascending case. Copies into images walk the runs in file order, so a byte
 * given twice is written twice.
 */
#include "hexfile/TextImportData.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iostream>
#include <new>
#include <sstream>

namespace Io::Import {

void TextImportData::reserveFor(std::size_t textLength) {
    try {
        // Two hex digits make one byte, so half the text length bounds the data bytes.
        bytes.reserve(textLength / 2);
    } catch (const std::bad_alloc&) {
        // Only a head start; the bytes grow as they come.
    }
}

void TextImportData::storeData(uint64_t address, const uint8_t* data, std::size_t count) {
    // An empty record changes nothing, not even the address bounds.
    if (count == 0) {
        return;
    }
    // runs.empty() lets the first record set minAddress whatever it held, also after discardData.
    if (runs.empty() || address < minAddress) {
        minAddress = address;
    }
    maxAddress = std::max(maxAddress, address + count - 1);
    // A record that starts where the last run ended extends it: {0x100, 16} followed by 16 bytes
    // at 0x110 gives {0x100, 32}. Any other address, a lower one included, starts a new run. Run
    // offsets are left implicit because bytes follows the same order.
    if (!runs.empty() && runs.back().address + runs.back().length == address) {
        runs.back().length += count;
    } else {
        runs.push_back({address, count});
    }
    bytes.insert(bytes.end(), data, data + count);
}

void TextImportData::discardData() {
    minAddress = 0;
    maxAddress = 0;
    // Swapping with empty containers gives their memory back, which clear would keep.
    decltype(bytes)().swap(bytes);
    std::vector<Run>().swap(runs);
}

void TextImportData::refuseLine(const std::string& fileName, std::string_view line, std::string_view reason) {
    discardData();
    std::cout << "file: " << fileName << " line: " << printableLine(line) << reason << std::endl;
}

void TextImportData::finishParsing() {
    // The span counts gaps: runs over 0x10 to 0x1F and 0x30 to 0x3F give 0x30.
    dataLength = runs.empty() ? 0 : maxAddress - minAddress + 1;
    bytes.shrink_to_fit();
    runs.shrink_to_fit();
}

// offset is where the run starts in bytes, the sum of the lengths of the runs before it. Each run
// is clipped to first up to last and written at its own addresses.
void TextImportData::writeRuns(Buffer::MemoryBuffer& image, uint64_t first, uint64_t count) const {
    const uint64_t last = first + count;  // the image holds the range, so this does not wrap
    std::size_t offset = 0;
    for (const Run& run : runs) {
        const uint64_t begin = std::max(run.address, first);
        const uint64_t end = std::min(run.address + run.length, last);
        if (begin < end) {
            image.writeBytes(begin, bytes.data() + offset + (begin - run.address), end - begin);
        }
        offset += run.length;
    }
}

Buffer::MemoryBuffer TextImportData::getMemory(uint64_t first, uint64_t count) const {
    if (count == 0) {
        return Buffer::MemoryBuffer(first, 0);
    }
    // Only the lower end is checked here. A range starting below the data gives an empty buffer at
    // address 0, not at first.
    if (first < minAddress) {
        std::cout << className << "(getMemory-Operation). The requested extraction range from int address ["
                  << first << " to " << first + count << "] was out of range. Empty buffer was returned."
                  << std::endl;
        std::cout << "  Possible max range could be from int [" << minAddress << " to " << maxAddress + 1
                  << "]." << std::endl;
        printInformation();
        return Buffer::MemoryBuffer(0, 0);
    }
    Buffer::MemoryBuffer image(first, count);
    if (image.getLength() != count) {
        // The image was refused; the fill reports that it cannot take the range.
        image.fillMemory(std::vector<Buffer::MemoryBufferElement>(1), first, count);
        return image;
    }
    writeRuns(image, first, count);
    return image;
}

bool TextImportData::runsAscend() const {
    // Each run must start at or after the end of the one before it. Runs that meet or leave gaps
    // pass, and no runs or a single run count as ascending.
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].address < runs[i - 1].address + runs[i - 1].length) {
            return false;
        }
    }
    return true;
}

bool TextImportData::runsMayOverlap() const {
    if (runsAscend()) {
        return false;
    }
    // One bit an address of the span, when that is no more memory than the data bytes take: a run that
    // finds one of its bits set shares an address with a run before it.
    const uint64_t span = maxAddress - minAddress + 1;
    // When the bitmap (span / 8 bytes) would take more memory than the data, overlap is assumed,
    // and the exact answer is left to the sweep in lowestConflict.
    if (span / 8 > bytes.size()) {
        return true;
    }
    constexpr uint64_t bitsPerWord = 64;
    std::vector<uint64_t> held((span + bitsPerWord - 1) / bitsPerWord);
    for (const Run& run : runs) {
        const uint64_t first = run.address - minAddress;
        const uint64_t end = first + run.length;
        for (uint64_t word = first / bitsPerWord; word * bitsPerWord < end; ++word) {
            const uint64_t from = std::max(first, word * bitsPerWord) - word * bitsPerWord;
            const uint64_t to = std::min(end, (word + 1) * bitsPerWord) - word * bitsPerWord;
            // The mask holds bits from to to - 1. to == 64 is handled apart because shifting a
            // 64-bit 1 by 64 is undefined. Example: from 3 and to 10 give bits 3 to 9.
            const uint64_t mask =
                (to == bitsPerWord ? ~uint64_t{0} : (uint64_t{1} << to) - 1) & ~((uint64_t{1} << from) - 1);
            if ((held[word] & mask) != 0) {
                return true;
            }
            held[word] |= mask;
        }
    }
    return false;
}

std::vector<TextImportData::PlacedRun> TextImportData::runsByAddress() const {
    std::vector<PlacedRun> placed;
    placed.reserve(runs.size());
    uint64_t offset = 0;
    for (const Run& run : runs) {
        placed.push_back({run.address, offset, run.address + run.length});
        offset += run.length;
    }
    std::sort(placed.begin(), placed.end(), [](const PlacedRun& a, const PlacedRun& b) {
        // offset reflects file order, so at equal addresses the earlier run in the file comes
        // first and holds the stretch.
        return a.address < b.address || (a.address == b.address && a.offset < b.offset);
    });
    return placed;
}

TextImportData::Conflict TextImportData::lowestConflict() const {
    if (!runsMayOverlap()) {
        return {};
    }
    // A sweep over the runs by address. The addresses from the current run's start up to covered are
    // held by runs before it, without a gap; each stretch of them by the run that reached it first.
    // The current run is compared with those stretches only, so every byte is compared once.
    struct Stretch {
        uint64_t begin;
        uint64_t end;
        const PlacedRun* run;
    };
    Conflict lowest;
    std::deque<Stretch> stretches;
    uint64_t covered = 0;
    const std::vector<PlacedRun> placed = runsByAddress();
    for (const PlacedRun& run : placed) {
        // Runs come in ascending address order, so no later run can give a lower conflict.
        if (lowest.found && run.address >= lowest.address) {
            break;
        }
        // A stretch that ends at or before this run's start can meet neither this run nor any
        // later one.
        while (!stretches.empty() && stretches.front().end <= run.address) {
            stretches.pop_front();
        }
        // Only up to covered is this run held by earlier runs; beyond that, it is the first to
        // give values.
        const uint64_t heldEnd = std::min(run.end, covered);
        for (const Stretch& stretch : stretches) {
            if (stretch.begin >= heldEnd) {
                break;
            }
            const uint64_t from = std::max(run.address, stretch.begin);
            const uint64_t to = std::min(heldEnd, stretch.end);
            const uint8_t* mine = bytes.data() + run.offset + (from - run.address);
            const uint8_t* theirs = bytes.data() + stretch.run->offset + (from - stretch.run->address);
            if (std::memcmp(mine, theirs, to - from) == 0) {
                continue;
            }
            std::size_t at = 0;
            // memcmp found a difference, so this loop stops inside the stretch.
            while (mine[at] == theirs[at]) {
                ++at;
            }
            if (!lowest.found || from + at < lowest.address) {
                // earlier and later follow file order (offset), not address order.
                const bool theirsFirst = stretch.run->offset < run.offset;
                lowest = {true, from + at, theirsFirst ? theirs[at] : mine[at],
                          theirsFirst ? mine[at] : theirs[at]};
            }
            // Stretches ascend, so the first difference found is the lowest one for this run.
            break;
        }
        if (run.end > covered) {
            // Example: A at 0x10 with 8 bytes, then B at 0x14 with 8. A adds 0x10 to 0x18; B
            // compares 0x14 to 0x17 with A, adds 0x18 to 0x1C, and covered becomes 0x1C.
            stretches.push_back({std::max(run.address, covered), run.end, &run});
            covered = run.end;
        }
    }
    return lowest;
}

void TextImportData::refuseConflictingValues(const std::string& fileName) {
    const Conflict conflict = lowestConflict();
    if (!conflict.found) {
        return;
    }
    discardData();
    std::cout << className << "(constructor-Operation). file: " << fileName << " gives the address (0x"
              << std::hex << conflict.address << ") two different values (0x" << unsigned{conflict.earlier}
              << ", then 0x" << unsigned{conflict.later} << "). Execution aboarded. The file was not parsed."
              << std::endl;
}

std::deque<BlockStartLengthPair> TextImportData::getBlockList() const {
    // The stretches of addresses that hold data, ascending: runs that overlap or meet make one block, so
    // an address given twice (with the value it had) is listed once.
    std::deque<BlockStartLengthPair> blocks;
    const auto add = [&blocks](const Run& run) {
        // A run starting at or before the block's end joins it: {0x100, 16} and {0x110, 8} give
        // {0x100, 24}. max keeps the block's end when the run lies inside it.
        if (!blocks.empty() && run.address <= blocks.back().start + blocks.back().length) {
            BlockStartLengthPair& last = blocks.back();
            last.length = std::max(last.length, run.address + run.length - last.start);
        } else {
            blocks.push_back({run.address, run.length});
        }
    };
    if (runsAscend()) {
        std::for_each(runs.begin(), runs.end(), add);
        return blocks;
    }
    std::vector<Run> sorted(runs);
    std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.address < b.address; });
    std::for_each(sorted.begin(), sorted.end(), add);
    return blocks;
}

void TextImportData::fillMemoryBuffer(Buffer::MemoryBuffer& buffer) const {
    const uint64_t first = buffer.getStartAddress();
    const uint64_t count = buffer.getLength();
    // The whole buffer must lie within minAddress to maxAddress; otherwise nothing is written into
    // it.
    if (first < minAddress || first + count > maxAddress + 1) {
        std::cout << className
                  << "(fillMemoryBuffer-Operation). The requested extraction range from int address ["
                  << first << " to " << first + count << "] was out of range. Nothing was filled"
                  << std::endl;
        std::cout << "  Possible max range could be from int [" << minAddress << " to " << maxAddress << "]."
                  << std::endl;
        printInformation();
        return;
    }
    // A cell without data takes the fill value 0 (as from an unset pattern cell), a cell with data its
    // byte; the covered stretches come from the runs merged in address order.
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    covered.reserve(runs.size());
    for (const Run& run : runs) {
        covered.emplace_back(run.address, run.address + run.length);
    }
    std::sort(covered.begin(), covered.end());
    const std::vector<Buffer::MemoryBufferElement> unset(1);
    const uint64_t last = first + count;
    uint64_t gapStart = first;
    // Example: a buffer over 0 to 0x20 with runs over 4 to 8 and 0x10 to 0x18 gets the gaps 0 to
    // 4, 8 to 0x10 and 0x18 to 0x20 filled before the runs are written. gapStart keeps the largest
    // end seen, so a run inside another leaves no false gap.
    for (const auto& [begin, end] : covered) {
        if (begin >= last) {
            break;
        }
        if (begin > gapStart) {
            buffer.fillMemory(unset, gapStart, begin - gapStart);
        }
        gapStart = std::max(gapStart, end);
    }
    if (gapStart < last) {
        buffer.fillMemory(unset, gapStart, last - gapStart);
    }
    writeRuns(buffer, first, count);
}

void TextImportData::printInformation() const {
    // The text is built whole, then written in one piece.
    std::ostringstream information;
    information << "Information about current " << className << " Object\n"
                << "dataLength: (int)" << dataLength << "\n"
                << "minAddress: (int)" << minAddress << "\n"
                << "maxAddress: (int)" << maxAddress << "\n";
    std::cout << information.str();
}

std::string printableLine(std::string_view line) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and DEL are shown as \x and two hex digits, so a carriage return reads
        // \x0D.
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace Io::Import
