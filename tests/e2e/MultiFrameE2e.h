#pragma once
// What the end-to-end tests of replies of several frames share: the buses (CAN, and LIN with its
// identifiers), the healthy run after a fault with its whole-memory comparison, and the runs of a late
// first frame and of replies that look alike, on either bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/BusDump.h"
#include "tests/e2e/SimRig.h"

namespace multiframe_e2e {

using e2e::Block;
using e2e::BusDump;
using e2e::Bytes;
using e2e::contains;
using e2e::count;
using e2e::describe;
using e2e::RunResult;
using e2e::SimRig;

inline std::string hexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// The tool's options and the simulator's for one bus. On CAN the standard programs find the channel
// by detection; on LIN it is named with its identifiers.
struct Bus {
    std::string label;
    std::vector<std::string> tool;
    std::vector<std::string> sim;
    // How the dump shows the tool's flow control for a reply.
    std::string toolFlowControl;
    // A reply this late misses the receive of its step: on CAN the receive time-out of 3000 ms, on
    // LIN the 1000 ms over which a reply is asked for.
    std::string lateMs;
};

inline void PrintTo(const Bus& bus, std::ostream* os) {
    *os << bus.label;
}

inline const Bus kCan = {"CAN", {}, {}, "6F1       [8]  43 30 FF 00", "3300"};
inline const Bus kLin = {"LIN",
                         {"--lin", "--baud", "19200", "--txId", "3C", "--rxId", "3D"},
                         {"--lin"},
                         "LIN 3C    [8]  73 30 FF 00",
                         "1300"};

inline std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The first code blocks of a class: the start of its code flash, where the tests read and write.
inline uint64_t codeBase(const SimRig& rig) {
    return rig.layout.codeStart + (rig.ecuClass == "RH850" ? 0x10000 : 0);
}

// The healthy run after a fault, at packet length pktlen: a read of 2 KiB from the start of the code
// flash, then (steps run in this order) a code write of two blocks there, the same range. The file must
// hold the flash as it was, and the whole memory then what the write leaves.
inline void expectHealthyReadAndWrite(SimRig& rig, const Bus& bus, const std::string& pktlen) {
    SCOPED_TRACE("healthy run at packet length " + pktlen);
    const uint64_t base = codeBase(rig);
    constexpr uint64_t readLength = 0x800;
    const Bytes before = rig.code(base, readLength);
    const std::vector<Block> blocks = {{base, e2e::patternBytes(0x600, 31)},
                                       {base + 0x700, e2e::patternBytes(0x100, 32)}};
    const std::string file = rig.env.write("healthy.hex", e2e::intelHexText(blocks));
    const RunResult r = rig.run({"--nonVerbose", "--pktlen", pktlen, "--writeCode", file, "--readCode",
                                 rig.env.path("healthy-back.hex"), "--codeStartAddr", hexText(base),
                                 "--codeLength", hexText(readLength)},
                                bus.tool);
    EXPECT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_TRUE(contains(r.out, "ECU is programmed successfully (OK)")) << describe(r);
    rig.expectFileHolds("healthy-back.hex", base, before);
    e2e::expectBlocksWritten(rig, blocks);
}

// ---- a late first frame

struct LateFirstFrameCase {
    std::string label;
    std::string ecuClass;
    e2e::MemoryLayout layout;
    std::vector<std::string> simOptions;
    std::vector<std::string> args;
    // The step after the failed read shows its own answer so.
    std::string afterText;
    std::string lostText;  // what the step after it printed when it lost its answer
    // Flow controls of the tool in the run: for the option read, whose answer looks like the late one,
    // the tool first receives the late reply and drops it.
    size_t flowControls;
    std::string pktlen;
};

// The code read's reply comes too late, a first frame FB 71 ... followed by consecutive frames. After
// the reset, whose answer looks like no read reply, it comes while the reset waits for its own
// single-frame answer: judged by its first bytes it cannot be that answer, so it gets no flow control
// (the tool sends none in the whole run) and the reset takes its own answer. Before the option read,
// whose answer could look like it, the tool waits for the late reply and drops it.
inline void expectLateFirstFrameGetsNoFlowControl(const Bus& bus) {
    const std::vector<LateFirstFrameCase> cases = {
        {"CYT2 reset after a code read",
         "CYT2",
         e2e::kCyt2Memory,
         {"--delay", "BB71:" + bus.lateMs + ":1"},
         {"--readCode", "c.hex", "--codeStartAddr", "10000000", "--codeLength", "200", "--ecuReset"},
         "",
         "ECU Reset failed (KO)",
         0,
         "1024"},
        {"RH850 option read after a code read",
         "RH850",
         e2e::kRh850Memory,
         {"--delay", "BB71:" + bus.lateMs + ":1", "--option-byte", "0=11223344"},
         {"--readCode", "c.hex", "--codeStartAddr", "10000", "--codeLength", "800", "--readOpt"},
         "   0x11223344",
         "NoResp(ReadOptionBytes)",
         1,
         "1024"},
    };
    for (const LateFirstFrameCase& c : cases) {
        SCOPED_TRACE(c.label);
        SimRig rig(c.ecuClass, c.layout);
        rig.programAll();
        ASSERT_TRUE(rig.start(with(c.simOptions, bus.sim)));
        std::unique_ptr<BusDump> dump = std::make_unique<BusDump>(rig.env);
        ASSERT_TRUE(dump->listening());
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("c.hex"), rig.env.path("c.hex"));
        const RunResult r = rig.run(with({"--nonVerbose"}, args), bus.tool);
        dump->stop();
        EXPECT_TRUE(contains(r.out, "NoResp(R_Code)")) << describe(r);
        EXPECT_FALSE(contains(r.out + r.err, c.lostText)) << describe(r);
        if (!c.afterText.empty()) {
            EXPECT_TRUE(contains(r.out, c.afterText)) << describe(r);
        }
        EXPECT_FALSE(rig.env.exists("c.hex"));
        EXPECT_EQ(count(dump->lines(), bus.toolFlowControl), c.flowControls) << dump->lines();
        dump.reset();
        expectHealthyReadAndWrite(rig, bus, c.pktlen);
    }
}

// ---- replies that look alike

// Three option-byte reads whose replies differ only in the value: the first reply comes after its
// time-out. The second read waits for it (and drops it) before it goes out, so each read that
// succeeds shows its own value; the wait ends when the late reply comes, not a whole time-out later.
inline void expectAlikeRepliesShowTheirOwnValues(const Bus& bus) {
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    ASSERT_TRUE(rig.start(with({"--delay", "BB92:" + bus.lateMs + ":1", "--option-byte", "0=11111111",
                                "--option-byte", "1=22222222", "--option-byte", "2=33333333"},
                               bus.sim)));
    const std::string file =
        rig.env.write("cmd.txt", "Name:Opt0\nBB 92 00\n\nName:Opt1\nBB 92 01\n\nName:Opt2\nBB 92 02\n\n");
    const RunResult r = rig.run({"--nonVerbose", "--cmdFile", file}, bus.tool);
    const size_t first = r.out.find("Cmd (Len: 3 dec): Opt0");
    const size_t second = r.out.find("Cmd (Len: 3 dec): Opt1");
    const size_t third = r.out.find("Cmd (Len: 3 dec): Opt2");
    ASSERT_NE(first, std::string::npos) << describe(r);
    ASSERT_NE(second, std::string::npos) << describe(r);
    ASSERT_NE(third, std::string::npos) << describe(r);
    EXPECT_TRUE(contains(r.out.substr(first, second - first), "No.Response! Service: 0xbb")) << describe(r);
    EXPECT_TRUE(contains(r.out.substr(second, third - second), "Rsp: 6 bytes: 0XFB0X920X220X220X220X22\n"))
        << describe(r);
    EXPECT_TRUE(contains(r.out.substr(third), "Rsp: 6 bytes: 0XFB0X920X330X330X330X33\n")) << describe(r);
    EXPECT_FALSE(contains(r.out, "0X110X110X110X11")) << describe(r);
    // On CAN: the login, 3 s for the first read, 0.3 s more for its late reply, the two reads; a wait
    // of a whole receive time-out after the late reply would end near 6.3 s.
    if (bus.label == "CAN") {
        EXPECT_LT(r.seconds, 5.5) << describe(r);
    }
    expectHealthyReadAndWrite(rig, bus, "512");
}

// ---- a second sender on the reply identifier

// The most flow controls the tool sent (on 6F1) for one request: between two of its requests (its
// single and first frames there), or after the last.
inline size_t mostFlowControlsForOneRequest(const std::string& dumpLines) {
    size_t most = 0;
    size_t current = 0;
    std::istringstream in(dumpLines);
    for (std::string line; std::getline(in, line);) {
        const e2e::DumpFrame frame = e2e::dumpFrame(line);
        // Address byte, then the frame type.
        if (frame.id != "6F1" || frame.bytes.size() < 2) {
            continue;
        }
        const unsigned type = frame.bytes[1];
        if (type == 0x30) {
            most = std::max(most, ++current);
        } else if (type >> 4 <= 1) {
            current = 0;
        }
    }
    return most;
}

// While RH850 code reads run, another node repeats, every 5 ms, a first frame on the reply identifier
// that looks like the reply of a read packet (FB 71, the packet's length, then A5 bytes). A reply that
// such a frame breaks into fails, and the frame gets no flow control: no reply is made of the two, so
// the read ends KO and writes no file, or (no frame fell into a reply) it holds the flash exactly.
// Each time twice: a run of the read alone, whose every request gets one flow control at most (a
// reply whose first frame came first, and none for the frame that broke into it), and a run where a
// code write follows the read, with the other node still at work: it lands whole. After the runs,
// with the other node gone, a healthy read and write at the same packet length.
inline void expectSecondSenderBreaksNoReadInto(const std::string& pktlen, int runs) {
    SimRig rig("RH850", e2e::kRh850Memory);
    rig.programAll();
    ASSERT_TRUE(rig.start());
    // The range of the read and of the write after it.
    constexpr uint64_t kStart = 0x2000;
    constexpr uint64_t kLength = 0x400;
    const unsigned replyLength = static_cast<unsigned>(std::stoul(pktlen)) + 2;
    char alike[32];
    std::snprintf(alike, sizeof alike, "643#43%02X%02XFB71A5A5A5", 0x10 | (replyLength >> 8),
                  replyLength & 0xFF);
    // The sender starts with the run and is stopped when it ends; it stops by itself after a minute
    // should the run outlast that.
    const std::vector<std::string> withSender = {
        "/bin/sh", "-c",
        std::string("\"$0\" -g 5 -r 12000 ecu ") + alike +
            " & sender=$!; \"$@\"; status=$?; kill $sender; wait $sender; exit $status",
        XL_BUS_SEND_EXE};
    for (int run = 0; run < 2 * runs; ++run) {
        const bool withWrite = run % 2 == 1;
        SCOPED_TRACE("run " + std::to_string(run) + " at packet length " + pktlen +
                     (withWrite ? ", a write after the read" : ""));
        const std::string back = "back" + std::to_string(run) + ".hex";
        std::vector<std::string> args = {
            "--ecuClass",    "RH850",        "--nonVerbose",     "--pktlen",
            pktlen,          "--readCode",   rig.env.path(back), "--codeStartAddr",
            hexText(kStart), "--codeLength", hexText(kLength)};
        const std::vector<Block> blocks = {
            {kStart, e2e::patternBytes(kLength, 50 + static_cast<uint32_t>(run))}};
        if (withWrite) {
            args.insert(args.end(), {"--writeCode", rig.env.write("code.hex", e2e::intelHexText(blocks))});
        }
        BusDump dump(rig.env);
        ASSERT_TRUE(dump.listening());
        const RunResult r = rig.env.runVoflashThrough(withSender, args);
        dump.stop();
        EXPECT_EQ(r.exitCode, 0) << describe(r);
        if (rig.env.exists(back)) {
            EXPECT_TRUE(contains(r.out, "ECU is programmed successfully (OK)")) << describe(r);
            rig.expectFileHolds(back, kStart, rig.code(kStart, kLength));
        } else {
            EXPECT_TRUE(contains(r.out, "NoResp(R_Code)")) << describe(r);
            EXPECT_TRUE(contains(r.out, "ECU is not programmed successfully (KO)")) << describe(r);
        }
        // The other node was at work while the run went on.
        EXPECT_TRUE(contains(dump.lines(), "FB 71 A5 A5 A5")) << dump.lines();
        if (withWrite) {
            EXPECT_FALSE(contains(r.out + r.err, "W_Code")) << describe(r);
            EXPECT_FALSE(contains(r.out + r.err, "Erasing failed")) << describe(r);
            e2e::expectCodeWritten(rig, blocks);
        } else {
            // Before the request after a failed one, the tool may receive and drop what could be a late
            // answer, with a flow control of its own: a run of the read alone has no such request.
            EXPECT_LE(mostFlowControlsForOneRequest(dump.lines()), 1u) << dump.lines();
        }
    }
    expectHealthyReadAndWrite(rig, kCan, pktlen);
}

}  // namespace multiframe_e2e
