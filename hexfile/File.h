#pragma once
// The file layer: whole files read at construction, as text lines or as raw bytes, and text written
// back. A file that cannot be opened or read throws Io::bad_open; nothing else leaves these classes.
// The lines of a text, its marks and its UTF-16 form are told by TextScan.h.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "hexfile/LargeAllocator.h"
#include "hexfile/TextScan.h"

namespace Io {

struct exception : std::exception {
    ~exception() override;
};

// what() is "Could not open file", followed by the file's name and the reason when they are given.
struct bad_open : exception {
    bad_open() = default;
    bad_open(const std::string& fileName, const std::string& reason);
    ~bad_open() override;
    const char* what() const noexcept override;

  private:
    std::shared_ptr<const std::string> message;
};

// The reason the system gives for an error number.
std::string systemReason(int errorNumber);

// A file that could not be written because the memory for its content could not be had; the file is
// left as it was.
struct out_of_memory : bad_open {
    explicit out_of_memory(const std::string& fileName);
    ~out_of_memory() override;
};

class File {
  public:
    explicit File(const char* fileName);
    virtual ~File();

  protected:
    std::string fileName;
};

// What tells a file from another one, and from itself with other content.
struct FileIdentity {
    bool regular = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0;  // nanoseconds
    long long changed = 0;   // nanoseconds
    bool operator==(const FileIdentity&) const = default;
};

// A whole file as it was read.
struct FileBytes {
    std::vector<char, LargeAllocator<char>> bytes;
    FileIdentity identity;
    // How the bytes stand for the file's text: not looked at yet (a UTF-16 file is then decoded when
    // its text is taken), as they are, or as the UTF-16 text of the file decoded already.
    enum class Text { notLookedAt, asTheyAre, decodedUtf16 };
    Text text = Text::notLookedAt;
};
// Reads the whole file. A file that cannot be opened, cannot be read to its end or does not fit into
// memory throws bad_open, naming the file and the reason: a part of a file is never handed on as if it
// were the whole. A pipe or a device is read once, to its end.
FileBytes readFile(const std::string& fileName);
// The same for a name that may be null (an empty name, which no file has).
inline FileBytes readFile(const char* fileName) {
    return readFile(std::string(fileName != nullptr ? fileName : ""));
}

// A text file. One that begins with a UTF-16 byte-order mark is held as its text in UTF-8.
class TextInFile : public File {
  public:
    explicit TextInFile(const char* fileName);
    // The file as read already (a pipe cannot be read a second time).
    TextInFile(const char* fileName, FileBytes&& file);
    ~TextInFile() override;

    // The lines of the file as it was read. Lines that were released are read again; a file that has
    // changed since, or that cannot be read any more, throws bad_open.
    std::deque<std::string> getLines() const;
    bool hasLines() const { return textLength != 0; }

    // The text and its lines without copying them, while the text is held (see releaseLines).
    std::string_view content() const { return {text.data(), text.size()}; }
    LineCursor lineCursor() const { return LineCursor(content()); }

  protected:
    std::size_t textSize() const { return textLength; }
    // A reader that has parsed its lines keeps the data, not the text. The lines of a regular file are
    // then read again when they are asked for; those of a pipe or a device, which cannot be read
    // twice, are kept.
    void releaseLines();

  private:
    // The whole file as read; the lines are its pieces between line ends.
    std::vector<char, LargeAllocator<char>> text;
    std::size_t textLength = 0;
    FileIdentity identity;  // of the file as it was read
    bool released = false;
    bool decodedUtf16 = false;  // the text is the file's UTF-16 text as UTF-8
};

class BinaryInFile : public File {
  public:
    explicit BinaryInFile(const char* fileName);
    // The file as read already.
    BinaryInFile(const char* fileName, FileBytes&& file);
    ~BinaryInFile() override;

  protected:
    std::vector<char, LargeAllocator<char>> bytes;
};

class TextOutFile : public File {
  public:
    explicit TextOutFile(const char* fileName);
    ~TextOutFile() override;

    // Replaces the file with the entries, written one after the other as they are.
    void writeLines(const std::deque<std::string>& fileContent);

  protected:
    // Runs the writing of the file. It throws out_of_memory instead, before the file is touched, when
    // an image of the file was left out for lack of memory; and when the memory for the writing itself
    // cannot be had.
    template <class Write>
    void writeHeld(bool everyImageHeld, Write&& write) const {
        if (!everyImageHeld) {
            throw out_of_memory(fileName);
        }
        try {
            write();
        } catch (const std::bad_alloc&) {
            throw out_of_memory(fileName);
        }
    }

    // Replaces the file with the text handed to append once commit is called. The text goes to a new
    // file beside the target that takes the target's name only when it is complete, so a failure (or
    // a replacement dropped without commit) leaves an existing file as it was. A target that the user
    // may not write is never replaced: it throws bad_open before anything is written. Where a
    // replacement cannot be made but a plain write can, the target is written in place from the
    // start: a target that is not a regular file (a device, a pipe), one with other hard links (which
    // must keep seeing it), one of another owner (a replacement would change its owner, and a sticky
    // folder refuses it), and one in a folder that takes no new file. A regular file written in place
    // gets the room for the whole text before its first byte is overwritten: where the file system
    // has no room for it, the file is left as it was. A link is written through, to the file it names,
    // as a plain write would. Every failure to open, write or rename throws bad_open, naming the file
    // and the reason; a lack of memory throws out_of_memory before the target is touched.
    class Replacement {
      public:
        explicit Replacement(const std::string& fileName);
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;
        ~Replacement();

        // Text is gathered and written in large pieces.
        void append(std::string_view text);
        std::string& buffer() { return pending; }
        // Writes the gathered text when it has grown large; a regular file written in place holds it
        // until commit.
        void flushIfFull();
        void commit();

      private:
        void flush();
        // Opens the target itself for writing. A regular file keeps its content until the whole text
        // is there and has its room (writeInPlace).
        void openInPlace();
        // Gives the regular file written in place room for length bytes from its start; the file is
        // left as it was when the room cannot be had.
        void reserveInPlace(uint64_t length);
        // Writes the whole text held for a regular target written in place over its old content and
        // cuts the file to the text.
        void writeInPlace();
        // Creates the temporary file beside the target; false when the folder takes no new file.
        bool createTemporary();
        void dropTemporary();
        // Copies the complete temporary file into the target, for a target that a rename cannot
        // replace. When that fails the temporary file is kept and named.
        void copyIntoTarget();

        // Throws bad_open for the target with the reason of the error number.
        [[noreturn]] void fail(int errorNumber) const;

        std::string name;  // as the caller gave it, for the messages
        std::string target;
        std::string temporary;  // empty when the target is written in place
        bool keepTemporary = false;
        // A regular file written in place: the text is held until it is complete.
        bool holdText = false;
        int fd = -1;
        std::string pending;
    };
};

}  // namespace Io
