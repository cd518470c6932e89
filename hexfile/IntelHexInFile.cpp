/*
 * Reads an Intel HEX text into the shared import state. The constructor parses the whole text,
 * then releases its lines and hands the state its last checks. parse makes sure the last content
 * line is an end-of-file record and passes the lines before it to parseRecords. parseRecords
 * matches each record line with a Spirit rule whose actions fill current field by field. Each
 * matched record is checked by isValidRecord and then applied by storeRecord, which stores data at
 * baseAddress plus the record's address, or sets baseAddress or the start address.
 */
#include "hexfile/IntelHexInFile.h"

#include <boost/spirit/include/classic_core.hpp>
#include <boost/spirit/include/classic_loops.hpp>
#include <iostream>
#include <utility>

#include "hexfile/HexByteParser.h"
#include "hexfile/TextScan.h"

namespace Io::Import {

namespace classic = boost::spirit::classic;

IntelHexInFile::IntelHexInFile(const char* fileName) : IntelHexInFile(fileName, readFile(fileName)) {}

IntelHexInFile::IntelHexInFile(const char* fileName, FileBytes&& file)
    : TextInFile(fileName, std::move(file)),
      TextImporter("IntelHexInFile"),
      recordCodes{{0x00, recordData},
                  {0x01, recordEndOfFile},
                  {0x02, recordExtendedSegmentAddress},
                  {0x03, recordStartSegmentAddress},
                  {0x04, recordExtendedLinearAddress},
                  {0x05, recordStartLinearAddress}} {
    // Room for the count, two address bytes, the record code and at most 255 data bytes, since the
    // count is a single byte.
    current.rawBytes.reserve(4 + 255);
    // parse reads the text through content(), so it must run before releaseLines gives that text
    // up.
    parse();
    releaseLines();
    state.refuseConflictingValues(fileName);
    state.finishParsing();
}

IntelHexInFile::~IntelHexInFile() = default;

void IntelHexInFile::storeParsedCount(unsigned value) {
    current.count = value;
    current.rawBytes.push_back(static_cast<uint8_t>(value));
}

void IntelHexInFile::storeParsedAddressByte(unsigned value) {
    // The two address bytes come high byte first: 0x12 then 0x34 give 0x1234. This relies on
    // current.address being reset to 0 before each record.
    current.address = current.address << 8 | value;
    current.rawBytes.push_back(static_cast<uint8_t>(value));
}

void IntelHexInFile::storeParsedRecordCode(unsigned value) {
    const auto code = recordCodes.find(value);
    // Codes above 05 become recordOther, which isValidRecord refuses.
    current.recordType = code == recordCodes.end() ? recordOther : code->second;
    current.rawBytes.push_back(static_cast<uint8_t>(value));
}

void IntelHexInFile::storeParsedDataBytes(const char* first, const char* last) {
    // The data bytes follow the four header bytes in rawBytes, so storeRecord finds them at offset
    // 4. The checksum is kept apart and is not summed with them.
    HexByteParser::appendBytes(first, last, current.rawBytes);
}

void IntelHexInFile::storeParsedChecksum(unsigned value) {
    current.checksum = value;
}

void IntelHexInFile::parse() {
    const std::string_view text = withoutTextMarks(content());
    if (text.empty()) {
        std::cout << "file: " << fileName << " was empty. Execution aboarded. The file was not parsed."
                  << std::endl;
        return;
    }

    // The end-of-file record is the last record; only blank and comment lines may follow it. It is a
    // line of text.
    const classic::rule<> endOfFileLine = classic::ch_p(':') >> classic::repeat_p(6)[classic::anychar_p] >>
                                          classic::str_p("01") >> *classic::anychar_p;
    const LastContentLine end = lastContentLine(text, LineEnds::anyBreak);
    const std::string_view endRecord = withoutLeadingBlanks(end.line);
    if (!end.found ||
        !classic::parse(endRecord.data(), endRecord.data() + endRecord.size(), endOfFileLine).full ||
        !holdsOnlyText(endRecord)) {
        std::cout
            << "file: " << fileName
            << " has no intel format (last line mismatched). Execution aboarded. The file was not parsed."
            << std::endl;
        return;
    }
    // Only the text before the end-of-file line is parsed as records. An earlier 01 record becomes
    // recordEndOfFile, which isValidRecord refuses.
    parseRecords(end.before);
}

void IntelHexInFile::parseRecords(std::string_view records) {
    const HexByteParser hexByte;
    const auto recordLine =
        classic::ch_p(':') >> hexByte[([this](unsigned v) { storeParsedCount(v); })] >>
        classic::repeat_p(2)[hexByte[([this](unsigned v) { storeParsedAddressByte(v); })]] >>
        hexByte[([this](unsigned v) { storeParsedRecordCode(v); })] >>
        classic::repeat_p(boost::ref(current.count))[hexByte][(
            [this](const char* first, const char* last) { storeParsedDataBytes(first, last); })] >>
        hexByte[([this](unsigned v) { storeParsedChecksum(v); })];

    state.reserveFor(textSize());
    LineCursor cursor(records, LineEnds::anyBreak);
    std::string_view line;
    while (cursor.next(line)) {
        // Blank and comment lines are passed over. Any other line must be a record: a line that is
        // none (a record that lost its colon, a line of other text) refuses the file, as does a line
        // that begins as a record and is not one. Blanks around a record are no part of it.
        const std::string_view record = withoutTrailingBlanks(withoutLeadingBlanks(line));
        // A line that starts with ':' is never taken for a comment, so a broken record cannot be
        // passed over.
        if (record.empty() || (record.front() != ':' && isCommentLine(record))) {
            continue;
        }
        if (record.front() != ':') {
            refuseLine(line, noRecordPattern);
            return;
        }
        // The actions shift and append into current, so every field must start fresh for each
        // record.
        current.count = 0;
        current.address = 0;
        current.recordType = recordOther;
        current.checksum = 0;
        current.rawBytes.clear();
        // full requires the whole trimmed line to be consumed, so extra characters after the
        // checksum refuse the file.
        if (!classic::parse(record.data(), record.data() + record.size(), recordLine).full ||
            !isValidRecord()) {
            refuseLine(line, recordLogicalError);
            return;
        }
        storeRecord();
    }
}

bool IntelHexInFile::isValidRecord() const {
    bool consistent = false;
    switch (current.recordType) {
        case recordData:
            consistent = true;
            break;
        case recordExtendedSegmentAddress:
        case recordExtendedLinearAddress:
            // Extended address records must carry exactly two data bytes and an address field of
            // 0000; start address records must carry four.
            consistent = current.count == 2 && current.address == 0;
            break;
        case recordStartSegmentAddress:
        case recordStartLinearAddress:
            consistent = current.count == 4 && current.address == 0;
            break;
        case recordEndOfFile:
        case recordOther:
            consistent = false;
            break;
    }
    // The checksum computed over count, address, code and data must equal the record's last byte.
    return consistent && calcTwosComplementSum8(current.rawBytes, 0) == current.checksum;
}

void IntelHexInFile::storeRecord() {
    const uint8_t* data = current.rawBytes.data() + 4;
    uint64_t value = 0;
    // Up to eight data bytes are read high byte first. Extended linear data 08 00 gives 0x0800, so
    // baseAddress becomes 0x08000000.
    for (uint32_t i = 0; i < current.count && i < 8; ++i) {
        value = value << 8 | data[i];
    }
    switch (current.recordType) {
        case recordData:
            state.storeData(baseAddress + current.address, data, current.count);
            break;
        case recordExtendedSegmentAddress:
            // Segment base: a value of 0x1000 gives a base of 0x10000.
            baseAddress = value * 16;
            break;
        case recordExtendedLinearAddress:
            baseAddress = value * 65536;
            break;
        case recordStartSegmentAddress:
            state.hasStartAddress = true;
            // The four bytes are segment then offset: 0x12340010 gives 0x1234 * 16 + 0x0010 =
            // 0x12350.
            state.startAddress = (value >> 16) * 16 + (value & 0xFFFF);
            break;
        case recordStartLinearAddress:
            state.hasStartAddress = true;
            state.startAddress = value;
            break;
        case recordEndOfFile:
        case recordOther:
            break;
    }
}

void IntelHexInFile::refuseLine(std::string_view line, std::string_view reason) {
    state.refuseLine(fileName, line, reason);
    baseAddress = 0;
}

}  // namespace Io::Import
