#pragma once
// Read-back files checked as their users' other tools see them: the format the file's name says
// (S-records of the size the addresses need, or Intel HEX), and exactly the flash bytes as our reader,
// srec_cat, GNU objcopy and Python's intelhex read them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/SimRig.h"

namespace e2e {

// The peers, as Debian installs them; its Python modules belong to this interpreter, whatever python3
// comes first on the path.
inline const char* const kSrecCat = "/usr/bin/srec_cat";
inline const char* const kPython = "/usr/bin/python3";
inline const char* const kObjcopy = "/usr/bin/objcopy";

// A peer run in the env's folder: its exit code and what it printed.
struct PeerRun {
    int status;
    std::string output;
};

inline PeerRun runPeer(const E2eEnv& env, const std::vector<std::string>& argv) {
    const std::string output = env.path("peer.out");
    const int status = runProcess(argv, {}, "/dev/null", output, output, 60000);
    return {status, env.read("peer.out").value_or("")};
}

inline std::string hex(uint64_t value) {
    return "0x" + hexDigits(value);
}

inline MemoryLayout layoutOf(const std::string& ecuClass) {
    if (ecuClass == "RH850") {
        return kRh850Memory;
    }
    if (ecuClass == "KES2") {
        return kKes2Memory;
    }
    if (ecuClass == "DRO") {
        return kDroMemory;
    }
    return ecuClass == "CYT2" ? kCyt2Memory : kNxpMemory;
}

// The S-record data record type the addresses up to last need.
inline char recordFor(uint64_t last) {
    return last <= 0xFFFF ? '1' : last <= 0xFFFFFF ? '2' : '3';
}

inline bool sRecordName(const std::string& name) {
    const std::string extension = name.substr(name.rfind('.') + 1);
    std::string lower;
    for (const char c : extension) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "s19" || lower == "s28" || lower == "s37" || lower == "srec" || lower == "mot";
}

// The file of a read of the rig's memory [start, start + bytes.size()): its format is the one its
// name says, S-records of the size the addresses need; our reader, srec_cat and (Intel HEX) Python's
// intelhex read it to exactly those bytes and nothing else.
inline void expectReadBack(const SimRig& rig, const std::string& name, uint64_t start, const Bytes& bytes) {
    SCOPED_TRACE(name);
    const std::optional<std::string> text = rig.env.read(name);
    ASSERT_TRUE(text.has_value()) << name << " not written";
    const uint64_t last = start + bytes.size() - 1;
    if (sRecordName(name)) {
        std::istringstream lines(*text);
        std::string line;
        std::string types;
        while (std::getline(lines, line)) {
            ASSERT_GE(line.size(), 2u) << *text;
            types += line[1];
        }
        // Each run of one record type once: the header, the data records, the termination.
        types.erase(std::unique(types.begin(), types.end()), types.end());
        const char record = recordFor(last);
        const std::string expected = {'0', record, static_cast<char>('0' + 10 - (record - '0'))};
        EXPECT_EQ(types, expected);
    } else {
        ASSERT_FALSE(text->empty());
        EXPECT_EQ(text->front(), ':') << text->substr(0, 80);
    }
    rig.expectFileHolds(name, start, bytes);

    const std::string path = rig.env.path(name);
    const std::string binary = rig.env.path("peer.bin");
    const PeerRun copy = runPeer(rig.env, {kSrecCat, path, sRecordName(name) ? "-motorola" : "-intel",
                                           "-offset", "-" + hex(start), "-o", binary, "-binary"});
    ASSERT_EQ(copy.status, 0) << copy.output;
    std::ifstream in(binary, std::ios::binary);
    const Bytes peer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(peer == bytes) << "srec_cat read " << peer.size() << " bytes, expected " << bytes.size();

    // GNU objcopy writes the bytes from the file's lowest address on; a read-back file has no gap.
    const PeerRun objcopy =
        runPeer(rig.env, {kObjcopy, "-I", sRecordName(name) ? "srec" : "ihex", "-O", "binary", path, binary});
    ASSERT_EQ(objcopy.status, 0) << objcopy.output;
    std::ifstream objcopyOut(binary, std::ios::binary);
    const Bytes objcopyBytes((std::istreambuf_iterator<char>(objcopyOut)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(objcopyBytes == bytes)
        << "objcopy read " << objcopyBytes.size() << " bytes, expected " << bytes.size();

    if (!sRecordName(name)) {
        const PeerRun dump = runPeer(rig.env, {kPython, "-c",
                                               "import sys\n"
                                               "from intelhex import IntelHex\n"
                                               "ih = IntelHex(sys.argv[1])\n"
                                               "for start, end in ih.segments():\n"
                                               "    print(\"%x %x\" % (start, end))\n"
                                               "sys.stdout.write(ih.tobinstr().hex())",
                                               path});
        ASSERT_EQ(dump.status, 0) << dump.output;
        std::string expected = hexDigits(start) + " " + hexDigits(last + 1) + "\n";
        static const char digits[] = "0123456789abcdef";
        for (const uint8_t b : bytes) {
            expected += digits[b >> 4];
            expected += digits[b & 0xF];
        }
        EXPECT_TRUE(dump.output == expected) << "intelhex read other segments or bytes";
    }
}

// One run's reads: code into one file, data into another, as the class's options name them.
struct ReadRun {
    std::string codeFile;
    std::string dataFile;
};

// Every name the task of a read-back knows, across three runs of code and data reads.
inline const ReadRun kReadRuns[] = {{"x.S28", "x.s19"}, {"y.srec", "y.mot"}, {"z.hex", "z.HEX"}};

}  // namespace e2e
