#pragma once
// The files that data read back from the ECU is saved in: Intel HEX or Motorola S-records, as the
// file's name says.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The start of the last path component of a file name: after its last '/' or backslash.
std::size_t lastComponentStart(const std::string& name);

// The format a read-back file is written in, as its name says.
enum class OutputFormat { intelHex, sRecords };
// S-records when the extension of the name's last path component (after its last '/' or '\', the
// characters after its last '.') is s19, s28, s37, srec or mot, in any case; Intel HEX for every other
// name, one without an extension included.
OutputFormat outputFormatOf(const std::string& fileName);

// Writes data (first byte at baseAddress) in the format of the file's name (outputFormatOf). The
// S-records are those the addresses need: S1 for 16-bit addresses, S2 for 24-bit, S3 for 32-bit. True
// when the file was written.
bool saveDataFile(const std::string& fileName, const std::vector<uint8_t>& data, uint64_t baseAddress);
// format 1: Motorola S-records; any other value: Intel HEX. True when the file was written.
bool writeDataFile(const std::string& fileName, uint32_t format, const std::vector<uint8_t>& data,
                   uint64_t baseAddress);
