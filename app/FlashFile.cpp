#include "app/FlashFile.h"

#include <algorithm>
#include <ios>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "app/ReadBackFile.h"
#include "console/console.h"
#include "ecu/EcuPacketRequest.h"
#include "ecu/VOEcuGenBase.h"
#include "hexfile/File.h"
#include "hexfile/GenericInFile.h"
#include "hexfile/MemoryBuffer.h"

using Io::Import::BlockStartLengthPair;

namespace {

constexpr std::size_t kShortNameLimit = 56;
constexpr std::size_t kDisplayNameLength = 55;

const char* const kNoMemory = "  Not enough memory for the file data";
// The planner's refusals are indented under the step's heading.
const char* const kPlannerLead = "  ";

// Whether the planned write may be sent as it stands: a page count the code write takes; with erase,
// whether the class's block map lets its sectors be erased; and whether its pages stay in the erase
// blocks of the file bytes they carry, so that no block the file has nothing in is erased or written.
// Checked for every write before anything is erased or written, so a write that the ECU object would
// refuse half-way never leaves erased sectors behind. ECU classes without a block map leave the map
// to their erase service.
bool writeFits(VOEcuGenBase& ecu, const PlannedCodeWrite& write, bool erase, const CodeRequests& requests) {
    if (requests.pages == 0) {
        errorOut << "Incorrect data length: 0x" << std::hex << write.length << std::endl;
        return false;
    }
    if (!ecupacket::checkPageCount(requests.pages) ||
        !ecupacket::checkRequestLength(
            std::min<uint64_t>(static_cast<uint64_t>(requests.pages) * requests.pageLength, write.length),
            ecu.maxRequestLength())) {
        return false;
    }
    if (erase && !ecu.CheckCodeEraseRange(write.start, write.length)) {
        return false;
    }
    const uint64_t end = write.start + write.length;
    if (!ecu.InCodeBlockMap(write.start) || !ecu.InCodeBlockMap(end - 1)) {
        return true;
    }
    const bool headStays = ecu.GetBlockNumber(write.start) == ecu.GetBlockNumber(write.dataStart);
    if (!headStays || ecu.GetBlockNumber(end - 1) != ecu.GetBlockNumber(write.dataEnd - 1)) {
        errorOut << "Incorrect page size: 0x" << std::hex << requests.pageLength << " (the page at 0x"
                 << (headStays ? roundDown(end - 1, requests.pageLength) : write.start)
                 << " reaches into an erase block the file has no data in)" << std::endl;
        return false;
    }
    return true;
}

// The bytes of write: the file's bytes of blocks (the blocks written, cut to their window or range)
// where they lie in it, 0x00 elsewhere, so that the file's bytes that a page rounded out of the window
// or range reaches are not written. Only the span of the blocks is read: the file has no bytes before
// its first. False, with the line printed, when the file cannot be read.
bool readWrite(FlashFile& file, const PlannedCodeWrite& write,
               const std::vector<BlockStartLengthPair>& blocks, std::vector<uint8_t>& bytes) {
    const uint64_t end = write.start + write.length;
    uint64_t spanStart = end;
    uint64_t spanEnd = write.start;
    for (const BlockStartLengthPair& block : blocks) {
        const uint64_t from = std::max(block.start, write.start);
        const uint64_t to = std::min(block.start + block.length, end);
        if (from < to) {
            spanStart = std::min(spanStart, from);
            spanEnd = std::max(spanEnd, to);
        }
    }
    std::vector<uint8_t> span;
    uint64_t readStart = spanStart;
    uint64_t readLength = spanStart < spanEnd ? spanEnd - spanStart : 0;
    if (readLength == 0 || !file.readRange(span, readStart, readLength)) {
        normalOut << "  Unable to read data from file" << std::endl;
        return false;
    }
    bytes.assign(write.length, 0x00);
    for (const BlockStartLengthPair& block : blocks) {
        const uint64_t from = std::max(block.start, write.start);
        const uint64_t to = std::min(block.start + block.length, end);
        if (from < to) {
            std::copy(span.begin() + static_cast<std::ptrdiff_t>(from - spanStart),
                      span.begin() + static_cast<std::ptrdiff_t>(to - spanStart),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from - write.start));
        }
    }
    return true;
}

// Checks every write of blocks, erases (with erase) the sectors they lie in, in merged runs, then
// writes them in order; the write itself never erases. A failed erase or write ends it with false.
bool writePlannedCode(FlashFile& file, const std::vector<BlockStartLengthPair>& blocks,
                      const std::vector<PlannedCodeWrite>& writes, VOEcuGenBase& ecu, bool erase,
                      const CodeRequests& requests) {
    for (const PlannedCodeWrite& write : writes) {
        if (!writeFits(ecu, write, erase, requests)) {
            return false;
        }
    }
    bool result = false;
    if (erase) {
        const SectorPlan plan = planSectorRuns(writes, [&](uint64_t address) {
            return Sector{ecu.CodeAreaOf(address), ecu.GetBlockNumber(address)};
        });
        if (plan.reversed) {
            errorOut << "Incorrect data length: 0x" << std::hex << writes[*plan.reversed].length << std::endl;
            return false;
        }
        if (plan.runs.empty()) {
            normalOut << "  No Data found!" << std::endl;
            return false;
        }
        for (const SectorRun& run : plan.runs) {
            normalOut << std::endl;
            result = ecu.EraseCodeBlocks(run.first, run.last);
            normalOut << std::endl;
            if (!result) {
                return false;
            }
        }
    }

    bool nothing = true;
    for (const PlannedCodeWrite& write : writes) {
        std::vector<uint8_t> bytes;
        if (readWrite(file, write, blocks, bytes)) {
            nothing = false;
            normalOut << std::endl;
            result = ecu.FlashCode(bytes, write.start, bytes.size(), false, nullptr, requests.pages,
                                   requests.pageLength);
        }
        if (!result) {
            break;
        }
    }
    if (nothing) {
        normalOut << "  No Data found!" << std::endl;
    }
    return result;
}

// ", outside " and the area, the reason of the file's bytes a write leaves out there.
std::string outsideArea(const FlashArea& area) {
    std::ostringstream text;
    text << ", outside " << area;
    return text.str();
}

// Runs read, which reads the file: its result, or false, with the reason on normalOut, when the file
// could not be read or its image not be had.
template <typename Read>
bool readingFile(Read read) {
    try {
        return read();
    } catch (const Io::exception& e) {
        normalOut << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        normalOut << kNoMemory << std::endl;
    }
    return false;
}

}  // namespace

FlashFile::FlashFile() = default;

FlashFile::FlashFile(const std::string& name) {
    setFileName(name);
}

FlashFile::~FlashFile() = default;

void FlashFile::forget() {
    // The importer refers to the characters of the name, so it goes first.
    importer.reset();
    blocks.clear();
}

void FlashFile::setFileName(const std::string& name) {
    if (name == fileName) {
        return;
    }
    forget();
    fileName = name;
}

std::string FlashFile::displayName() const {
    if (fileName.size() < kShortNameLimit) {
        return fileName;
    }
    return fileName.substr(lastComponentStart(fileName), kDisplayNameLength);
}

void noteRawBinary(const Io::Import::GenericInFile& file, const std::string& fileName, const char* lead) {
    if (!file.isRawBinary()) {
        return;
    }
    const std::ios_base::fmtflags flags = warningOut.flags();
    warningOut << lead << fileName << " read as raw binary: " << std::dec << file.getDataLength()
               << " bytes from 0x0" << std::endl;
    warningOut.flags(flags);
}

bool FlashFile::ensureImporter() {
    if (importer) {
        return true;
    }
    normalOut << "    Parse: " << displayName() << std::endl;
    return readingFile([&] {
        auto file = std::make_unique<Io::Import::GenericInFile>(fileName.c_str());
        noteRawBinary(*file, fileName, "    ");
        importer = std::move(file);
        return true;
    });
}

void FlashFile::scanBlocks() {
    if (!ensureImporter() || !blocks.empty()) {
        return;
    }
    normalOut << "    Check: " << displayName() << std::endl;
    if (!readingFile([&] {
            blocks = importer->getBlockList();
            return true;
        })) {
        blocks.clear();
    }
}

bool FlashFile::containsRange(uint64_t start, uint64_t& length, bool adjust) {
    scanBlocks();
    for (const BlockStartLengthPair& block : blocks) {
        if (start < block.start || start - block.start >= block.length) {
            continue;
        }
        const uint64_t rest = block.length - (start - block.start);
        if (adjust) {
            length = rest;
            return true;
        }
        if (length <= rest) {
            return true;
        }
    }
    return false;
}

bool FlashFile::readRange(std::vector<uint8_t>& out, uint64_t& start, uint64_t& length) {
    if (!ensureImporter()) {
        return false;
    }
    const bool read = readingFile([&] {
        const Buffer::MemoryBuffer image =
            length != 0 ? importer->getMemory(start, length) : importer->getWholeMemory();
        // An image that could not be had comes back empty; the memory image has said why.
        if (length != 0 && image.getLength() != length) {
            normalOut << kNoMemory << std::endl;
            return false;
        }
        const auto cells = image.cells();
        out.resize(cells.size());
        std::transform(cells.begin(), cells.end(), out.begin(), [](const Buffer::MemoryBufferElement& cell) {
            return cell.isSet ? cell.value : cell.fillValue;
        });
        start = image.getStartAddress();
        if (length == 0) {
            length = cells.size();
        }
        return true;
    });
    if (!read) {
        return false;
    }
    normalOut << std::string(displayName().size() + 15, ' ') << std::flush;
    return true;
}

bool FlashFile::readRange(std::vector<uint8_t>& out, BlockStartLengthPair& block) {
    return readRange(out, block.start, block.length);
}

bool FlashFile::readFromFile(const std::string& name, std::vector<uint8_t>& out, uint64_t& start,
                             uint64_t& length) {
    setFileName(name);
    // The span is checked before an image of it is built.
    if (length == 0 && (!ensureImporter() ||
                        !ramRoutineFits(fileName, importer->getMinAddress(), importer->getDataLength()))) {
        return false;
    }
    return readRange(out, start, length);
}

void FlashFile::reportNoBytesThere(const FlashArea& area, const std::string& notThere) const {
    const bool inArea = std::any_of(blocks.begin(), blocks.end(), [&](const BlockStartLengthPair& block) {
        return area.meets(block.start, block.length);
    });
    const std::string why = !area.ranges.empty() && !inArea ? outsideArea(area) : notThere;
    ::reportLeftOut(kPlannerLead, fileName, blocks, {}, [&](uint64_t, uint64_t) { return why; });
}

void FlashFile::reportLeftOut(const std::vector<BlockStartLengthPair>& written, const FlashArea& area,
                              const std::string& outsideWrite) const {
    const std::string outside = outsideArea(area);
    ::reportLeftOut(kPlannerLead, fileName, blocks, written, [&](uint64_t first, uint64_t last) {
        return !area.ranges.empty() && !area.meets(first, last - first + 1) ? outside : outsideWrite;
    });
}

bool FlashFile::writeCode(uint64_t windowStart, uint64_t windowEnd, VOEcuGenBase& ecu, bool erase,
                          uint32_t packetLength, uint32_t pageSize, const FlashArea& codeFlash) {
    if (!checkNotZero("packet length", packetLength, kPlannerLead) ||
        !checkNotZero("page size", pageSize, kPlannerLead)) {
        return false;
    }
    const CodeRequests requests = codeRequests(packetLength, pageSize);
    scanBlocks();
    // A block that starts inside the window is written whole.
    std::vector<BlockStartLengthPair> inWindow;
    for (BlockStartLengthPair block : blocks) {
        if (!clipBlock(block, windowStart, windowEnd)) {
            inWindow.push_back(block);
        }
    }
    std::ostringstream outsideWindow;
    outsideWindow << ", outside 0x" << std::hex << windowStart << " - 0x" << windowEnd - 1
                  << ", from --codeStartAddr up to --dataStartAddr";
    if (inWindow.empty()) {
        normalOut << "  No Data found!" << std::endl;
        reportNoBytesThere(codeFlash, outsideWindow.str());
        return false;
    }
    reportLeftOut(inWindow, codeFlash, outsideWindow.str());
    return writePlannedCode(*this, inWindow, planCodeWrites(inWindow, requests.pageLength), ecu, erase,
                            requests);
}

std::optional<std::vector<BlockStartLengthPair>> FlashFile::openRange(uint64_t start, uint64_t length,
                                                                      bool limitToLength,
                                                                      const RangeOpening& opening) {
    if (!checkNotZero(opening.sizeName, opening.size, kPlannerLead)) {
        return std::nullopt;
    }
    const uint64_t requested = length;
    if (!containsRange(start, length, true)) {
        opening.report << opening.notInFile << std::endl;
        std::ostringstream notThere;
        notThere << ", none at 0x" << std::hex << start << " (" << opening.startOption
                 << "), where the write starts";
        reportNoBytesThere(opening.area, notThere.str());
        return std::nullopt;
    }
    // The range runs over the blocks after the one that holds start too, up to the length asked for.
    if (limitToLength) {
        length = std::min(requested, ~uint64_t{0} - start);
    }
    // A length of 0 would read the whole file, from wherever it starts.
    if (length == 0) {
        opening.report << opening.lengthZero << std::endl;
        return std::nullopt;
    }
    std::vector<BlockStartLengthPair> within = blocksWithin(blocks, start, start + length);
    std::ostringstream outsideRange;
    outsideRange << ", outside 0x" << std::hex << start << " - 0x" << start + length - 1;
    if (limitToLength) {
        outsideRange << ", the " << opening.lengthOption << " bytes from " << opening.startOption;
    } else {
        outsideRange << ", the rest of the file block that holds " << opening.startOption;
    }
    reportLeftOut(within, opening.area, outsideRange.str());
    return within;
}

bool FlashFile::writeCodeRange(uint64_t start, uint64_t, uint64_t length, bool limitToLength,
                               VOEcuGenBase& ecu, bool erase, uint32_t packetLength, uint32_t,
                               const FlashArea& codeFlash) {
    const std::optional<std::vector<BlockStartLengthPair>> within =
        openRange(start, length, limitToLength,
                  {"packet length", packetLength, normalOut,
                   "  File does not include data to program. First one in file.",
                   "  Code length 0: nothing to program.", codeFlash, "--codeStartAddr", "--codeLength"});
    if (!within) {
        return false;
    }
    // Whole requests of whole pages: a packet length that is not a multiple of the page is rounded
    // down to the pages one request carries.
    const CodeRequests requests = {packetLength / kCodeRangePageSize, kCodeRangePageSize};
    const std::vector<PlannedCodeWrite> writes = planCodeWrites(*within, requests.pageLength);
    if (writes.size() != 1) {
        // Blocks with gaps between them: each is written alone, after the erase of the sectors they
        // lie in, so that nothing between them is erased.
        return writePlannedCode(*this, *within, writes, ecu, erase, requests);
    }
    std::vector<uint8_t> bytes;
    return readWrite(*this, writes[0], *within, bytes) &&
           ecu.FlashCode(bytes, writes[0].start, bytes.size(), erase, nullptr, requests.pages,
                         requests.pageLength);
}

bool FlashFile::writeDataRange(uint64_t start, uint64_t length, bool limitToLength, VOEcuGenBase& ecu,
                               uint32_t, uint32_t pageSize, const FlashArea& dataFlash) {
    const std::optional<std::vector<BlockStartLengthPair>> within = openRange(
        start, length, limitToLength,
        {"page size", pageSize, warningOut, "  File does not include data to program. Second one in file.",
         "  Data length 0: nothing to program.", dataFlash, "--dataStartAddr", "--dataLength"});
    if (!within || within->empty()) {
        return false;
    }
    const uint64_t dataEnd = within->back().start + within->back().length;
    // Every piece erases its units before it is written: bytes the data flash does not hold would have
    // the pieces before them erased and written, and their own units refused or others erased.
    if (!dataFlash.ranges.empty() &&
        !checkWithinArea("The data of " + fileName + " to be written", within->front().start,
                         dataEnd - within->front().start, dataFlash, "nothing erased or written")) {
        return false;
    }
    const uint64_t unit = ecu.dataEraseUnit();
    // Each piece erases the units it touches: a piece that begins inside a unit would lose the unit's
    // first bytes, and pages that end inside a unit would have the next page erase that unit again.
    if (start % unit != 0) {
        errorOut << "Incorrect start Addr.: 0x" << std::hex << start << std::endl;
        return false;
    }
    if (dataEnd - start > pageSize && pageSize % unit != 0) {
        errorOut << "  Invalid page size: 0x" << std::hex << pageSize << " (not a whole number of 0x" << unit
                 << "-byte erase units)" << std::endl;
        return false;
    }
    const std::vector<BlockStartLengthPair> pieces = dataPieces(*within, start, pageSize, unit);
    // Each piece goes out in one request after the erase of its units: a piece that one message
    // cannot carry would be erased and not written.
    const uint64_t maxRequest = ecu.maxRequestLength();
    for (const BlockStartLengthPair& piece : pieces) {
        if (!ecupacket::fitsOneMessage(piece.length, maxRequest)) {
            errorOut << "  Invalid page size: 0x" << std::hex << pageSize
                     << " (--dataPageSize: the page at 0x" << piece.start << " goes out in one request of 0x"
                     << ecupacket::kPacketHeaderLength + piece.length << " bytes, and one message carries 0x"
                     << maxRequest << " bytes at most)" << std::endl;
            return false;
        }
    }
    bool result = true;
    // Every piece is tried, also after a failed one.
    for (const BlockStartLengthPair& piece : pieces) {
        std::vector<uint8_t> bytes;
        uint64_t pieceStart = piece.start;
        uint64_t pieceLength = piece.length;
        if (!readRange(bytes, pieceStart, pieceLength)) {
            normalOut << "  Unable to read data from file" << std::endl;
            return false;
        }
        result =
            ecu.FlashData(bytes, pieceStart, bytes.size(), nullptr, 1, static_cast<uint32_t>(bytes.size())) &&
            result;
    }
    return result;
}

void printLeftOutLine(const char* lead, const std::string& fileName, uint64_t count, uint64_t first,
                      uint64_t last, const std::string& why) {
    const std::ios_base::fmtflags flags = warningOut.flags();
    warningOut << lead << "Left out: 0x" << std::hex << count << " bytes of " << fileName << " at 0x" << first
               << " - 0x" << last << why << std::endl;
    warningOut.flags(flags);
}

void reportLeftOut(const char* lead, const std::string& fileName,
                   const std::deque<BlockStartLengthPair>& fileBlocks,
                   const std::vector<BlockStartLengthPair>& written, const LeftOutReason& why) {
    for (const LeftOutRun& run : leftOutRuns(fileBlocks, written, why)) {
        printLeftOutLine(lead, fileName, run.count, run.first, run.last, run.why);
    }
}

bool checkNotZero(const char* what, uint64_t value, const char* lead) {
    if (value == 0) {
        errorOut << lead << "Invalid " << what << ": 0" << std::endl;
        return false;
    }
    return true;
}

bool checkWithinArea(const std::string& what, uint64_t start, uint64_t length, const FlashArea& area,
                     const char* outcome) {
    if (area.holds(start, length)) {
        return true;
    }
    errorOut << "Error: " << what << std::hex;
    if (length != 0) {
        // The last address saturates: a range past 2^64 is no range of any flash.
        const uint64_t last = length - 1 > ~uint64_t{0} - start ? ~uint64_t{0} : start + length - 1;
        errorOut << " is 0x" << start << " - 0x" << last << ",";
    } else {
        errorOut << " is";
    }
    errorOut << " not within " << area << ": " << outcome << "." << std::endl;
    return false;
}

bool ramRoutineFits(const std::string& fileName, uint64_t lowest, uint64_t span) {
    // The routine's bytes lie below this address.
    constexpr uint64_t kRamAddressSpace = uint64_t{1} << 32;
    if (span <= kRamRoutineLimit && lowest <= kRamAddressSpace - span) {
        return true;
    }
    const std::ios_base::fmtflags flags = errorOut.flags();
    errorOut << "Error: RAM routine " << fileName << " spans 0x" << std::hex << span << " bytes from 0x"
             << lowest;
    if (span <= kRamRoutineLimit) {
        errorOut << ", past the 32-bit addresses of the upload";
    } else {
        errorOut << ", more than the 0x" << kRamRoutineLimit << " bytes a RAM routine may hold";
    }
    errorOut << ": nothing uploaded" << std::endl;
    errorOut.flags(flags);
    return false;
}
