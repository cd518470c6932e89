/*
 * Drives the bootloader of the standard ECU classes: it erases code flash by block number and data
 * flash by 64-byte unit, writes and reads flash in packets of pages, starts or jumps to a RAM
 * application, sends raw commands, and reads or writes option bytes. The exchanges made here sort
 * each reply with EcuReply::classify into none, negative, invalid or positive, and the helpers
 * below print the failure texts for each kind. A code write runs FlashCode, CheckCodeEraseRange,
 * GetBlockNumber and EraseCodeBlocks before writeInPackets. A data write runs FlashData,
 * flashDataUnits and EraseDataBlocks before writeInPackets. The block map has a lower area built
 * from codeBlockRegions and an upper area from kUpperAreaStart numbered from 0x80, and subclasses
 * replace the lookup methods to bring their own map.
 */
#include "ecu/VOKesGen.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "comm/UtilTimeout.h"
#include "console/console.h"
#include "ecu/EcuPacketRequest.h"

using ecupacket::hexByte;

namespace {

using Kind = EcuReply::Kind;

// The texts of a failed code-block erase (BB 72): the block in hexadecimal, then in the heading's
// decimal.
void printCodeEraseFailure(const EcuReply& outcome, const std::vector<uint8_t>& reply, unsigned int block) {
    // With no reply, the erase error and the failure line are printed without naming the block.
    if (outcome.is(Kind::none)) {
        errorOut << std::endl << "NoResp. Erase CodeFlash-Error" << std::endl;
        errorOut << std::endl << "Erasing failed (KO) !!!" << std::endl;
        normalOut << std::endl;
        return;
    }
    // A negative reply and an invalid reply share the block text, so block 0x81 prints as "0x81
    // (129)".
    errorOut << std::endl
             << (outcome.is(Kind::negative) ? "EraseCode, Block: 0x" : "InvalidResp. (EraseCode), Block: 0x")
             << std::hex << block << " (" << std::dec << block << ")";
    // An invalid reply shows its raw bytes and has no NRC to print.
    if (outcome.is(Kind::invalid)) {
        errorOut << ", Response: " << toHexString(reply) << std::endl;
        return;
    }
    errorOut << std::endl;
    // A negative reply without a code ends after the block line.
    if (outcome.hasCode) {
        errorOut << outcome.nrcText() << std::endl;
    }
}

// The texts of a failed code write (BB 70).
void printCodeWriteFailure(const EcuReply& outcome, const std::vector<uint8_t>&, uint32_t address) {
    constexpr EcuReply::Texts kTexts = {"NoResp(W_Code), Addr: 0x", "W_Code,Addr: 0x",
                                        "InvalidResp(W_Code), Addr: 0x"};
    errorOut << std::endl << outcome.text(kTexts) << std::hex << address;
    if (outcome.is(Kind::none)) {
        errorOut << std::endl << std::endl << "Flashing failed (KO) !!!" << std::endl;
    } else if (outcome.is(Kind::invalid) || outcome.hasCode) {
        // An invalid reply prints nrcText too, while a negative reply prints it only when it
        // carries a code; otherwise nothing follows the address.
        errorOut << outcome.nrcText() << std::endl
                 << std::endl
                 << "Flashing failed (KO) !!!" << std::endl
                 << std::endl;
    }
}

// The texts of a failed data write (BB 80).
void printDataWriteFailure(const EcuReply& outcome, const std::vector<uint8_t>& reply, uint32_t address) {
    constexpr EcuReply::Texts kTexts = {"NoResp(W_Data), Addr: 0x", "W_Data,Addr: 0x",
                                        "InvalidResp(W_Data), Addr: 0x"};
    errorOut << std::endl << outcome.text(kTexts) << std::hex << address;
    // No reply and an invalid reply both show whatever bytes reply holds.
    if (!outcome.is(Kind::negative)) {
        errorOut << ", Response: " << toHexString(reply) << std::endl;
        return;
    }
    errorOut << std::endl;
    if (outcome.hasCode) {
        errorOut << outcome.nrcText() << std::endl;
    }
}

// The texts of a failed option-byte read or write; both name the read on no reply.
void printOptionFailure(const EcuReply& outcome, const std::vector<uint8_t>& reply, const char* invalidText) {
    // A coded reply is checked before the invalid case, so only a reply without a code reaches
    // invalidText with its raw bytes.
    if (outcome.is(Kind::none)) {
        errorOut << "NoResp(ReadOptionBytes)" << std::endl;
    } else if (outcome.hasCode) {
        errorOut << outcome.nrcText() << std::endl;
    } else {
        errorOut << invalidText << toHexString(reply) << std::endl;
    }
}

}  // namespace

VOKesGen::VOKesGen(Communication* comm, uint8_t frameAddress) : VOEcuGenBase(comm, frameAddress) {}

VOKesGen::~VOKesGen() = default;

void VOKesGen::ShowProgress(uint32_t percent, bool done) {
    showProgressBar(percent, done);
}

uint8_t VOKesGen::GetBlockNumber(uint64_t address) {
    // The upper area numbers its 32 KiB blocks from 0x80: 0x1018000 is block 3 of the area, so it
    // gets 0x83. The modulo keeps the index below 128, so the number stays within 0x80 to 0xFF.
    if (address >= kUpperAreaStart) {
        return static_cast<uint8_t>(kUpperFirstBlock |
                                    (((address - kUpperAreaStart) / kUpperBlockSize) % kUpperBlockCount));
    }
    // An address at the end of a region gets the number after the region's last block.
    uint64_t base = 0;
    uint64_t firstNumber = 0;
    // The loop walks the regions and adds up their lengths and block counts. For 0x18000, the
    // first region ends at 0x10000 after 8 blocks, so the address lands in the second region as 8
    // + 0x8000 / 0x8000 = 9.
    for (const CodeBlockRegion& region : codeBlockRegions) {
        const uint64_t end = base + static_cast<uint64_t>(region.count) * region.blockSize;
        if (address <= end) {
            return static_cast<uint8_t>(firstNumber + (address - base) / region.blockSize);
        }
        base = end;
        firstNumber += region.count;
    }
    // A lower address past both regions, such as 0x500000 (the second region ends at 0x400000),
    // falls through to this number.
    return 0x85;
}

bool VOKesGen::InCodeBlockMap(uint64_t address) const {
    // The qualified call takes this class's map even when a subclass overrides codeFlashArea, and
    // it checks the one byte at address.
    return VOKesGen::codeFlashArea().holds(address, 1);
}

unsigned VOKesGen::CodeAreaOf(uint64_t address) const {
    return address < kUpperAreaStart ? 0 : 1;
}

uint64_t VOKesGen::dataEraseUnit() const {
    return kDataUnit;
}

const FlashArea& VOKesGen::codeFlashArea() const {
    // The map is built once on the first call and shared by every object. The lower length is 8 x
    // 0x2000 + 126 x 0x8000 = 0x400000, and the upper area is 128 x 0x8000 = 0x400000 bytes from
    // 0x1000000.
    static const FlashArea area = [] {
        uint64_t lowerLength = 0;
        for (const CodeBlockRegion& region : codeBlockRegions) {
            lowerLength += static_cast<uint64_t>(region.count) * region.blockSize;
        }
        return FlashArea{"code flash",
                         {{0, lowerLength}, {kUpperAreaStart, kUpperBlockCount * kUpperBlockSize}}};
    }();
    return area;
}

const VOKesGen::OptionDefaults& VOKesGen::optionDefaults() const {
    // In field order: data start and data read base 0, code start 0, code pages of 0x100 bytes,
    // code read length 0x80000, data length 0x8000, and data pages of 0x40 bytes.
    static constexpr OptionDefaults defaults{0, 0, 0, 0x100, 0x80000, 0x8000, 0x40};
    return defaults;
}

bool VOKesGen::CheckCodeEraseRange(uint64_t startAddress, uint64_t length) {
    // A length of 0 gives the byte before startAddress. From start 0 that wraps to the top of the
    // 64-bit range, which lies outside both areas of this map.
    const uint64_t lastAddress = startAddress + length - 1;
    if (!InCodeBlockMap(startAddress)) {
        errorOut << "Incorrect start Addr.: 0x" << std::hex << startAddress << std::endl;
        return false;
    }
    if (!InCodeBlockMap(lastAddress)) {
        errorOut << "Incorrect data length: 0x" << std::hex << length << std::endl;
        return false;
    }
    // Both ends can be in the map and still straddle the gap: for 0x3FF000 to 0x1000FFF, each end
    // lies in a different area.
    if (CodeAreaOf(startAddress) != CodeAreaOf(lastAddress)) {
        errorOut << "Incorrect data length: 0x" << std::hex << length
                 << " (the range runs from one code flash area into the other)" << std::endl;
        return false;
    }
    const unsigned firstBlock = GetBlockNumber(startAddress);
    const unsigned lastBlock = GetBlockNumber(lastAddress);
    if (lastBlock < firstBlock) {
        errorOut << "Incorrect data length: 0x" << std::hex << length << std::endl;
        return false;
    }
    // The bootloader erases the block a number names to it: a number that names a block of the other
    // area would have that block erased instead of the range's own.
    const std::optional<uint64_t> firstNamed = CodeBlockAddress(static_cast<uint8_t>(firstBlock));
    std::optional<BlockRangeFault> fault;
    // In this class the upper start 0x1000000 is block 0x80, and CodeBlockAddress places that
    // block at 0x3D0000 in the lower area. An erase in the upper area therefore fails here with
    // otherArea set.
    if (!firstNamed || CodeAreaOf(*firstNamed) != CodeAreaOf(startAddress)) {
        fault = BlockRangeFault{firstBlock, firstNamed.has_value()};
    } else {
        // Once the first number names a block of its own area, the rest of the run is checked
        // block by block.
        fault = FindCodeBlockRangeFault(static_cast<uint8_t>(firstBlock), static_cast<uint8_t>(lastBlock));
    }
    if (!fault) {
        return true;
    }
    // A fault at the first number points at the start address, and any later one at the length.
    if (fault->block == firstBlock) {
        errorOut << "Incorrect start Addr.: 0x" << std::hex << startAddress;
    } else {
        errorOut << "Incorrect data length: 0x" << std::hex << length;
    }
    // The stream is still in hexadecimal from the line above, so the number prints first in hex
    // and then in decimal.
    errorOut << " (erase block number 0x" << fault->block << " (" << std::dec << fault->block << ")";
    if (fault->otherArea) {
        // otherArea is set only where CodeBlockAddress returned an address for that block, so this
        // dereference has a value.
        errorOut << " names the block at 0x" << std::hex
                 << *CodeBlockAddress(static_cast<uint8_t>(fault->block)) << " of the other code flash area)";
    } else {
        errorOut << " names no block)";
    }
    errorOut << std::endl;
    return false;
}

std::optional<uint64_t> VOKesGen::CodeBlockAddress(uint8_t block) const {
    // The lower regions are counted in the same order as in GetBlockNumber, so lower numbers
    // round-trip: block 9 gives 0x10000 + 1 x 0x8000 = 0x18000. Any number from 134 on reaches the
    // upper formula, so 0x86 gives 0x1000000 + 6 x 0x8000 = 0x1030000, and this class never
    // returns none.
    uint64_t base = 0;
    unsigned firstNumber = 0;
    for (const CodeBlockRegion& region : codeBlockRegions) {
        if (block < firstNumber + region.count) {
            return base + static_cast<uint64_t>(block - firstNumber) * region.blockSize;
        }
        base += static_cast<uint64_t>(region.count) * region.blockSize;
        firstNumber += region.count;
    }
    // The numbers after the lower area's are the upper area's.
    return kUpperAreaStart + (block - kUpperFirstBlock) * kUpperBlockSize;
}

std::string VOKesGen::BlockRangeFault::text(uint8_t firstBlock) const {
    std::ostringstream out;
    // The block is written in decimal and the first block through hexByte.
    out << "block " << block;
    if (otherArea) {
        out << " lies in another code flash area than block " << hexByte(firstBlock);
    } else {
        out << " is no block of the code flash";
    }
    return out.str();
}

std::optional<VOKesGen::BlockRangeFault> VOKesGen::FindCodeBlockRangeFault(uint8_t firstBlock,
                                                                           uint8_t lastBlock) const {
    // A first number without a block is the fault itself, found before any run is walked.
    const std::optional<uint64_t> first = CodeBlockAddress(firstBlock);
    if (!first) {
        return BlockRangeFault{firstBlock, false};
    }
    // An unsigned counter lets a lastBlock of 255 end the loop, where an 8-bit counter would wrap
    // to 0. In this class the run 0 to 134 faults at 134, whose address 0x1030000 lies in the
    // upper area.
    for (unsigned b = firstBlock; b <= lastBlock; ++b) {
        const std::optional<uint64_t> address = CodeBlockAddress(static_cast<uint8_t>(b));
        if (!address) {
            return BlockRangeFault{b, false};
        }
        if (CodeAreaOf(*address) != CodeAreaOf(*first)) {
            return BlockRangeFault{b, true};
        }
    }
    return std::nullopt;
}

bool VOKesGen::EraseCodeBlocks(uint8_t firstBlock, uint8_t lastBlock) {
    normalOut << std::dec << "    Block: " << hexByte(firstBlock) << " - " << hexByte(lastBlock) << std::endl
              << "    Erase: ";
    // The counter is unsigned here too, so a lastBlock of 255 ends the loop.
    for (unsigned int b = firstBlock; b <= lastBlock; ++b) {
        const std::vector<uint8_t> request = ecupacket::codeEraseRequest(static_cast<uint8_t>(b));
        std::vector<uint8_t> reply;
        // A reply starting 0xFB counts as positive. The first failure stops the run, so the blocks
        // after it stay as they were.
        const bool answered = transferToEcu(request, reply, 8);
        const EcuReply outcome = EcuReply::classify(answered, reply, startsWith(reply, 0xFB));
        if (!outcome.is(Kind::positive)) {
            printCodeEraseFailure(outcome, reply, b);
            return false;
        }
        // Progress runs from 0 at the first block to 100 at the last, so blocks 2 to 6 show 50 at
        // block 4. A single block shows 100, which also keeps the divisor from being 0.
        ShowProgress(firstBlock == lastBlock ? 100 : (b - firstBlock) * 100 / (lastBlock - firstBlock),
                     false);
        sleepMs(40);
    }
    return true;
}

bool VOKesGen::EraseDataBlocks(uint16_t firstBlock, uint16_t count) {
    // The end is summed in 32 bits for the texts, so unit 65500 with count 100 prints 65600 while
    // the request carries 64.
    const uint32_t end = static_cast<uint32_t>(firstBlock) + count;
    normalOut << std::dec << "    Block: " << firstBlock << " - " << end << std::endl << "    Erase: ";
    // The request carries the end unit's low 16 bits.
    const std::vector<uint8_t> request = ecupacket::dataEraseRequest(firstBlock, static_cast<uint16_t>(end));
    std::vector<uint8_t> reply;
    const bool answered = transferToEcu(request, reply, 8);
    const EcuReply outcome = EcuReply::classify(answered, reply, startsWith(reply, 0xFB));
    if (outcome.is(Kind::positive)) {
        // The single request is shown as two progress steps around a short pause.
        ShowProgress(50, false);
        sleepMs(20);
        ShowProgress(100, false);
        return true;
    }
    if (outcome.is(Kind::none)) {
        errorOut << std::endl << "NoResp. Erase DataFlash-Error" << std::endl;
        errorOut << std::endl << "Erasing failed (KO) !!!" << std::endl << std::endl;
        return false;
    }
    // The texts say that the data flash was being erased, and give the units in the heading's decimal
    // too.
    errorOut << std::endl
             << (outcome.is(Kind::negative) ? "Erasing Data Blocks: 0x"
                                            : "InvalidResp. (EraseData), Block: 0x")
             << std::hex << firstBlock << " - 0x" << end;
    errorOut << " (" << std::dec << firstBlock << " - " << end << ")" << outcome.nrcText();
    errorOut << std::endl << std::endl << "Erasing failed (KO) !!!" << std::endl << std::endl;
    return false;
}

bool VOKesGen::FlashCode(const std::vector<uint8_t>& data, uint64_t startAddress, uint64_t length, bool erase,
                         int*, uint32_t pages, uint32_t pageSize) const {
    // The erase, block and progress operations are the most-derived class's; none of them changes
    // anything in this object that FlashCode relies on.
    auto* self = const_cast<VOKesGen*>(this);
    // Whole pages: a length that ends inside a page would leave the rest of the page to the ECU.
    if (pageSize != 0 && length % pageSize != 0) {
        errorOut << "Incorrect data length: 0x" << std::hex << length << std::endl;
        return false;
    }
    if (!ecupacket::checkPacketWrite(data, startAddress, length, pages, pageSize, "Incorrect start Addr.: 0x",
                                     1, false)) {
        return false;
    }
    // pages x pageSize is formed in 64 bits, so 0x10000 pages of 0x10000 bytes give 0x100000000
    // rather than wrapping to 0.
    const uint64_t chunk = static_cast<uint64_t>(pages) * pageSize;
    // A request never carries more than the whole length, so a short range is measured by its
    // length rather than by a full chunk.
    if (!ecupacket::checkRequestLength(std::min(chunk, length), maxRequestLength())) {
        return false;
    }
    normalOut << std::hex << "\r    Addr:  0x" << startAddress << ", Length: 0x" << length << std::endl;
    if (erase) {
        // The range is checked before the block numbers are taken, and the numbers come from the
        // same first and last byte that the check used.
        if (!self->CheckCodeEraseRange(startAddress, length)) {
            return false;
        }
        const uint8_t firstBlock = self->GetBlockNumber(startAddress);
        const uint8_t lastBlock = self->GetBlockNumber(startAddress + length - 1);
        // Any erase failure stops the write before the first packet.
        if (!self->EraseCodeBlocks(firstBlock, lastBlock)) {
            return false;
        }
        normalOut << std::endl;
    }
    normalOut << "    Write: ";
    // The last request carries only the pages left.
    return self->writeInPackets(
        {0x70, pages, pageSize, PacketTail::partPage, 50, 0, TextLayout::standard, printCodeWriteFailure},
        data, startAddress, length);
}

bool VOKesGen::FlashData(const std::vector<uint8_t>& data, uint64_t address, uint64_t length, int*,
                         uint32_t pages, uint32_t pageSize) {
    // Data units are counted from address 0, so unit n starts at 64 n.
    return flashDataUnits(data, address, length, pages, pageSize, 0);
}

bool VOKesGen::flashDataUnits(const std::vector<uint8_t>& data, uint64_t address, uint64_t length,
                              uint32_t pages, uint32_t pageSize, uint64_t unitBase) {
    if (pages == 0) {
        errorOut << std::endl << "Trying to flash zero pages!" << std::endl;
        return false;
    }
    if (!ecupacket::checkPageCount(pages)) {
        return false;
    }
    // A page size of 0 is refused before it can reach the chunk and packet arithmetic.
    if (pageSize == 0) {
        errorOut << "Incorrect page size: 0x" << std::hex << pageSize << std::endl;
        return false;
    }
    // An empty length would erase nothing and write nothing, so it is refused as a bad length.
    if (length == 0) {
        errorOut << "Incorrect data length: 0x" << std::hex << length << std::endl;
        return false;
    }
    // Erase units are whole: an address inside a unit would leave the unit's first bytes unerased.
    // Below the first unit the unit number would wrap to the top units.
    if (address < unitBase || (address - unitBase) % kDataUnit != 0) {
        errorOut << "Incorrect start Addr.: 0x" << std::hex << address << std::endl;
        return false;
    }
    if (!ecupacket::checkAddressRange(address, length)) {
        return false;
    }
    const uint64_t chunk = static_cast<uint64_t>(pages) * pageSize;
    // A page that one message cannot carry would be erased and then not written.
    if (!ecupacket::checkRequestLength(std::min(chunk, length), maxRequestLength())) {
        return false;
    }
    // This check runs before the erase, so a short buffer fails while the flash is still
    // untouched.
    if (data.size() < length) {
        errorOut << "Data shorter than the length: 0x" << std::hex << data.size() << std::endl;
        return false;
    }
    normalOut << std::hex << "\r    Addr:  0x" << address << ", Length: 0x" << length << std::endl;
    // The last unit is erased as a whole even when the range ends inside it.
    const auto firstUnit = static_cast<uint16_t>((address - unitBase) / kDataUnit);
    const auto endUnit = static_cast<uint16_t>((address - unitBase + length + kDataUnit - 1) / kDataUnit);
    if (!EraseDataBlocks(firstUnit, static_cast<uint16_t>(endUnit - firstUnit))) {
        return false;
    }
    sleepMs(1000);
    normalOut << std::endl << "    Write: ";
    // A last packet past the length would write onto flash the erase above left as it was: the last
    // request carries the rest alone, in as many pages as it fills.
    return writeInPackets(
        {0x80, pages, pageSize, PacketTail::partPage, 0, 50, TextLayout::standard, printDataWriteFailure},
        data, address, length);
}

bool VOKesGen::ReadCode(std::vector<uint8_t>& out, uint64_t address, uint64_t length, int*, uint32_t pages) {
    // pages also becomes the last request byte, cut to its low 8 bits, so 0x100 pages send 0. Each
    // request waits 50 ms before it is sent.
    return readPackets(false, out, address, length, pages, static_cast<uint8_t>(pages), 50);
}

bool VOKesGen::ReadData(std::vector<uint8_t>& out, uint64_t address, uint64_t length, int*, uint32_t pages) {
    // This is the same read with the data-flash flag set.
    return readPackets(true, out, address, length, pages, static_cast<uint8_t>(pages), 50);
}

bool VOKesGen::readPackets(bool dataFlash, std::vector<uint8_t>& out, uint64_t address, uint64_t length,
                           uint32_t pages, uint8_t pageByte, uint32_t waitMs) {
    // Nothing is printed or sent when these checks fail.
    if (!ecupacket::checkPacketRead(out.size(), address, length, pages, kReadPageSize)) {
        return false;
    }
    normalOut << std::hex << "\r    Addr:  0x" << address << ", Length: 0x" << length << std::endl
              << "\r    Read: ";
    return readInPackets({dataFlash, pageByte, waitMs, TextLayout::standard}, out, address, length, pages);
}

bool VOKesGen::UploadApplRam(const std::vector<uint8_t>& image, uint64_t address, uint64_t length,
                             uint64_t chunkSize) {
    return uploadRamImage(image, address, length, chunkSize, TextLayout::standard);
}

bool VOKesGen::StartApplRam(uint32_t address) {
    return startOrJump(0xBE, address);
}

bool VOKesGen::JumpApplRam(uint32_t address) {
    return startOrJump(0xBF, address);
}

bool VOKesGen::startOrJump(uint8_t service, uint32_t address) {
    // The request is the service byte, 01, then the address big-endian, so BE with 0x20001000
    // gives BE 01 20 00 10 00.
    std::vector<uint8_t> request = {service, 0x01};
    appendBigEndian32(request, address);
    normalOut << std::endl << "Start: 0x" << std::hex << address << std::endl;
    std::vector<uint8_t> reply;
    const bool answered = transferToEcu(request, reply, 8);
    // A reply starting 0xFE counts as positive.
    const EcuReply outcome = EcuReply::classify(answered, reply, startsWith(reply, 0xFE));
    if (outcome.is(Kind::positive)) {
        return true;
    }
    if (outcome.is(Kind::negative)) {
        errorOut << std::endl;
        // A reply with a code gets one more blank line before printNegativeReply.
        if (outcome.hasCode) {
            errorOut << std::endl;
        }
        printNegativeReply(outcome, reply, "Srv: 0x",
                           "negative response or invalid response: ", "-Incorrect FileCRC found)");
        return false;
    }
    errorOut << std::endl << "Starting ApplRam failed (no response)! \n" << std::flush;
    return false;
}

bool VOKesGen::progSessionRequestDownload() {
    // The request is sent and its answer received as two steps, so a send failure is reported
    // apart from a missing answer.
    const std::vector<uint8_t> request = loginCodeRequest(0x34);
    if (!sendRequest(request)) {
        errorOut << " Error while sending RequestDownload request" << std::endl;
        return false;
    }
    std::vector<uint8_t> reply;
    const bool received = receiveAnswer(request, reply, 8);
    // 0x74 is the positive answer to 0x34, the service plus 0x40.
    const EcuReply outcome = EcuReply::classify(received, reply, startsWith(reply, 0x74));
    if (outcome.is(Kind::none)) {
        errorOut << ".... RequestDownload failed: No.Response !" << std::endl;
    } else if (outcome.is(Kind::negative)) {
        printNegativeReply(outcome, reply, "Srv: 0x", "NegResp/InvalidResponse: ");
    } else if (outcome.is(Kind::invalid)) {
        errorOut << "Invalid Response: " << toHexString(reply) << std::endl;
    }
    return outcome.is(Kind::positive);
}

bool VOKesGen::SendCommand(const std::vector<uint8_t>& request) {
    // An empty request is refused before sending, since request[0] is read in the no-reply text
    // below.
    if (request.empty()) {
        errorOut << "Sending Command: empty request, nothing sent" << std::endl;
        return false;
    }
    std::vector<uint8_t> reply;
    // An empty reply counts as none.
    const bool answered = transferToEcu(request, reply, 5000) && !reply.empty();
    // answersCommand decides whether the reply answers this particular request.
    const EcuReply outcome = EcuReply::classify(answered, reply, EcuReply::answersCommand(request, reply));
    if (outcome.is(Kind::none)) {
        errorOut << "Sending Command: No.Response! Service: 0x" << std::hex << hexByte(request[0])
                 << std::endl;
    } else if (outcome.is(Kind::negative)) {
        printNegativeReply(outcome, reply, " Srv:0x", "negative response or invalid response: ");
    } else if (outcome.is(Kind::positive)) {
        normalOut << "... succeeded." << std::endl;
        // The reply length prints in decimal, followed by its bytes.
        successOut << "        Rsp: " << std::dec << reply.size() << " bytes: " << toHexString(reply)
                   << std::endl;
    } else {
        errorOut << "Invalid Response: " << toHexString(reply) << std::endl;
    }
    return outcome.is(Kind::positive);
}

bool VOKesGen::ReadOptionBytes(uint8_t index, uint32_t* value) {
    // A null pointer is refused before any request is sent.
    if (value == nullptr) {
        return false;
    }
    // The request is 3 bytes, and only a reply of exactly 6 bytes counts as positive.
    const std::vector<uint8_t> request = {0xBB, 0x92, index};
    std::vector<uint8_t> reply;
    const bool answered = transferToEcu(request, reply, 6);
    const EcuReply outcome = EcuReply::classify(answered, reply, reply.size() == 6);
    // On a positive reply, bytes 2 to 5 form the value big-endian, so a reply ending 12 34 56 78
    // gives 0x12345678.
    if (!outcome.is(Kind::positive)) {
        printOptionFailure(outcome, reply, "InvalidResponse(ReadOptionBytes): ");
        return false;
    }
    *value = static_cast<uint32_t>(reply[2]) << 24 | static_cast<uint32_t>(reply[3]) << 16 |
             static_cast<uint32_t>(reply[4]) << 8 | static_cast<uint32_t>(reply[5]);
    return true;
}

bool VOKesGen::WriteOptionBytes(uint8_t index, uint32_t* value) {
    // The value is read from *value, so null is refused before the request is built.
    if (value == nullptr) {
        return false;
    }
    std::vector<uint8_t> request = {0xBB, 0x91, index};
    // The request is BB 91, the index and four value bytes big-endian, 7 bytes in all.
    appendBigEndian32(request, *value);
    normalOut << "   0x" << std::hex << *value << std::endl;
    std::vector<uint8_t> reply;
    const bool answered = transferToEcu(request, reply, 6);
    // Only a reply starting FB 91 is positive, and any bytes after those two are accepted.
    const EcuReply outcome =
        EcuReply::classify(answered, reply, reply.size() >= 2 && reply[0] == 0xFB && reply[1] == 0x91);
    if (!outcome.is(Kind::positive)) {
        printOptionFailure(outcome, reply, "InvalidResponse(ReadOptionBytes):");
    }
    return outcome.is(Kind::positive);
}
