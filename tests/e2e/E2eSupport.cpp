/*
 * Runs end-to-end tests against real child processes and checks the flash images they write.
 * E2eEnv owns a temporary directory holding a bus config, a bus directory and a lock prefix, and
 * hands these to each child through environment variables merged over the parent's. Children are
 * started with posix_spawn, with stdin, stdout and stderr redirected to files. They are then
 * polled with non-blocking waitpid every 5 ms until they exit or a deadline passes, at which point
 * they are killed. SimProcess blocks until the simulator logs that it is ready, while
 * VoflashProcess runs in the background until wait or crash. Intel HEX and S-record text is both
 * generated from Blocks and parsed back into ByteMaps.
 */
#include "tests/e2e/E2eSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/shared_names.h"

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// How long a simulator has to log its ready line after it is spawned.
constexpr int kSimReadyMs = 15000;
// How long a signalled child has to exit before waitFor kills it and reports -1.
constexpr int kSimStopMs = 10000;

// Masks to the low byte so the result is always two uppercase digits, e.g. 0x1A5 gives "A5"; the
// record writers rely on this when writing checksums.
std::string hexByte(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// The bytes of one record line after its start character; nullopt for a bad digit.
std::optional<Bytes> recordBytes(const std::string& line) {
    Bytes bytes;
    // An odd count of characters cannot be split into whole bytes.
    if (line.size() % 2 != 0) {
        return std::nullopt;
    }
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
        unsigned value = 0;
        // sscanf's %x skips leading whitespace and accepts a sign, so text like " 1" or "+1" would
        // parse; the isxdigit checks require both characters to be hex digits.
        if (std::sscanf(line.substr(i, 2).c_str(), "%2x", &value) != 1 ||
            !std::isxdigit(static_cast<unsigned char>(line[i])) ||
            !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// The next line that is not empty, without its carriage return; false at the end.
bool nextRecordLine(std::istream& in, std::string& line) {
    while (std::getline(in, line)) {
        // Accepts files with CRLF line endings.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            return true;
        }
    }
    return false;
}

std::optional<ByteMap> readIntelHex(std::istream& in) {
    ByteMap map;
    uint64_t base = 0;
    std::string line;
    while (nextRecordLine(in, line)) {
        if (line[0] != ':') {
            return std::nullopt;
        }
        const auto bytes = recordBytes(line.substr(1));
        // A record is count, two offset bytes, type, count data bytes and a checksum, so its
        // length must be 5 + count; e.g. ":0100000041BE" is 6 bytes with count 1.
        if (!bytes || bytes->size() < 5 || bytes->size() != 5u + (*bytes)[0]) {
            return std::nullopt;
        }
        // All the bytes, checksum included, must add to 0 modulo 256; for 01 00 00 00 41 BE that
        // is 0x100.
        uint8_t sum = 0;
        for (uint8_t b : *bytes) {
            sum = static_cast<uint8_t>(sum + b);
        }
        if (sum != 0) {
            return std::nullopt;
        }
        const uint8_t count = (*bytes)[0];
        const uint32_t offset = static_cast<uint32_t>((*bytes)[1] << 8 | (*bytes)[2]);
        const uint8_t type = (*bytes)[3];
        const uint8_t* data = bytes->data() + 4;
        if (type == 0) {
            for (uint8_t i = 0; i < count; ++i) {
                // The offset is added without wrapping at 0xFFFF, so a record crossing a 64 KiB
                // boundary continues into the next page.
                map[base + offset + i] = data[i];
            }
        } else if (type == 1) {
            // End-of-file record: any lines after it are ignored.
            break;
        } else if (type == 2 && count == 2) {
            // Extended segment address: the value times 16, e.g. data 12 34 gives base 0x12340.
            base = static_cast<uint64_t>(data[0] << 8 | data[1]) << 4;
        } else if (type == 4 && count == 2) {
            // Extended linear address: the upper 16 address bits, e.g. 00 08 gives base 0x80000.
            // Other record types, and type 2 or 4 records without exactly two data bytes, are
            // skipped.
            base = static_cast<uint64_t>(data[0] << 8 | data[1]) << 16;
        }
    }
    return map;
}

std::optional<ByteMap> readSrecord(std::istream& in) {
    ByteMap map;
    std::string line;
    while (nextRecordLine(in, line)) {
        if (line.size() < 4 || line[0] != 'S') {
            return std::nullopt;
        }
        const char type = line[1];
        const auto bytes = recordBytes(line.substr(2));
        // The first byte counts everything after it (address, data and checksum), so the total
        // must be 1 + count.
        if (!bytes || bytes->empty() || bytes->size() != 1u + (*bytes)[0]) {
            return std::nullopt;
        }
        unsigned sum = 0;
        for (uint8_t b : *bytes) {
            sum += b;
        }
        // The checksum is the one's complement of the low byte of the sum of the other bytes, so
        // the sum of all bytes ends in 0xFF.
        if ((sum & 0xFF) != 0xFF) {
            return std::nullopt;
        }
        // Only S1, S2 and S3 records carry data, with 2, 3 and 4 address bytes; headers, counts
        // and start records are skipped once their checksum has passed.
        const int addressBytes = type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0;
        if (addressBytes == 0) {
            continue;
        }
        if (bytes->size() < 2u + addressBytes) {
            return std::nullopt;
        }
        uint64_t address = 0;
        for (int i = 0; i < addressBytes; ++i) {
            address = address << 8 | (*bytes)[1 + i];
        }
        // The data runs from after the address up to, but not including, the last byte (the
        // checksum), one address per byte.
        for (size_t i = 1 + addressBytes; i + 1 < bytes->size(); ++i) {
            map[address++] = (*bytes)[i];
        }
    }
    return map;
}

// Writes one line per channel: tool hardware channels first, then simulator channels. Every
// simulator channel is on bus "ecu", and of the tool channels only simOnToolChannel is; the others
// each get their own idle bus. simIndex receives the position of the first simulator line, e.g. 2
// with two tool channels, 0 without tool hardware.
std::string busConfig(const BusLayout& layout, int* simIndex) {
    std::ostringstream text;
    int index = 0;
    if (layout.withToolHardware) {
        for (int i = 1; i <= layout.toolChannels; ++i, ++index) {
            text << "VN1640 Channel " << i << ", 59, 0, " << (i - 1) << ", CAN+LIN, 40001, "
                 << (i == layout.simOnToolChannel ? "ecu" : "idle" + std::to_string(i)) << "\n";
        }
    }
    for (int i = 1; i <= layout.simChannels; ++i) {
        text << "ECU sim" << (i == 1 ? std::string() : " " + std::to_string(i)) << ", 1, 0, " << (i - 1)
             << ", CAN+LIN, 1, ecu\n";
    }
    *simIndex = index;
    return text.str();
}

// Drops each parent variable that extra also sets, then appends extra, so the values in extra win
// and the remaining parent order is kept.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) {
            // Compares with the '=' included so that FOO does not replace FOOBAR.
            if (x.compare(0, name.size() + 1, name + "=") == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            merged.push_back(entry);
        }
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers point into texts' buffers, so they are valid only while texts lives unchanged. The
// closing nullptr is the terminator that posix_spawn needs for argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& stdinPath, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // When stdout and stderr share a path, stderr duplicates descriptor 1, so both streams share
    // one offset instead of two truncating opens overwriting each other.
    if (errPath == outPath) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Copies are made because pointers needs mutable strings, and they must stay alive until
    // posix_spawn returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the executable.
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit code when the process has ended (-1 when it died of a signal or cannot be waited for);
// nullopt while it runs.
std::optional<int> endOf(int pid) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and a negative value when it cannot be
    // waited for, e.g. when it was already reaped.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0) {
        return -1;
    }
    return std::nullopt;
}

// The exit code, or -1 after killing the process at the deadline (or when it died of a signal).
int waitFor(int pid, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const std::optional<int> code = endOf(pid)) {
            return *code;
        }
        if (Clock::now() > deadline) {
            int status = 0;
            // The blocking waitpid after SIGKILL reaps the child so that no zombie is left.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A name of its own for the files of each run: run0, run1, ...
std::string nextRunTag() {
    // Static and atomic, so the tags are unique across every env and every thread in the test
    // process.
    static std::atomic<int> runs{0};
    return "run" + std::to_string(runs++);
}

double secondsNow() {
    // Steady-clock seconds, meaningful only as differences such as endedAt_ - started_.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

const char* voflashPath() {
    return VOFLASH_EXE;
}

const char* ecuSimPath() {
    return ECU_SIM_EXE;
}

// The reflected CRC-32 used by zlib (polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF); "123456789" gives 0xCBF43926.
uint32_t crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

// A xorshift32 sequence seeded by a multiplicative hash of seed, so the same n and seed always
// give the same bytes.
Bytes patternBytes(size_t n, uint32_t seed) {
    Bytes bytes(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // x % 0xFF gives values 0 to 254.
        bytes[i] = static_cast<uint8_t>(x % 0xFF);  // never 0xFF
    }
    return bytes;
}

std::string intelHexText(const std::vector<Block>& blocks) {
    std::string text;
    auto record = [&](uint8_t type, uint16_t offset, const uint8_t* data, size_t count) {
        // The checksum is the two's complement of the low byte of the byte sum; hexByte's mask
        // turns a sum of 0 (0x100) into "00".
        unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
        text += ":" + hexByte(static_cast<unsigned>(count)) + hexByte(offset >> 8) + hexByte(offset) +
                hexByte(type);
        for (size_t i = 0; i < count; ++i) {
            text += hexByte(data[i]);
            sum += data[i];
        }
        text += hexByte(0x100 - (sum & 0xFF)) + "\n";
    };
    // -1 matches no page, so a type 4 record always comes before the first data record.
    int64_t upper = -1;
    for (const Block& block : blocks) {
        for (size_t i = 0; i < block.bytes.size();) {
            const uint64_t address = block.address + i;
            // A new extended linear address record is written whenever the address enters another
            // 64 KiB page.
            if (static_cast<int64_t>(address >> 16) != upper) {
                upper = static_cast<int64_t>(address >> 16);
                const uint8_t high[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
                record(4, 0, high, 2);
            }
            // Data records stop at 16 bytes and at the page boundary, so their 16-bit offset never
            // wraps; e.g. 20 bytes at 0xFFF8 become 8 bytes, a type 4 record for page 1, then 12
            // bytes at offset 0.
            const size_t toBoundary = 0x10000 - (address & 0xFFFF);
            const size_t count = std::min({size_t{16}, block.bytes.size() - i, toBoundary});
            record(0, static_cast<uint16_t>(address & 0xFFFF), block.bytes.data() + i, count);
            i += count;
        }
    }
    // The end-of-file record, ":00000001FF".
    record(1, 0, nullptr, 0);
    return text;
}

std::string srecordText(const std::vector<Block>& blocks) {
    std::string text;
    auto record = [&](char type, uint32_t address, const uint8_t* data, size_t count, int addressBytes) {
        // The length byte counts the address, the data and the checksum byte.
        const size_t length = count + addressBytes + 1;
        unsigned sum = static_cast<unsigned>(length);
        text += std::string("S") + type + hexByte(static_cast<unsigned>(length));
        for (int i = addressBytes - 1; i >= 0; --i) {
            const unsigned b = (address >> (8 * i)) & 0xFF;
            text += hexByte(b);
            sum += b;
        }
        for (size_t i = 0; i < count; ++i) {
            text += hexByte(data[i]);
            sum += data[i];
        }
        text += hexByte(~sum & 0xFF) + "\n";
    };
    const uint8_t header[] = {'e', '2', 'e'};
    // An S0 header with a 2-byte zero address.
    record('0', 0, header, sizeof header, 2);
    for (const Block& block : blocks) {
        for (size_t i = 0; i < block.bytes.size(); i += 32) {
            const size_t count = std::min<size_t>(32, block.bytes.size() - i);
            // S3 records with 4-byte addresses, up to 32 data bytes each.
            record('3', static_cast<uint32_t>(block.address + i), block.bytes.data() + i, count, 4);
        }
    }
    // An S7 termination record, which pairs with S3 data records.
    record('7', 0, nullptr, 0, 4);
    return text;
}

// Picks the format by the first character; empty text or any other start gives nullopt.
std::optional<ByteMap> readImageText(const std::string& text) {
    std::istringstream in(text);
    if (!text.empty() && text[0] == ':') {
        return readIntelHex(in);
    }
    if (!text.empty() && text[0] == 'S') {
        return readSrecord(in);
    }
    return std::nullopt;
}

// A missing or unparsable file records a nonfatal failure and returns an empty map, so the test
// can continue.
ByteMap readImageFile(const E2eEnv& env, const std::string& name) {
    const auto text = env.read(name);
    EXPECT_TRUE(text.has_value()) << name << " not written";
    const auto map = readImageText(text.value_or(""));
    EXPECT_TRUE(map.has_value()) << name << " malformed";
    return map.value_or(ByteMap{});
}

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

std::string hexDigits(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// A dense copy of [start, start + length), with fill wherever the map has no byte; e.g. {0x10:01,
// 0x12:03}, start 0x10, length 4, fill FF gives 01 FF 03 FF.
Bytes bytesOf(const ByteMap& map, uint64_t start, uint64_t length, uint8_t fill) {
    Bytes out(length, fill);
    for (auto it = map.lower_bound(start); it != map.end() && it->first < start + length; ++it) {
        out[it->first - start] = it->second;
    }
    return out;
}

// -1 can mean a spawn failure, a death by signal or a timeout kill.
int runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& stdinPath, const std::string& outPath, const std::string& errPath,
               int timeoutMs) {
    const int pid = spawn(argv, environment, stdinPath, outPath, errPath);
    if (pid < 0) {
        return -1;
    }
    return waitFor(pid, timeoutMs);
}

// ---- E2eEnv

E2eEnv::E2eEnv(BusLayout layout) {
    static std::atomic<int> counter{0};
    // The pid keeps concurrent test processes apart, and the counter keeps several envs in one
    // process apart, so each env gets its own named segments.
    lockPrefix_ = "e2e" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    // busConfig also sets simChannel_, which SimProcess passes as the default --channel.
    write("xl.cfg", busConfig(layout, &simChannel_));
    std::filesystem::create_directories(path("bus"));
}

E2eEnv::~E2eEnv() {
    // The env's processes have ended: each run is waited for, and a SimProcess does not outlive it.
    testing_support::removeSegmentsOfPrefix(lockPrefix_);
    // Any value of VOFLASH_E2E_KEEP makes the destructor call dir_.keep().
    if (std::getenv("VOFLASH_E2E_KEEP") != nullptr) {
        dir_.keep();
    }
}

std::string E2eEnv::write(const std::string& name, const std::string& text) const {
    return dir_.writeText(name, text);
}

std::optional<std::string> E2eEnv::read(const std::string& name) const {
    // A missing file gives nullopt, which is distinct from an empty file's "".
    if (!exists(name)) {
        return std::nullopt;
    }
    return fileText(path(name));
}

bool E2eEnv::exists(const std::string& name) const {
    return std::filesystem::exists(path(name));
}

void E2eEnv::setEnv(const std::string& name, const std::string& value) {
    extraEnv_.emplace_back(name, value);
}

std::vector<std::string> E2eEnv::environment() const {
    // Variables added with setEnv follow these fixed entries, and mergedEnvironment drops parent
    // variables of the same names.
    std::vector<std::string> env = {
        "VOFLASH_XL_CONFIG=" + path("xl.cfg"),
        "VOFLASH_BUS_DIR=" + path("bus"),
        "VOFLASH_MUTEX_PREFIX=" + lockPrefix_,
        "TERM=dumb",
    };
    for (const auto& [name, value] : extraEnv_) {
        env.push_back(name + "=" + value);
    }
    return env;
}

RunResult E2eEnv::runVoflashThrough(const std::vector<std::string>& prefix,
                                    const std::vector<std::string>& args) const {
    std::vector<std::string> all = prefix;
    all.push_back(voflashPath());
    all.insert(all.end(), args.begin(), args.end());
    // A fixed 120 s timeout, with no stdin text.
    return runCommand(all, 120000, std::nullopt);
}

RunResult E2eEnv::runVoflash(const std::vector<std::string>& args, int timeoutMs,
                             const std::optional<std::string>& stdinText) const {
    std::vector<std::string> argv = {voflashPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, timeoutMs, stdinText);
}

RunResult E2eEnv::runCommand(const std::vector<std::string>& argv, int timeoutMs,
                             const std::optional<std::string>& stdinText) const {
    const std::string tag = nextRunTag();
    // Without stdin text the child reads /dev/null and meets end-of-file at once.
    const std::string in = stdinText ? write(tag + ".in", *stdinText) : "/dev/null";
    const std::string out = path(tag + ".out");
    const std::string err = path(tag + ".err");
    RunResult result;
    const Clock::time_point started = Clock::now();
    // environment() is read at each run, so setEnv calls made before this run take effect.
    result.exitCode = runProcess(argv, environment(), in, out, err, timeoutMs);
    result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    result.out = fileText(out);
    result.err = fileText(err);
    return result;
}

// ---- VoflashProcess

VoflashProcess::VoflashProcess(const E2eEnv& env, const std::vector<std::string>& args) {
    const std::string tag = nextRunTag();
    outPath_ = env.path(tag + ".out");
    errPath_ = env.path(tag + ".err");
    std::vector<std::string> argv = {voflashPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Taken before the spawn, so wait's seconds cover the whole life of the process.
    started_ = secondsNow();
    pid_ = spawn(argv, env.environment(), "/dev/null", outPath_, errPath_);
}

VoflashProcess::~VoflashProcess() {
    crash();
}

// Polls without blocking and records the exit code and end time the first time it sees the process
// gone.
bool VoflashProcess::running() {
    if (pid_ > 0 && !ended_) {
        if (const std::optional<int> code = endOf(pid_)) {
            exitCode_ = *code;
            ended_ = true;
            endedAt_ = secondsNow();
        }
    }
    return pid_ > 0 && !ended_;
}

std::string VoflashProcess::output() const {
    return fileText(outPath_);
}

// A process that running() already saw end keeps its recorded code, with no further waiting.
RunResult VoflashProcess::wait(int timeoutMs) {
    if (pid_ > 0 && !ended_) {
        exitCode_ = waitFor(pid_, timeoutMs);
        ended_ = true;
        endedAt_ = secondsNow();
    }
    RunResult result;
    result.exitCode = exitCode_;
    result.out = output();
    result.err = fileText(errPath_);
    result.seconds = endedAt_ - started_;
    return result;
}

// Kills and reaps the process, reporting exit code -1. One that has already ended is left as it
// is.
void VoflashProcess::crash() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_, kSimStopMs);
        ended_ = true;
        exitCode_ = -1;
    }
}

// ---- SimProcess

SimProcess::SimProcess(const E2eEnv& env, const std::vector<std::string>& args, const std::string& name)
    : env_(env), outPath_(env.path(name + ".log")) {
    // The env's simulator channel unless the caller names one (a second node on the same bus).
    std::vector<std::string> argv = {ecuSimPath()};
    // Only a separate "--channel" argument counts as the caller naming a channel.
    if (std::find(args.begin(), args.end(), "--channel") == args.end()) {
        argv.insert(argv.end(), {"--channel", std::to_string(env.simChannel())});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    // stdout and stderr share the log file, so the ready line is found whichever stream it is
    // written to.
    pid_ = spawn(argv, env.environment(), "/dev/null", outPath_, outPath_);
    if (pid_ < 0) {
        return;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSimReadyMs);
    // If the simulator exits before it is ready, its code is recorded and pid_ is cleared so that
    // stop and crash do nothing. On a timeout, ready_ stays false but the process keeps running
    // until stop.
    while (Clock::now() < deadline) {
        if (output().find("ecu-sim: ready") != std::string::npos) {
            ready_ = true;
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SimProcess::~SimProcess() {
    stop();
}

int SimProcess::stop() {
    if (pid_ > 0) {
        // SIGTERM asks for an orderly exit; waitFor falls back to SIGKILL after kSimStopMs and
        // then yields -1. Later calls return the recorded code.
        kill(pid_, SIGTERM);
        exitCode_ = waitFor(pid_, kSimStopMs);
        pid_ = -1;
    }
    return exitCode_;
}

void SimProcess::crash() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitFor(pid_, kSimStopMs);
        pid_ = -1;
        exitCode_ = -1;
    }
}

std::string SimProcess::output() const {
    return fileText(outPath_);
}

}  // namespace e2e
