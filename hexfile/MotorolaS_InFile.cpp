/*
 * Parses Motorola S-record text line by line into the shared import state, then checks the result
 * as a whole. Each trimmed line is matched by a grammar whose actions fill current, the record
 * state of the line, in order: the type digit picks the address size, and the count byte then
 * fixes how many address and data bytes the grammar repeats. A matched line is checked for its
 * kind and checksum and stored as header, data or start address. The first line that fails refuses
 * the file. Afterwards conflicting values are refused, the address span is capped and the state is
 * finished, in that order.
 */
#include "hexfile/MotorolaS_InFile.h"

#include <boost/spirit/include/classic_chset.hpp>
#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_loops.hpp>
#include <iostream>
#include <utility>

#include "hexfile/HexByteParser.h"
#include "hexfile/TextScan.h"

namespace Io::Import {

namespace classic = boost::spirit::classic;

namespace {

// The largest number of addresses the image may span; capSpan lowers maxAddress to stay within it.
constexpr uint64_t maxElements = 0xFFFFFFFFu;

}  // namespace

// recordOther gets 255, which no count byte can exceed, so storeParsedSize always takes its error
// branch for an unknown kind.
uint32_t MotorolaS_InFile::addressSizeOf(enumRecordType recordType) {
    switch (recordType) {
        case recordS0:
        case recordS1:
        case recordS5:
        case recordS9:
            return 2;
        case recordS2:
        case recordS6:
        case recordS8:
            return 3;
        case recordS3:
        case recordS7:
            return 4;
        case recordOther:
            break;
    }
    return 255;
}

MotorolaS_InFile::MotorolaS_InFile(const char* fileName) : MotorolaS_InFile(fileName, readFile(fileName)) {}

MotorolaS_InFile::MotorolaS_InFile(const char* fileName, FileBytes&& file)
    : TextInFile(fileName, std::move(file)), TextImporter("MotorolaS_InFile") {
    // Room for the count byte, up to 255 address bytes (the size an unknown kind gets) and up to
    // 255 data bytes.
    current.rawBytes.reserve(1 + 255 + 255);
    parse();
    releaseLines();
    // Runs once every record is stored. capSpan and finishParsing follow it because finishParsing
    // derives the data length from the capped maxAddress.
    state.refuseConflictingValues(fileName);
    capSpan();
    state.finishParsing();
}

MotorolaS_InFile::~MotorolaS_InFile() = default;

void MotorolaS_InFile::storeParsedType(char digit) {
    switch (digit) {
        case '0':
            current.recordType = recordS0;
            break;
        case '1':
        case '2':
        case '3':
            // The digits 1 to 3 equal the enum values of S1 to S3; S5 (4) and S6 (9) cannot be
            // cast this way.
            current.recordType = static_cast<enumRecordType>(digit - '0');
            ++recordCount;
            break;
        case '5':
        case '6':
            current.recordType = digit == '5' ? recordS5 : recordS6;
            // A count record must hold the number of data records since the previous count record,
            // so the counter restarts for the next one.
            expectedRecordCount = recordCount;
            recordCount = 0;
            break;
        case '7':
            current.recordType = recordS7;
            break;
        case '8':
            current.recordType = recordS8;
            break;
        case '9':
            current.recordType = recordS9;
            break;
        default:
            current.recordType = recordOther;
            break;
    }
}

// The count covers the address bytes, the data bytes and the checksum: an S1 record with count
// 0x13 has 0x13 - 1 - 2 = 16 data bytes. The count byte goes into rawBytes because the checksum
// covers it.
void MotorolaS_InFile::storeParsedSize(unsigned count) {
    current.rawBytes.push_back(static_cast<uint8_t>(count));
    current.addressSize = addressSizeOf(current.recordType);
    if (count > current.addressSize) {
        current.dataLength = count - 1 - current.addressSize;
        return;
    }
    std::cout << "MotorolaS_InFile(storeParsedSize-Operation). Logical error" << std::endl;
    std::cout << "The value of counter is : (int)" << count
              << ". This is to low, because the addressSize is already : (int)" << current.addressSize
              << std::endl;
    std::cout
        << "This error could be also generated, if the SRecord Type was unknown or the counter was to less."
        << std::endl;
    // The line then has to carry 255 data bytes, and it is judged by the grammar and isValidRecord
    // like any other.
    current.dataLength = 255;
}

void MotorolaS_InFile::storeParsedAddressByte(unsigned value) {
    // Address bytes come most significant first, so 0x12 then 0x34 give 0x1234.
    current.address = current.address << 8 | value;
    current.rawBytes.push_back(static_cast<uint8_t>(value));
}

void MotorolaS_InFile::storeParsedDataBytes(const char* first, const char* last) {
    HexByteParser::appendBytes(first, last, current.rawBytes);
}

void MotorolaS_InFile::storeParsedChecksum(unsigned value) {
    current.checksum = value;
}

void MotorolaS_InFile::parse() {
    const std::string_view text = withoutTextMarks(content());
    if (text.empty()) {
        std::cout << "file: " << fileName << " was empty. Execution aboarded. The file was not parsed."
                  << std::endl;
        return;
    }

    const HexByteParser hexByte;
    // The address and data repeats read addressSize and dataLength through boost::ref while
    // matching, after storeParsedSize has set them for this line.
    const auto recordLine =
        classic::chset_p("Ss") >> classic::xdigit_p[([this](char c) { storeParsedType(c); })] >>
        hexByte[([this](unsigned v) { storeParsedSize(v); })] >>
        classic::repeat_p(
            boost::ref(current.addressSize))[hexByte[([this](unsigned v) { storeParsedAddressByte(v); })]] >>
        classic::repeat_p(boost::ref(current.dataLength))[hexByte][(
            [this](const char* first, const char* last) { storeParsedDataBytes(first, last); })] >>
        hexByte[([this](unsigned v) { storeParsedChecksum(v); })];

    state.reserveFor(textSize());
    LineCursor cursor(text, LineEnds::anyBreak);
    std::string_view line;
    while (cursor.next(line)) {
        // Blank and comment lines are passed over; any other line must be a record. Blanks around a
        // record are no part of it.
        const std::string_view record = withoutTrailingBlanks(withoutLeadingBlanks(line));
        // A line that starts with S or s is never taken for a comment, so a malformed record
        // refuses the file instead of being skipped.
        if (record.empty() || (record.front() != 'S' && record.front() != 's' && isCommentLine(record))) {
            continue;
        }
        // The actions accumulate (the address shifts, rawBytes grows), so every field is reset
        // before each line.
        current.recordType = recordOther;
        current.addressSize = 0;
        current.address = 0;
        current.dataLength = 0;
        current.checksum = 0;
        current.rawBytes.clear();
        // full requires the whole trimmed record to match, so trailing characters refuse the file.
        // refuseLine discards all data stored so far, and parsing stops.
        if (!classic::parse(record.data(), record.data() + record.size(), recordLine).full) {
            state.refuseLine(fileName, line, noRecordPattern);
            return;
        }
        if (!isValidRecord()) {
            state.refuseLine(fileName, line, recordLogicalError);
            return;
        }
        storeRecord();
    }
}

bool MotorolaS_InFile::isValidRecord() const {
    bool consistent = false;
    switch (current.recordType) {
        case recordS0:
        case recordS1:
        case recordS2:
        case recordS3:
            consistent = true;
            break;
        case recordS5:
        case recordS6:
            // The address field of S5 and S6 carries the record count.
            consistent = current.address == expectedRecordCount;
            break;
        case recordS7:
        case recordS8:
        case recordS9:
            consistent = current.dataLength == 0;
            break;
        case recordOther:
            consistent = false;
            break;
    }
    // The checksum is taken over rawBytes: the count, address and data bytes.
    return consistent && calcOnesComplementSum8(current.rawBytes, 0xFF) == current.checksum;
}

void MotorolaS_InFile::storeRecord() {
    const uint8_t* data = current.rawBytes.data() + 1 + current.addressSize;
    const std::size_t length = current.dataLength;
    switch (current.recordType) {
        case recordS0: {
            // Tools put less than the full layout here (GNU objcopy only the file name): whatever the
            // record holds of name, version, revision and description counts, the rest is empty.
            const char* text = reinterpret_cast<const char*>(data);
            // Bytes 0 to 9 are the name, byte 10 the version, byte 11 the revision, and bytes from
            // 12 on the description. A 5-byte record gives a 5-character name, version and
            // revision 0 and an empty description.
            header.moduleName.assign(text, std::min<std::size_t>(length, 10));
            header.version = length > 10 ? data[10] : 0;
            header.revision = length > 11 ? data[11] : 0;
            header.description.assign(length > 12 ? text + 12 : text, length > 12 ? length - 12 : 0);
            break;
        }
        case recordS1:
        case recordS2:
        case recordS3:
            state.storeData(current.address, data, length);
            break;
        case recordS7:
        case recordS8:
        case recordS9:
            state.hasStartAddress = true;
            state.startAddress = current.address;
            break;
        case recordS5:
        case recordS6:
        case recordOther:
            break;
    }
}

void MotorolaS_InFile::capSpan() {
    // Example: minAddress 0 and maxAddress 0xFFFFFFFF span 0x100000000 addresses, one more than
    // maxElements, so maxAddress becomes 0xFFFFFFFE.
    if (!state.hasData() || state.maxAddress - state.minAddress + 1 <= maxElements) {
        return;
    }
    const uint64_t cappedMax = state.minAddress + (maxElements - 1);
    std::cout << "MotorolaS_InFile(constructor-Operation). The information extracted from output file, "
                 "contains too much DataElements."
              << std::endl;
    std::cout << "  The max possible amount of Elements is : (int)" << maxElements << std::endl;
    std::cout << "  The max Address is changed from: (int)" << state.maxAddress << " to: (int)" << cappedMax
              << std::endl;
    state.maxAddress = cappedMax;
}

}  // namespace Io::Import
