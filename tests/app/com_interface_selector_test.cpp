/*
 * Tests of ComInterfaceSelector. The selector finds Vector channels in a driver configuration text
 * that BusEnvironment supplies, prints them, and asks on a stream which one to use. From an
 * interface type, port, baud, hardware index and bus mode it then builds ComParams records,
 * channels and protocols, and explains in the user's option names why a set-up gave no channel. A
 * createCommunication call stores the type that later record, protocol and name calls read. A menu
 * choice needs a detection first.
 */
#include "app/ComInterfaceSelector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "comm/ComParams.h"
#include "comm/ComSerial.h"
#include "comm/ComVXLapiCAN.h"
#include "comm/ComVXLapiLIN.h"
#include "comm/ProtocolFiatTP.h"
#include "comm/ProtocolFiatTP_LIN.h"
#include "comm/ProtocolSingleFrame.h"
#include "platform/terminal.h"
#include "tests/app/AppTestSupport.h"
#include "tests/ecu/EcuTestSupport.h"
#include "tests/support/bus_environment.h"
#include "tests/support/scratch_dir.h"

namespace {

using apptest::expectCanRecord;
using apptest::expectSerialRecord;
using ecutest::StreamCapture;

// The serial channels the factory builds in this process open ports that lead nowhere, so no real
// device is touched.
const bool serialPortsNowhere = [] {
    // COM1 to COM9 all point at one missing path. Overwrite 1 replaces any value the shell gave.
    // The lambda runs during static initialization of this file, before the tests that build
    // serial channels.
    for (int n = 1; n <= 9; ++n) {
        setenv(("VOFLASH_COM" + std::to_string(n)).c_str(), "/nonexistent/voflash-test-port", 1);
    }
    return true;
}();

// Three usable channels, one with other bus bits only and one virtual channel in between.
const char* const kThreeChannels =
    "VN1630 Channel 1, 57, 0, 0, CAN, 123, busA\n"
    "Other bus, 57, 0, 1, 0x40000, 123, busB\n"
    "Virtual Channel 1, 1, 0, 0, CAN+LIN, 0, busC\n"
    "VN1640 Channel 2, 59, 1, 1, LIN, 40001, busD\n"
    "CANcaseXL, 21, 2, 3, CAN+LIN, 7, busE\n";

// Fields run name, hardware type, index, channel, buses, serial number and bus name, as the
// printed entries show. The single channel makes the menu pick without asking, and its hardware
// channel 2 is reported as 3.
const char* const kOneChannel = "VN1640 Channel 3, 59, 0, 2, CAN+LIN, 40001, busA\n";

// Detects the channels of a driver configuration text.
void detectFrom(ComInterfaceSelector& selector, const char* configText) {
    // Detection runs while config is in scope. The channels it finds stay in the selector
    // afterwards, which the menu tests that call this rely on.
    testing_support::BusEnvironment config(configText);
    selector.detectVectorHw();
}

// What the menu printed on normalOut and on warningOut for one run of it.
struct MenuTexts {
    std::string normal;
    std::string warning;
};

// Runs the menu with in as standard input.
MenuTexts chooseTexts(ComInterfaceSelector& selector, std::istream& in) {
    // The capture is made before the menu runs, so all it prints to either stream is caught. Both
    // texts are read while the capture is still alive.
    StreamCapture capture;
    selector.selectDetectedHw(in);
    return {capture.normal(), capture.warning()};
}

// Answers what the menu printed on normalOut.
std::string choose(ComInterfaceSelector& selector, std::istream& in) {
    return chooseTexts(selector, in).normal;
}

// Wraps a fixed answer in a string stream, for runs that don't check what is left unread.
std::string choose(ComInterfaceSelector& selector, const std::string& answer) {
    std::istringstream in(answer);
    return choose(selector, in);
}

// Keeps the selector's detected order, so a whole list can be compared in one expectation. Each
// string is built from the channel's name array.
std::vector<std::string> detectedNames(const ComInterfaceSelector& selector) {
    std::vector<std::string> names;
    for (const auto& channel : selector.detectedChannels()) {
        names.emplace_back(channel.name);
    }
    return names;
}

// ---- Detection and listing ----------------------------------------------------------------------

TEST(ComInterfaceSelectorDetect, KeepsCanAndLinChannelsOfRealHardwareInDriverOrder) {
    // The three expected names show the filter. The entry with only the bus bits 0x40000 and the
    // virtual channel of hardware type 1 are dropped, and the rest keep the order of the text.
    testing_support::BusEnvironment config(kThreeChannels);
    ComInterfaceSelector selector;
    EXPECT_EQ(selector.detectVectorHw(), 0);
    EXPECT_EQ(detectedNames(selector),
              (std::vector<std::string>{"VN1630 Channel 1", "VN1640 Channel 2", "CANcaseXL"}));
    const auto& second = selector.detectedChannels().at(1);
    EXPECT_EQ(second.hwType, 59);
    EXPECT_EQ(second.hwIndex, 1);
    EXPECT_EQ(second.hwChannel, 1);
    EXPECT_EQ(second.serialNumber, 40001u);
    // The LIN column becomes XL_BUS_ACTIVE_CAP_LIN. The serial number 40001 and the index and
    // channel 1 come straight from the columns.
    EXPECT_EQ(second.channelBusCapabilities, XL_BUS_ACTIVE_CAP_LIN);

    // A second detection appends; the list is not cleared first.
    EXPECT_EQ(selector.detectVectorHw(), 0);
    // Three plus three: the same text detected twice gives each channel twice.
    EXPECT_EQ(selector.detectedChannels().size(), 6u);
}

TEST(ComInterfaceSelectorDetect, BrokenConfigurationDetectsNothing) {
    // A line without commas gives no channel and no error. detectVectorHw still answers 0, and
    // getDetectedChannel answers 0 with nothing detected.
    testing_support::BusEnvironment config("no commas here\n");
    ComInterfaceSelector selector;
    EXPECT_EQ(selector.detectVectorHw(), 0);
    EXPECT_TRUE(selector.detectedChannels().empty());
    EXPECT_EQ(selector.getDetectedChannel(), 0);
}

// Numbers 12 to 19 are not interface types, and a blank line closes the list.
TEST(ComInterfaceSelectorList, InterfaceListText) {
    StreamCapture capture;
    ComInterfaceSelector().printInterfaceList();
    EXPECT_EQ(capture.normal(),
              "Com interface list:\n"
              "    1 = UART_FullDuplex\n"
              "    2 = UART_HalfDuplex\n"
              "    3 = CANcardX\n"
              "    4 = CANcardXL\n"
              "    5 = CANcaseXL\n"
              "    6 = CANcardXLe\n"
              "    7 = CANVN1610\n"
              "    8 = CANVN1630\n"
              "    9 = CANVN1640\n"
              "   10 = CANVN1611\n"
              "   11 = CANVN8900\n"
              "   20 = Auto detect HW\n"
              "\n");
}

TEST(ComInterfaceSelectorList, HwEntryText) {
    // Zero-initialized, so every field the entry text could read has a known value.
    s_xl_channel_config channel{};
    std::snprintf(channel.name, sizeof channel.name, "%s", "VN1640 Channel 1");
    channel.hwType = 59;
    channel.hwIndex = 0;
    channel.hwChannel = 0;
    channel.serialNumber = 40001;
    // The hardware type sits in a two-character field and the serial number in a five-character
    // field after one space. Here 59 and 40001 fill both fields exactly.
    EXPECT_EQ(ComInterfaceSelector::hwEntryToString(channel),
              "  VN1640 Channel 1           [59.0.0]  (serial number: 40001)");

    // Short hardware type padded on the right, short serial number on the left; a name that fills
    // its whole field needs no terminating zero.
    std::memset(channel.name, 'N', sizeof channel.name);
    channel.hwType = 2;
    channel.hwIndex = 3;
    channel.hwChannel = 4;
    channel.serialNumber = 12;
    // 2 becomes "2 " and 12 becomes "   12" (three pad spaces to reach five). All 32 N's are
    // printed: the whole field is read and nothing past it.
    EXPECT_EQ(ComInterfaceSelector::hwEntryToString(channel),
              "  " + std::string(32, 'N') + "  [2 .3.4]  (serial number:    12)");
}

TEST(ComInterfaceSelectorList, DetectedHwText) {
    ComInterfaceSelector selector;
    detectFrom(selector, kThreeChannels);
    StreamCapture capture;
    // Only the three channels kept by detection are printed, each in the hwEntryToString layout,
    // under a heading and followed by a blank line.
    selector.printDetectedHw();
    EXPECT_EQ(capture.normal(),
              "detected vector HW:\n"
              "  VN1630 Channel 1           [57.0.0]  (serial number:   123)\n"
              "  VN1640 Channel 2           [59.1.1]  (serial number: 40001)\n"
              "  CANcaseXL                  [21.2.3]  (serial number:     7)\n"
              "\n");
}

// ---- Menu ---------------------------------------------------------------------------------------

TEST(ComInterfaceSelectorMenu, OneChannelIsUsedWithoutAQuestion) {
    ComInterfaceSelector selector;
    detectFrom(selector, kOneChannel);
    // A readable answer is offered on purpose. With a single channel the menu must pick it without
    // consuming input, and tellg staying at 0 proves that.
    std::istringstream in("1\n");
    EXPECT_EQ(choose(selector, in),
              "\n"
              "detected vector HW:\n"
              "  VN1640 Channel 3           [59.0.2]  (serial number: 40001)\n"
              "\n");
    EXPECT_EQ(in.tellg(), 0) << "nothing may be read";
    EXPECT_EQ(selector.getSelectedIndex(), 0);
    // List index 0, while getDetectedChannel answers the channel's hardware channel plus one: 2 +
    // 1 = 3.
    EXPECT_EQ(selector.getDetectedChannel(), 3);
}

TEST(ComInterfaceSelectorMenu, QuestionText) {
    ComInterfaceSelector selector;
    detectFrom(selector, kThreeChannels);
    // Entries are numbered from 0 as list indexes. Each prompt is followed by a line break in the
    // output, and one blank line ends the run.
    EXPECT_EQ(choose(selector, "1\n"),
              "\n"
              "Please select one of the following item:\n"
              "  0:   VN1630 Channel 1           [57.0.0]  (serial number:   123)\n"
              "  1:   VN1640 Channel 2           [59.1.1]  (serial number: 40001)\n"
              "  2:   CANcaseXL                  [21.2.3]  (serial number:     7)\n"
              "\n"
              "Select: \n"
              "\n");
    EXPECT_EQ(selector.getSelectedIndex(), 1);
    // Answer 1 picks VN1640 Channel 2, hardware channel 1, reported as 2.
    EXPECT_EQ(selector.getDetectedChannel(), 2);
}

// The menu's text after its question, for a run that asked prompts times.
std::string promptsText(int prompts) {
    // One prompt block per question, then the closing line break: promptsText(2) is "\nSelect:
    // \n\nSelect: \n\n".
    std::string text;
    for (int i = 0; i < prompts; ++i) {
        text += "\nSelect: \n";
    }
    return text + "\n";
}

// Each run starts after an earlier choice of the third channel, so an answer that selected nothing
// would show as channel 2.
TEST(ComInterfaceSelectorMenu, OnlyAListedNumberSelectsAndOtherAnswersAreAskedAgain) {
    // Each refused answer is quoted, then followed by this shared tail that names the list's
    // bounds 0 to 2.
    const std::string range = " is not a channel of the list: answer a number from 0 to 2\n";
    // At end of input the menu falls back to the first channel and names it on the warning stream.
    const std::string noAnswer = "No answer: using channel 0, VN1630 Channel 1\n";
    struct Case {
        std::string label;
        std::string input;
        int selected;
        int prompts;
        std::string warning;
    };
    // Accepted: one listed number with blanks, a CR or leading zeros around it. Asked again:
    // signs, other characters, two numbers, blank lines and numbers past 2. A quote is cut to 20
    // characters plus "...", so 23 nines show as 20. The ESC byte shows as '?'. A "1" followed by
    // 100 blanks is refused although shorter blanks are not, so line length alone rejects it. An
    // empty input or a final wrong answer ends in the fallback to channel 0.
    const Case cases[] = {
        {"valid", "1\n", 1, 1, ""},
        {"valid without line break at the end", "0", 0, 1, ""},
        {"blanks around, CR LF", " \t2 \r\n", 2, 1, ""},
        {"leading zero", "01\n", 1, 1, ""},
        {"out of range", "3\n1\n", 1, 2, "'3'" + range},
        {"far out of range", "7\n0\n", 0, 2, "'7'" + range},
        {"too large for any number", "99999999999999999999999\n1\n", 1, 2,
         "'99999999999999999999...'" + range},
        {"negative", "-1\n1\n", 1, 2, "'-1'" + range},
        {"plus sign", "+1\n1\n", 1, 2, "'+1'" + range},
        {"not a number", "x\n1\n", 1, 2, "'x'" + range},
        {"trailing garbage", "1x\n0\n", 0, 2, "'1x'" + range},
        {"two numbers", "1 2\n1\n", 1, 2, "'1 2'" + range},
        {"empty line, then valid", "\n1\n", 1, 2, "An empty answer" + range},
        {"blank line, then valid", "   \n0\n", 0, 2, "An empty answer" + range},
        {"control characters shown as '?'", "\x1b[2J\n1\n", 1, 2, "'?[2J'" + range},
        {"a long line is never a number of the list", "1" + std::string(100, ' ') + "\n1\n", 1, 2,
         "'1                   ...'" + range},
        {"three wrong answers", "x\n\n9\n2\n", 2, 4,
         "'x'" + range + "An empty answer" + range + "'9'" + range},
        {"end of input", "", 0, 1, noAnswer},
        {"wrong answer, then end of input", "5\n", 0, 2, "'5'" + range + noAnswer},
        {"wrong last line without line break", "x", 0, 2, "'x'" + range + noAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ComInterfaceSelector selector;
        detectFrom(selector, kThreeChannels);
        choose(selector, "2\n");
        // A failed first run would spoil every case, so the loop stops there.
        ASSERT_EQ(selector.getSelectedIndex(), 2);
        std::istringstream in(c.input);
        // All prompts of one run read from the same stream, one line per question.
        const MenuTexts texts = chooseTexts(selector, in);
        EXPECT_EQ(selector.getSelectedIndex(), c.selected);
        EXPECT_EQ(texts.warning, c.warning);
        // Everything after the last listed entry is compared, so every prompt and the closing line
        // are counted exactly.
        const std::string question = "  2:   CANcaseXL                  [21.2.3]  (serial number:     7)\n";
        // questionEnd is where the entry starts. Adding the entry's size reaches what the menu
        // printed after the list.
        const size_t questionEnd = texts.normal.find(question);
        ASSERT_NE(questionEnd, std::string::npos) << texts.normal;
        EXPECT_EQ(texts.normal.substr(questionEnd + question.size()), promptsText(c.prompts));
    }
}

TEST(ComInterfaceSelectorMenu, NothingAfterTheAnswerLineIsRead) {
    ComInterfaceSelector selector;
    detectFrom(selector, kThreeChannels);
    // The wrong answer uses one line and the valid one the next. "key", without a line break, must
    // still be in the stream.
    std::istringstream in("x\n2\nkey");
    choose(selector, in);
    EXPECT_EQ(selector.getSelectedIndex(), 2);
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "key");
}

// Standard input holds the answers and the key for the prompt at the end of the run, which reads
// the descriptor itself: the menu must leave the key there.
TEST(ComInterfaceSelectorMenu, StandardInputKeepsWhatFollowsTheAnswerForTheKeyPrompt) {
    testing_support::ScratchDir dir;
    const std::string file = dir.writeText("answers.txt", "7\n1\nK");
    // The saved copy lets descriptor 0 be put back afterwards. dup2 puts the file on descriptor 0,
    // and its own descriptor is closed, so 0 is the only one left open on it.
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    const int answers = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(answers, 0);
    ASSERT_EQ(::dup2(answers, STDIN_FILENO), STDIN_FILENO);
    ::close(answers);

    ComInterfaceSelector selector;
    detectFrom(selector, kThreeChannels);
    // std::cin reads through descriptor 0 here. The run uses up the lines "7" and "1", and "K"
    // must still be at the descriptor for readKey.
    const MenuTexts texts = chooseTexts(selector, std::cin);
    const int key = platform::readKey();

    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    // Clears any end-of-file or error state std::cin picked up from the file, so later reads of
    // standard input start fresh.
    std::cin.clear();
    EXPECT_EQ(selector.getSelectedIndex(), 1);
    EXPECT_EQ(texts.warning, "'7' is not a channel of the list: answer a number from 0 to 2\n");
    EXPECT_EQ(key, 'K');
}

// ---- Names --------------------------------------------------------------------------------------

TEST(ComInterfaceSelectorNames, InterfaceNameOfTheStoredType) {
    // Stays alive for the detectVectorHw call halfway through the test.
    testing_support::BusEnvironment config(kThreeChannels);
    ComInterfaceSelector selector;
    struct Case {
        enumInterfaceType type;
        std::string name;
    };
    // Nothing detected yet.
    const Case before[] = {{UART_HalfDuplex, "UART_HalfDuplex"},
                           {CANcaseXL, "CANcaseXL"},
                           {CANVN8900, "CANVN8900"},
                           {InterfaceNone, "None"},
                           {static_cast<enumInterfaceType>(12), "None"},
                           {static_cast<enumInterfaceType>(-3), "None"},
                           {AutoDetectHW, "None"}};
    // createCommunication stores the type even when it builds nothing. getInterfaceName answers
    // "None" for InterfaceNone, for numbers outside the list (12, -3), and for AutoDetectHW while
    // nothing is detected.
    for (const Case& c : before) {
        selector.createCommunication(c.type, 1, 500000, 0, 0x643, 7);
        EXPECT_EQ(selector.getInterfaceName(), c.name) << c.type;
    }
    selector.detectVectorHw();
    choose(selector, "2\n");
    // With CANcaseXL chosen, AutoDetectHW takes that channel's name. The number 21, which is not
    // in the interface list, gives the same name.
    const Case after[] = {{AutoDetectHW, "CANcaseXL"}, {static_cast<enumInterfaceType>(21), "CANcaseXL"}};
    for (const Case& c : after) {
        selector.createCommunication(c.type, 1, 500000, 0, 0x643, 7);
        EXPECT_EQ(selector.getInterfaceName(), c.name) << c.type;
    }
    // With 21 still stored, the name follows the new choice with no new factory call. The detected
    // VN1630 channel is named "VN1630".
    choose(selector, "0\n");
    EXPECT_EQ(selector.getInterfaceName(), "VN1630");
}

// Only the list's exact text matches: the case and the whole name count, and the empty name gives
// InterfaceNone.
TEST(ComInterfaceSelectorNames, InterfaceTypeByExactName) {
    const ComInterfaceSelector selector;
    EXPECT_EQ(selector.getInterfaceType("CANcaseXL"), CANcaseXL);
    EXPECT_EQ(selector.getInterfaceType("Auto detect HW"), AutoDetectHW);
    EXPECT_EQ(selector.getInterfaceType("UART_FullDuplex"), UART_FullDuplex);
    EXPECT_EQ(selector.getInterfaceType("cancasexl"), InterfaceNone);
    EXPECT_EQ(selector.getInterfaceType("CANcase"), InterfaceNone);
    EXPECT_EQ(selector.getInterfaceType(""), InterfaceNone);
}

// ---- Factory records ----------------------------------------------------------------------------

// Stores the type through the factory, as the programs do, and answers the record for the arguments.
std::unique_ptr<ComParams> recordFor(ComInterfaceSelector& selector, enumInterfaceType type, uint32_t port,
                                     uint32_t baud, uint32_t hwIndex, uint32_t busMode) {
    // The record depends on the stored type, so this call must come before createComParams.
    selector.createCommunication(type, port, baud, hwIndex, 0x643, 99);  // stores type, builds nothing
    return selector.createComParams(port, baud, hwIndex, busMode);
}

TEST(ComInterfaceSelectorRecords, CanRecordForEachVectorType) {
    // Each Vector type maps to one driver hardware type. Port 2 and hardware index 1 become index
    // 1 and hardware channel 1 (the port less one) in the CAN record, with its queue of 10000.
    const std::pair<enumInterfaceType, uint32_t> types[] = {
        {CANcardX, 2},   {CANcardXL, 15}, {CANcaseXL, 21}, {CANcardXLe, 43}, {CANVN1610, 55},
        {CANVN1630, 57}, {CANVN1640, 59}, {CANVN1611, 63}, {CANVN8900, 45}};
    ComInterfaceSelector selector;
    for (const auto& [type, hwType] : types) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ComInterfaceSelector::hardwareType(type), hwType);
        const auto record = recordFor(selector, type, 2, 500000, 1, ComInterfaceSelector::kBusCan);
        expectCanRecord(record.get(), {hwType, 1, 1, 500000, 10000});
    }
}

// The LIN records checked here share a master that serves its slaves, slave id 0x3C, eight zero
// bytes of initial data, LIN mode 1 and a queue of 10000. Only the hardware address, the LIN
// version and the baud differ.
void expectLinMaster(const ComParams* record, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel,
                     uint32_t linVersion, uint32_t baud) {
    const auto* lin = dynamic_cast<const ComParamsVXLapiLIN*>(record);
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->rxQueueLimit, 10000u);
    EXPECT_EQ(lin->linMode, 1u);
    EXPECT_TRUE(lin->masterServesSlaves);
    EXPECT_EQ(lin->slaveIds, std::vector<uint8_t>{0x3C});
    EXPECT_EQ(lin->initialData, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(lin->linVersion, linVersion);
    EXPECT_EQ(lin->baud, baud);
    EXPECT_EQ(lin->hwType, hwType);
    EXPECT_EQ(lin->hwIndex, hwIndex);
    EXPECT_EQ(lin->hwChannel, hwChannel);
}

TEST(ComInterfaceSelectorRecords, LinRecordUsesChannelZeroWhateverThePort) {
    ComInterfaceSelector selector;
    // A fixed interface's LIN record takes hardware channel 0 and LIN version 2 for every port
    // tried, and it keeps the hwIndex argument 2.
    for (const uint32_t port : {0u, 1u, 3u, 9u}) {
        SCOPED_TRACE(port);
        const auto record = recordFor(selector, CANVN1630, port, 19200, 2, ComInterfaceSelector::kBusLin);
        expectLinMaster(record.get(), 57, 2, 0, 2, 19200);
    }
}

TEST(ComInterfaceSelectorRecords, SerialRecord) {
    ComInterfaceSelector selector;
    // Serial records depend only on port and baud. Both UART types and every bus mode tried, even
    // 5, give the same record, and hwIndex 3 plays no part.
    for (const enumInterfaceType type : {UART_FullDuplex, UART_HalfDuplex}) {
        for (const uint32_t busMode : {0u, 1u, 5u}) {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(busMode));
            const auto record = recordFor(selector, type, 4, 115200, 3, busMode);
            expectSerialRecord(record.get(), 4, 115200);
        }
    }
}

TEST(ComInterfaceSelectorRecords, AutoDetectNeedsADetectedChannel) {
    ComInterfaceSelector selector;
    // With no detected channel, AutoDetectHW gets no record on either bus.
    EXPECT_EQ(recordFor(selector, AutoDetectHW, 1, 500000, 0, ComInterfaceSelector::kBusCan), nullptr);
    EXPECT_EQ(recordFor(selector, AutoDetectHW, 1, 19200, 0, ComInterfaceSelector::kBusLin), nullptr);
}

TEST(ComInterfaceSelectorRecords, AutoDetectUsesTheSelectedChannelsHardwareType) {
    ComInterfaceSelector selector;
    detectFrom(selector, kThreeChannels);
    choose(selector, "1\n");  // hardware type 59, index 1

    // The record takes hardware type 59 from the chosen channel, and port 2 gives channel 1 as for
    // fixed types. The hwIndex argument 5 does not reach the record, whose index is 0.
    const auto can = recordFor(selector, AutoDetectHW, 2, 250000, 5, ComInterfaceSelector::kBusCan);
    expectCanRecord(can.get(), {59, 0, 1, 250000, 10000});

    // Ports 1 to 4 give hardware channels 0 to 3. Port 5 and port 0 both give 0xFFFFFFFF. Detected
    // LIN records carry version 1, not the fixed types' 2.
    const std::pair<uint32_t, uint32_t> ports[] = {{1, 0}, {3, 2}, {4, 3}, {5, 0xFFFFFFFF}, {0, 0xFFFFFFFF}};
    for (const auto& [port, hwChannel] : ports) {
        SCOPED_TRACE(port);
        const auto lin = recordFor(selector, AutoDetectHW, port, 19200, 5, ComInterfaceSelector::kBusLin);
        expectLinMaster(lin.get(), 59, 0, hwChannel, 1, 19200);
    }
}

TEST(ComInterfaceSelectorRecords, TypesAndBusModesWithoutAChannel) {
    ComInterfaceSelector selector;
    detectFrom(selector, kOneChannel);
    // 0, -1, 12, 19 and 21 give no record and no channel on either bus, yet createProtocol still
    // gives a ProtocolSingleFrame for bus modes 0 and 1.
    const int noTypes[] = {0, -1, 12, 19, 21};
    for (const int type : noTypes) {
        const auto t = static_cast<enumInterfaceType>(type);
        for (const uint32_t busMode : {0u, 1u}) {
            EXPECT_EQ(recordFor(selector, t, 1, 500000, 0, busMode), nullptr) << type;
            EXPECT_EQ(selector.createCommunication(t, 1, 500000, 0, 0x643, busMode), nullptr) << type;
            // The temporary unique_ptr lives until the end of the full expression, so the cast
            // checks a protocol that still exists.
            EXPECT_NE(dynamic_cast<ProtocolSingleFrame*>(selector.createProtocol(busMode).get()), nullptr);
        }
    }
    // Bus mode 2 builds nothing for any of these three types, not even a protocol.
    for (const enumInterfaceType type : {CANcardX, CANVN8900, AutoDetectHW}) {
        EXPECT_EQ(recordFor(selector, type, 1, 500000, 0, 2), nullptr) << type;
        EXPECT_EQ(selector.createCommunication(type, 1, 500000, 0, 0x643, 2), nullptr) << type;
        EXPECT_EQ(selector.createProtocol(2), nullptr) << type;
    }
}

// ---- Channels and protocols ---------------------------------------------------------------------

TEST(ComInterfaceSelectorChannels, CanChannelWithItsRecordAndTimeouts) {
    ComInterfaceSelector selector;
    const auto channel =
        selector.createCommunication(CANcaseXL, 2, 500000, 0, 0x643, ComInterfaceSelector::kBusCan);
    // getType answers the type stored by the factory call.
    EXPECT_EQ(selector.getType(), CANcaseXL);
    auto* can = dynamic_cast<ComVXLapiCAN*>(channel.get());
    ASSERT_NE(can, nullptr);
    const ComParams* params = can->getComParams();
    // Port 2 and index 0 give channel 1. The defaults are 3000 ms for receive and for the first
    // byte, and 250 ms between bytes.
    expectCanRecord(params, {21, 0, 1, 500000, 10000});
    EXPECT_EQ(params->rxTimeoutMs, 3000u);
    EXPECT_EQ(params->firstByteTimeoutMs, 3000u);
    EXPECT_EQ(params->interByteTimeoutMs, 250u);
    // The CAN channel accepts the receive id given to the factory and refuses the next one.
    EXPECT_TRUE(can->isRxIdAccepted(0x643));
    EXPECT_FALSE(can->isRxIdAccepted(0x644));

    const auto protocol = selector.createProtocol(ComInterfaceSelector::kBusCan);
    const auto* transport = dynamic_cast<const ProtocolFiatTP*>(protocol.get());
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(dynamic_cast<const ProtocolFiatTP_LIN*>(transport), nullptr);
    // The CAN protocol is ProtocolFiatTP itself, not its LIN form, with address 0x43. The LIN form
    // reports 0x73 for the same id 0x643.
    EXPECT_EQ(transport->getAddress(), 0x43u);
    EXPECT_TRUE(transport->isStandardized());
}

TEST(ComInterfaceSelectorChannels, LinChannelWithItsRecordAndTimeouts) {
    ComInterfaceSelector selector;
    detectFrom(selector, kThreeChannels);
    choose(selector, "2\n");  // hardware type 21
    struct Case {
        enumInterfaceType type;
        uint32_t port;
        uint32_t hwType;
        uint32_t hwIndex;
        uint32_t hwChannel;
        uint32_t linVersion;
    };
    // Fixed VN1630: port 3 is ignored, hwIndex 1 is kept, LIN version 2. AutoDetectHW: hardware
    // type 21 of the chosen CANcaseXL, index 0, port 3 to channel 2, version 1.
    const Case cases[] = {{CANVN1630, 3, 57, 1, 0, 2}, {AutoDetectHW, 3, 21, 0, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The trailing 1500 replaces the 3000 ms receive and first-byte timeouts. The 250 ms
        // between bytes stays.
        const auto channel = selector.createCommunication(c.type, c.port, 19200, 1, 0x643,
                                                          ComInterfaceSelector::kBusLin, 1500);
        ASSERT_NE(dynamic_cast<ComVXLapiLIN*>(channel.get()), nullptr);
        expectLinMaster(channel->getComParams(), c.hwType, c.hwIndex, c.hwChannel, c.linVersion, 19200);
        EXPECT_EQ(channel->getComParams()->rxTimeoutMs, 1500u);
        EXPECT_EQ(channel->getComParams()->firstByteTimeoutMs, 1500u);
        EXPECT_EQ(channel->getComParams()->interByteTimeoutMs, 250u);

        const auto protocol = selector.createProtocol(ComInterfaceSelector::kBusLin);
        const auto* transport = dynamic_cast<const ProtocolFiatTP_LIN*>(protocol.get());
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->getAddress(), 0x73u);
        EXPECT_TRUE(transport->isStandardized());
    }
}

TEST(ComInterfaceSelectorChannels, SerialChannelsReadWithTheFactoryTimeouts) {
    ComInterfaceSelector selector;
    const auto full = selector.createCommunication(UART_FullDuplex, 7, 9600, 0, 0x643, 1);
    // A channel object is built although COM7 points at the missing path. The full-duplex type
    // gives a plain ComSerial.
    ASSERT_NE(dynamic_cast<ComSerial*>(full.get()), nullptr);
    EXPECT_EQ(dynamic_cast<ComSerialHalfDuplex*>(full.get()), nullptr);
    EXPECT_NE(dynamic_cast<ProtocolSingleFrame*>(selector.createProtocol(0).get()), nullptr);

    // The trailing 1234 sets the half-duplex receive and first-byte timeouts. The full-duplex
    // channel keeps the default 3000.
    const auto half = selector.createCommunication(UART_HalfDuplex, 7, 9600, 0, 0x643, 0, 1234);
    ASSERT_NE(dynamic_cast<ComSerialHalfDuplex*>(half.get()), nullptr);
    EXPECT_NE(dynamic_cast<ProtocolSingleFrame*>(selector.createProtocol(1).get()), nullptr);

    for (const Communication* channel : {full.get(), half.get()}) {
        const auto* params = dynamic_cast<const ComParamsSerial*>(channel->getComParams());
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->port, 7u);
        EXPECT_EQ(params->baud, 9600u);
        EXPECT_EQ(params->interByteTimeoutMs, 250u);
        EXPECT_EQ(params->interByteDelayMs, 0u);
    }
    EXPECT_EQ(full->getComParams()->rxTimeoutMs, 3000u);
    EXPECT_EQ(full->getComParams()->firstByteTimeoutMs, 3000u);
    EXPECT_EQ(half->getComParams()->rxTimeoutMs, 1234u);
    EXPECT_EQ(half->getComParams()->firstByteTimeoutMs, 1234u);
}

TEST(ComInterfaceSelectorChannels, ARecordOfAnotherKindBuildsNoChannel) {
    ComInterfaceSelector selector;
    selector.createCommunication(UART_FullDuplex, 7, 9600, 0, 0x643, 0);
    const ComParamsVXLapiCAN can(10000, 21, 0, 0, 500000);
    // newCommunication builds only from a record that matches the stored type. A CAN record under
    // a serial type, or a null record, gives nullptr.
    EXPECT_EQ(selector.newCommunication(0x643, &can, 0), nullptr);
    EXPECT_EQ(selector.newCommunication(0x643, nullptr, 0), nullptr);

    selector.createCommunication(CANcaseXL, 1, 500000, 0, 0x643, 0);
    const ComParamsSerial serial(7, 9600, 200, 100, 5000, 0);
    // Under CANcaseXL the serial record is refused, and the CAN record builds a channel.
    EXPECT_EQ(selector.newCommunication(0x643, &serial, 0), nullptr);
    EXPECT_NE(selector.newCommunication(0x643, &can, 0), nullptr);
}

// ---- The run's channel in the user's words -------------------------------------------------------

// Three VN1640 channels (the third CAN only), a VN1630 channel for LIN only, and the driver's own virtual
// channel, which no run can name.
const char* const kListedForMessages =
    "VN1640 Channel 1, 59, 0, 0, CAN+LIN, 40001, busA\nVN1640 Channel 2, 59, 0, 1, CAN+LIN, 40001, "
    "busA\nVirtual Channel 1, 1, 0, 0, CAN+LIN, 0, busC\nVN1640 Channel 3, 59, 0, 2, CAN, 40001, "
    "busA\nVN1630 Channel 1, 57, 0, 0, LIN, 123, busB\n";

// In order: the names of the interface, port, baud and hardware-index options (none here), then
// three flags. The messages show the first flag as "interface given" and the second as "port
// given". The third is set where the message offers 20 as the detected hardware.
constexpr ComInterfaceSelector::InterfaceOptions kKes2Given = {"--Com", "--p", "--b", nullptr,
                                                               true,    true,  false};
constexpr ComInterfaceSelector::InterfaceOptions kKes2Default = {"--Com", "--p", "--b", nullptr,
                                                                 false,   true,  false};
constexpr ComInterfaceSelector::InterfaceOptions kKes2Bare = {"--Com", "--p", "--b", nullptr,
                                                              false,   false, false};
constexpr ComInterfaceSelector::InterfaceOptions kStandard = {"--com", "--port", "--baud", "--hwIndex",
                                                              true,    true,     true};

// One set-up and the reason setUpFailure is expected to give for it, in why.
struct SetUpCase {
    std::string label;
    std::string config;
    enumInterfaceType type;
    uint32_t port;
    uint32_t baud;
    uint32_t hwIndex;
    uint32_t busMode;
    ComInterfaceSelector::InterfaceOptions options;
    std::string why;
};

// What the line after "Invalid parameters: " says for each set-up that builds no channel or one that
// the driver's list cannot give: the option, its value and what the list offers.
TEST(ComInterfaceSelectorMessages, WhyTheChannelCouldNotBeSetUp) {
    // Only the virtual channel, so the list offers no interface at all.
    const std::string noHardware = "Virtual Channel 1, 1, 0, 0, CAN+LIN, 0, busC\n";
    // The default interface is CANcardXLe, type 6. It is not in kListedForMessages, so the message
    // suggests a listed one.
    const std::string noCardXLe =
        "without --Com the interface is 6, a CANcardXLe, which is not in the driver's list (";
    // The bracketed hint names a listed interface by its number, 9 for the VN1640. Ports count
    // from 1 and are measured against the listed channels, 1 to 3. A LIN run of a fixed interface
    // checks the bit rate (200 to 20000) before the port and asks for channel 1. 0 is never a bit
    // rate, and CAN goes up to 1000000.
    const SetUpCase cases[] = {
        {"the default interface", kListedForMessages, CANcardXLe, 1, 500000, 0, 0, kKes2Default,
         noCardXLe + "give --Com 9 for a VN1640)"},
        {"the default interface and no port", kListedForMessages, CANcardXLe, 0, 500000, 0, 0, kKes2Bare,
         noCardXLe + "give --Com 9 for a VN1640); and no --p given: channels count from 1"},
        {"an interface given that is not listed", kListedForMessages, CANcaseXL, 1, 500000, 0, 0, kKes2Given,
         "the interface of --Com 5, a CANcaseXL, is not in the driver's list (give --Com 9 for a VN1640)"},
        {"a list without hardware", noHardware, CANcardXLe, 1, 500000, 0, 0, kKes2Default,
         noCardXLe + "the driver's list holds no Vector interface for it)"},
        {"port 0", kListedForMessages, CANVN1640, 0, 500000, 0, 0, kKes2Given,
         "--p 0 is no channel: channels count from 1 (the VN1640 has channels 1 to 3)"},
        {"a port past the channels", kListedForMessages, CANVN1640, 5, 500000, 0, 0, kKes2Given,
         "--p 5 is no channel of the VN1640: it has channels 1 to 3"},
        {"no interface type", kListedForMessages, AutoDetectHW, 1, 500000, 0, 0, kKes2Given,
         "--Com 20 is no interface type: 1 and 2 are serial ports, 3 to 11 Vector interfaces (give --Com 9 "
         "for a VN1640)"},
        {"no interface type of the standard programs", kListedForMessages, static_cast<enumInterfaceType>(12),
         1, 500000, 0, 0, kStandard,
         "--com 12 is no interface type: 1 and 2 are serial ports, 3 to 11 Vector interfaces, 20 the Vector "
         "hardware detected (give --com 9 for a VN1640)"},
        {"serial port 0", kListedForMessages, UART_FullDuplex, 0, 500000, 0, 0, kKes2Given,
         "--p 0 is no serial port: serial ports count from 1 (COM1)"},
        {"a serial port that does not open", kListedForMessages, UART_HalfDuplex, 3, 500000, 0, 0, kKes2Given,
         "the serial port COM3 (/nonexistent/voflash-test-port) could not be opened"},
        {"a CAN bit rate of 0", kListedForMessages, CANVN1640, 1, 0, 0, 0, kKes2Given,
         "the bit rate 0 (--b) is no CAN bit rate: CAN runs at up to 1000000"},
        {"a LIN run at the CAN bit rate", kListedForMessages, CANVN1640, 1, 500000, 0, 1, kStandard,
         "the bit rate 500000 (--baud) is no LIN bit rate: LIN runs at 200 to 20000 baud"},
        {"a channel without CAN", kListedForMessages, CANVN1630, 1, 500000, 0, 0, kStandard,
         "VN1630 Channel 1 has no CAN"},
        // A LIN run of a fixed interface takes its first channel, whatever the port.
        {"a LIN channel that is not listed", "VN1640 Channel 2, 59, 0, 1, CAN+LIN, 40001, busA\n", CANVN1640,
         2, 19200, 0, 1, kStandard, "channel 1 is no channel of the VN1640: it has channel 2"},
        {"a LIN run of a fixed interface needs no port", kListedForMessages, CANVN1640, 0, 500000, 0, 1,
         kStandard, "the bit rate 500000 (--baud) is no LIN bit rate: LIN runs at 200 to 20000 baud"},
        {"a hardware index that is not listed", kListedForMessages, CANVN1640, 1, 500000, 2, 0, kStandard,
         "--hwIndex 2: the driver's list has no VN1640 of that index"},
        {"a listed channel that did not open", kListedForMessages, CANVN1640, 3, 500000, 0, 0, kStandard,
         "VN1640 Channel 3 is in the driver's list but could not be opened"},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.label);
        testing_support::BusEnvironment config(c.config);
        // Each case starts without a VOFLASH_COM0, whatever the environment held.
        unsetenv("VOFLASH_COM0");
        ComInterfaceSelector selector;
        const std::unique_ptr<Communication> channel =
            selector.createCommunication(c.type, c.port, c.baud, c.hwIndex, 0x643, c.busMode);
        // setUpFailure receives the built channel or null, and words the reason with the option
        // names of the given InterfaceOptions.
        EXPECT_EQ(selector.setUpFailure(c.type, c.port, channel.get(), c.options), c.why);
    }
}

// A detected LIN channel beyond the fourth has no channel number at all: the port names it.
TEST(ComInterfaceSelectorMessages, DetectedLinChannelPastTheFourth) {
    // No menu runs. The message measures port 5 against the VN1640's three listed channels.
    testing_support::BusEnvironment config{std::string(kListedForMessages)};
    ComInterfaceSelector selector;
    selector.detectVectorHw();
    const std::unique_ptr<Communication> channel =
        selector.createCommunication(AutoDetectHW, 5, 19200, 0, 0x643, ComInterfaceSelector::kBusLin);
    EXPECT_EQ(selector.setUpFailure(AutoDetectHW, 5, channel.get(), kStandard),
              "--port 5 is no channel of the VN1640: it has channels 1 to 3");
}

TEST(ComInterfaceSelectorMessages, ChannelNamesAsTheUserKnowsThem) {
    testing_support::BusEnvironment config{std::string(kListedForMessages)};
    // Builds a channel at 19200 for the type and port and names it, or answers "no channel" when
    // the factory gives none.
    const auto nameOf = [](ComInterfaceSelector& selector, enumInterfaceType type, uint32_t port,
                           uint32_t busMode) {
        const std::unique_ptr<Communication> channel =
            selector.createCommunication(type, port, 19200, 0, 0x643, busMode);
        return channel ? ComInterfaceSelector::channelName(*channel) : std::string("no channel");
    };
    ComInterfaceSelector fixed;
    // A fixed type takes its name from the list entry with the same hardware type, index and
    // channel. A LIN run of the VN1630 ends on its Channel 1 whatever port 4 says.
    EXPECT_EQ(nameOf(fixed, CANVN1640, 2, 0), "VN1640 Channel 2");
    EXPECT_EQ(nameOf(fixed, CANVN1630, 4, 1), "VN1630 Channel 1");
    // Port 7 matches no listed channel, so the name falls back to the numbers, with the port as
    // channel 7.
    EXPECT_EQ(nameOf(fixed, CANVN1640, 7, 0), "channel 7 of hardware type 59 (index 0)");
    // Serial channels are named by the COM number and the path the environment gives it.
    EXPECT_EQ(nameOf(fixed, UART_FullDuplex, 3, 0), "serial port COM3 (/nonexistent/voflash-test-port)");
    // Detected: the channel the port names on the selected channel's hardware, not the selected one.
    ComInterfaceSelector detected;
    detected.detectVectorHw();
    EXPECT_EQ(nameOf(detected, AutoDetectHW, 1, 0), "VN1640 Channel 1");
    // Port 3 picks the VN1640's third channel, the CAN-only one.
    EXPECT_EQ(nameOf(detected, AutoDetectHW, 3, 0), "VN1640 Channel 3");
}

}  // namespace
