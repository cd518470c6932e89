#include "hexfile/GenericInFile.h"

#include <string_view>
#include <utility>

#include "hexfile/File.h"
#include "hexfile/HexByteParser.h"
#include "hexfile/IntelHexInFile.h"
#include "hexfile/MotorolaS_InFile.h"
#include "hexfile/RawBinaryInFile.h"
#include "hexfile/TextScan.h"

namespace Io::Import {

namespace {

// The bytes of the hexadecimal digit pairs of text, summed; false when text holds anything else.
bool sumOfHexBytes(std::string_view text, std::size_t& count, unsigned& sum, unsigned& first) {
    if (text.size() % 2 != 0) {
        return false;
    }
    count = text.size() / 2;
    sum = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValues.values[static_cast<unsigned char>(text[i])];
        const int low = hexDigitValues.values[static_cast<unsigned char>(text[i + 1])];
        if (high < 0 || low < 0) {
            return false;
        }
        const auto byte = static_cast<unsigned>(high * 16 + low);
        first = i == 0 ? byte : first;
        sum += byte;
    }
    return true;
}

// The number of hexadecimal digits that text begins with.
std::size_t hexDigitRun(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && hexDigitValues.values[static_cast<unsigned char>(text[length])] >= 0) {
        ++length;
    }
    return length;
}

// The kind of record that text begins with, its count and checksum right: ':', or 'S' (or 's') and
// a type digit, then hexadecimal digit pairs up to the first character that is no hexadecimal digit.
// length is the record's, in characters. kRawBinary when text begins with no such record: what no file
// holds by chance.
uint32_t recordAt(std::string_view text, std::size_t& length) {
    std::size_t count = 0;
    unsigned sum = 0;
    unsigned first = 0;
    if (!text.empty() && text[0] == ':') {
        const std::string_view digits = text.substr(1, hexDigitRun(text.substr(1)));
        // Count, two address bytes, the record code up to 05, the data and the checksum.
        if (sumOfHexBytes(digits, count, sum, first) && count >= 5 && count == first + 5u &&
            digits[6] == '0' && hexDigitValues.values[static_cast<unsigned char>(digits[7])] <= 5 &&
            (sum & 0xFF) == 0) {
            length = 1 + digits.size();
            return GenericInFile::kIntelHex;
        }
        return GenericInFile::kRawBinary;
    }
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's')) {
        return GenericInFile::kRawBinary;
    }
    std::size_t addressBytes = 0;
    switch (text[1]) {
        case '0':
        case '1':
        case '5':
        case '9':
            addressBytes = 2;
            break;
        case '2':
        case '6':
        case '8':
            addressBytes = 3;
            break;
        case '3':
        case '7':
            addressBytes = 4;
            break;
        default:
            return GenericInFile::kRawBinary;
    }
    const std::string_view digits = text.substr(2, hexDigitRun(text.substr(2)));
    // The count covers the address, the data and the checksum.
    if (sumOfHexBytes(digits, count, sum, first) && count >= 2 && count == first + 1u &&
        first >= addressBytes + 1 && (sum & 0xFF) == 0xFF) {
        length = 2 + digits.size();
        return GenericInFile::kSRecords;
    }
    return GenericInFile::kRawBinary;
}

// The kind of the record that the line, without the blanks around it, is as a whole.
uint32_t wholeLineRecord(std::string_view line) {
    const std::string_view record = withoutTrailingBlanks(withoutLeadingBlanks(line));
    std::size_t length = 0;
    const uint32_t kind = recordAt(record, length);
    return length == record.size() ? kind : GenericInFile::kRawBinary;
}

// The kind of the last record that stands anywhere in the line.
uint32_t lastRecordIn(std::string_view line) {
    uint32_t kind = GenericInFile::kRawBinary;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] != ':' && line[at] != 'S' && line[at] != 's') {
            continue;
        }
        std::size_t length = 0;
        const uint32_t found = recordAt(line.substr(at), length);
        if (found != GenericInFile::kRawBinary) {
            kind = found;
            at += length - 1;
        }
    }
    return kind;
}

// A text file that holds a record anywhere on a line is a record file, whatever its other lines are:
// records behind line numbers or among other text are never flashed as the file's own characters;
// its reader reads them or refuses the file by name. The last line that begins as a record (with ':',
// or 'S' and a digit), or else holds one, tells which kind; comment lines tell it only when no other
// line does. A file with bytes that text does not hold (a control byte among the records, say) is a
// record file when one of its lines is a whole record whose checksum is right, so that its reader
// refuses the bytes by name instead of flashing the file as its own text. Anything else is raw binary:
// a binary in which a ':' or an 'S1' stands by chance keeps all its bytes. text is the file's without
// its marks, onlyText whether it holds only text.
uint32_t detectFileFormat(std::string_view text, bool onlyText) {
    uint32_t inComment = GenericInFile::kRawBinary;
    ReverseLineCursor cursor(text, LineEnds::anyBreak);
    std::string_view line;
    while (cursor.next(line)) {
        if (!onlyText) {
            const uint32_t kind = wholeLineRecord(line);
            if (kind != GenericInFile::kRawBinary) {
                return kind;
            }
            continue;
        }
        const std::string_view start = withoutLeadingBlanks(line);
        if (!start.empty() && start.front() == ':') {
            return GenericInFile::kIntelHex;
        }
        if (start.size() >= 2 && (start[0] == 'S' || start[0] == 's') && start[1] >= '0' && start[1] <= '9') {
            return GenericInFile::kSRecords;
        }
        const uint32_t kind = lastRecordIn(start);
        if (kind == GenericInFile::kRawBinary) {
            continue;
        }
        if (!isCommentLine(start)) {
            return kind;
        }
        if (inComment == GenericInFile::kRawBinary) {
            inComment = kind;
        }
    }
    return inComment;
}

std::string_view viewOf(const std::vector<char, LargeAllocator<char>>& bytes) {
    return {bytes.data(), bytes.size()};
}

}  // namespace

GenericInFile::GenericInFile(const char* fileName) : fileName(fileName), fileType(kRawBinary) {
    // The file is read once, so a pipe gives its content to the reader too. A UTF-16 file is looked at
    // as its text, and its text goes to a text reader; a raw binary file keeps its own bytes.
    FileBytes file = readFile(fileName);
    const std::string_view bytes = viewOf(file.bytes);
    const std::string_view text = withoutTextMarks(bytes);
    const bool onlyText = holdsOnlyText(text);
    // decodeUtf16 is given onlyText as found here, so that the bytes are looked at once for it.
    // Where the text of a UTF-16 file shows no record, its bytes are looked at as they are, so that
    // records among them are not hidden by a decoding that does not fit them.
    std::vector<char, LargeAllocator<char>> decoded;
    bool utf16 = decodeUtf16(bytes, decoded, onlyText);
    if (utf16) {
        const std::string_view decodedText = withoutTextMarks(viewOf(decoded));
        fileType = detectFileFormat(decodedText, holdsOnlyText(decodedText));
        utf16 = fileType != kRawBinary;
    }
    if (!utf16) {
        fileType = detectFileFormat(text, onlyText);
    }
    if (fileType != kRawBinary) {
        if (utf16) {
            file.bytes.swap(decoded);
        }
        file.text = utf16 ? FileBytes::Text::decodedUtf16 : FileBytes::Text::asTheyAre;
    }
    importer = createImporter(std::move(file));
}

GenericInFile::~GenericInFile() = default;

std::unique_ptr<MorvaneImportApi> GenericInFile::createImporter(FileBytes&& file) const {
    switch (fileType) {
        case kIntelHex:
            return std::make_unique<IntelHexInFile>(fileName, std::move(file));
        case kSRecords:
            return std::make_unique<MotorolaS_InFile>(fileName, std::move(file));
        default:
            return std::make_unique<RawBinaryInFile>(fileName, std::move(file));
    }
}

uint64_t GenericInFile::getMinAddress() const {
    return importer->getMinAddress();
}

uint64_t GenericInFile::getDataLength() const {
    return importer->getDataLength();
}

Buffer::MemoryBuffer GenericInFile::getWholeMemory() const {
    const uint64_t minAddress = importer->getMinAddress();
    const uint64_t dataLength = importer->getDataLength();
    return getMemory(minAddress, dataLength);
}

Buffer::MemoryBuffer GenericInFile::getMemory(uint64_t startAddress, uint64_t dataLength) const {
    return importer->getMemory(startAddress, dataLength);
}

bool GenericInFile::hasStartAddress() const {
    return importer->hasStartAddress();
}

uint64_t GenericInFile::getStartAddress() const {
    return importer->getStartAddress();
}

std::deque<BlockStartLengthPair> GenericInFile::getBlockList() const {
    return importer->getBlockList();
}

void GenericInFile::fillMemoryBuffer(Buffer::MemoryBuffer& buffer) const {
    importer->fillMemoryBuffer(buffer);
}

}  // namespace Io::Import
