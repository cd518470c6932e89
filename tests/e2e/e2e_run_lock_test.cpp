// One run per ECU at a time, as users at one bus meet it: while a run writes an ECU, a second run for
// the same channel and identifiers (the standard program, KES2, DRO) is refused at once and sends
// nothing; a run killed mid-write leaves the ECU to the next one; runs for other ECUs on the same
// channel go on side by side. Every flash is checked in the whole memory the simulator saved.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/comm/pty_peer.h"
#include "tests/e2e/BusDump.h"
#include "tests/e2e/SimRig.h"
#include "tests/support/wait_until.h"

namespace {

using e2e::Block;
using e2e::BusDump;
using e2e::Bytes;
using e2e::contains;
using e2e::count;
using e2e::describe;
using e2e::E2eEnv;
using e2e::has;
using e2e::RunResult;
using e2e::SimRig;
using e2e::VoflashProcess;

constexpr char kInUse[] =
    "VN1640 Channel 1 is in use by another voflash run for the ECU of requests 0x6F1 and replies 0x643: "
    "nothing sent\n";
constexpr char kProgrammed[] = "ECU is programmed successfully (OK)";

// Waits until the run has printed text; false when it ended or 60 s passed first.
bool waitForOutput(VoflashProcess& run, const std::string& text) {
    testing_support::waitUntil([&] { return contains(run.output(), text) || !run.running(); },
                               std::chrono::seconds(60));
    return contains(run.output(), text);
}

// One frame of a dump taken with -s: its identifier and the process that sent it.
struct Frame {
    std::string id;
    int sender;
};

std::vector<Frame> framesOf(const std::string& lines) {
    std::vector<Frame> frames;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        const size_t pid = line.find("[pid ");
        if (pid == std::string::npos) {
            continue;
        }
        frames.push_back({e2e::dumpFrame(line).id, std::stoi(line.substr(pid + 5))});
    }
    return frames;
}

std::set<int> sendersOf(const std::vector<Frame>& frames, const std::string& id) {
    std::set<int> senders;
    for (const Frame& f : frames) {
        if (f.id == id) {
            senders.insert(f.sender);
        }
    }
    return senders;
}

// The standard program on the detected channel ("VN1640 Channel 1", the ECU's bus).
std::vector<std::string> rh850(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--ecuClass", "RH850", "-n"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// A programmed RH850 on a bus whose frames take their time at the bit rate, so a code write lasts a
// few seconds.
struct TimedRh850 {
    TimedRh850() : rig("RH850", e2e::kRh850Memory) {
        rig.programAll();
        rig.env.setEnv("VOFLASH_BUS_TIMING", "1");
        started = rig.start();
    }
    std::string file(const std::string& name, const std::vector<Block>& blocks) const {
        return rig.env.write(name, e2e::intelHexText(blocks));
    }

    SimRig rig;
    bool started = false;
};

// While a run writes the code flash, second runs on the same channel and identifiers (the standard
// program on the detected channel and on --com 9 --port 1, KES2 and DRO on --Com 9 --p 1) are each
// refused at once, with one line and exit code 2, and send nothing: every request on the bus is the
// first run's. The first run ends OK and the memory is what it alone leaves; once it has ended, the
// next run on that ECU proceeds.
TEST(OneRunPerEcu, SecondRunOnTheSameEcuIsRefusedAtOnceAndSendsNothing) {
    TimedRh850 ecu;
    ASSERT_TRUE(ecu.started) << ecu.rig.sim->output();
    const std::vector<Block> firstBlocks = {{0x10000, e2e::patternBytes(0x8000, 1)}};
    const std::vector<Block> secondBlocks = {{0x2000, e2e::patternBytes(0x400, 2)}};
    const std::string firstFile = ecu.file("first.hex", firstBlocks);
    const std::string secondFile = ecu.file("second.hex", secondBlocks);
    const std::string ram = ecu.file("ram.hex", {{0x1000, e2e::patternBytes(0x400, 7)}});
    const std::vector<std::pair<std::string, std::vector<std::string>>> seconds = {
        {"RH850, detected channel", rh850({"--writeCode", secondFile})},
        {"RH850 --com 9 --port 1",
         rh850({"--com", "9", "--port", "1", "--txId", "6F1", "--rxId", "643", "--eraseCode", "0,3"})},
        {"KES2 --Com 9 --p 1",
         {"--ecuClass", "KES2", "--Com", "9", "--p", "1", "--ram", ram, "--wP", secondFile}},
        {"DRO --Com 9 --p 1 --TxId 6F1 --RxId 643",
         {"--ecuClass", "DRO", "--Com", "9", "--p", "1", "--TxId", "6F1", "--RxId", "643", "--ram", ram}},
    };
    int firstPid = -1;
    {
        BusDump dump(ecu.rig.env, {"-s"});
        ASSERT_TRUE(dump.listening());
        VoflashProcess first(ecu.rig.env, rh850({"--writeCode", firstFile}));
        firstPid = first.pid();
        ASSERT_TRUE(waitForOutput(first, "    Write: [")) << first.output();
        for (const auto& [label, args] : seconds) {
            SCOPED_TRACE(label);
            const RunResult r = ecu.rig.env.runVoflash(args);
            EXPECT_EQ(r.exitCode, 2) << describe(r);
            EXPECT_TRUE(has(r, kInUse)) << describe(r);
            EXPECT_EQ(count(r.out, "nothing sent"), 1u) << describe(r);
            EXPECT_FALSE(has(r, "Invalid parameters")) << describe(r);
            // Refused, not served after the first run: that one still writes.
            EXPECT_TRUE(first.running()) << describe(r);
        }
        const RunResult r = first.wait();
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_TRUE(has(r, kProgrammed)) << describe(r);
        dump.stop();
        const std::vector<Frame> frames = framesOf(dump.lines());
        EXPECT_EQ(sendersOf(frames, "6F1"), std::set<int>{firstPid}) << dump.lines().substr(0, 2000);
        EXPECT_EQ(sendersOf(frames, "643").size(), 1u) << dump.lines().substr(0, 2000);
    }
    // The lock went with the first run: the next run on the ECU logs in and writes.
    const RunResult next = ecu.rig.env.runVoflash(rh850({"--writeCode", secondFile}));
    EXPECT_EQ(next.exitCode, 0) << describe(next);
    EXPECT_TRUE(has(next, "ECU responding (OK)")) << describe(next);
    EXPECT_TRUE(has(next, kProgrammed)) << describe(next);
    e2e::expectBlocksWritten(ecu.rig, {firstBlocks[0], secondBlocks[0]});
}

// A run killed (SIGKILL) while it writes holds the ECU no more: the next run on it logs in at once and
// writes the file whole.
TEST(OneRunPerEcu, RunKilledMidWriteLeavesTheEcuToTheNextRun) {
    TimedRh850 ecu;
    ASSERT_TRUE(ecu.started) << ecu.rig.sim->output();
    const std::vector<Block> blocks = {{0x10000, e2e::patternBytes(0x4000, 3)}};
    const std::string file = ecu.file("code.hex", blocks);
    {
        VoflashProcess killed(ecu.rig.env, rh850({"--writeCode", file}));
        ASSERT_TRUE(waitForOutput(killed, "    Write: [")) << killed.output();
        killed.crash();
        EXPECT_FALSE(contains(killed.output(), kProgrammed)) << killed.output();
    }
    const RunResult r = ecu.rig.env.runVoflash(rh850({"--writeCode", file}));
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_FALSE(has(r, "in use by another voflash run")) << describe(r);
    EXPECT_TRUE(has(r, "ECU responding (OK)")) << describe(r);
    EXPECT_TRUE(has(r, kProgrammed)) << describe(r);
    e2e::expectBlocksWritten(ecu.rig, blocks);
}

// A run lock that cannot be created (something else than a file under its name) refuses the run, with
// the lock's file and the reason, before anything is sent; the memory stays as it was.
TEST(OneRunPerEcu, LockThatCannotBeCreatedRefusesTheRunBeforeAnythingIsSent) {
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    ASSERT_TRUE(rig.start()) << rig.sim->output();
    std::string prefix;
    for (const std::string& entry : rig.env.environment()) {
        if (entry.rfind("VOFLASH_MUTEX_PREFIX=", 0) == 0) {
            prefix = entry.substr(entry.find('=') + 1);
        }
    }
    const std::string lock = "/dev/shm/" + prefix + ".VO_RUN_XL.59.0.0_tx6f1_rx643";
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    struct FolderRemoval {
        const std::string& path;
        ~FolderRemoval() { rmdir(path.c_str()); }
    } removal{lock};
    const std::string file =
        rig.env.write("code.hex", e2e::intelHexText({{0x2000, e2e::patternBytes(0x400, 4)}}));
    {
        BusDump dump(rig.env);
        ASSERT_TRUE(dump.listening());
        const RunResult r = rig.env.runVoflash(rh850({"--writeCode", file}));
        dump.stop();
        EXPECT_EQ(r.exitCode, 2) << describe(r);
        EXPECT_TRUE(has(r, "VN1640 Channel 1: the run lock " + lock +
                               " for the ECU of requests 0x6F1 and replies 0x643 cannot be created (Is a "
                               "directory): nothing sent\n"))
            << describe(r);
        EXPECT_TRUE(dump.lines().empty()) << dump.lines().substr(0, 1000);
    }
    rmdir(lock.c_str());
    const RunResult healthy = rig.env.runVoflash(rh850({"--readOpt"}));
    EXPECT_EQ(healthy.exitCode, 0) << describe(healthy);
    EXPECT_TRUE(has(healthy, kProgrammed)) << describe(healthy);
    e2e::expectMemoryLeft(rig);
}

// A serial port is its device: while a KES2 run on COM7 waits for the answer to its login, runs on
// COM8, a link to the same device, are refused at once (the standard program full and half duplex,
// DRO) and the line hears nothing more; once that run has ended (killed), the next run on COM8
// logs in.
TEST(OneRunPerEcu, TwoPortNumbersOfOneDeviceAreOnePort) {
    E2eEnv env;
    testing_support::PtyPeer peer(7);
    const std::string link = env.path("link");
    std::filesystem::create_symlink(peer.slavePath(), link);
    env.setEnv("VOFLASH_COM7", peer.slavePath());
    env.setEnv("VOFLASH_COM8", link);
    const std::string ram = env.write("ram.hex", e2e::intelHexText({{0x1000, e2e::patternBytes(0x100, 9)}}));
    VoflashProcess first(env,
                         {"--ecuClass", "KES2", "--Com", "1", "--p", "7", "--b", "115200", "--ram", ram});
    // Its login request, one frame of the transport; then it waits 10 s for the answer.
    ASSERT_EQ(peer.receive(8, 20000).size(), 8u) << first.output();
    const std::string inUse = "COM8 (" + link + " -> " + peer.slavePath() +
                              ") is in use by another voflash run for the ECU of requests 0x6F1 and replies "
                              "0x643: nothing sent\n";
    const std::vector<std::vector<std::string>> seconds = {
        rh850({"--com", "1", "--port", "8", "--baud", "115200", "--readOpt"}),
        rh850({"--com", "2", "--port", "8", "--baud", "115200", "--readOpt"}),
        {"--ecuClass", "DRO", "--Com", "1", "--p", "8", "--b", "115200", "--ram", ram},
    };
    for (const std::vector<std::string>& args : seconds) {
        SCOPED_TRACE(args[1] + " " + args[args[1] == "DRO" ? 3 : 4]);
        const RunResult r = env.runVoflash(args);
        EXPECT_EQ(r.exitCode, 2) << describe(r);
        EXPECT_TRUE(has(r, inUse)) << describe(r);
        EXPECT_TRUE(first.running()) << describe(r);
    }
    EXPECT_TRUE(peer.receive(1, 300).empty());
    first.crash();
    VoflashProcess next(env, rh850({"--com", "1", "--port", "8", "--baud", "115200", "--readOpt"}));
    EXPECT_FALSE(peer.receive(1, 20000).empty()) << next.output();
    EXPECT_FALSE(contains(next.output(), "in use by another voflash run")) << next.output();
}

// A simulated RH850 of its own memory and identifiers on a simulator channel of a shared bus, and the
// memory a code write of blocks should leave in it.
struct BusNode {
    BusNode(const E2eEnv& env, int index, std::string txId, std::string rxId,
            const std::vector<Block>& blocks)
        : expected("RH850", e2e::kRh850Memory), txId(std::move(txId)), rxId(std::move(rxId)), blocks(blocks) {
        expected.programAll(static_cast<uint32_t>(10 + index));
        memoryName = "memory" + std::to_string(index) + ".bin";
        env.write(memoryName, std::string(expected.memory.begin(), expected.memory.end()));
        sim = std::make_unique<e2e::SimProcess>(
            env,
            std::vector<std::string>{"--class", "RH850", "--memory", env.path(memoryName), "--channel",
                                     std::to_string(env.simChannel() + index), "--req-id", "0x" + this->txId,
                                     "--resp-id", "0x" + this->rxId},
            "sim" + std::to_string(index));
        file = env.write("code" + std::to_string(index) + ".hex", e2e::intelHexText(blocks));
        e2e::expectCodeWritten(expected, blocks);
    }

    // Stops the simulator; where the memory it saved differs from what the write should leave.
    std::string differences(const E2eEnv& env) {
        sim->stop();
        const Bytes wanted = expected.memory;
        const std::vector<bool> flags = expected.zeroOrErasedFlags();
        const std::string saved = env.read(memoryName).value_or("");
        expected.memory.assign(saved.begin(), saved.end());
        return expected.differencesFrom(wanted, flags);
    }

    SimRig expected;
    std::string txId;
    std::string rxId;
    std::vector<Block> blocks;
    std::string memoryName;
    std::string file;
    std::unique_ptr<e2e::SimProcess> sim;
};

// Two ECUs on one bus, each with identifiers of its own, written at the same time by two runs on the
// one tool channel: neither refuses the other, their requests interleave on the bus, both end OK and
// each memory holds its own file.
TEST(OneRunPerEcu, TwoEcusOnOneChannelAreWrittenAtTheSameTime) {
    e2e::BusLayout layout;
    layout.simChannels = 2;
    E2eEnv env(layout);
    env.setEnv("VOFLASH_BUS_TIMING", "1");
    BusNode a(env, 0, "6F1", "643", {{0x10000, e2e::patternBytes(0x4000, 5)}});
    BusNode b(env, 1, "7F1", "743",
              {{0x20000, e2e::patternBytes(0x4000, 6)}, {0x2000, e2e::patternBytes(0x100, 8)}});
    ASSERT_TRUE(a.sim->ready()) << a.sim->output();
    ASSERT_TRUE(b.sim->ready()) << b.sim->output();
    BusDump dump(env, {"-s"});
    ASSERT_TRUE(dump.listening());
    std::vector<std::unique_ptr<VoflashProcess>> runs;
    for (BusNode* node : {&a, &b}) {
        runs.push_back(std::make_unique<VoflashProcess>(
            env, rh850({"--txId", node->txId, "--rxId", node->rxId, "--writeCode", node->file})));
    }
    for (auto& run : runs) {
        const RunResult r = run->wait();
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_TRUE(has(r, kProgrammed)) << describe(r);
        EXPECT_FALSE(has(r, "in use by another voflash run")) << describe(r);
    }
    dump.stop();
    const std::vector<Frame> frames = framesOf(dump.lines());
    EXPECT_EQ(sendersOf(frames, "6F1"), std::set<int>{runs[0]->pid()});
    EXPECT_EQ(sendersOf(frames, "7F1"), std::set<int>{runs[1]->pid()});
    // Side by side: each run sent a request before the other's last one.
    std::vector<size_t> first(2, frames.size()), last(2, 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        for (size_t run = 0; run < 2; ++run) {
            if (frames[i].sender == runs[run]->pid()) {
                first[run] = std::min(first[run], i);
                last[run] = i;
            }
        }
    }
    EXPECT_LT(first[0], last[1]);
    EXPECT_LT(first[1], last[0]);
    EXPECT_EQ(a.differences(env), "");
    EXPECT_EQ(b.differences(env), "");
}

}  // namespace
