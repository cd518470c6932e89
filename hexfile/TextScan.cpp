#include "hexfile/TextScan.h"

#include <cstdint>
#include <cstring>

namespace Io {

namespace {

// A line as it stands in the text, its line end included when it has one, without that end: the
// line feed and a carriage return right before it. A carriage return with no line feed after it
// belongs to the line, unless ends takes it as a line end of its own.
std::string_view withoutLineEnd(std::string_view line, LineEnds ends) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    } else if (ends == LineEnds::anyBreak && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The length of the first line of rest, its line end included. A line is looked for up to its line
// feed first: a carriage return alone is rare and is then looked for in that line only.
std::size_t firstLineLength(std::string_view rest, LineEnds ends) {
    const void* feed = std::memchr(rest.data(), '\n', rest.size());
    const std::size_t length =
        feed == nullptr ? rest.size()
                        : static_cast<std::size_t>(static_cast<const char*>(feed) - rest.data()) + 1;
    if (ends == LineEnds::anyBreak) {
        // A carriage return right before the line feed is part of the line end.
        const std::size_t searched = feed == nullptr ? length : length - 1;
        const void* carriage = std::memchr(rest.data(), '\r', searched);
        if (carriage != nullptr) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(carriage) - rest.data());
            if (at + 1 < searched) {
                return at + 1;
            }
        }
    }
    return length;
}

// The start of the last line of rest (which ends with that line's end, if it has one).
std::size_t lastLineStart(std::string_view rest, LineEnds ends) {
    // The line feed and a carriage return before it end the last line; the line begins after the
    // line end before them.
    std::size_t end = rest.size();
    if (end > 0 && rest[end - 1] == '\n') {
        --end;
        if (end > 0 && rest[end - 1] == '\r') {
            --end;
        }
    } else if (ends == LineEnds::anyBreak && end > 0 && rest[end - 1] == '\r') {
        --end;
    }
    for (std::size_t at = end; at > 0; --at) {
        const char c = rest[at - 1];
        if (c == '\n' || (ends == LineEnds::anyBreak && c == '\r')) {
            return at;
        }
    }
    return 0;
}

// Appends the code point as UTF-8.
void appendUtf8(std::vector<char, LargeAllocator<char>>& text, uint32_t point) {
    const auto add = [&](uint32_t byte) { text.push_back(static_cast<char>(byte)); };
    if (point < 0x80) {
        add(point);
    } else if (point < 0x800) {
        add(0xC0 | point >> 6);
        add(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        add(0xE0 | point >> 12);
        add(0x80 | (point >> 6 & 0x3F));
        add(0x80 | (point & 0x3F));
    } else {
        add(0xF0 | point >> 18);
        add(0x80 | (point >> 12 & 0x3F));
        add(0x80 | (point >> 6 & 0x3F));
        add(0x80 | (point & 0x3F));
    }
}

bool isPaddingByte(char c) {
    return c == '\x1A' || c == '\0' || c == '\xFF';
}

uint32_t utf16Unit(std::string_view bytes, std::size_t at, bool littleEndian) {
    const auto first = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]));
    const auto second = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1]));
    return littleEndian ? first | second << 8 : first << 8 | second;
}

// The byte order in which bytes without a byte-order mark are UTF-16 text: the one in which more than
// half of the code units that are not 0 are ASCII characters. An ASCII character needs a byte 0 next
// to it, in the other byte order it is none, so at most one order qualifies. Text of 8-bit characters
// never is UTF-16 (onlyText as decodeUtf16 takes it).
bool utf16ByteOrder(std::string_view bytes, std::optional<bool> onlyText, bool& littleEndian) {
    if (onlyText ? *onlyText : holdsOnlyText(withoutTextMarks(bytes))) {
        return false;
    }
    std::size_t units = 0;
    std::size_t littleAscii = 0;
    std::size_t bigAscii = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        if ((first | second) == 0) {
            continue;
        }
        ++units;
        littleAscii += second == 0 && first < 0x80 ? 1 : 0;
        bigAscii += first == 0 && second < 0x80 ? 1 : 0;
    }
    littleEndian = littleAscii > bigAscii;
    return (littleEndian ? littleAscii : bigAscii) * 2 > units;
}

}  // namespace

bool LineCursor::next(std::string_view& line) {
    if (rest.empty()) {
        return false;
    }
    const std::size_t length = firstLineLength(rest, ends);
    line = withoutLineEnd(rest.substr(0, length), ends);
    rest.remove_prefix(length);
    return true;
}

std::string_view withoutTextMarks(std::string_view text) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    while (text.substr(0, byteOrderMark.size()) == byteOrderMark) {
        text.remove_prefix(byteOrderMark.size());
    }
    // The text ends at the first padding byte of what follows its last character that is no line
    // end, no blank and no padding byte.
    std::size_t end = text.size();
    while (end > 0 &&
           (isPaddingByte(text[end - 1]) || text[end - 1] == '\n' || isBlankCharacter(text[end - 1]))) {
        --end;
    }
    for (std::size_t at = end; at < text.size(); ++at) {
        if (isPaddingByte(text[at])) {
            return text.substr(0, at);
        }
    }
    return text;
}

bool decodeUtf16(std::string_view bytes, std::vector<char, LargeAllocator<char>>& text,
                 std::optional<bool> onlyText) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return false;
    }
    bool littleEndian = false;
    std::size_t from = 2;
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        littleEndian = true;
    } else if (bytes.substr(0, 2) != "\xFE\xFF") {
        if (!utf16ByteOrder(bytes, onlyText, littleEndian)) {
            return false;
        }
        from = 0;
    }
    std::vector<char, LargeAllocator<char>> decoded;
    decoded.reserve(bytes.size() / 2);
    for (std::size_t at = from; at < bytes.size(); at += 2) {
        uint32_t point = utf16Unit(bytes, at, littleEndian);
        if (point >= 0xDC00 && point <= 0xDFFF) {
            return false;
        }
        if (point >= 0xD800 && point <= 0xDBFF) {
            const uint32_t low = at + 2 < bytes.size() ? utf16Unit(bytes, at + 2, littleEndian) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        appendUtf8(decoded, point);
    }
    text.swap(decoded);
    return true;
}

bool holdsOnlyText(std::string_view text) {
    // Sixteen bytes at a time: a byte below the tab, one from the shift-out to the unit separator, or
    // DEL marks the block. Blocks are looked at in runs, so a binary file is told after a few bytes.
    using Bytes16 = unsigned char __attribute__((vector_size(16)));
    using Marks16 = signed char __attribute__((vector_size(16)));
    constexpr std::size_t blocksPerRun = 16;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left >= sizeof(Bytes16)) {
        Marks16 marks{};
        for (std::size_t block = 0; block < blocksPerRun && left >= sizeof(Bytes16); ++block) {
            Bytes16 bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            marks |= (bytes < '\t') | (static_cast<Bytes16>(bytes - ('\r' + 1)) < 0x20 - ('\r' + 1)) |
                     (bytes == 0x7F);
            p += sizeof bytes;
            left -= sizeof bytes;
        }
        uint64_t halves[2];
        std::memcpy(halves, &marks, sizeof halves);
        if ((halves[0] | halves[1]) != 0) {
            return false;
        }
    }
    for (; left > 0; ++p, --left) {
        if (!isTextByte(*p)) {
            return false;
        }
    }
    return true;
}

bool isCommentLine(std::string_view line) {
    const std::string_view text = withoutLeadingBlanks(line);
    return !text.empty() && (text.front() == ';' || text.front() == '#' || text.front() == '/') &&
           holdsOnlyText(text);
}

bool ReverseLineCursor::next(std::string_view& line) {
    if (rest.empty()) {
        return false;
    }
    const std::size_t start = lastLineStart(rest, ends);
    line = withoutLineEnd(rest.substr(start), ends);
    rest = rest.substr(0, start);
    return true;
}

LastContentLine lastContentLine(std::string_view text, LineEnds ends) {
    ReverseLineCursor cursor(text, ends);
    std::string_view line;
    while (cursor.next(line)) {
        if (!isBlankLine(line) && !isCommentLine(line)) {
            return {true, line, cursor.before()};
        }
    }
    return {};
}

}  // namespace Io
