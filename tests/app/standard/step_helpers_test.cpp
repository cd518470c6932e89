// The repeated session requests of the standard programs: time limits, pacing of refusals, and the
// receive time-out put back; the option defaults per class; the range refusal.

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/FlashFile.h"
#include "app/Options.h"
#include "app/standard/StepHelpers.h"
#include "ecu/VOCyt2Gen.h"
#include "ecu/VONxpGen.h"
#include "ecu/VORh850Gen.h"
#include "tests/app/AppTestSupport.h"
#include "tests/ecu/EcuTestSupport.h"
#include "tests/ecu/PacketBytes.h"

namespace {

using Clock = std::chrono::steady_clock;
using ecutest::Answer;
using ecutest::Bytes;
using ecutest::Rig;
using ecutest::StreamCapture;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(LoginWithRetry, RefusalsArePacedAndTheReceiveTimeoutComesBack) {
    Rig<VORh850Gen> rig;
    ASSERT_TRUE(rig.attached);
    const uint32_t before = rig.ecu.getReceiveTimeout();
    // Refused at once five times, then accepted: the attempts come about 300 ms apart.
    for (int i = 0; i < 5; ++i) {
        rig.bus.expectAny(Answer::negative(0xBA, 0x22));
    }
    rig.bus.expectAny(Answer::reply({0xFA, 0x00}));
    StreamCapture out;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(loginWithRetry(rig.ecu));
    const double seconds = secondsSince(start);
    EXPECT_GE(seconds, 5 * 0.3 * 0.95);
    EXPECT_LT(seconds, 10.0);
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(rig.ecu.getReceiveTimeout(), before);
}

TEST(SendEcuFlashRequest, FirstPositiveAnswerReturnsAtOnce) {
    Rig<VORh850Gen> rig;
    ASSERT_TRUE(rig.attached);
    const uint32_t before = rig.ecu.getReceiveTimeout();
    rig.bus.expectAny(Answer::reply({0xFB, 0x00}));
    StreamCapture out;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(sendEcuFlashRequest(rig.ecu, 0x1234));
    EXPECT_LT(secondsSince(start), 0.09);
    EXPECT_EQ(rig.bus.exchanges().size(), 1u);
    EXPECT_EQ(rig.ecu.getReceiveTimeout(), before);
}

// A send that fails at once does not flood the ECU: within the 5 s limit there are about 50 attempts.
TEST(SendEcuFlashRequest, FailedSendsArePacedWithinTheLimit) {
    Rig<VORh850Gen> rig;
    ASSERT_TRUE(rig.attached);
    for (int i = 0; i < 80; ++i) {
        rig.bus.expectAny(Answer::sendFails());
    }
    StreamCapture out;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(sendEcuFlashRequest(rig.ecu, 0x1234));
    const double seconds = secondsSince(start);
    EXPECT_GE(seconds, 4.9);
    EXPECT_LT(seconds, 8.0);
    EXPECT_GE(rig.bus.exchanges().size(), 10u);
    EXPECT_LE(rig.bus.exchanges().size(), 55u);
}

TEST(StepDefaults, PerClassTable) {
    const Rig<VOCyt2Gen> cyt2Rig;
    const Rig<VONxpGen> nxpRig;
    const Rig<VORh850Gen> rh850Rig;
    const VOKesGen::OptionDefaults& cyt2 = cyt2Rig.ecu.optionDefaults();
    const VOKesGen::OptionDefaults& nxp = nxpRig.ecu.optionDefaults();
    const VOKesGen::OptionDefaults& rh850 = rh850Rig.ecu.optionDefaults();
    EXPECT_EQ(cyt2.dataStartAddr, 0x14000000u);
    EXPECT_EQ(cyt2.dataReadBase, 0u);
    EXPECT_EQ(nxp.dataReadBase, 0x14000000u);
    EXPECT_EQ(rh850.dataReadBase, 0xFF200000u);
    EXPECT_EQ(nxp.codePageSize, 0x8000u);
    EXPECT_EQ(nxp.dataLength, 0u);
    EXPECT_EQ(rh850.dataStartAddr, 0xFF200000u);
    EXPECT_EQ(rh850.codeStartAddr, 0u);
    EXPECT_EQ(rh850.codePageSize, 0x100u);
    EXPECT_EQ(rh850.dataLength, 0x8000u);
    EXPECT_EQ(rh850.dataPageSize, 0x40u);
    // The --readCode lengths.
    EXPECT_EQ(cyt2.codeReadLength, 0x1F0000u);
    EXPECT_EQ(nxp.codeReadLength, 0x1F0000u);
    EXPECT_EQ(rh850.codeReadLength, 0x80000u);
}

// The flash areas the requests are held to and the messages name: the code flash of the block map,
// and 64 KiB of data flash from the default --dataStartAddr.
TEST(StepDefaults, FlashAreasPerClass) {
    const auto text = [](const FlashArea& area) {
        std::ostringstream out;
        out << area;
        return out.str();
    };
    const Rig<VOCyt2Gen> cyt2;
    const Rig<VONxpGen> nxp;
    const Rig<VORh850Gen> rh850;
    EXPECT_EQ(text(cyt2.ecu.codeFlashArea()), "the code flash 0x10000000 - 0x1020ffff");
    EXPECT_EQ(text(nxp.ecu.codeFlashArea()), "the code flash 0x10000000 - 0x1020ffff");
    EXPECT_EQ(text(rh850.ecu.codeFlashArea()), "the code flash 0x0 - 0x3fffff and 0x1000000 - 0x13fffff");
    EXPECT_EQ(text(cyt2.ecu.dataFlashArea()), "the data flash 0x14000000 - 0x1400ffff");
    EXPECT_EQ(text(nxp.ecu.dataFlashArea()), "the data flash 0x14000000 - 0x1400ffff");
    EXPECT_EQ(text(rh850.ecu.dataFlashArea()), "the data flash 0xff200000 - 0xff20ffff");
}

// The data erase and the data write hold the range of their options to the data flash before any
// request: a size or a range the data flash does not hold sends nothing.
TEST(DataSteps, RangesOutsideTheDataFlashSendNothing) {
    struct Case {
        std::string label;
        StandardOptions options;
        bool write;
        std::string error;
    };
    const std::string flash = " not within the data flash 0xff200000 - 0xff20ffff: ";
    const Case cases[] = {
        {"erase of 65 KiB",
         {.eraseData = 65},
         false,
         "Error: The range of --eraseData 65 KiB is 0xff200000 - 0xff2103ff," + flash + "nothing erased.\n"},
        {"erase of the largest size",
         {.eraseData = 4294967295},
         false,
         "Error: The range of --eraseData 4294967295 KiB is 0xff200000 - 0x400ff1ffbff," + flash +
             "nothing erased.\n"},
        {"write past the end",
         {.dataStartAddr = 0xFF20FFC0, .dataLength = 0x80},
         true,
         "Error: The range of --dataStartAddr 0xff20ffc0 and --dataLength 0x80 is 0xff20ffc0 - 0xff21003f," +
             flash + "nothing erased or written.\n"},
        {"write of a default length from past the end",
         {.dataStartAddr = 0xFF210000},
         true,
         "Error: --dataStartAddr 0xff210000 is" + flash + "nothing erased or written.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig<VORh850Gen> rig;
        ASSERT_TRUE(rig.attached);
        StandardOptions options = c.options;
        options.writeData = "no-file-is-read.hex";
        FlashFile file;
        StreamCapture out;
        EXPECT_FALSE(c.write ? writeDataFlash(rig.ecu, file, options)
                             : eraseDataStep(rig.ecu, options, StandardEcuClass::Rh850));
        EXPECT_EQ(out.error(), c.error);
        EXPECT_TRUE(rig.bus.exchanges().empty());
        EXPECT_EQ(out.normal().find("Parse: "), std::string::npos);
    }
}

// The data read asks for the bytes of --dataStartAddr, at its offset in the data flash where the
// class addresses the data flash from its first byte, and the file labels them with the addresses
// they came from. A start below the data flash is refused before anything is sent.
struct DataReadCase {
    std::string label;
    StandardEcuClass ecuClass;
    uint64_t start;
    std::optional<uint32_t> sent;
    std::string error;
};

template <typename Ecu>
void expectDataRead(const DataReadCase& c) {
    SCOPED_TRACE(c.label);
    apptest::ScratchDir dir;
    Rig<Ecu> rig;
    ASSERT_TRUE(rig.attached);
    StandardOptions options;
    options.dataStartAddr = c.start;
    options.dataLength = 0x200;
    options.readData = dir.path("back.hex");
    const Bytes reply = ecutest::readReply(0x200, 7);
    if (c.sent) {
        const uint8_t pageByte = c.ecuClass == StandardEcuClass::Cyt2 ? 0 : 2;
        rig.bus.expect(ecutest::packet(0x81, *c.sent, pageByte), Answer::reply(reply));
    }
    StreamCapture out;
    EXPECT_EQ(readDataFlash(rig.ecu, options), c.sent.has_value());
    EXPECT_TRUE(rig.bus.done());
    EXPECT_EQ(out.error(), c.error);
    if (c.sent) {
        FlashFile file(dir.path("back.hex"));
        Bytes saved;
        uint64_t start = 0, length = 0;
        ASSERT_TRUE(file.readRange(saved, start, length));
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(saved, Bytes(reply.begin() + 2, reply.end()));
    } else {
        EXPECT_FALSE(std::filesystem::exists(dir.path("back.hex")));
    }
}

TEST(ReadDataFlash, ReadsFromTheStartAndLabelsTheFileWithIt) {
    expectDataRead<VOCyt2Gen>({"CYT2 absolute", StandardEcuClass::Cyt2, 0x14000400, 0x14000400, ""});
    expectDataRead<VONxpGen>({"NXP at the base", StandardEcuClass::Nxp, 0x14000000, 0, ""});
    expectDataRead<VONxpGen>({"NXP past the base", StandardEcuClass::Nxp, 0x14000400, 0x400, ""});
    expectDataRead<VORh850Gen>({"RH850 past the base", StandardEcuClass::Rh850, 0xFF201000, 0x1000, ""});
    expectDataRead<VONxpGen>({"NXP below the base", StandardEcuClass::Nxp, 0x13FFFFC0, std::nullopt,
                              "Error: The range of --dataStartAddr 0x13ffffc0 and --dataLength 0x200 is "
                              "0x13ffffc0 - 0x140001bf, not within the data flash 0x14000000 - 0x1400ffff: "
                              "nothing read.\n"});
    expectDataRead<VORh850Gen>({"RH850 below the base", StandardEcuClass::Rh850, 0xFF000000, std::nullopt,
                                "Error: The range of --dataStartAddr 0xff000000 and --dataLength 0x200 is "
                                "0xff000000 - 0xff0001ff, not within the data flash 0xff200000 - 0xff20ffff: "
                                "nothing read.\n"});
    expectDataRead<VOCyt2Gen>({"CYT2 past the end", StandardEcuClass::Cyt2, 0x1400FF00, std::nullopt,
                               "Error: The range of --dataStartAddr 0x1400ff00 and --dataLength 0x200 is "
                               "0x1400ff00 - 0x140100ff, not within the data flash 0x14000000 - 0x1400ffff: "
                               "nothing read.\n"});
    expectDataRead<VORh850Gen>(
        {"RH850 up to the last byte", StandardEcuClass::Rh850, 0xFF20FE00, 0xFE00, ""});
}

// The values each class reads of --eraseData and --eraseCode are held to their form when the command
// line is parsed; a class that does not read a value takes any.
TEST(OptionValueRules, EachClassHoldsTheValuesItReads) {
    struct Case {
        StandardEcuClass ecuClass;
        std::string option, value;
        std::string fault;  // empty: taken
    };
    const Case cases[] = {
        {StandardEcuClass::Rh850, "eraseData", "32", ""},
        {StandardEcuClass::Rh850, "eraseData", "x", "not a decimal number"},
        {StandardEcuClass::Rh850, "eraseData", "abc", "not a decimal number"},
        {StandardEcuClass::Rh850, "eraseData", "0", "not above 0"},
        {StandardEcuClass::Rh850, "eraseData", "4k", "not a decimal number"},
        {StandardEcuClass::Rh850, "eraseData", "1e3", "not a decimal number"},
        {StandardEcuClass::Rh850, "eraseCode", "3,4", ""},
        // A pair of numbers: whether they are blocks of the map is the erase step's to say.
        {StandardEcuClass::Rh850, "eraseCode", "0,200", ""},
        {StandardEcuClass::Rh850, "eraseCode", "3", "not two decimal block numbers as first,last"},
        {StandardEcuClass::Nxp, "eraseCode", "a,b", "not two decimal block numbers as first,last"},
        {StandardEcuClass::Nxp, "eraseData", "x", ""},
        {StandardEcuClass::Cyt2, "eraseCode", "5,6", ""},
        {StandardEcuClass::Cyt2, "eraseData", "all", ""},
        {StandardEcuClass::Cyt2, "codeStartAddr", "zz", "not a hexadecimal number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.value);
        boost::program_options::variables_map map;
        map.insert({c.option, boost::program_options::variable_value(c.value, false)});
        std::string error;
        try {
            checkOptionValues(map, optionValueRules(c.ecuClass));
        } catch (const boost::program_options::error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.fault.empty() ? ""
                                         : "the argument ('" + c.value + "') for option '--" + c.option +
                                               "' is invalid: " + c.fault);
    }
}

// --eraseCode of NXP and RH850: a range of block numbers that leaves the class's block map, or runs
// from one area of it into the other, is refused with one line before any block is erased; a range
// in one area is erased block by block.
TEST(EraseCodeBlocksStep, RangeIsCheckedAgainstTheBlockMapFirst) {
    struct Case {
        std::string value;
        unsigned first, last;  // erased when error is empty
        std::string error;
    };
    const Case rh850[] = {
        {"0,200", 0, 0, "block 134 lies in another code flash area than block 0"},
        {"130,140", 0, 0, "block 134 lies in another code flash area than block 130"},
        {"128,133", 128, 133, ""},
        {"140,141", 140, 141, ""},
    };
    const Case nxp[] = {
        {"76,80", 0, 0, "block 78 is no block of the code flash"},
        {"76,77", 76, 77, ""},
    };
    const auto run = [](auto& rig, const Case& c) {
        SCOPED_TRACE(c.value);
        if (c.error.empty()) {
            for (unsigned b = c.first; b <= c.last; ++b) {
                const auto block = static_cast<uint8_t>(b);
                rig.bus.expect({0xBB, 0x72, block, block, 0, 0, 0}, Answer::reply({0xFB}));
            }
        }
        StandardOptions options;
        options.eraseCode = c.value;
        StreamCapture out;
        EXPECT_EQ(eraseCodeBlocksStep(rig.ecu, options), c.error.empty());
        EXPECT_TRUE(rig.bus.done());
        if (c.error.empty()) {
            EXPECT_EQ(out.error(), "");
        } else {
            EXPECT_EQ(out.error(),
                      "\nError: Invalid --eraseCode \"" + c.value + "\": " + c.error + ". Nothing erased.\n");
            EXPECT_TRUE(rig.bus.exchanges().empty());
            EXPECT_EQ(out.normal(), "");
        }
    };
    for (const Case& c : rh850) {
        Rig<VORh850Gen> rig;
        run(rig, c);
    }
    for (const Case& c : nxp) {
        Rig<VONxpGen> rig;
        run(rig, c);
    }
}

// --eraseCode of CYT2 erases the blocks of --codeStartAddr and --codeLength whatever its value; with
// neither given, a value that names blocks is refused, since the block of address 0 would be erased
// instead. Any other value then erases that block, as without the option's value.
TEST(EraseCodeCyt2, ValueThatNamesBlocksWithoutARangeIsRefused) {
    struct Case {
        std::string value;
        std::optional<uint64_t> codeStartAddr;
        std::optional<uint64_t> codeLength;
        std::vector<uint8_t> erased;
        std::string error;
        std::string note;
    };
    const std::string refused =
        "names blocks, but CYT2 erases the blocks of --codeStartAddr and --codeLength, "
        "and neither is given. Nothing erased.\n";
    const std::string unused = "is not used: CYT2 erases the blocks of --codeStartAddr and --codeLength.\n";
    const Case cases[] = {
        {"5,6", {}, {}, {}, "Error: --eraseCode \"5,6\" " + refused, ""},
        {" 3 ", {}, {}, {}, "Error: --eraseCode \" 3 \" " + refused, ""},
        {"all", {}, {}, {0}, "", ""},
        {"5,6", 0x10010000, 0x10000, {2, 3}, "", "  The --eraseCode value \"5,6\" " + unused},
        {"x", 0x10008000, {}, {1}, "", "  The --eraseCode value \"x\" " + unused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Rig<VOCyt2Gen> rig;
        for (const uint8_t b : c.erased) {
            rig.bus.expect({0xBB, 0x72, b, b, 0, 0, 0}, Answer::reply({0xFB}));
        }
        StandardOptions options;
        options.eraseCode = c.value;
        options.codeStartAddr = c.codeStartAddr;
        options.codeLength = c.codeLength;
        StreamCapture out;
        EXPECT_EQ(eraseCodeCyt2(rig.ecu, options), c.error.empty());
        EXPECT_TRUE(rig.bus.done());
        EXPECT_EQ(rig.bus.exchanges().size(), c.erased.size());
        EXPECT_EQ(out.error(), c.error);
        EXPECT_EQ(out.normal().find(c.note) != std::string::npos, true) << out.normal();
        EXPECT_EQ(out.normal().find("is not used") != std::string::npos, !c.note.empty());
    }
}

TEST(CheckRangeBelow4G, RangesEndingAtOrBelow4GAreKept) {
    StreamCapture out;
    EXPECT_TRUE(checkRangeBelow4G("data", 0xFF200000, 0xE00000));
    EXPECT_FALSE(checkRangeBelow4G("data", 0xFF200000, 0xE00001));
    EXPECT_FALSE(checkRangeBelow4G("code", 0x100000000, 1));
    EXPECT_FALSE(checkRangeBelow4G("code", 1, UINT64_MAX));
    EXPECT_EQ(out.error(),
              "Error: The data range from 0xff200000 of 0xe00001 bytes ends beyond 0xffffffff.\n"
              "Error: The code range from 0x100000000 of 0x1 bytes ends beyond 0xffffffff.\n"
              "Error: The code range from 0x1 of 0xffffffffffffffff bytes ends beyond 0xffffffff.\n");
}

}  // namespace
