/*
 * Implements the single steps of the CYT2, NXP and RH850 flash program and the connection helpers
 * they share. Each step takes its addresses, lengths and page sizes from the given options or else
 * from the ECU object's defaults. It checks the range against 4 GiB and the flash area, allocates
 * a buffer when it reads, then calls the ECU object and reports on the console streams. Steps
 * return false rather than throwing, so the caller can combine verdicts and still run later steps.
 * Login and the flash request go through one retry helper, which sets the ECU's receive time-out
 * for the attempts and restores it afterwards.
 */
#include "app/standard/StepHelpers.h"

#include <algorithm>
#include <chrono>
#include <ios>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ComInterfaceSelector.h"
#include "app/FlashFile.h"
#include "app/Options.h"
#include "app/ReadBackFile.h"
#include "app/RunConnection.h"
#include "comm/Protocol.h"
#include "comm/UtilTimeout.h"
#include "console/console.h"
#include "ecu/VOCyt2Gen.h"
#include "ecu/VOEcuGenBase.h"
#include "ecu/VOKesGen.h"

namespace {

// 2^32, the end of the 32-bit address space: ranges must end at or below it, and it also caps the
// --eraseData size.
constexpr uint64_t k4G = uint64_t{1} << 32;

// Repeats attempt until it succeeds or limitMs have passed, with the ECU's receive time-out set to
// attemptMs meanwhile. An attempt that fails before its time-out (a send error, a refusal) is followed
// by a pause up to that time-out, so a refusing ECU is asked about once per attempt time, not as fast
// as the bus allows.
template <typename Attempt>
bool repeatWithin(VOEcuGenBase& ecu, uint32_t attemptMs, uint32_t limitMs, Attempt attempt) {
    using Clock = std::chrono::steady_clock;
    // The previous time-out is put back after the loop on both success and expiry, so later steps
    // see the ECU's own setting.
    const uint32_t saved = ecu.getReceiveTimeout();
    ecu.setReceiveTimeout(attemptMs);
    // end caps each pause so that the last pause does not run past the limit, and overall decides
    // when attempts stop.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    UtilTimeout overall(limitMs);
    bool result = false;
    // An attempt already running when the limit passes is allowed to finish, so the total can
    // exceed limitMs by up to one attempt.
    while (!overall.expired() && !result) {
        const Clock::time_point started = Clock::now();
        result = attempt();
        if (!result) {
            // Example: with attemptMs 500, an attempt refused after 20 ms sleeps about 480 ms, and
            // one that already took 500 ms sleeps nothing because rest is not positive; ceil
            // rounds a partial millisecond up.
            const Clock::time_point pauseEnd = std::min(started + std::chrono::milliseconds(attemptMs), end);
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(pauseEnd - Clock::now());
            if (rest.count() > 0) {
                sleepMs(static_cast<uint32_t>(rest.count()));
            }
        }
    }
    ecu.setReceiveTimeout(saved);
    return result;
}

// --eraseData of RH850: the option is the size in KiB; the data-flash erase units that make it up are
// erased, from the first, whatever --dataPageSize says (a page of 0 is refused as everywhere). A size
// the data flash does not hold is refused before the request.
bool eraseDataRh850(VOKesGen& ecu, const StandardOptions& options) {
    // Without --dataPageSize, 0x40 is checked and passes, so only a given page size of 0 is
    // refused.
    if (!checkNotZero("data page size", options.dataPageSize.value_or(0x40), "Error: ")) {
        return false;
    }
    const uint64_t size = options.eraseData.value_or(0);
    const FlashArea& dataFlash = ecu.dataFlashArea();
    // Units are counted from the start of the data flash's first range, which is unit 0 in the
    // request below.
    const uint64_t start = dataFlash.ranges.front().start;
    // Held to the data flash, the units fit the request's 16 bits.
    const uint64_t bytes = std::min(size, k4G) * 1024;
    if (!checkWithinArea("The range of --eraseData " + std::to_string(size) + " KiB", start, bytes, dataFlash,
                         "nothing erased")) {
        return false;
    }
    // The integer division drops any part of a unit that is left over.
    return ecu.EraseDataBlocks(0, static_cast<uint16_t>(bytes / VOKesGen::kDataUnit));
}

// A data step without a length: its refusal on normalOut, after an empty line; false.
bool refuseWithoutLength(const char* text) {
    normalOut << std::endl << std::endl << text << std::endl;
    return false;
}

// "The range of --dataStartAddr 0x... and --dataLength 0x..." for the refusals of a data range.
std::string dataRangeOptions(uint64_t start, uint64_t length) {
    std::ostringstream text;
    text << "The range of --dataStartAddr 0x" << std::hex << start << " and --dataLength 0x" << length;
    return text.str();
}

// The one of the three that belongs to the class.
template <typename T>
const T& ofClass(StandardEcuClass ecuClass, const T& cyt2, const T& nxp, const T& rh850) {
    // Rh850 breaks out of the switch, so any value outside the three cases also yields the rh850
    // entry.
    switch (ecuClass) {
        case StandardEcuClass::Cyt2:
            return cyt2;
        case StandardEcuClass::Nxp:
            return nxp;
        case StandardEcuClass::Rh850:
            break;
    }
    return rh850;
}

}  // namespace

const OptionValueRules& optionValueRules(StandardEcuClass ecuClass) {
    // Each class table is a copy of the standard rules with its extra rules appended at the end.
    const auto with = [](std::initializer_list<OptionValueRule> extra) {
        OptionValueRules rules = standardValueRules();
        rules.insert(rules.end(), extra);
        return rules;
    };
    // Function-local statics are built once on first use, and the returned reference stays valid
    // for the whole process. CYT2 adds nothing, NXP requires a block pair for --eraseCode, and
    // RH850 requires that pair and also a positive decimal --eraseData.
    static const OptionValueRules cyt2 = standardValueRules();
    static const OptionValueRules nxp = with({{"eraseCode", OptionValueForm::blockPair}});
    static const OptionValueRules rh850 =
        with({{"eraseCode", OptionValueForm::blockPair}, {"eraseData", OptionValueForm::positiveDec32}});
    return ofClass(ecuClass, cyt2, nxp, rh850);
}

bool checkRangeBelow4G(const char* what, uint64_t start, uint64_t length) {
    // The test is written as length > k4G - start so that no sum can wrap. Example: start
    // 0xFFFFF000 with length 0x1000 ends exactly at 0xFFFFFFFF and passes, while length 0x1001 is
    // refused.
    if (start >= k4G || length > k4G - start) {
        errorOut << "Error: The " << what << " range from 0x" << std::hex << start << " of 0x" << length
                 << " bytes ends beyond 0xffffffff." << std::endl;
        return false;
    }
    return true;
}

bool allocateReadBuffer(const char* what, std::vector<uint8_t>& out, uint64_t length) {
    // Asked for without an exception first: some allocators (the address sanitizer's among them) end
    // the process on a failed throwing allocation instead of throwing.
    if (length <= out.max_size() && std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[length])) {
        try {
            out.assign(length, 0);
            return true;
        } catch (const std::bad_alloc&) {
        }
    }
    // On failure the vector is emptied and its capacity released, so a caller never keeps a partly
    // sized buffer.
    out.clear();
    out.shrink_to_fit();
    errorOut << "Error: Not enough memory to read 0x" << std::hex << length << " bytes of " << what << "."
             << std::endl;
    return false;
}

bool initEcuConnection(VOEcuGenBase& ecu, RunConnection& connection, ComInterfaceSelector& selector,
                       uint32_t busMode, uint8_t frameAddress, uint16_t txId, uint16_t rxId) {
    // Only a created protocol gets the frame address; the pointer goes to attach either way, and
    // attach's result is the function's result.
    std::unique_ptr<Protocol> protocol = selector.createProtocol(busMode);
    if (protocol) {
        protocol->setAddress(frameAddress);
    }
    return connection.attach(ecu, std::move(protocol), txId, rxId);
}

void printTargetInfo(const StandardOptions& options) {
    if (options.ecuInfo) {
        normalOut << " Target: " << *options.ecuInfo << std::endl;
    }
    if (options.ecuType) {
        normalOut << " Type:   " << *options.ecuType << std::endl;
    }
    normalOut << std::endl << std::flush;
    // The cursor setting is changed here for the steps that follow; main calls setCursorInfo with
    // true again before the key prompt.
    setCursorInfo(false, 1);
}

bool sendEcuFlashRequest(VOEcuGenBase& ecu, uint64_t key) {
    return repeatWithin(ecu, kFlashRequestAttemptMs, kFlashRequestLimitMs,
                        [&] { return ecu.EcuFlashRequest(key); });
}

bool loginWithRetry(VOEcuGenBase& ecu) {
    return repeatWithin(ecu, kLoginAttemptMs, kLoginLimitMs, [&] { return ecu.Login(); });
}

bool readCodeStep(VOKesGen& ecu, const StandardOptions& options, StandardEcuClass ecuClass) {
    const VOKesGen::OptionDefaults& defaults = ecu.optionDefaults();
    // Each given option overrides its default on its own, so a start address alone still reads the
    // default length.
    const uint64_t codeStartAddr = options.codeStartAddr.value_or(defaults.codeStartAddr);
    const uint64_t codeLength = options.codeLength.value_or(defaults.codeReadLength);
    const uint32_t codePageSize = options.codePageSize.value_or(defaults.codePageSize);
    const uint32_t pktlen = options.pktlen;
    normalOut << std::endl << "Read code:          " << std::endl;
    if (!checkRangeBelow4G("code", codeStartAddr, codeLength)) {
        return false;
    }
    // last is the page count passed to ReadCode, and it depends on the class: CYT2 takes pktlen
    // itself, NXP pktlen in 256-byte units, and RH850 pktlen in code pages. Example: pktlen 512
    // with a page of 0x100 gives 2, while a page of 0x400 gives 0 and is refused.
    uint32_t last = 0;
    if (ecuClass == StandardEcuClass::Cyt2) {
        last = pktlen;
    } else if (ecuClass == StandardEcuClass::Nxp) {
        last = pktlen / 256;
    } else {
        if (!checkNotZero("code page size", codePageSize, "Error: ")) {
            return false;
        }
        last = pktlen / codePageSize;
        if (last == 0) {
            errorOut << "Error: Invalid page count 0 (code page size 0x" << std::hex << codePageSize
                     << " above the packet length " << std::dec << pktlen << ")" << std::endl;
            return false;
        }
    }
    std::vector<uint8_t> bytes;
    // The whole range is allocated before the read, so an oversized --codeLength fails here with a
    // message rather than during the transfer.
    if (!allocateReadBuffer("code", bytes, codeLength)) {
        return false;
    }
    const bool read = ecu.ReadCode(bytes, codeStartAddr, codeLength, nullptr, last);
    // A read whose file could not be written is a failed step.
    return read && saveDataFile(options.readCode.value_or(""), bytes, codeStartAddr);
}

bool readOptionBytesStep(VOKesGen& ecu) {
    normalOut << std::endl << "Read option bytes:        " << std::endl;
    uint32_t value = 0;
    const bool read = ecu.ReadOptionBytes(0, &value);
    // A failed read shows 0, in lower-case digits on this line only: an upload before may have set
    // upper case for the run.
    const std::ios_base::fmtflags flags = normalOut.flags();
    normalOut << "   0x" << std::hex << std::nouppercase << (read ? value : 0) << std::endl;
    normalOut.flags(flags);
    normalOut << std::hex;
    return read;
}

bool readDataFlash(VOKesGen& ecu, const StandardOptions& options) {
    const VOKesGen::OptionDefaults& defaults = ecu.optionDefaults();
    const uint64_t dataStartAddr = options.dataStartAddr.value_or(defaults.dataStartAddr);
    // Unlike the data write, the read has no default length: without --dataLength nothing is read.
    const uint64_t dataLength = options.dataLength.value_or(0);
    if (dataLength == 0) {
        return refuseWithoutLength(
            "Error: Flash data length not provided. Please use the --dataLength cmd lind "
            "parameter.");
    }
    normalOut << std::endl << "Read data:          " << std::endl;
    if (!checkRangeBelow4G("data", dataStartAddr, dataLength)) {
        return false;
    }
    // Also where the class reads from an offset: the file labels each byte with the address it was
    // read from.
    if (!checkWithinArea(dataRangeOptions(dataStartAddr, dataLength), dataStartAddr, dataLength,
                         ecu.dataFlashArea(), "nothing read")) {
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!allocateReadBuffer("data", bytes, dataLength)) {
        return false;
    }
    // Pages of 256 bytes per request: pktlen 512 gives 2, and 4095 gives 15.
    const uint32_t pages = options.pktlen / 256;
    // The ECU is addressed relative to defaults.dataReadBase, while the saved file keeps the
    // absolute start address.
    const bool read = ecu.ReadData(bytes, dataStartAddr - defaults.dataReadBase, dataLength, nullptr, pages);
    // A read whose file could not be written is a failed step.
    return read && saveDataFile(options.readData.value_or(""), bytes, dataStartAddr);
}

bool eraseCodeCyt2(VOCyt2Gen& ecu, const StandardOptions& options) {
    const uint64_t codeStartAddr = options.codeStartAddr.value_or(0);
    const uint64_t codeLength = options.codeLength.value_or(0);
    const std::string value = options.eraseCode.value_or("");
    normalOut << std::endl << "Erase code:          " << std::endl;
    // Either code option switches to the ranged erase, and the --eraseCode text is then only
    // reported as unused.
    const bool ranged = options.codeStartAddr || options.codeLength;
    uint64_t first = 0;
    uint64_t last = 0;
    // Without a range, a value that reads as a block number or a block pair is refused, because
    // this class erases by address range.
    if (!ranged && (readWholeDecimal(value) || readBlockPair(value, first, last))) {
        errorOut << "Error: --eraseCode \"" << value
                 << "\" names blocks, but CYT2 erases the blocks of --codeStartAddr and --codeLength, and "
                    "neither is given. Nothing erased."
                 << std::endl;
        return false;
    }
    if (ranged) {
        normalOut << "  The --eraseCode value \"" << value
                  << "\" is not used: CYT2 erases the blocks of --codeStartAddr and --codeLength."
                  << std::endl;
    }
    // Example: start 0x10000 with length 0x2000 gives a last address of 0x11FFF, and length 0
    // erases just the block that holds the start. A last address below the start means the sum
    // wrapped, and it is refused together with the block map checks.
    const uint64_t lastAddress = codeLength == 0 ? codeStartAddr : codeStartAddr + codeLength - 1;
    if (ranged && (lastAddress < codeStartAddr || !ecu.InCodeBlockMap(codeStartAddr) ||
                   !ecu.InCodeBlockMap(lastAddress))) {
        errorOut << "Error: The code range 0x" << std::hex << codeStartAddr << " to 0x" << lastAddress
                 << " leaves the code flash blocks." << std::endl;
        return false;
    }
    return ecu.EraseCodeBlocks(ecu.GetBlockNumber(codeStartAddr), ecu.GetBlockNumber(lastAddress));
}

bool eraseCodeBlocksStep(VOKesGen& ecu, const StandardOptions& options) {
    const std::string value = options.eraseCode.value_or("");
    uint64_t first = 0;
    uint64_t last = 0;
    // Blocks must fit a byte and run forward: "3,7" passes, while "7,3" and "0,300" are refused
    // before the ECU is asked.
    if (!readBlockPair(value, first, last) || last > 0xFF || first > last) {
        errorOut << std::endl
                 << "Error: Invalid --eraseCode \"" << value
                 << "\": give the first and the last block (0 to 255) as first,last. Nothing erased."
                 << std::endl;
        return false;
    }
    const auto firstBlock = static_cast<uint8_t>(first);
    const auto lastBlock = static_cast<uint8_t>(last);
    // The ECU object's block map check names the fault, and its text is built from the first
    // block.
    if (const std::optional<VOKesGen::BlockRangeFault> fault =
            ecu.FindCodeBlockRangeFault(firstBlock, lastBlock)) {
        errorOut << std::endl
                 << "Error: Invalid --eraseCode \"" << value << "\": " << fault->text(firstBlock)
                 << ". Nothing erased." << std::endl;
        return false;
    }
    normalOut << std::endl << "Erase code:          " << std::endl;
    return ecu.EraseCodeBlocks(firstBlock, lastBlock);
}

bool writeCodeFlash(VOKesGen& ecu, FlashFile& file, const StandardOptions& options) {
    const VOKesGen::OptionDefaults& defaults = ecu.optionDefaults();
    const uint32_t pktlen = options.pktlen;
    // Erasing before the write is the default; --noEraseCode turns it off for this step only.
    bool erase = true;
    bool result = true;
    normalOut << std::endl << std::endl << "Flash code:          " << std::endl;
    if (options.noEraseCode) {
        erase = false;
        normalOut << "   Write with NoErase detected!" << std::endl << std::endl;
    }
    file.setFileName(options.writeCode.value_or(""));
    const uint64_t codeStartAddr = options.codeStartAddr.value_or(defaults.codeStartAddr);
    const uint64_t codeLength = options.codeLength.value_or(0);
    const uint32_t codePageSize = options.codePageSize.value_or(defaults.codePageSize);
    const uint64_t dataStartAddr = options.dataStartAddr.value_or(defaults.dataStartAddr);
    normalOut << std::endl
              << "Start writing code beginning at address 0x" << std::hex << codeStartAddr << ". ";
    // A length of 0, given or absent, writes from the start through the code blocks above it; a
    // non-zero length writes just that range, after the 4 GiB check.
    if (codeLength == 0) {
        normalOut << "Using all code blocks above the start address." << std::endl << std::endl;
        result &= file.writeCode(codeStartAddr, dataStartAddr, ecu, erase, pktlen, codePageSize,
                                 ecu.codeFlashArea());
    } else {
        normalOut << "Using code length 0x" << std::hex << codeLength << "." << std::endl << std::endl;
        if (!checkRangeBelow4G("code", codeStartAddr, codeLength)) {
            return false;
        }
        result &= file.writeCodeRange(codeStartAddr, dataStartAddr, codeLength, true, ecu, erase, pktlen,
                                      codePageSize, ecu.codeFlashArea());
    }
    return result;
}

bool writeOptionBytesStep(VOKesGen& ecu, const StandardOptions& options) {
    normalOut << std::endl << "Write option bytes:           " << std::endl;
    // A local is needed because WriteOptionBytes takes a pointer; the caller runs this step only
    // when --writeOpt is given, so the 0 is not reached from there.
    uint32_t value = options.writeOpt.value_or(0);
    return ecu.WriteOptionBytes(0, &value);
}

bool eraseDataStep(VOKesGen& ecu, const StandardOptions& options, StandardEcuClass ecuClass) {
    normalOut << std::endl << "Erase all flash data:" << std::endl << std::endl;
    // Only RH850 sizes the erase from --eraseData; the other classes erase the fixed whole-data
    // unit count from unit 0 and do not read the value.
    if (ecuClass == StandardEcuClass::Rh850) {
        return eraseDataRh850(ecu, options);
    }
    return ecu.EraseDataBlocks(0, VOKesGen::kWholeDataEraseUnits);
}

bool writeDataFlash(VOKesGen& ecu, FlashFile& file, const StandardOptions& options) {
    const VOKesGen::OptionDefaults& defaults = ecu.optionDefaults();
    const uint64_t dataStartAddr = options.dataStartAddr.value_or(defaults.dataStartAddr);
    // Here an absent --dataLength takes the ECU object's default length, and a class whose default
    // is 0 is refused below.
    const uint64_t dataLength = options.dataLength.value_or(defaults.dataLength);
    const uint32_t dataPageSize = options.dataPageSize.value_or(defaults.dataPageSize);
    if (dataLength == 0) {
        return refuseWithoutLength(
            "Error: Flash data length not provided. Please use the --dataLength cmd line "
            "parameter.");
    }
    // The notice appears whenever the length equals a non-zero default, including a --dataLength
    // given with that same value.
    if (defaults.dataLength != 0 && dataLength == defaults.dataLength) {
        normalOut << std::endl
                  << std::endl
                  << "Info: Flash data length defaulted to: " << std::dec << defaults.dataLength << std::endl;
    }
    normalOut << std::endl << std::endl << "FlashData:           " << std::endl;
    normalOut << std::endl << "Write data flash" << std::endl;
    if (!checkRangeBelow4G("data", dataStartAddr, dataLength)) {
        return false;
    }
    // The range given, whole; a default length (RH850) is the most written from the start, and only the
    // file's bytes are held to the data flash then.
    const FlashArea& dataFlash = ecu.dataFlashArea();
    const bool lengthGiven = options.dataLength.has_value();
    std::ostringstream start;
    start << "--dataStartAddr 0x" << std::hex << dataStartAddr;
    // With a given length the whole range must lie in the data flash. With a defaulted length only
    // the start address is checked, as length 0, so a default running past the end of the flash is
    // not refused here.
    if (!checkWithinArea(lengthGiven ? dataRangeOptions(dataStartAddr, dataLength) : start.str(),
                         dataStartAddr, lengthGiven ? dataLength : 0, dataFlash,
                         "nothing erased or written")) {
        return false;
    }
    file.setFileName(options.writeData.value_or(""));
    return file.writeDataRange(dataStartAddr, dataLength, true, ecu, options.pktlen, dataPageSize, dataFlash);
}
