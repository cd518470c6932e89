// Refusals that say why, as a user meets them: a channel that cannot be set up names the option and
// what the driver's list offers, a refused login names the channel, the identifiers and the ECU's
// answer, and a command file's lines that are skipped are said with the file and the line. Each
// refusal leaves the ECU's memory as it was and is followed by a run that still gets its answers.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/BusDump.h"
#include "tests/e2e/Kes2DroE2e.h"

namespace {

using e2e::BusDump;
using e2e::describe;
using e2e::RunResult;
using e2e::SimRig;
using kes2dro_e2e::contains;
using kes2dro_e2e::ramRoutine;
using kes2dro_e2e::stopAndCompare;

struct ClassCase {
    std::string ecuClass;
    e2e::MemoryLayout layout;
};
void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.ecuClass;
}

class Kes2DroMessages : public testing::TestWithParam<ClassCase> {};

// The run of args on channel is refused with exit code 2 and the line after "Invalid parameters: "
// that says why, and nothing reaches the bus.
void expectSetUpRefused(SimRig& rig, const std::vector<std::string>& args,
                        const std::vector<std::string>& channel, const std::string& why) {
    BusDump dump(rig.env);
    ASSERT_TRUE(dump.listening());
    const RunResult r = rig.run(args, channel);
    dump.stop();
    EXPECT_EQ(r.exitCode, 2) << describe(r);
    EXPECT_TRUE(contains(r.out, "Invalid parameters: " + why + "\n")) << describe(r);
    EXPECT_EQ(dump.lines(), "") << describe(r);
}

const std::string kNoCardXLe =
    "without --Com the interface is 6, a CANcardXLe, which is not in the driver's list (give --Com 9 for a "
    "VN1640)";

// KES2 and DRO have no interface detection: a run without --Com takes a CANcardXLe, which the driver's
// list lacks, and ports count from 1. Each refusal ends with 2 before anything reaches the bus; the
// line after "Invalid parameters: " says which option failed and what the list offers.
TEST_P(Kes2DroMessages, SetUpRefusalsSayWhatFailedAndSendNothing) {
    struct Case {
        std::string label;
        std::vector<std::string> channel;
        std::string why;
    };
    const Case cases[] = {
        {"without --Com", {"--p", "1"}, kNoCardXLe},
        {"without --Com and --p", {}, kNoCardXLe + "; and no --p given: channels count from 1"},
        {"--p 0",
         {"--Com", "9", "--p", "0"},
         "--p 0 is no channel: channels count from 1 (the VN1640 has channel 1)"},
        {"a port the VN1640 lacks",
         {"--Com", "9", "--p", "2"},
         "--p 2 is no channel of the VN1640: it has channel 1"},
        {"no interface type",
         {"--Com", "20", "--p", "1"},
         "--Com 20 is no interface type: 1 and 2 are serial ports, 3 to 11 Vector interfaces (give --Com 9 "
         "for a VN1640)"},
    };
    SimRig rig(GetParam().ecuClass, GetParam().layout);
    rig.programAll();
    ASSERT_TRUE(rig.start({"--ecu-info", "2A"}));
    const std::string data = rig.env.write("d.hex", e2e::intelHexText({{0, e2e::patternBytes(0x200, 5)}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(expectSetUpRefused(
            rig, {"--ram", ramRoutine(rig.env), "--wD", data, "--wP", data}, c.channel, c.why));
    }
    // The channel given, the same run gets its answers.
    const RunResult healthy = rig.run({"--ram", ramRoutine(rig.env), "--ECU", "2A"});
    EXPECT_EQ(healthy.exitCode, 0) << describe(healthy);
    EXPECT_TRUE(contains(healthy.out, "ActEcuInfo: 42")) << describe(healthy);
    EXPECT_EQ(stopAndCompare(rig), "");
}

// The ECU answers the one login with a refusal: the line names the channel, both identifiers, the
// answer and the code's text. The right login code then logs in.
TEST_P(Kes2DroMessages, RefusedLoginSaysTheAnswer) {
    SimRig rig(GetParam().ecuClass, GetParam().layout);
    rig.programAll();
    ASSERT_TRUE(rig.start({"--login-code", "0102030405"}));
    const RunResult r = rig.run({"--ram", ramRoutine(rig.env)});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(
        contains(r.out,
                 "Srv: 0xba NRC: 0x35 (InvalidKEy)\nLogin: refused by the ECU on VN1640 Channel 1: its "
                 "answer from 0x643 to the request on 0x6F1 was 7F BA 35, NRC 0x35 (InvalidKEy)\n"))
        << describe(r);
    EXPECT_FALSE(contains(r.out, "CRC check")) << describe(r);
    EXPECT_EQ(stopAndCompare(rig), "");

    ASSERT_TRUE(rig.start());
    const RunResult healthy = rig.run({"--ram", ramRoutine(rig.env)});
    EXPECT_EQ(healthy.exitCode, 0) << describe(healthy);
    EXPECT_FALSE(contains(healthy.out, "Login: ")) << describe(healthy);
    EXPECT_EQ(stopAndCompare(rig), "");
}

// A command file with a line that is no request bytes: that line's section (an erase) is not sent,
// the skipped lines are said with the file and the line, and the sound sections are answered.
TEST_P(Kes2DroMessages, CommandFileWithSkippedLines) {
    SimRig rig(GetParam().ecuClass, GetParam().layout);
    rig.programAll();
    ASSERT_TRUE(rig.start({"--ecu-info", "1234ABCD"}));
    const std::string file = rig.env.write("cmds.txt",
                                           "BB FF\n"
                                           "Name:Erase\n"
                                           "BB 72 01 01\n"
                                           "00 0G 00\n"
                                           "\n"
                                           "Name:Info\n"
                                           "BB FF\n");
    const RunResult r = rig.run({"--CmdFile", file});
    EXPECT_EQ(r.exitCode, 3) << describe(r);
    EXPECT_TRUE(contains(r.out, file + " line 1: skipped, request bytes before any name line: 'BB FF'\n"))
        << describe(r);
    EXPECT_TRUE(contains(r.out, file + " line 4: skipped, not request bytes in hex ('0G' is no hexadecimal "
                                       "number): '00 0G 00'; the section 'Erase' of line 2 is not sent\n"))
        << describe(r);
    EXPECT_FALSE(contains(r.out, "Cmd (Len: 7 dec): Erase")) << describe(r);
    EXPECT_TRUE(contains(r.out, "\nCmd (Len: 2 dec): Info")) << describe(r);
    EXPECT_TRUE(contains(r.out, "0XFB0XFF0X120X340XAB0XCD")) << describe(r);
    EXPECT_EQ(stopAndCompare(rig), "");
}

INSTANTIATE_TEST_SUITE_P(Classes, Kes2DroMessages,
                         testing::Values(ClassCase{"KES2", e2e::kKes2Memory},
                                         ClassCase{"DRO", e2e::kDroMemory}),
                         [](const testing::TestParamInfo<ClassCase>& info) { return info.param.ecuClass; });

const std::vector<std::string> kCan = {"-n"};
const std::vector<std::string> kLin = {"-n", "--lin", "--baud", "19200", "--txId", "3C", "--rxId", "3D"};

// The standard programs' set-up refusals: the option, its value and what the driver's list offers;
// nothing on the bus, then a run on the channel that is there.
TEST(StandardMessages, SetUpRefusalsSayWhatFailedAndSendNothing) {
    struct Case {
        std::string label;
        std::vector<std::string> args;
        std::string why;
    };
    const Case cases[] = {
        {"no interface type",
         {"--com", "12"},
         "--com 12 is no interface type: 1 and 2 are serial ports, 3 to 11 Vector interfaces, 20 the Vector "
         "hardware detected (give --com 9 for a VN1640)"},
        {"an interface not in the list",
         {"--com", "6", "--port", "1"},
         "the interface of --com 6, a CANcardXLe, is not in the driver's list (give --com 9 for a VN1640)"},
        {"a port the VN1640 lacks",
         {"--port", "3"},
         "--port 3 is no channel of the VN1640: it has channel 1"},
        {"no port", {"--com", "9"}, "no --port given: channels count from 1 (the VN1640 has channel 1)"},
        {"LIN at the CAN bit rate",
         {"--lin", "--txId", "3C", "--rxId", "3D"},
         "the bit rate 500000 (--baud) is no LIN bit rate: LIN runs at 200 to 20000 baud"},
    };
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    ASSERT_TRUE(rig.start());
    const std::string code = rig.env.write("c.hex", e2e::intelHexText({{0, e2e::patternBytes(0x100, 5)}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--writeCode", code};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_NO_FATAL_FAILURE(expectSetUpRefused(rig, args, kCan, c.why));
    }
    const RunResult healthy = rig.run({"--readOpt"}, kCan);
    EXPECT_EQ(healthy.exitCode, 0) << describe(healthy);
    EXPECT_TRUE(contains(healthy.out, "ECU is programmed successfully (OK)")) << describe(healthy);
    EXPECT_EQ(stopAndCompare(rig), "");
}

class StandardCommandFile : public testing::TestWithParam<bool> {};

// The standard programs' command file with skipped lines, on CAN and LIN: the section with a line
// that is no request bytes (an erase of block 1) is not sent, the others are answered, each in turn,
// and the verdict stays as command files leave it.
TEST_P(StandardCommandFile, SkippedLinesAreSaidAndTheSoundSectionsAnswered) {
    const bool lin = GetParam();
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    std::vector<std::string> simOptions = {"--ecu-info", "1234ABCD"};
    if (lin) {
        simOptions.push_back("--lin");
    }
    ASSERT_TRUE(rig.start(simOptions));
    const std::string file = rig.env.write("cmds.txt",
                                           "Name:Info\r\n"
                                           "BB FF\r\n"
                                           "\r\n"
                                           "Name:Erase\r\n"
                                           "BB 72 01 01\r\n"
                                           "00 0G 00\r\n"
                                           "\r\n"
                                           "BB FE 00 00 00 00\r\n"
                                           "Name:SetInfo\r\n"
                                           "BB FE 12 34 56 78\r\n"
                                           "\r\n"
                                           "Name:InfoAgain\r\n"
                                           "BB FF\r\n");
    const RunResult r = rig.run({"--cmdFile", file}, lin ? kLin : kCan);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(contains(r.out, file + " line 6: skipped, not request bytes in hex ('0G' is no hexadecimal "
                                       "number): '00 0G 00'; the section 'Erase' of line 4 is not sent\n"))
        << describe(r);
    EXPECT_TRUE(contains(r.out, file + " line 8: skipped, request bytes outside a section (the empty line 7 "
                                       "ended the section of line 4): 'BB FE 00 00 00 00'\n"))
        << describe(r);
    EXPECT_FALSE(contains(r.out, "Erase...")) << describe(r);
    const std::size_t first = r.out.find("\nCmd (Len: 2 dec): Info... succeeded.");
    const std::size_t set = r.out.find("\nCmd (Len: 6 dec): SetInfo... succeeded.");
    const std::size_t again = r.out.find("\nCmd (Len: 2 dec): InfoAgain... succeeded.");
    EXPECT_NE(first, std::string::npos) << describe(r);
    EXPECT_NE(set, std::string::npos) << describe(r);
    EXPECT_NE(again, std::string::npos) << describe(r);
    EXPECT_TRUE(first < set && set < again) << describe(r);
    EXPECT_NE(r.out.find("0XFB0XFF0X120X340XAB0XCD", first), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("0XFB0XFF0X120X340X560X78", again), std::string::npos) << describe(r);
    EXPECT_TRUE(contains(r.out, "ECU is programmed successfully (OK)")) << describe(r);
    EXPECT_EQ(stopAndCompare(rig), "");
}

INSTANTIATE_TEST_SUITE_P(Buses, StandardCommandFile, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "LIN" : "CAN"; });

}  // namespace
