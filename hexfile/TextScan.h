#pragma once
// Text scanning for the readers of text files: line ends and the lines between them, forwards and
// backwards, the marks editors leave around a text, UTF-16 text, blanks and comment lines.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "hexfile/LargeAllocator.h"

namespace Io {

// Where the lines of a text end. A line always ends at a line feed, and a carriage return right
// before the line feed belongs to the line end. Record files are also read with a carriage return
// alone as a line end, as old editors leave them.
enum class LineEnds { lineFeed, anyBreak };

// Walks the lines of a text. The text after the last line end is a last line when it is not empty.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text, LineEnds ends = LineEnds::lineFeed) : rest(text), ends(ends) {}

    // The next line, without its line end; false when there is none left.
    bool next(std::string_view& line);
    // True once the line last returned was the last one.
    bool atEnd() const { return rest.empty(); }

  private:
    std::string_view rest;
    LineEnds ends;
};

// What editors and tools put around the records of a text file: UTF-8 byte-order marks before the
// first line, and padding after the last one: DOS end-of-file bytes (0x1A), NUL bytes and 0xFF bytes
// (a file cut from a larger buffer or from erased flash), with line ends and blanks between and after
// them. The text without them.
std::string_view withoutTextMarks(std::string_view text);

// The text of a UTF-16 file, as UTF-8 and without its byte-order mark: a file that begins with the mark
// (little or big endian), or one without it that is no text of 8-bit characters (holdsOnlyText of it
// without its marks is false) and whose code units, in one byte order, are mostly ASCII characters
// (every other byte 0; units of 0 left aside, as padding). False, with nothing stored, when the bytes
// are no such text (an odd length, a surrogate without its partner, no byte order in which most
// characters are ASCII). onlyText, when given, is holdsOnlyText of the bytes without their marks as the
// caller has found it already, so that they are not looked at for it again.
bool decodeUtf16(std::string_view bytes, std::vector<char, LargeAllocator<char>>& text,
                 std::optional<bool> onlyText = std::nullopt);

// A byte that text holds: anything but the control characters (tab, line feed, vertical tab, form
// feed and carriage return are text) and DEL. Bytes from 0x80 on are text (UTF-8, Latin-1).
inline bool isTextByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 || (byte >= '\t' && byte <= '\r')) && byte != 0x7F;
}
// Whether every byte of the text is one that text holds. Asked of whole files, so it looks at many
// bytes at a time.
bool holdsOnlyText(std::string_view text);

// The characters that count as blank: a line of them alone is an empty line, and they may stand
// before the first character of a line.
inline bool isBlankCharacter(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}
// Asked of every line, so it is kept to a few comparisons for a line of text.
inline bool isBlankLine(std::string_view line) {
    for (const char c : line) {
        if (!isBlankCharacter(c)) {
            return false;
        }
    }
    return true;
}
// The line from its first character that is not blank on.
inline std::string_view withoutLeadingBlanks(std::string_view line) {
    std::size_t first = 0;
    while (first < line.size() && isBlankCharacter(line[first])) {
        ++first;
    }
    return line.substr(first);
}
// The line up to its last character that is not blank: what editors leave after a record.
inline std::string_view withoutTrailingBlanks(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && isBlankCharacter(line[end - 1])) {
        --end;
    }
    return line.substr(0, end);
}
// A comment line of a record file: text whose first character after its blanks is ';', '#' or '/'.
// It holds no data, so the readers pass over it.
bool isCommentLine(std::string_view line);

// Walks the lines of a text backwards, from the last one (lines as LineCursor gives them).
class ReverseLineCursor {
  public:
    explicit ReverseLineCursor(std::string_view text, LineEnds ends = LineEnds::lineFeed)
        : rest(text), ends(ends) {}

    // The line before the one last returned, without its line end; false when there is none left.
    bool next(std::string_view& line);
    // The text of the lines before the one last returned.
    std::string_view before() const { return rest; }

  private:
    std::string_view rest;
    LineEnds ends;
};

// The last line of a text that is neither blank nor a comment line, and the text of the lines before
// it.
struct LastContentLine {
    bool found = false;
    std::string_view line;
    std::string_view before;
};
LastContentLine lastContentLine(std::string_view text, LineEnds ends = LineEnds::lineFeed);

}  // namespace Io
