#pragma once
// Command files: raw bootloader requests, each under a label, sent one after the other through the
// ECU object's raw-command service.
//
// File format, line by line (a carriage return before the line feed is dropped):
//   - a line that contains "Name" opens a section; its label is the line from the sixth character on;
//   - the following lines up to the first empty line (or the end of the file) hold the section's one
//     request: pieces between blanks, each read as a hexadecimal number whose low eight bits are the
//     byte;
//   - lines outside sections hold nothing to send.
// A line that cannot be part of a request (a piece that is no hexadecimal number, a name line inside a
// section, request bytes outside a section, other text outside a section) is skipped, and said so with
// the file's name and its line number; a section with such a line is not sent at all, since a request
// without some of its bytes would be another request. Lines of blanks alone hold nothing and are passed
// over wherever they stand.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VOEcuGenBase;

// Appends one byte per blank-separated piece of a data line: the low eight bits of what a 32-bit
// strtoul in base 16 makes of the piece.
void appendCommandBytes(std::string_view line, std::vector<uint8_t>& request);

// The first blank-separated piece of a data line that is not a whole hexadecimal number as strtoul in
// base 16 reads one (a sign and "0x" may lead, blanks may stand around the digits); empty when every
// piece is one, so that appendCommandBytes reads the line as it stands.
std::string_view firstNonNumberPiece(std::string_view line);

// What a name line of just "Name", which has no sixth character, gives: an empty label (the standard
// programs), or std::out_of_range thrown by the load before anything is sent (the KES2 and DRO
// programs).
enum class BareNameLine { emptyLabel, outOfRange };

struct CommandFileEntry {
    std::string label;
    // Loading puts exactly one request, the section's, into each entry.
    std::vector<std::vector<uint8_t>> commands;

    bool operator==(const CommandFileEntry&) const = default;
};

class CommandFile {
  public:
    CommandFile();
    explicit CommandFile(const std::string& fileName);
    // Loads the file and executes it.
    CommandFile(const std::string& fileName, VOEcuGenBase& ecu);

    // Replaces the entries with the file's sections; a section with a skipped line is left out (each
    // skipped line is said on warningOut). A file that cannot be opened is reported and leaves them.
    void load(const std::string& fileName, BareNameLine bareName = BareNameLine::emptyLabel);
    // Sends every request in order; a failed one does not stop the rest.
    void execute(VOEcuGenBase& ecu) const;

    const std::vector<CommandFileEntry>& entries() const { return entryList; }

  private:
    std::vector<CommandFileEntry> entryList;
};
