#pragma once
// The input files of the standard flash programs: reads a code, data or RAM-routine file through the
// format-detecting importer, lists its contiguous blocks and writes code and data through the ECU
// object as the planner (FlashPlan) plans them, after the checks that refuse a write before anything
// is erased; names the bytes of a file that a write leaves out.

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FlashPlan.h"
#include "ecu/FlashArea.h"
#include "hexfile/MorvaneImportApi.h"

namespace Io::Import {
class GenericInFile;
}

class VOEcuGenBase;

// Whether [start, start + length) lies wholly in one range of area; otherwise false, with one line on
// errorOut: "Error: ", what, " is 0x<first> - 0x<last>, not within " the area ": ", outcome, ".". A
// length of 0 checks start alone (what is then said to be not within the area).
bool checkWithinArea(const std::string& what, uint64_t start, uint64_t length, const FlashArea& area,
                     const char* outcome);

// A RAM routine is uploaded to 32-bit addresses and is a small program: a file whose bytes span (from
// the lowest address to the highest) more than this is no routine (a code file, or one with far apart
// blocks), and its image is never built.
inline constexpr uint64_t kRamRoutineLimit = 0x1000000;
// Whether a RAM routine file whose lowest address is lowest and whose bytes span span bytes from
// there may be uploaded; otherwise false, with the refusal on errorOut: "Error: RAM routine ",
// fileName, " spans 0x... bytes from 0x...", why, ": nothing uploaded".
bool ramRoutineFits(const std::string& fileName, uint64_t lowest, uint64_t span);

// One line on warningOut, after lead: "Left out: 0x<count> bytes of <fileName> at 0x<first> -
// 0x<last>" and why.
void printLeftOutLine(const char* lead, const std::string& fileName, uint64_t count, uint64_t first,
                      uint64_t last, const std::string& why);

// Names the bytes of a file that a write leaves out, one line per run of leftOutRuns; nothing when the
// write takes every byte.
void reportLeftOut(const char* lead, const std::string& fileName,
                   const std::deque<Io::Import::BlockStartLengthPair>& fileBlocks,
                   const std::vector<Io::Import::BlockStartLengthPair>& written, const LeftOutReason& why);

// A file read as raw binary is flashed byte for byte from address 0, whatever it holds (a text file, an
// ELF file), so every write step names it on one line on warningOut, after lead, as soon as it is read
// and before anything is erased: "<file> read as raw binary: N bytes from 0x0". Nothing for a file read
// as records.
void noteRawBinary(const Io::Import::GenericInFile& file, const std::string& fileName, const char* lead);

class FlashFile {
  public:
    FlashFile();
    explicit FlashFile(const std::string& name);
    ~FlashFile();
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    // Points the planner at another file; the parsed file and its blocks are dropped unless the name
    // is the current one.
    void setFileName(const std::string& name);
    const std::string& getFileName() const { return fileName; }
    // The name for messages: the whole name below 56 characters, else at most 55 characters of its
    // last path component.
    std::string displayName() const;

    // Parses the file and fetches its block list unless that was done already; a failure is printed
    // and leaves the planner ready to try again.
    void scanBlocks();

    // adjust: whether a block holds start; length becomes the rest of that block. Otherwise whether
    // one block holds the whole range [start, start + length); length is unchanged.
    bool containsRange(uint64_t start, uint64_t& length, bool adjust);
    // The file's bytes of [start, start + length) into out (0x00 where the file has no data); with
    // length 0 the whole file, start and length then give its first address and size.
    bool readRange(std::vector<uint8_t>& out, uint64_t& start, uint64_t& length);
    bool readRange(std::vector<uint8_t>& out, Io::Import::BlockStartLengthPair& block);
    // readRange on the named file, switching to it first. This is the read of a RAM routine: with
    // length 0 a file whose span is no RAM routine's (ramRoutineFits) is refused, with its line, before
    // an image of it is built.
    bool readFromFile(const std::string& name, std::vector<uint8_t>& out, uint64_t& start, uint64_t& length);

    // Writes every block that starts inside [windowStart, windowEnd) to code flash, trimmed at
    // windowStart, as the whole pages it touches (pages of pageSize, or of 256 bytes where a page is
    // larger than the packet); with erase, first erases the sectors those pages lie in, in merged
    // runs. Every write is checked before anything is erased or written. The file's bytes it leaves
    // out are named (reportLeftOut): outside codeFlash (the class's code flash), or outside the window;
    // a file with no byte in the window writes nothing.
    bool writeCode(uint64_t windowStart, uint64_t windowEnd, VOEcuGenBase& ecu, bool erase,
                   uint32_t packetLength, uint32_t pageSize, const FlashArea& codeFlash = {});
    // Writes the file's bytes of [start, start + length) (with limitToLength; else of the rest of
    // the file block that holds start) as the whole 256-byte pages they touch, packetLength / 256
    // pages per request; start must lie in a file block. One block goes out in one code write with
    // its own erase; blocks with gaps between them as writeCode writes them. windowEnd and pageSize
    // are not used. The file's bytes it leaves out are named, outside codeFlash (the class's code
    // flash) or the range; a file with no byte at start says where its bytes lie.
    bool writeCodeRange(uint64_t start, uint64_t windowEnd, uint64_t length, bool limitToLength,
                        VOEcuGenBase& ecu, bool erase, uint32_t packetLength, uint32_t pageSize,
                        const FlashArea& codeFlash = {});
    // Writes the file's bytes of [start, start + length) (with limitToLength; else of the rest of
    // the file block that holds start) to data flash, one request per page of pageSize bytes from
    // start, each cut to the file bytes it holds; the data-flash erase units of the class that hold
    // none are left alone. Pages that are not whole units, or a start inside a unit, are refused
    // before any page is written. packetLength is not used. File bytes to be written that dataFlash
    // (the class's data flash) does not hold refuse the whole write before anything is sent. The
    // file's bytes it leaves out are named, outside dataFlash or the range; a file with no byte at
    // start says where its bytes lie.
    bool writeDataRange(uint64_t start, uint64_t length, bool limitToLength, VOEcuGenBase& ecu,
                        uint32_t packetLength, uint32_t pageSize, const FlashArea& dataFlash = {});

  private:
    // Creates the importer unless there is one; false (the failure printed) when the file cannot be
    // read.
    bool ensureImporter();
    // Drops the importer and the blocks.
    void forget();
    // Says on warningOut where the file's bytes lie when it has none where a write takes them: outside
    // area when it holds none there, else by notThere.
    void reportNoBytesThere(const FlashArea& area, const std::string& notThere) const;
    // Names the file's bytes that a write of written leaves out: outside area where they lie wholly
    // outside it, else by outsideWrite.
    void reportLeftOut(const std::vector<Io::Import::BlockStartLengthPair>& written, const FlashArea& area,
                       const std::string& outsideWrite) const;
    // What a range writer checks and says before it writes: the size that must not be 0 (named
    // sizeName), the stream for the refusals of the range, and their lines for a start outside the
    // file and for a length of 0; the class's flash area and the options of the start and the length,
    // for the lines that say where the file's bytes lie when it has none at the start, and which of
    // them the range leaves out.
    struct RangeOpening {
        const char* sizeName;
        uint64_t size;
        std::ostream& report;
        const char* notInFile;
        const char* lengthZero;
        const FlashArea& area;
        const char* startOption;
        const char* lengthOption;
    };
    // The range writers' opening: the size must not be 0 and start must lie in a file block. The file
    // blocks of [start, start + length) with limitToLength, else of the rest of the block that holds
    // start, cut to it; nothing, with the refusal printed, when there is nothing to write.
    std::optional<std::vector<Io::Import::BlockStartLengthPair>> openRange(uint64_t start, uint64_t length,
                                                                           bool limitToLength,
                                                                           const RangeOpening& opening);

    std::unique_ptr<Io::Import::MorvaneImportApi> importer;
    std::string fileName;
    std::deque<Io::Import::BlockStartLengthPair> blocks;
};

// A page size, page count or packet length must not be 0: false, with lead, "Invalid ", what and ": 0"
// on errorOut.
bool checkNotZero(const char* what, uint64_t value, const char* lead);
