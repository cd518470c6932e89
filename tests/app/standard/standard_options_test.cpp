// The options of a standard run read once into their value: numbers in their option's base, cut to
// their width, texts as given, flags, and nothing for a step option not given, so that each step gives
// it the default it takes; the packet length held to its range with its notice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Options.h"
#include "app/standard/StandardOptions.h"
#include "tests/app/AppTestSupport.h"
#include "tests/ecu/EcuTestSupport.h"

namespace {

using ecutest::StreamCapture;

// Options are read through one shared variables map, so it is cleared before and after each test;
// without that, an option parsed in one test would still be present when the next test reads its
// options.
struct ReadStandardOptions : ::testing::Test {
    void SetUp() override { getVariablesMap().clear(); }
    void TearDown() override { getVariablesMap().clear(); }

    // Parses the arguments into the shared map first, then reads StandardOptions from it; reading
    // before parsing would see only what an earlier parse left behind.
    StandardOptions read(std::vector<std::string> args) {
        apptest::CommandLine line(std::move(args));
        parseCommandLine(line.argc(), line.argv());
        return readStandardOptions();
    }
};

TEST_F(ReadStandardOptions, NumbersTextsAndFlagsAsGiven) {
    StreamCapture out;
    // Each number is read in its option's base: "3C" and "0x3d" give 0x3C and 0x3D, "2400" for
    // --codeLength gives 0x2400, "12345678" for --ecuFlashRequest gives 0x12345678, while
    // --eraseData "64" and --baud "19200" are decimal.
    const StandardOptions options = read({"--txId",
                                          "3C",
                                          "--rxId",
                                          "0x3d",
                                          "--com",
                                          "9",
                                          "--port",
                                          "2",
                                          "--baud",
                                          "19200",
                                          "--hwIndex",
                                          "1",
                                          "--lin",
                                          "--pktlen",
                                          "1024",
                                          "--nonVerbose",
                                          "--ecuFlashRequest",
                                          "12345678",
                                          "--ecuInfo",
                                          "00A1",
                                          "--ram",
                                          "ram.hex",
                                          "--jumpAddr",
                                          "FEDF8000",
                                          "--readCode",
                                          "back.s19",
                                          "--codeLength",
                                          "2400",
                                          "--codePageSize",
                                          "200",
                                          "--eraseCode",
                                          "0,3",
                                          "--eraseData",
                                          "64",
                                          "--writeOpt",
                                          "FF",
                                          "--readOpt",
                                          "--dataStartAddr",
                                          "FF200100",
                                          "--dataLength",
                                          "100",
                                          "--dataPageSize",
                                          "40",
                                          "--noEraseCode"});
    // A --pktlen of 1024 lies within 256 to 4095, so it is kept and no Packet Length notice is
    // printed.
    EXPECT_EQ(out.normal().find("Packet Length"), std::string::npos);
    EXPECT_EQ(options.txId, 0x3C);
    EXPECT_EQ(options.rxId, 0x3D);
    // --com 9 names the VN1640 interface, and both it and --port are marked as given, apart from
    // the values they hold.
    EXPECT_EQ(options.interfaceType, CANVN1640);
    EXPECT_TRUE(options.interfaceGiven);
    EXPECT_EQ(options.port, 2u);
    EXPECT_TRUE(options.portGiven);
    EXPECT_EQ(options.baud, 19200u);
    EXPECT_EQ(options.hwIndex, 1u);
    // With --lin the bus mode is LIN and the frame address is 's'; without it the run uses CAN and
    // 'C', as the next test checks.
    EXPECT_TRUE(options.lin);
    EXPECT_EQ(options.busMode(), ComInterfaceSelector::kBusLin);
    EXPECT_EQ(options.frameAddress(), 's');
    EXPECT_EQ(options.pktlen, 1024u);
    EXPECT_TRUE(options.nonVerbose);
    EXPECT_EQ(options.ecuFlashRequest, 0x12345678u);
    EXPECT_EQ(options.ecuInfo, "00A1");
    EXPECT_EQ(options.ram, "ram.hex");
    // The jump address keeps all 32 bits, so a value with its top bit set, such as 0xFEDF8000, is
    // read in full.
    EXPECT_EQ(options.jumpAddr, 0xFEDF8000u);
    EXPECT_EQ(options.readCode, "back.s19");
    EXPECT_EQ(options.codeLength, 0x2400u);
    EXPECT_EQ(options.codePageSize, 0x200u);
    // The --eraseCode text is kept exactly as given; whether "0,3" names real blocks is left to
    // the erase step.
    EXPECT_EQ(options.eraseCode, "0,3");
    EXPECT_EQ(options.eraseData, 64u);
    EXPECT_EQ(options.writeOpt, 0xFFu);
    EXPECT_TRUE(options.readOpt);
    EXPECT_EQ(options.dataStartAddr, 0xFF200100u);
    EXPECT_EQ(options.dataLength, 0x100u);
    EXPECT_EQ(options.dataPageSize, 0x40u);
    // The flag options that were given read as true, while steps that were not asked for are
    // checked below to stay empty.
    EXPECT_TRUE(options.noEraseCode);
    // Steps not asked for, and their addresses, stay empty.
    EXPECT_FALSE(options.codeStartAddr);
    EXPECT_FALSE(options.writeCode);
    EXPECT_FALSE(options.writeData);
    EXPECT_FALSE(options.readData);
    EXPECT_FALSE(options.cmdFile);
    EXPECT_FALSE(options.ecuReset);
    EXPECT_FALSE(options.progSession);
}

// Without the connection options the run takes their defaults; a packet length outside 256 to 4095
// gives way to 512 with its notice.
TEST_F(ReadStandardOptions, DefaultsAndThePacketLengthHeldToItsRange) {
    StreamCapture out;
    // 4096 is one above the highest allowed packet length, so the two-line notice is printed and
    // 512 is used instead.
    const StandardOptions options = read({"--readOpt", "--pktlen", "4096"});
    EXPECT_EQ(out.normal(),
              "An invalid Packet Length (pktlen) has been provided.\n"
              "The default value will be used [512 bytes].\n");
    EXPECT_EQ(options.pktlen, 512u);
    // With no connection options the run takes requests 0x6F1, replies 0x643, auto-detected
    // hardware and 500000 baud.
    EXPECT_EQ(options.txId, 0x6F1);
    EXPECT_EQ(options.rxId, 0x643);
    EXPECT_EQ(options.interfaceType, AutoDetectHW);
    EXPECT_FALSE(options.interfaceGiven);
    EXPECT_FALSE(options.portGiven);
    EXPECT_EQ(options.baud, 500000u);
    EXPECT_EQ(options.busMode(), ComInterfaceSelector::kBusCan);
    EXPECT_EQ(options.frameAddress(), 'C');
    // Step values that were not given stay empty rather than zero, so each step can still apply
    // the default it takes.
    EXPECT_FALSE(options.ecuFlashRequest);
    EXPECT_FALSE(options.jumpAddr);
    EXPECT_FALSE(options.dataLength);
}

}  // namespace
