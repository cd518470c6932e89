// What the programs write into files and what they leave out of them, against the simulated ECU of
// every class: a read-back file is in the format its name says (S-records of the size its addresses
// need for .s19, .s28, .s37, .srec and .mot in any case, Intel HEX for any other name), and srec_cat
// and Python's intelhex read it to exactly the flash bytes; a write step names each run of its file's
// bytes it leaves out on a "Left out" line with the file's name, and those bytes stay in the ECU as
// they were. The whole memory is compared after every run.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/FileFormatsE2e.h"

namespace {

using e2e::Block;
using e2e::Bytes;
using e2e::describe;
using e2e::expectReadBack;
using e2e::has;
using e2e::hex;
using e2e::kReadRuns;
using e2e::layoutOf;
using e2e::ReadRun;
using e2e::RunResult;
using e2e::SimRig;

struct StandardReadCase {
    std::string ecuClass;
    // The code read of each run starts here (the RH850 ones in 16- and 24-bit addresses).
    std::vector<uint64_t> codeStarts;
    std::vector<std::string> simOptions;
};

void PrintTo(const StandardReadCase& c, std::ostream* os) {
    *os << c.ecuClass;
}

class StandardReadBack : public testing::TestWithParam<StandardReadCase> {};

TEST_P(StandardReadBack, FilesAreInTheFormatTheirNamesSay) {
    const StandardReadCase& c = GetParam();
    SimRig rig(c.ecuClass, layoutOf(c.ecuClass));
    rig.programAll();
    ASSERT_TRUE(rig.start(c.simOptions));
    const uint64_t length = 0x800;
    for (size_t i = 0; i < std::size(kReadRuns); ++i) {
        const ReadRun& names = kReadRuns[i];
        const uint64_t codeStart = c.codeStarts[i % c.codeStarts.size()];
        const RunResult r =
            rig.run({"--nonVerbose", "--pktlen", "2048", "--readCode", rig.env.path(names.codeFile),
                     "--codeStartAddr", hex(codeStart), "--codeLength", hex(length), "--readData",
                     rig.env.path(names.dataFile), "--dataLength", hex(length)},
                    {});
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_TRUE(has(r, "ECU is programmed successfully (OK)")) << describe(r);
        expectReadBack(rig, names.codeFile, codeStart, rig.code(codeStart, length));
        expectReadBack(rig, names.dataFile, rig.layout.dataStart, rig.data(rig.layout.dataStart, length));
    }
    e2e::expectMemoryLeft(rig);
}

INSTANTIATE_TEST_SUITE_P(Classes, StandardReadBack,
                         testing::Values(
                             // CYT2 answers a data read with as many pages as the simulator is set to.
                             StandardReadCase{"CYT2", {0x10000000}, {"--data-read-pages", "8"}},
                             StandardReadCase{"NXP", {0x10008000}, {}},
                             StandardReadCase{"RH850", {0xF800, 0x1F800}, {}}),
                         [](const auto& info) { return info.param.ecuClass; });

// ---- Left out

// The Left out line of a standard program's write step.
std::string leftOut(const std::string& file, uint64_t count, uint64_t first, uint64_t last,
                    const std::string& why) {
    return "  Left out: " + hex(count) + " bytes of " + file + " at " + hex(first) + " - " + hex(last) + why +
           "\n";
}

// A code file with a byte at 0 and one at 0xFFFFFFFF: the first is written, OK, and a line names the
// second; the ECU's memory changes only where the first was written.
TEST(LeftOut, Rh850CodeByteAtTheTopOfTheAddressesIsNamed) {
    for (const std::string packetLength : {"512", "2048"}) {
        SCOPED_TRACE(packetLength);
        SimRig rig("RH850", e2e::kRh850Memory);
        rig.programAll();
        ASSERT_TRUE(rig.start());
        const std::vector<Block> file = {{0, {0x42}}, {0xFFFFFFFF, {0x43}}};
        const std::string name = rig.env.write("ends.hex", e2e::intelHexText(file));
        const RunResult r = rig.run({"--nonVerbose", "--pktlen", packetLength, "--writeCode", name}, {});
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_TRUE(has(r, "ECU is programmed successfully (OK)")) << describe(r);
        EXPECT_TRUE(has(r, leftOut(name, 1, 0xFFFFFFFF, 0xFFFFFFFF,
                                   ", outside the code flash 0x0 - 0x3fffff and 0x1000000 - 0x13fffff")))
            << describe(r);
        e2e::expectBlocksWritten(rig, {{0, {0x42}}});
    }
}

// A file that holds code and data, given to --writeCode and --writeData alike: each step writes its
// part and names the other's, in every standard class.
struct CodeAndDataCase {
    std::string ecuClass;
    std::string codeFlash;
    std::string dataFlash;
};
void PrintTo(const CodeAndDataCase& c, std::ostream* os) {
    *os << c.ecuClass;
}

class CodeAndDataFile : public testing::TestWithParam<CodeAndDataCase> {};

TEST_P(CodeAndDataFile, TellsEachStepWhatTheOtherTakes) {
    const CodeAndDataCase& c = GetParam();
    SimRig rig(c.ecuClass, layoutOf(c.ecuClass));
    rig.programAll();
    ASSERT_TRUE(rig.start());
    const uint64_t codeStart = rig.layout.codeStart + 0x8000;
    const uint64_t dataStart = rig.layout.dataStart;
    const std::vector<Block> file = {{codeStart, e2e::patternBytes(0x800, 1)},
                                     {dataStart, e2e::patternBytes(0x100, 2)}};
    const std::string name = rig.env.write("both.hex", e2e::intelHexText(file));
    const RunResult r = rig.run(
        {"--nonVerbose", "--pktlen", "1024", "--writeCode", name, "--writeData", name, "--dataLength", "100"},
        {});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(has(r, "ECU is programmed successfully (OK)")) << describe(r);
    const std::string codeLine =
        leftOut(name, 0x100, dataStart, dataStart + 0xFF, ", outside " + c.codeFlash);
    const std::string dataLine =
        leftOut(name, 0x800, codeStart, codeStart + 0x7FF, ", outside " + c.dataFlash);
    const size_t dataStep = r.out.find("FlashData:");
    ASSERT_NE(dataStep, std::string::npos) << describe(r);
    EXPECT_LT(r.out.find(codeLine), dataStep) << codeLine << describe(r);
    EXPECT_NE(r.out.find(dataLine, dataStep), std::string::npos) << dataLine << describe(r);
    e2e::expectCodeWritten(rig, {file[0]});
    e2e::expectDataWritten(rig, {file[1]});
    EXPECT_EQ(e2e::stopAndCompareWritten(rig), "") << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CodeAndDataFile,
    testing::Values(CodeAndDataCase{"CYT2", "the code flash 0x10000000 - 0x1020ffff",
                                    "the data flash 0x14000000 - 0x1400ffff"},
                    CodeAndDataCase{"NXP", "the code flash 0x10000000 - 0x1020ffff",
                                    "the data flash 0x14000000 - 0x1400ffff"},
                    CodeAndDataCase{"RH850", "the code flash 0x0 - 0x3fffff and 0x1000000 - 0x13fffff",
                                    "the data flash 0xff200000 - 0xff20ffff"}),
    [](const auto& info) { return info.param.ecuClass; });

// The --codeStartAddr window, the --codeLength and --dataLength ranges: the bytes of the file they cut
// off are named by the option that cut them, one line on each side, and stay in the ECU as they were.
struct CutCase {
    std::string label;
    std::vector<std::string> options;
    std::vector<Block> written;
    // "FILE" stands for the file's name.
    std::vector<std::string> lines;
    bool dataStep;
};
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.label;
}

class Rh850Cut : public testing::TestWithParam<CutCase> {};

const Bytes kLow = e2e::patternBytes(0x2000, 1);
const Bytes kHigh = e2e::patternBytes(0x3000, 2);
const Bytes kData = e2e::patternBytes(0x100, 3);

TEST_P(Rh850Cut, LeftOutBytesAreNamedByTheOptionThatCutThem) {
    const CutCase& c = GetParam();
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    ASSERT_TRUE(rig.start());
    const std::string name =
        rig.env.write("cut.hex", e2e::intelHexText({{0, kLow}, {0x2000, kHigh}, {0xFF200000, kData}}));
    std::vector<std::string> args = {"--nonVerbose", c.dataStep ? "--writeData" : "--writeCode", name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = rig.run(args, {});
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(has(r, "ECU is programmed successfully (OK)")) << describe(r);
    for (std::string line : c.lines) {
        line.replace(line.find("FILE"), 4, name);
        EXPECT_TRUE(has(r, line)) << line << describe(r);
    }
    if (c.dataStep) {
        e2e::expectDataWritten(rig, c.written);
    } else {
        e2e::expectCodeWritten(rig, c.written);
    }
    EXPECT_EQ(e2e::stopAndCompareWritten(rig), "") << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Rh850Cut,
    testing::Values(
        CutCase{"CodeFromStartAddr",
                {"--codeStartAddr", "2000"},
                {{0x2000, kHigh}},
                {leftOut("FILE", 0x2000, 0, 0x1FFF,
                         ", outside 0x2000 - 0xff1fffff, from --codeStartAddr up to --dataStartAddr"),
                 leftOut("FILE", 0x100, 0xFF200000, 0xFF2000FF,
                         ", outside the code flash 0x0 - 0x3fffff and 0x1000000 - 0x13fffff")},
                false},
        CutCase{"CodeOfCodeLength",
                {"--codeStartAddr", "2000", "--codeLength", "2000"},
                {{0x2000, e2e::slice(kHigh, 0, 0x2000)}},
                {leftOut("FILE", 0x2000, 0, 0x1FFF,
                         ", outside 0x2000 - 0x3fff, the --codeLength bytes from --codeStartAddr"),
                 leftOut("FILE", 0x1000, 0x4000, 0x4FFF,
                         ", outside 0x2000 - 0x3fff, the --codeLength bytes from --codeStartAddr")},
                false},
        CutCase{"DataOfDataLength",
                {"--dataStartAddr", "FF200040", "--dataLength", "40"},
                {{0xFF200040, e2e::slice(kData, 0x40, 0x40)}},
                {leftOut("FILE", 0x5000, 0, 0x4FFF, ", outside the data flash 0xff200000 - 0xff20ffff"),
                 leftOut("FILE", 0x40, 0xFF200000, 0xFF20003F,
                         ", outside 0xff200040 - 0xff20007f, the --dataLength bytes from --dataStartAddr"),
                 leftOut("FILE", 0x80, 0xFF200080, 0xFF2000FF,
                         ", outside 0xff200040 - 0xff20007f, the --dataLength bytes from --dataStartAddr")},
                true}),
    [](const auto& info) { return info.param.label; });

// KES2 without --Bmg: a file of the boot area, the application and data, given to --wP and --wD: the
// code step names the boot area and the data, the data step the code; the boot area stays as it was.
TEST(LeftOut, Kes2CodeAndDataFile) {
    const Bytes code = e2e::patternBytes(0x9000, 1);
    const Bytes data = e2e::patternBytes(0x100, 2);
    for (const std::string packetLength : {"512", "2048"}) {
        SCOPED_TRACE(packetLength);
        SimRig rig("KES2", e2e::kKes2Memory);
        rig.programAll();
        ASSERT_TRUE(rig.start());
        const std::string name =
            rig.env.write("both.hex", e2e::intelHexText({{0, code}, {0xFE000000, data}}));
        const RunResult r = rig.run({"--pktlen", packetLength, "--wP", name, "--wD", name});
        EXPECT_EQ(r.exitCode, 3) << describe(r);
        for (const std::string& line :
             {"Left out: 0x8000 bytes of " + name +
                  " at 0x0 - 0x7fff, in the boot area 0x0 - 0x7fff, written only "
                  "with --Bmg\n",
              "Left out: 0x100 bytes of " + name +
                  " at 0xfe000000 - 0xfe0000ff, outside the code flash 0x0 - 0x7ffff\n",
              "Left out: 0x9000 bytes of " + name +
                  " at 0x0 - 0x8fff, outside the data flash 0xfe000000 - 0xfe007fff\n"}) {
            EXPECT_TRUE(has(r, line)) << line << describe(r);
        }
        rig.eraseCode(0x8000, 0x78000);
        rig.setCode(0x8000, e2e::slice(code, 0x8000, 0x1000));
        rig.setData(0, data);
        e2e::expectMemoryLeft(rig);
    }
}

// A DRO code write of image (from 0x70000) with options on a programmed ECU prints the Left out line
// of count bytes of the file and what follows its name, and leaves the memory as expect changes the
// rig's.
void expectDroCodeWrite(const Bytes& image, std::vector<std::string> options, const std::string& count,
                        const std::string& afterName, const std::function<void(SimRig&)>& expect) {
    SimRig rig("DRO", e2e::kDroMemory);
    rig.programAll();
    ASSERT_TRUE(rig.start());
    const std::string name = rig.env.write("c.hex", e2e::intelHexText({{0x70000, image}}));
    options.insert(options.end(), {"--wP", name});
    const RunResult r = rig.run(options);
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    const std::string line = "Left out: " + count + " bytes of " + name + afterName;
    EXPECT_TRUE(has(r, line)) << line << describe(r);
    expect(rig);
    e2e::expectMemoryLeft(rig);
}

// DRO: the boot block's bytes of a file written without --Bmg, and with --Bmg --KeepTa the TA bytes
// of the file, are named and stay in the ECU as they were.
TEST(LeftOut, DroBootBlockBytes) {
    const Bytes image = e2e::patternBytes(0x8000, 6);
    expectDroCodeWrite(image, {"--t", "MB91F522D"}, "0x4000",
                       " at 0x70000 - 0x73fff, in the boot block 0x70000 - 0x73fff, written only with "
                       "--Bmg\n",
                       [&](SimRig& rig) { rig.setCode(0x74000, e2e::slice(image, 0x4000, 0x4000)); });
    const Bytes boot = e2e::patternBytes(0x3800, 7);
    expectDroCodeWrite(boot, {"--Bmg", "--KeepTa"}, "0x100",
                       " at 0x73700 - 0x737ff, in the TA blocks 0x73700 - 0x73dff, taken from the ECU "
                       "(--KeepTa)\n",
                       [&](SimRig& rig) {
                           // The boot block erased, the BMG area from the file, every TA block (all in
                           // use) as the ECU had it; the CFG area, which the file does not hold, stays
                           // erased.
                           const Bytes ta = rig.code(0x73700, 0x700);
                           rig.eraseCode(0x70000, 0x4000);
                           rig.setCode(0x70000, e2e::slice(boot, 0, 0x3700));
                           rig.setCode(0x73700, ta);
                       });
}

}  // namespace
