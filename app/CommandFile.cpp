#include "app/CommandFile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>

#include "console/console.h"
#include "ecu/VOEcuGenBase.h"
#include "hexfile/File.h"

namespace {

constexpr std::size_t kLabelStart = 5;
constexpr unsigned long long kMax32 = 0xFFFFFFFFull;

// What a 32-bit strtoul in base 16 makes of the piece: leading white space and one sign skipped, an
// optional "0x", digits up to the first other character (none: 0), a magnitude beyond 32 bits
// saturated to 0xFFFFFFFF, a negative value taken modulo 2^32.
uint32_t hexValue32(std::string_view piece) {
    std::string text(piece);
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // A second sign or white space after the sign is no number.
    if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) {
        return 0;
    }
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text.c_str() + i, nullptr, 16);
    if (errno == ERANGE || magnitude > kMax32) {
        return static_cast<uint32_t>(kMax32);
    }
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// Calls visit with each non-empty piece of line between blanks, until it gives false.
template <typename Visit>
void forEachPiece(std::string_view line, Visit visit) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t blank = line.find(' ', pos);
        const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
        if (end > pos && !visit(line.substr(pos, end - pos))) {
            return;
        }
        pos = end + 1;
    }
}

// Whether strtoul in base 16 reads the whole piece as one number: blanks, one sign, "0x" when a digit
// follows it, at least one digit, and blanks after the digits alone.
bool isWholeHexNumber(std::string_view piece) {
    const auto isHexDigit = [&](std::size_t at) {
        return at < piece.size() && std::isxdigit(static_cast<unsigned char>(piece[at])) != 0;
    };
    std::size_t i = 0;
    while (i < piece.size() && Io::isBlankCharacter(piece[i])) {
        ++i;
    }
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        ++i;
    }
    if (piece.substr(i, 2) == "0x" || piece.substr(i, 2) == "0X") {
        if (isHexDigit(i + 2)) {
            i += 2;
        }
    }
    if (!isHexDigit(i)) {
        return false;
    }
    while (isHexDigit(i)) {
        ++i;
    }
    return Io::isBlankLine(piece.substr(i));
}

}  // namespace

void appendCommandBytes(std::string_view line, std::vector<uint8_t>& request) {
    forEachPiece(line, [&](std::string_view piece) {
        request.push_back(static_cast<uint8_t>(hexValue32(piece) & 0xFF));
        return true;
    });
}

std::string_view firstNonNumberPiece(std::string_view line) {
    std::string_view found;
    forEachPiece(line, [&](std::string_view piece) {
        if (isWholeHexNumber(piece)) {
            return true;
        }
        found = piece;
        return false;
    });
    return found;
}

CommandFile::CommandFile() = default;

CommandFile::CommandFile(const std::string& fileName) {
    load(fileName);
}

CommandFile::CommandFile(const std::string& fileName, VOEcuGenBase& ecu) {
    load(fileName);
    execute(ecu);
}

namespace {

// Reads the sections of a command file's text in file order and says on warningOut, with the file's
// name and the line number, each line it skips and each section it leaves out.
class SectionReader {
  public:
    SectionReader(const std::string& fileName, BareNameLine bareName, std::vector<CommandFileEntry>& entries)
        : fileName(fileName), bareName(bareName), entries(entries) {}

    void read(std::string_view text) {
        Io::LineCursor cursor(text);
        std::string_view line;
        while (cursor.next(line)) {
            ++lineNumber;
            if (open) {
                readSectionLine(line);
            } else {
                readOutsideLine(line);
            }
        }
        closeSection();
        if (namedSections == 0) {
            warningOut << fileName << ": no name line, so no request to send" << std::endl;
        }
    }

  private:
    struct OpenSection {
        std::string label;
        std::vector<uint8_t> request;
        std::size_t nameLine;
        bool broken;
    };

    // "<file> line <n>: skipped, <why>: '<line>'" and the rest of the line.
    std::ostream& skipped(const std::string& why, std::string_view line) {
        return warningOut << fileName << " line " << std::dec << lineNumber << ": skipped, " << why << ": '"
                          << line << "'";
    }

    std::string label(std::string_view nameLine) const {
        // std::string_view::substr throws std::out_of_range past the end, as the KES2 and DRO
        // programs want.
        if (bareName == BareNameLine::emptyLabel && nameLine.size() <= kLabelStart) {
            return {};
        }
        return std::string(nameLine.substr(kLabelStart));
    }

    void readOutsideLine(std::string_view line) {
        if (line.find("Name") != std::string_view::npos) {
            open = OpenSection{label(line), {}, lineNumber, false};
            ++namedSections;
            return;
        }
        if (Io::isBlankLine(line)) {
            return;
        }
        if (!firstNonNumberPiece(line).empty()) {
            skipped("not a name line and not request bytes in hex", line) << std::endl;
        } else if (namedSections == 0) {
            skipped("request bytes before any name line", line) << std::endl;
        } else {
            skipped("request bytes outside a section (the empty line " + std::to_string(lastEndLine) +
                        " ended the section of line " + std::to_string(lastNameLine) + ")",
                    line)
                << std::endl;
        }
    }

    void readSectionLine(std::string_view line) {
        if (line.empty()) {
            lastEndLine = lineNumber;
            closeSection();
            return;
        }
        if (Io::isBlankLine(line)) {
            return;
        }
        const std::string_view bad = firstNonNumberPiece(line);
        if (bad.empty()) {
            appendCommandBytes(line, open->request);
            return;
        }
        open->broken = true;
        const std::string section =
            "the section '" + open->label + "' of line " + std::to_string(open->nameLine);
        if (line.find("Name") != std::string_view::npos) {
            skipped("a name line inside " + section + ", which only an empty line ends", line)
                << "; that section is not sent" << std::endl;
        } else {
            skipped("not request bytes in hex ('" + std::string(bad) + "' is no hexadecimal number)", line)
                << "; " << section << " is not sent" << std::endl;
        }
    }

    void closeSection() {
        if (!open) {
            return;
        }
        lastNameLine = open->nameLine;
        if (!open->broken) {
            if (open->request.empty()) {
                warningOut << fileName << " line " << std::dec << open->nameLine << ": the section '"
                           << open->label << "' holds no request bytes, nothing to send" << std::endl;
            }
            entries.push_back({std::move(open->label), {std::move(open->request)}});
        }
        open.reset();
    }

    const std::string& fileName;
    BareNameLine bareName;
    std::vector<CommandFileEntry>& entries;
    std::optional<OpenSection> open;
    std::size_t lineNumber = 0;
    std::size_t namedSections = 0;
    // The name line of the section that ended last, and the empty line that ended it.
    std::size_t lastNameLine = 0;
    std::size_t lastEndLine = 0;
};

}  // namespace

void CommandFile::load(const std::string& fileName, BareNameLine bareName) {
    std::optional<Io::TextInFile> file;
    try {
        file.emplace(fileName.c_str());
    } catch (const Io::exception& e) {
        normalOut << "\n.....Command file not found! " << fileName << std::endl;
        warningOut << e.what() << std::endl;
        return;
    }
    entryList.clear();
    // Byte-order marks before the first line and an editor's padding after the last are no lines.
    SectionReader(fileName, bareName, entryList).read(Io::withoutTextMarks(file->content()));
}

void CommandFile::execute(VOEcuGenBase& ecu) const {
    for (const CommandFileEntry& entry : entryList) {
        for (const std::vector<uint8_t>& request : entry.commands) {
            // An empty request has nothing to send.
            if (request.empty()) {
                continue;
            }
            normalOut << "\nCmd (Len: " << std::dec << request.size() << " dec): " << entry.label;
            ecu.SendCommand(request);
        }
    }
}
