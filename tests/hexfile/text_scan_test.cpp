#include "hexfile/TextScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "hexfile/LargeAllocator.h"

namespace {

// The last line of a text that is neither blank nor a comment, as the forward walk of LineCursor
// finds it, and the text before that line's first byte.
Io::LastContentLine lastContentLineWalkingForward(std::string_view text) {
    Io::LastContentLine last;
    Io::LineCursor cursor(text);
    std::string_view line;
    while (cursor.next(line)) {
        if (!Io::isBlankLine(line) && !Io::isCommentLine(line)) {
            last = {true, line, text.substr(0, static_cast<std::size_t>(line.data() - text.data()))};
        }
    }
    return last;
}

TEST(LastContentLine, TheLastLineThatIsNeitherBlankNorACommentAndTheTextBeforeIt) {
    struct Case {
        std::string text;
        bool found;
        std::string line;
        std::string before;
    };
    const Case cases[] = {
        {"", false, "", ""},
        {"\n", false, "", ""},
        {" \t\r\n\r\n\n", false, "", ""},
        {"a", true, "a", ""},
        {"a\n", true, "a", ""},
        {"a\r\n", true, "a", ""},
        {"a\r", true, "a\r", ""},
        {"a\r\r\n", true, "a\r", ""},
        {"a\nb", true, "b", "a\n"},
        {"a\r\nb\r\n", true, "b", "a\r\n"},
        {"a\nb\n\n \r\n\t", true, "b", "a\n"},
        {"\n\nx\n", true, "x", "\n\n"},
        {std::string("a\0\nb", 4), true, "b", std::string("a\0\n", 3)},
        {std::string("b\0", 2), true, std::string("b\0", 2), ""},
        {"a\n; end\n  # note\r\n\t// more\n", true, "a", ""},
        {"; only\n/ comments\n", false, "", ""},
        // A line with bytes that text does not hold is no comment.
        {std::string("a\n;\x01\n", 5), true, std::string(";\x01", 2), "a\n"},
    };
    const auto fields = [](const Io::LastContentLine& last) {
        return std::make_tuple(last.found, std::string(last.line), std::string(last.before));
    };
    for (const Case& c : cases) {
        const Io::LastContentLine last = Io::lastContentLine(c.text);
        EXPECT_EQ(fields(last), std::make_tuple(c.found, c.line, c.before)) << testing::PrintToString(c.text);
        // The same lines as the forward walk splits them, at the same place in the text.
        const Io::LastContentLine walked = lastContentLineWalkingForward(c.text);
        EXPECT_EQ(fields(last), fields(walked)) << testing::PrintToString(c.text);
        EXPECT_EQ(last.line.data(), walked.line.data()) << testing::PrintToString(c.text);
    }
}

// With a carriage return alone as a line end too, as record files are read.
TEST(LineCursor, ACarriageReturnAloneEndsALineWhereAnyBreakEndsLines) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\rb\r", {"a", "b"}},     {"a\r\nb", {"a", "b"}}, {"a\r\r\nb", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}}, {"\r", {""}},           {"a\rb\nc\r\n", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        Io::LineCursor cursor(c.text, Io::LineEnds::anyBreak);
        std::string_view line;
        while (cursor.next(line)) {
            lines.emplace_back(line);
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.text);
    }
    const Io::LastContentLine last = Io::lastContentLine("a\rb\r\r \r", Io::LineEnds::anyBreak);
    EXPECT_EQ(std::string(last.line), "b");
    EXPECT_EQ(std::string(last.before), "a\r");
}

// The backward walk gives the lines of the forward walk, last first, in either way of ending lines.
TEST(ReverseLineCursor, GivesTheLinesOfTheForwardWalkInReverse) {
    for (const Io::LineEnds ends : {Io::LineEnds::lineFeed, Io::LineEnds::anyBreak}) {
        for (const std::string text : {"", "a", "a\n", "a\r\nb", "\n\n", "a\n\nb\r\r\n\n", "x\ry\n\n z", "\r",
                                       "a\rb\r", "a\r\rb\r\n\r", "\r\n\r\r\n"}) {
            std::vector<std::string> forward;
            Io::LineCursor cursor(text, ends);
            std::string_view line;
            while (cursor.next(line)) {
                forward.emplace_back(line);
            }
            std::vector<std::string> backward;
            Io::ReverseLineCursor reverse(text, ends);
            while (reverse.next(line)) {
                backward.emplace_back(line);
                // What is before the line ends where the line begins.
                EXPECT_EQ(reverse.before().data() + reverse.before().size(), line.data());
            }
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, forward) << testing::PrintToString(text);
        }
    }
}

// Every byte value, alone among text at the places where the wide test and the byte-wise rest meet:
// a file holds only text exactly when each of its bytes is one that text holds.
TEST(TextBytes, AFileHoldsOnlyTextWhenEveryByteIsText) {
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const bool text = (value >= 0x20 && value != 0x7F) || (value >= '\t' && value <= '\r');
        EXPECT_EQ(Io::isTextByte(c), text) << value;
        for (const std::size_t at : {0u, 15u, 16u, 255u, 256u, 257u, 299u}) {
            std::string sample(300, 'a');
            sample[at] = c;
            EXPECT_EQ(Io::holdsOnlyText(sample), text) << value << " at " << at;
            EXPECT_EQ(Io::holdsOnlyText(std::string_view(sample).substr(0, at + 1)), text)
                << value << " at " << at;
        }
    }
    EXPECT_TRUE(Io::holdsOnlyText(""));
}

TEST(TextMarks, ByteOrderMarksBeforeAndEndOfFileBytesAfterAreLeftOut) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        std::string without;
    } cases[] = {
        {bom + ":x\n", ":x\n"},
        {bom + bom + ":x\n", ":x\n"},
        {":x\n\x1A", ":x\n"},
        {":x\r\n\x1A\r\n", ":x\r\n"},
        {":x\n\x1A\x1A \n\x1A\n", ":x\n"},
        {":x \t\x1A", ":x \t"},
        // An end-of-file byte with text after it is part of the text.
        {":x\x1Ay\n", ":x\x1Ay\n"},
        {"\x1A:x\n", "\x1A:x\n"},
        {":x \n\n", ":x \n\n"},
        {"\x1A\n", ""},
        {":x" + bom, ":x" + bom},
        // NUL and 0xFF bytes after the last line are padding too, as 0x1A is.
        {":x\n" + std::string(64, '\0'), ":x\n"},
        {":x" + std::string(3, '\0'), ":x"},
        {":x\n" + std::string(40, '\xFF'), ":x\n"},
        {":x\r\n" + std::string("\0\0\n\x1A\xFF \n", 8), ":x\r\n"},
        {std::string(":x\n\0:y\n", 7), std::string(":x\n\0:y\n", 7)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Io::withoutTextMarks(c.text), c.without) << testing::PrintToString(c.text);
    }
}

// A UTF-16 text with its byte-order mark, either byte order, becomes UTF-8 without the mark; bytes that
// are no such text are left as they are.
TEST(Utf16Text, IsDecodedWithItsByteOrderMark) {
    const auto decoded = [](const std::string& bytes) -> std::optional<std::string> {
        std::vector<char, Io::LargeAllocator<char>> text;
        if (!Io::decodeUtf16(bytes, text)) {
            return std::nullopt;
        }
        return std::string(text.begin(), text.end());
    };
    EXPECT_EQ(decoded(std::string("\xFF\xFE:\0\r\0\n\0", 8)), ":\r\n");
    EXPECT_EQ(decoded(std::string("\xFE\xFF\0S\0"
                                  "9",
                                  6)),
              "S9");
    EXPECT_EQ(decoded(std::string("\xFF\xFE\xFC\0\xAC\x20", 6)), "\xC3\xBC\xE2\x82\xAC");
    // A surrogate pair: U+1F600.
    EXPECT_EQ(decoded(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decoded("\xFF\xFE"), "");
    EXPECT_EQ(decoded(std::string("\xFF\xFE:\0:", 5)), std::nullopt);
    EXPECT_EQ(decoded(std::string("\xFF\xFE\x3D\xD8:\0", 6)), std::nullopt);
    EXPECT_EQ(decoded(std::string("\xFF\xFE\x00\xDE", 4)), std::nullopt);
    EXPECT_EQ(decoded(std::string(":\0\n\0", 4)), std::nullopt);
    EXPECT_EQ(decoded("\xEF\xBB\xBF:"), std::nullopt);
}

// Without a mark, bytes are UTF-16 in the byte order in which most characters that are not 0 are
// ASCII ones (every other byte 0). Text of 8-bit characters, padded or not, never is (for a text of
// one character and padding, that is the same text); nor is a binary of mostly other characters.
TEST(Utf16Text, IsDecodedWithoutAMarkWhenMostCharactersAreAscii) {
    const struct {
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {std::string("A\0:\0\r\0\n\0", 8), "A:\r\n"},
        {std::string("\0S\0"
                     "9",
                     4),
         "S9"},
        {std::string("P\0r\0\xFC\0", 6), "Pr\xC3\xBC"},
        {std::string("A\0\xAC\x20:\0", 6), "A\xE2\x82\xAC:"},
        // Units of 0 (padding) are left aside when the characters are counted, and kept.
        {std::string("A\0B\0\0\0\0\0\0\0", 10), std::string("AB\0\0\0", 5)},
        {"ABCD", std::nullopt},
        // Text of 8-bit characters with a 0 as padding after it.
        {std::string(":\0", 2), std::nullopt},
        {std::string("ABC\0", 4), std::nullopt},
        // A character right before the padding pairs with a 0 in one byte order: one of many.
        {":00000001FF" + std::string(9, '\0'), std::nullopt},
        {std::string("\xAC\x20\xAC\x20:\0", 6), std::nullopt},
        {std::string(4, '\0'), std::nullopt},
        {std::string(":\0\x00\xDE", 4), std::nullopt},
        {std::string(":\0:", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<char, Io::LargeAllocator<char>> text;
        const bool decoded = Io::decodeUtf16(c.bytes, text);
        EXPECT_EQ(decoded ? std::optional<std::string>(std::string(text.begin(), text.end())) : std::nullopt,
                  c.text)
            << testing::PrintToString(c.bytes);
        // The same when the caller tells whether the bytes hold only text, as it has found it.
        std::vector<char, Io::LargeAllocator<char>> told;
        const bool onlyText = Io::holdsOnlyText(Io::withoutTextMarks(c.bytes));
        EXPECT_EQ(Io::decodeUtf16(c.bytes, told, onlyText), decoded) << testing::PrintToString(c.bytes);
        EXPECT_EQ(told, text) << testing::PrintToString(c.bytes);
    }
}

TEST(CommentLines, BeginWithASemicolonAHashOrASlashAndHoldText) {
    const struct {
        std::string line;
        bool comment;
    } cases[] = {
        {"; end of file", true},
        {"# made by hand", true},
        {"// note", true},
        {"/", true},
        {"  \t; indented", true},
        {";", true},
        {"", false},
        {"  ", false},
        {":00000001FF", false},
        {"S9030000FC", false},
        {"end", false},
        {std::string("; \0", 3), false},
        {"; \x1B[2J", false},
        {"; Pr\xC3\xBC"
         "fsumme",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Io::isCommentLine(c.line), c.comment) << testing::PrintToString(c.line);
    }
}

}  // namespace
