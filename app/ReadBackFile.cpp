/*
 * Picks the output format from the extension of the last path component and writes a byte image,
 * placed at a base address in a memory image, through the Intel HEX or S-record writer.
 * saveDataFile maps the name to writeDataFile's format number. writeDataFile reports the caught
 * failures on normalOut and returns false.
 */
#include "app/ReadBackFile.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <ostream>

#include "console/console.h"
#include "hexfile/File.h"
#include "hexfile/IntelHexOutFile.h"
#include "hexfile/MemoryBuffer.h"
#include "hexfile/MotorolaS_OutFile.h"

namespace {

// Both output formats address at most 32 bits.
constexpr uint64_t kOutputAddressSpace = 0x100000000ull;

const char* const kNoMemory = "  Not enough memory for the file data";

}  // namespace

std::size_t lastComponentStart(const std::string& name) {
    // Both separators count on every platform: "a/b\c.hex" gives 4.
    const std::size_t separator = name.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

OutputFormat outputFormatOf(const std::string& fileName) {
    const std::string component = fileName.substr(lastComponentStart(fileName));
    const std::size_t dot = component.rfind('.');
    // Only the last component's dot counts, so "dir.s19/image" is Intel HEX, while ".s19" is
    // S-records.
    if (dot == std::string::npos) {
        return OutputFormat::intelHex;
    }
    std::string extension = component.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* sRecords : {"s19", "s28", "s37", "srec", "mot"}) {
        if (extension == sRecords) {
            return OutputFormat::sRecords;
        }
    }
    return OutputFormat::intelHex;
}

bool saveDataFile(const std::string& fileName, const std::vector<uint8_t>& data, uint64_t baseAddress) {
    return writeDataFile(fileName, outputFormatOf(fileName) == OutputFormat::sRecords ? 1 : 0, data,
                         baseAddress);
}

bool writeDataFile(const std::string& fileName, uint32_t format, const std::vector<uint8_t>& data,
                   uint64_t baseAddress) {
    try {
        Buffer::MemoryBuffer image(baseAddress, data.size());
        // An image that could not be made comes back empty; the memory image has said why.
        if (image.getLength() != data.size()) {
            return false;
        }
        // Empty data leaves the image empty, with nothing copied into it.
        if (!data.empty() && !image.writeBytes(baseAddress, data.data(), data.size())) {
            return false;
        }
        // The writers refuse data beyond their address range with a message of their own and write the
        // file without it.
        const bool addressable = data.empty() || (baseAddress < kOutputAddressSpace &&
                                                  data.size() <= kOutputAddressSpace - baseAddress);
        if (format == 1) {
            Io::Export::MotorolaS_OutFile out(fileName.c_str(), Io::Export::MotorolaS_OutFile::OutputStyle{});
            out.insertMemoryBuffer(image);
            out.writeFile();
        } else {
            Io::Export::IntelHexOutFile::OutputStyle style;
            style.segmentAddressing = false;
            style.dataRecordLength = 16;
            Io::Export::IntelHexOutFile out(fileName.c_str(), style);
            out.insertMemoryBuffer(image);
            out.writeFile();
        }
        // The file is written even when part of the data lies beyond 32 bits, and the result is
        // then false. Base 0xFFFFFF00 with 0x100 bytes passes, while 0x101 bytes fail; the limit
        // is checked by subtraction so no sum can wrap.
        return addressable;
    } catch (const Io::out_of_memory&) {
        normalOut << kNoMemory << std::endl;
    } catch (const Io::exception& e) {
        normalOut << e.what() << std::endl;
    } catch (const std::bad_alloc&) {
        normalOut << kNoMemory << std::endl;
    }
    return false;
}
