// Files written by srec_cat, GNU objcopy and Python's intelhex module are read back to the same blocks
// and bytes, and the files our writers write are read by those tools to the same bytes. A test whose
// tool is not installed is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hexfile/GenericInFile.h"
#include "hexfile/IntelHexOutFile.h"
#include "hexfile/MotorolaS_OutFile.h"
#include "tests/hexfile/hexfile_test_support.h"

namespace {

using hexfile_test::Blocks;
using hexfile_test::CoutCapture;

// Debian's Python modules belong to this interpreter, whatever python3 comes first on the path.
const std::string python = "/usr/bin/python3";

// One contiguous run of bytes. end() is one past its last byte, so {0x10, 0x150 bytes} ends at
// 0x160.
struct Image {
    uint64_t start;
    std::vector<uint8_t> bytes;
    uint64_t end() const { return start + bytes.size(); }
};

struct Command {
    int status;
    // Filled by run() through the shell's 2>&1, so failure text appears in assertion messages.
    std::string output;  // standard output and standard error
};

Command run(const std::string& command) {
    // Status -1 stands when popen fails, so a command that could not start never counts as
    // success.
    Command result{-1, ""};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    // The pipe is drained to end of file before pclose waits for the child, so a child with much
    // output is not left blocked writing.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.output.append(buffer, got);
    }
    // pclose gives the wait status, which is 0 only for a normal exit with code 0. Callers only
    // compare against 0.
    result.status = ::pclose(pipe);
    return result;
}

bool installed(const std::string& tool) {
    // The shell's command -v succeeds only when the name resolves to something runnable.
    return run("command -v " + tool).status == 0;
}

bool pythonIntelhex() {
    // Checks the module against that one interpreter, the same one the scripts below run.
    return run(python + " -c 'import intelhex'").status == 0;
}

// The do/while(false) makes the macro one statement. GTEST_SKIP returns from the enclosing
// function, so the macro has to sit in a test body, as every use here does.
#define REQUIRE_TOOL(available, name)                    \
    do {                                                 \
        if (!(available)) {                              \
            GTEST_SKIP() << name << " is not installed"; \
        }                                                \
    } while (false)

std::string hex(uint64_t value) {
    std::ostringstream text;
    // hex(255) gives "0xff", a form srec_cat, objcopy and the trace messages all accept.
    text << "0x" << std::hex << value;
    return text.str();
}

std::vector<uint8_t> randomBytes(std::size_t count, unsigned seed) {
    // A fixed seed per image gives the same bytes on each run and different bytes for each image.
    // Each draw is cut to its low 8 bits.
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(generator());
    }
    return bytes;
}

// Separate images with gaps between them, at low and high addresses and across 64 KiB windows; the
// highest one ends where the file's addressing ends.
std::vector<Image> layout(bool segment) {
    // 0x1FFF0 + 0x20020 = 0x40010, so the second image crosses the 64 KiB boundaries at 0x20000,
    // 0x30000 and 0x40000. The top linear image ends at 0xFFFFFF00 + 0x100 = 2^32. The top segment
    // image ends at 0xFFF00 + 0x100 = 0x100000, the 1 MiB limit of segment addressing.
    return {{0x10, randomBytes(0x150, 1)},
            {0x1FFF0, randomBytes(0x20020, 2)},
            {segment ? 0x80000u : 0x08000000u, randomBytes(0x1000, 3)},
            {segment ? 0xFFF00u : 0xFFFFFF00u, randomBytes(0x100, 4)}};
}

std::string bytesToHex(const std::vector<uint8_t>& bytes) {
    // Two lowercase digits per byte, so {0x1A, 0xF0} becomes "1af0". Python's bytes.fromhex reads
    // that form.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::vector<uint8_t> hexToBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    // Reads pairs of digits. A trailing odd digit is dropped by the i + 1 < size bound, and stoul
    // throws on a pair that is not hex.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class Interop : public hexfile_test::HexfileTest {
  protected:
    std::string binary(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // The bytes go out unchanged, and the returned path is spliced straight into tool
        // commands.
        return writeText(name, std::string(bytes.begin(), bytes.end()));
    }

    // Reads the file through format detection: the images come back as its blocks, with their bytes,
    // and nothing is printed.
    void expectRead(const std::string& file, const std::vector<Image>& images) const {
        // Only what the constructor prints is checked: it must print nothing for a file the peers
        // accept.
        CoutCapture out;
        const Io::Import::GenericInFile importer(file.c_str());
        EXPECT_EQ(out.take(), "");
        Blocks blocks;
        for (const Image& image : images) {
            // The expected list is one block per image, in image order, with exactly the image's
            // length.
            blocks.push_back({image.start, image.bytes.size()});
        }
        EXPECT_EQ(importer.getBlockList(), blocks);
        for (const Image& image : images) {
            EXPECT_EQ(hexfile_test::bytesOf(importer.getMemory(image.start, image.bytes.size())), image.bytes)
                << "image at " << hex(image.start);
        }
    }

    void writeIntelHex(const std::string& file, const std::vector<Image>& images, bool segment,
                       uint64_t start) const {
        Io::Export::IntelHexOutFile writer(file.c_str(), {segment, 16});
        for (const Image& image : images) {
            writer.insertMemoryBuffer(hexfile_test::imageOf(image.start, image.bytes));
        }
        writer.setStartAddress(start);
        writer.writeFile();
    }

    void writeSRecord(const std::string& file, const std::vector<Image>& images, uint64_t start) const {
        Io::Export::MotorolaS_OutFile writer(file.c_str(), {});
        for (const Image& image : images) {
            writer.insertMemoryBuffer(hexfile_test::imageOf(image.start, image.bytes));
        }
        writer.setStartAddress(start);
        writer.writeFile();
    }

    // srec_cat reads the file to exactly the images' ranges and bytes and the start address.
    void expectSrecCatReads(const std::string& file, const char* format, const std::vector<Image>& images,
                            uint64_t start) const {
        const Command info = run("srec_info " + file + " " + format);
        ASSERT_EQ(info.status, 0) << info.output;
        std::istringstream lines(info.output);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        uint64_t startAddress = 0;
        for (std::string line; std::getline(lines, line);) {
            // "Execution Start Address:" is 24 characters, so substr(24) is the hex value.
            // startAddress stays 0 when srec_info prints no such line.
            if (line.rfind("Execution Start Address:", 0) == 0) {
                startAddress = std::stoull(line.substr(24), nullptr, 16);
            } else if (line.find(" - ") != std::string::npos) {
                const std::size_t dash = line.find(" - ");
                // rfind finds the blank before the first number, and find_first_of skips to its
                // first hex digit. stoull stops at the first character that is not hex, so a line
                // holding "0010 - 015F" gives the pair (0x10, 0x15F).
                const std::size_t first = line.find_first_of("0123456789ABCDEF", line.rfind(' ', dash - 1));
                ranges.emplace_back(std::stoull(line.substr(first, dash - first), nullptr, 16),
                                    std::stoull(line.substr(dash + 3), nullptr, 16));
            }
        }
        std::vector<std::pair<uint64_t, uint64_t>> expected;
        for (const Image& image : images) {
            // The ranges from srec_info end inclusively, so the first image is expected as (0x10,
            // 0x15F).
            expected.emplace_back(image.start, image.end() - 1);
        }
        EXPECT_EQ(ranges, expected) << info.output;
        EXPECT_EQ(startAddress, start);
        for (const Image& image : images) {
            // srec_cat's crop cannot end at 2^32 (it aborts); the last byte of such an image is left out
            // of the comparison, its address is in the range above.
            const uint64_t end = std::min<uint64_t>(image.end(), 0xFFFFFFFF);
            const std::string out = path("crop.bin");
            // -offset -start moves the cropped data down to address 0, so the binary output holds
            // only the image's bytes with no leading fill.
            const Command crop = run("srec_cat " + file + " " + format + " -crop " + hex(image.start) + " " +
                                     hex(end) + " -offset -" + hex(image.start) + " -o " + out + " -binary");
            ASSERT_EQ(crop.status, 0) << crop.output;
            const std::string bytes = readText("crop.bin");
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                      std::vector<uint8_t>(image.bytes.begin(), image.bytes.begin() + (end - image.start)))
                << "image at " << hex(image.start);
        }
    }

    // GNU objcopy makes one section of each run of data; each holds an image's bytes.
    void expectObjcopyReads(const std::string& file, const char* format,
                            const std::vector<Image>& images) const {
        // objdump -h lists the sections. Only lines whose second field starts with ".sec" are
        // taken, so header and flag lines are passed over.
        const Command sections = run(std::string("objdump -h -b ") + format + " " + file);
        ASSERT_EQ(sections.status, 0) << sections.output;
        std::istringstream lines(sections.output);
        std::vector<Image> found;
        std::vector<std::string> names;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name, size, vma;
            if (fields >> index >> name >> size >> vma && name.rfind(".sec", 0) == 0) {
                names.push_back(name);
                // Each section's bytes are sized from its listed size here and read for real
                // below. The size check then catches any listing mismatch.
                found.push_back(
                    {std::stoull(vma, nullptr, 16), std::vector<uint8_t>(std::stoull(size, nullptr, 16))});
            }
        }
        // Sections that follow on each other without a gap (objcopy starts a new one at every extended
        // address record) make one image.
        std::vector<Image> merged;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const std::string out = path("section.bin");
            // -j copies just the named section, so each binary output is that one section's
            // contents.
            const Command copy = run(std::string("objcopy -I ") + format + " -O binary -j " + names[i] + " " +
                                     file + " " + out);
            ASSERT_EQ(copy.status, 0) << copy.output;
            const std::string bytes = readText("section.bin");
            ASSERT_EQ(bytes.size(), found[i].bytes.size());
            // A new image starts at the first section and after any gap. A section that starts
            // exactly at the previous end, such as one at 0x20000 after one ending there, is
            // appended to it.
            if (merged.empty() || merged.back().end() != found[i].start) {
                merged.push_back({found[i].start, {}});
            }
            merged.back().bytes.insert(merged.back().bytes.end(), bytes.begin(), bytes.end());
        }
        // After merging, the count must equal the number of images, or the per-index comparison
        // below would be meaningless.
        ASSERT_EQ(merged.size(), images.size()) << sections.output;
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(merged[i].start, images[i].start);
            EXPECT_EQ(merged[i].bytes, images[i].bytes) << "image at " << hex(images[i].start);
        }
    }
};

TEST_F(Interop, SrecCatFilesAreRead) {
    REQUIRE_TOOL(installed("srec_cat"), "srec_cat");
    for (const bool segment : {false, true}) {
        SCOPED_TRACE(segment ? "segment" : "linear");
        const std::vector<Image> images = layout(segment);
        std::string inputs;
        for (std::size_t i = 0; i < images.size(); ++i) {
            // Each image becomes its own binary file, placed at its address by -offset. The
            // trailing blank lets "-o" follow directly.
            inputs += binary("in" + std::to_string(i) + ".bin", images[i].bytes) + " -binary -offset " +
                      hex(images[i].start) + " ";
        }
        const struct {
            const char* name;
            const char* options;
        } outputs[] = {{"out.hex", segment ? "-intel --address-length=3" : "-intel"},
                       {"out.s19", "-motorola"},
                       {"out.s28", "-motorola --address-length=3"},
                       {"out.s37", "-motorola --address-length=4"}};
        for (const auto& output : outputs) {
            // The linear layout reaches 0xFFFFFFFF, which three address bytes cannot hold, so the
            // length=3 outputs run only for the segment layout, whose top is 0xFFFFF.
            if (!segment && std::string(output.options).find("length=3") != std::string::npos) {
                continue;
            }
            SCOPED_TRACE(output.options);
            const Command made = run("srec_cat " + inputs + "-o " + path(output.name) + " " + output.options);
            ASSERT_EQ(made.status, 0) << made.output;
            expectRead(path(output.name), images);
        }
    }
}

// More than 65535 data records: srec_cat ends the file with one S6 count record.
TEST_F(Interop, SrecCatFileWithA24BitCountRecordIsRead) {
    REQUIRE_TOOL(installed("srec_cat"), "srec_cat");
    // With 16 bytes per record, 70000 * 16 bytes make 70000 data records, more than the 65535 a
    // 16-bit count record holds.
    const std::vector<Image> images{{0x100, randomBytes(70000 * 16, 5)}};
    const Command made = run("srec_cat " + binary("in.bin", images[0].bytes) + " -binary -offset 0x100 -o " +
                             path("big.s19") + " -motorola -obs=16");
    ASSERT_EQ(made.status, 0) << made.output;
    // Searching for "\nS6" only matches an S6 record at the start of a line.
    ASSERT_NE(readText("big.s19").find("\nS6"), std::string::npos);
    expectRead(path("big.s19"), images);
}

// objcopy writes CRLF line ends and an S0 record holding only the file name.
TEST_F(Interop, ObjcopyFilesAreRead) {
    REQUIRE_TOOL(installed("objcopy"), "objcopy");
    for (const Image& image : layout(false)) {
        SCOPED_TRACE(hex(image.start));
        const std::string in = binary("in.bin", image.bytes);
        for (const char* options : {"-O ihex", "-O srec", "-O srec --srec-forceS3"}) {
            SCOPED_TRACE(options);
            // --change-addresses moves the binary input from address 0 to the image's start. Each
            // layout image is written and read on its own.
            const Command made = run(std::string("objcopy -I binary ") + options + " --change-addresses " +
                                     hex(image.start) + " " + in + " " + path("out"));
            ASSERT_EQ(made.status, 0) << made.output;
            // This confirms the file really has the CRLF line ends the case is meant to cover.
            ASSERT_NE(readText("out").find("\r\n"), std::string::npos);
            expectRead(path("out"), {image});
        }
    }
}

TEST_F(Interop, PythonIntelhexFilesAreRead) {
    REQUIRE_TOOL(pythonIntelhex(), "Python's intelhex module");
    const std::vector<Image> images = layout(false);
    std::string description;
    for (const Image& image : images) {
        description += hex(image.start) + " " + bytesToHex(image.bytes) + "\n";
    }
    writeText("images.txt", description);
    // The script rebuilds the images from images.txt, one "start data" line each, and sets a
    // 32-bit EIP start address of 0x12345.
    const Command made = run(python +
                             " -c 'import sys\n"
                             "from intelhex import IntelHex\n"
                             "ih = IntelHex()\n"
                             "for line in open(sys.argv[1]):\n"
                             "    start, data = line.split()\n"
                             "    ih.puts(int(start, 16), bytes.fromhex(data))\n"
                             "ih.start_addr = {\"EIP\": 0x12345}\n"
                             "ih.write_hex_file(sys.argv[2])' " +
                             path("images.txt") + " " + path("out.hex"));
    ASSERT_EQ(made.status, 0) << made.output;
    expectRead(path("out.hex"), images);
    const Io::Import::GenericInFile importer(path("out.hex").c_str());
    EXPECT_TRUE(importer.hasStartAddress());
    // The start address from an EIP record is read back as the plain value.
    EXPECT_EQ(importer.getStartAddress(), 0x12345u);
}

TEST_F(Interop, SrecCatReadsOurFiles) {
    REQUIRE_TOOL(installed("srec_cat") && installed("srec_info"), "srec_cat");
    for (const bool segment : {false, true}) {
        SCOPED_TRACE(segment ? "segment" : "linear");
        const std::vector<Image> images = layout(segment);
        // Both writers get the same data and start 0x12345. In segment mode the Intel writer has
        // to express that start as CS:IP.
        writeIntelHex(path("ours.hex"), images, segment, 0x12345);
        expectSrecCatReads(path("ours.hex"), "-intel", images, 0x12345);
        writeSRecord(path("ours.s19"), images, 0x12345);
        expectSrecCatReads(path("ours.s19"), "-motorola", images, 0x12345);
    }
}

TEST_F(Interop, ObjcopyReadsOurFiles) {
    REQUIRE_TOOL(installed("objcopy") && installed("objdump"), "objcopy");
    for (const bool segment : {false, true}) {
        SCOPED_TRACE(segment ? "segment" : "linear");
        const std::vector<Image> images = layout(segment);
        writeIntelHex(path("ours.hex"), images, segment, 0x12345);
        expectObjcopyReads(path("ours.hex"), "ihex", images);
        writeSRecord(path("ours.s19"), images, 0x12345);
        expectObjcopyReads(path("ours.s19"), "srec", images);
    }
}

TEST_F(Interop, PythonIntelhexReadsOurFiles) {
    REQUIRE_TOOL(pythonIntelhex(), "Python's intelhex module");
    for (const bool segment : {false, true}) {
        SCOPED_TRACE(segment ? "segment" : "linear");
        const std::vector<Image> images = layout(segment);
        writeIntelHex(path("ours.hex"), images, segment, 0x12345);
        // For each segment, the script prints its start and its bytes as hex, then the start
        // address as Python prints a dict. Its end is exclusive, hence end - 1 as tobinstr's last
        // address.
        const Command dump =
            run(python +
                " -c 'import sys\n"
                "from intelhex import IntelHex\n"
                "ih = IntelHex(sys.argv[1])\n"
                "for start, end in ih.segments():\n"
                "    print(\"%x %s\" % (start, ih.tobinstr(start=start, end=end - 1).hex()))\n"
                "print(ih.start_addr)' " +
                path("ours.hex"));
        ASSERT_EQ(dump.status, 0) << dump.output;
        std::istringstream lines(dump.output);
        // Segments must come out in image order, one line per image.
        for (const Image& image : images) {
            std::string start, data;
            ASSERT_TRUE(lines >> start >> data) << dump.output;
            EXPECT_EQ(std::stoull(start, nullptr, 16), image.start);
            EXPECT_EQ(hexToBytes(data), image.bytes) << "image at " << hex(image.start);
        }
        std::string startAddress;
        std::getline(lines >> std::ws, startAddress);
        // 4660 is 0x1234, and 0x1234 * 16 + 5 = 0x12345. 74565 is 0x12345 as a linear address.
        EXPECT_EQ(startAddress, segment ? "{'CS': 4660, 'IP': 5}" : "{'EIP': 74565}");
    }
}

// One count record for the whole file: srec_cat and objcopy take a file of more than 131072 data
// records, which a count record after every 65535 would make srec_cat refuse.
TEST_F(Interop, ToolsReadOurSRecordFileOfMoreThan131072DataRecords) {
    // The test is skipped only when both tools are missing. Each installed tool is checked
    // separately.
    REQUIRE_TOOL(installed("srec_cat") || installed("objcopy"), "srec_cat and objcopy");
    const std::vector<Image> images{{0x10000, randomBytes(131073 * 36, 6)}};
    // With start 0, expectSrecCatReads' default of 0 also matches when no start line is printed.
    writeSRecord(path("big.s19"), images, 0);
    if (installed("srec_cat")) {
        expectSrecCatReads(path("big.s19"), "-motorola", images, 0);
    }
    if (installed("objcopy")) {
        expectObjcopyReads(path("big.s19"), "srec", images);
    }
}

// srec_cat refuses a file without data, so a writer with nothing inserted makes a file it rejects.
// Files as other tools and editors pass them on: padding after the last record, carriage returns alone
// as line ends, blanks after the records. Each is read to the blocks and bytes of the file it was made
// from; where a peer reads it too, the peer gives the same bytes (it writes them out again, and that
// file reads to the same blocks).
TEST_F(Interop, PaddedAndEditedFilesReadAsThePeersReadThem) {
    REQUIRE_TOOL(installed("srec_cat"), "srec_cat");
    // The second image runs from 0x1FFF0 to 0x20020, crossing the 64 KiB boundary at 0x20000.
    const std::vector<Image> images = {{0x10, randomBytes(0x150, 5)}, {0x1FFF0, randomBytes(0x30, 6)}};
    std::string inputs;
    for (std::size_t i = 0; i < images.size(); ++i) {
        inputs += binary("in" + std::to_string(i) + ".bin", images[i].bytes) + " -binary -offset " +
                  hex(images[i].start) + " ";
    }
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    for (const char* format : {"-intel", "-motorola"}) {
        SCOPED_TRACE(format);
        const Command made = run("srec_cat " + inputs + "-o " + path("made") + " " + format);
        ASSERT_EQ(made.status, 0) << made.output;
        const std::string records = readText("made");
        const struct {
            const char* name;
            std::string text;
        } variants[] = {
            {"NulPadding", records + std::string(64, '\0')},
            {"ErasedFlashPadding", records + std::string(32, '\xFF')},
            {"CarriageReturnLineEnds", replaced(records, "\n", "\r")},
            {"BlanksAfterTheRecords", replaced(records, "\n", " \t\n")},
        };
        for (const auto& variant : variants) {
            SCOPED_TRACE(variant.name);
            const std::string file = writeText("variant", variant.text);
            expectRead(file, images);
            const std::string peers[] = {
                "srec_cat " + file + " " + format + " -o " + path("again.hex") + " -intel",
                std::string(format) == "-intel" && pythonIntelhex()
                    ? python +
                          " -c 'import sys\nfrom intelhex import IntelHex\nih = IntelHex(sys.argv[1])\n"
                          "ih.write_hex_file(sys.argv[2])' " +
                          file + " " + path("again.hex")
                    : "",
            };
            for (const std::string& peer : peers) {
                // A peer may refuse a variant. Only a peer that reads it has to agree, by writing
                // again.hex, which must read to the same images.
                if (peer.empty() || run(peer).status != 0) {
                    continue;  // this peer does not read such a file
                }
                SCOPED_TRACE(peer);
                expectRead(path("again.hex"), images);
            }
        }
    }
}

// Files that srec_cat and Python's intelhex refuse are refused by name: an address given two values,
// records behind line numbers. Files they read are read to the same blocks and bytes: an address
// given its value again (srec_cat warns of a redundant value; intelhex refuses any address given
// twice), and UTF-16 text with its mark or without, which the peers read once it is UTF-8.
TEST_F(Interop, FilesAreReadOrRefusedAsThePeersReadOrRefuseThem) {
    REQUIRE_TOOL(installed("srec_cat"), "srec_cat");
    // CRLF line ends, so the UTF-16 cases carry them too. The same text in UTF-8 is what the peers
    // get as peerText.
    const std::string hexRecords = ":0100100041AE\r\n:0100110042AC\r\n:00000001FF\r\n";
    const std::string sRecords = "S104001041AA\r\nS104001142A8\r\nS9030000FC\r\n";
    const struct {
        const char* name;
        std::string content;
        const char* format;
        bool refused;
        std::string peerText;  // what the peers are given to read, when they read it
    } cases[] = {
        {"IntelHexWithAnotherValue", ":0100100041AE\n:01001000AA45\n:00000001FF\n", "-intel", true, ""},
        {"SRecordsWithAnotherValue", "S104001041AA\nS1040010AA41\nS9030000FC\n", "-motorola", true, ""},
        {"IntelHexBehindLineNumbers", "10 :0100100041AE\n20 :00000001FF\n", "-intel", true, ""},
        {"SRecordsBehindLineNumbers", "10 S104001041AA\n20 S9030000FC\n", "-motorola", true, ""},
        {"IntelHexWithTheSameValue", ":0100100041AE\n:0100100041AE\n:00000001FF\n", "-intel", false,
         ":0100100041AE\n:0100100041AE\n:00000001FF\n"},
        {"SRecordsWithTheSameValue", "S104001041AA\nS104001041AA\nS9030000FC\n", "-motorola", false,
         "S104001041AA\nS104001041AA\nS9030000FC\n"},
        {"IntelHexInUtf16LittleEndian", hexfile_test::utf16(hexRecords, true, false), "-intel", false,
         hexRecords},
        {"IntelHexInUtf16BigEndianWithItsMark", hexfile_test::utf16(hexRecords, false, true), "-intel", false,
         hexRecords},
        {"SRecordsInUtf16BigEndian", hexfile_test::utf16(sRecords, false, false), "-motorola", false,
         sRecords},
        {"SRecordsInUtf16LittleEndianWithItsMark", hexfile_test::utf16(sRecords, true, true), "-motorola",
         false, sRecords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = writeText("in", c.content);
        // A refused case must be refused by srec_cat, by intelhex for Intel input, and by the
        // importer, which names the file, does not fall back to raw binary, and gives no blocks.
        if (c.refused) {
            EXPECT_NE(run("srec_cat " + file + " " + c.format + " -o " + path("out.hex") + " -intel").status,
                      0);
            if (std::string(c.format) == "-intel" && pythonIntelhex()) {
                EXPECT_NE(
                    run(python + " -c 'import sys\nfrom intelhex import IntelHex\nIntelHex(sys.argv[1])' " +
                        file)
                        .status,
                    0);
            }
            CoutCapture out;
            const Io::Import::GenericInFile importer(file.c_str());
            // The message must name the file followed by a blank, as "file: <path> ".
            EXPECT_NE(out.take().find("file: " + file + " "), std::string::npos);
            EXPECT_FALSE(importer.isRawBinary());
            EXPECT_EQ(importer.getBlockList(), Blocks{});
            continue;
        }
        // The expected images come from srec_cat's reading of the peer text, re-written as Intel
        // HEX and read back. The original content must then read to those same blocks and bytes.
        const std::string peerFile = writeText("peer", c.peerText);
        const Command again =
            run("srec_cat " + peerFile + " " + c.format + " -o " + path("again.hex") + " -intel");
        ASSERT_EQ(again.status, 0) << again.output;
        const Io::Import::GenericInFile peer(path("again.hex").c_str());
        std::vector<Image> images;
        for (const auto& block : peer.getBlockList()) {
            images.push_back({block.start, hexfile_test::bytesOf(peer.getMemory(block.start, block.length))});
        }
        // Without at least one image, expectRead would pass vacuously.
        ASSERT_FALSE(images.empty());
        expectRead(file, images);
    }
}

TEST_F(Interop, SrecCatRefusesAFileWithoutData) {
    REQUIRE_TOOL(installed("srec_cat"), "srec_cat");
    // Nothing is inserted and the start is 0.
    writeIntelHex(path("empty.hex"), {}, false, 0);
    // The empty file still holds a type-05 start record of 0 and the end record, but no data
    // record. That is what makes srec_cat refuse it.
    EXPECT_EQ(readText("empty.hex"), ":0400000500000000F7\n:00000001FF\n");
    EXPECT_NE(run("srec_cat " + path("empty.hex") + " -intel -o " + path("empty.bin") + " -binary").status,
              0);
}

}  // namespace
