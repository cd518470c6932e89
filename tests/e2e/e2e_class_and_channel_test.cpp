// What the user typed is what runs: the ECU class of --ecuClass (also as --ecuClass=X) chooses the
// program, a class the command line names wrongly runs none, and the channel menu takes only a channel
// of its list. Checked against a simulated NXP whose flash holds a programmed image, on a dump of its
// bus and on the memory it saved, compared whole.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/BusDump.h"
#include "tests/e2e/SimRig.h"

namespace {

using e2e::BusDump;
using e2e::BusLayout;
using e2e::count;
using e2e::describe;
using e2e::E2eEnv;
using e2e::has;
using e2e::RunResult;
using e2e::SimProcess;
using e2e::SimRig;

constexpr uint64_t kNxpCode = 0x10000000;
constexpr uint64_t kNxpCodeBlock = 0x8000;
constexpr uint8_t kLogin = 0xBA;

struct RefusedClassCase {
    std::vector<std::string> args;
    std::string line;
};

// Each command line would erase code blocks 0 to 3 (by the RH850 map, as it did when the class was not
// understood); it runs no program, opens no channel and sends nothing.
TEST(ClassOption, ClassNamedWronglyRunsNoProgram) {
    const std::string classes = ": give one of KES2, DRO, RH850, CYT2, NXP\n";
    const std::vector<RefusedClassCase> cases = {
        {{"--ecuClass", "nxp", "-n", "--eraseCode", "0,3"},
         "Error: unknown ECU class 'nxp' after --ecuClass" + classes},
        {{"--ecuClass", "RH85O", "-n", "--eraseCode", "0,3"},
         "Error: unknown ECU class 'RH85O' after --ecuClass" + classes},
        {{"--ecuClass=nxp", "-n", "--eraseCode", "0,3"},
         "Error: unknown ECU class 'nxp' after --ecuClass=" + classes},
        {{"--ecuClass", "cyt2", "--help"}, "Error: unknown ECU class 'cyt2' after --ecuClass" + classes},
        {{"--ecuClass", "--help", "NXP"}, "Error: unknown ECU class '--help' after --ecuClass" + classes},
        // The first class option decides.
        {{"--ecuClass", "Nxp", "--ecuClass", "NXP", "-n", "--eraseCode", "0,3"},
         "Error: unknown ECU class 'Nxp' after --ecuClass" + classes},
        {{"-n", "--eraseCode", "0,3", "--ecuClass"},
         "Error: the ECU class is missing after --ecuClass" + classes},
        {{"--ecuClass=", "-n", "--eraseCode", "0,3"},
         "Error: the ECU class is missing after --ecuClass=" + classes},
        // The option libraries take a beginning of the option's name for the option.
        {{"--ecuCl", "RH85O", "-n", "--eraseCode", "0,3"},
         "Error: unknown ECU class 'RH85O' after --ecuCl" + classes},
    };
    SimRig rig("NXP", e2e::kNxpMemory);
    rig.programAll();
    ASSERT_TRUE(rig.start()) << rig.sim->output();
    {
        BusDump dump(rig.env);
        ASSERT_TRUE(dump.listening());
        for (const RefusedClassCase& c : cases) {
            SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
            const RunResult r = rig.env.runVoflash(c.args);
            EXPECT_EQ(r.exitCode, 1) << describe(r);
            // The line, then the closing lines of every run; no banner, warning or help before them.
            EXPECT_EQ(r.out.substr(0, r.out.find("Time elapsed: ")), c.line) << describe(r);
            EXPECT_TRUE(has(r, "Press any key to continue . . . ")) << describe(r);
            EXPECT_EQ(r.err, "");
        }
        dump.stop();
        EXPECT_EQ(dump.lines(), "") << "frames on the bus";
    }
    e2e::expectMemoryLeft(rig);

    // The class given in either form, also by a beginning of the option's name, runs the NXP program:
    // its blocks of 0x8000 bytes from the code flash's start are erased, nothing else.
    const struct {
        std::vector<std::string> classOption;
        std::string blocks;
        uint64_t first;
        uint64_t last;
    } healthy[] = {
        {{"--ecuClass=NXP"}, "0,3", 0, 3},
        {{"--ecuC", "NXP"}, "6,6", 6, 6},
        {{"--ecuClass", "NXP"}, "9,10", 9, 10},
    };
    for (const auto& h : healthy) {
        SCOPED_TRACE(h.classOption.front() + " --eraseCode " + h.blocks);
        ASSERT_TRUE(rig.start()) << rig.sim->output();
        std::vector<std::string> args = h.classOption;
        args.insert(args.end(), {"-n", "--eraseCode", h.blocks});
        const RunResult r = rig.env.runVoflash(args);
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_FALSE(has(r, "warning:")) << describe(r);
        EXPECT_TRUE(has(r, "ECU is programmed successfully (OK)")) << describe(r);
        rig.eraseCode(kNxpCode + h.first * kNxpCodeBlock, (h.last - h.first + 1) * kNxpCodeBlock);
        e2e::expectMemoryLeft(rig);
    }
}

// Two detected channels and no --nonVerbose: the menu asks which to use.
struct MenuRun {
    int simOnToolChannel;
    std::optional<std::string> answers;  // standard input; none: /dev/null
};

RunResult runMenu(const MenuRun& m, std::vector<uint8_t>& services) {
    BusLayout layout;
    layout.toolChannels = 2;
    layout.simOnToolChannel = m.simOnToolChannel;
    E2eEnv env(layout);
    SimProcess sim(env, {"--class", "NXP"});
    EXPECT_TRUE(sim.ready()) << sim.output();
    BusDump dump(env);
    EXPECT_TRUE(dump.listening());
    const RunResult r = env.runVoflash({"--ecuClass", "NXP"}, 60000, m.answers);
    services = dump.stop();
    return r;
}

// A wrong answer is said to be one and the question asked again; the channel then chosen is the one the
// run logs in on (the simulator's bus is the second channel's).
TEST(ChannelMenu, WrongAnswerIsAskedAgain) {
    std::vector<uint8_t> services;
    const RunResult r = runMenu({2, "7\n1\n"}, services);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(has(r, "Please select one of the following item:")) << describe(r);
    EXPECT_TRUE(has(r, "'7' is not a channel of the list: answer a number from 0 to 1\n")) << describe(r);
    EXPECT_EQ(count(r.out, "Select: "), 2u) << describe(r);
    EXPECT_TRUE(has(r, "  Port:      2\n")) << describe(r);
    EXPECT_TRUE(has(r, "ECU responding (OK)")) << describe(r);
    EXPECT_TRUE(has(r, "ECU is programmed successfully (OK)")) << describe(r);
    EXPECT_TRUE(e2e::sent(services, kLogin));
}

// With no answer to read the first channel is used, and said to be.
TEST(ChannelMenu, EndOfInputUsesTheFirstChannelAndSaysSo) {
    std::vector<uint8_t> services;
    const RunResult r = runMenu({1, std::nullopt}, services);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(count(r.out, "Select: "), 1u) << describe(r);
    EXPECT_TRUE(has(r, "No answer: using channel 0, VN1640 Channel 1\n")) << describe(r);
    EXPECT_FALSE(has(r, "is not a channel of the list")) << describe(r);
    EXPECT_TRUE(has(r, "  Port:      1\n")) << describe(r);
    EXPECT_TRUE(has(r, "ECU responding (OK)")) << describe(r);
    EXPECT_TRUE(e2e::sent(services, kLogin));
}

}  // namespace
