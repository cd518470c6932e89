/*
 * Builds the identity of the ECU that a run's lock is named after, and takes that lock. ecuOf
 * picks the hardware key and the name the user sees from the record: a Vector channel by its
 * hardware numbers, a serial port by its resolved device, anything else by the record's id.
 * lockName turns the key and the identifiers into the file lock's name. lockRunEcu builds the
 * RunLock, which tries the lock once, and turns a lock it does not hold into one line on errorOut.
 */
#include "app/RunLock.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/ComInterfaceSelector.h"
#include "comm/ComParams.h"
#include "console/console.h"
#include "platform/serial_port.h"

namespace {

// No "0x" is added, so callers write it. For example, 0x7E0 gives "7e0" for lock names and "7E0"
// for messages.
std::string hex(uint32_t value, bool upper) {
    std::ostringstream out;
    if (upper) {
        out << std::uppercase;
    }
    out << std::hex << value;
    return out.str();
}

// The driver's name of the Vector channel, as the channel list shows it; a channel the list lacks is
// named by its numbers.
std::string vectorChannelName(uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel) {
    // When the driver list is absent, the loop runs over an empty vector and the numbered name
    // below is used.
    for (const s_xl_channel_config& c :
         ComInterfaceSelector::driverChannels().value_or(std::vector<s_xl_channel_config>{})) {
        if (c.hwType == hwType && c.hwIndex == hwIndex && c.hwChannel == hwChannel) {
            return ComInterfaceSelector::listedName(c);
        }
    }
    // For example, type 1, index 0, channel 2 gives "Vector channel [1.0.2]".
    return "Vector channel [" + std::to_string(hwType) + "." + std::to_string(hwIndex) + "." +
           std::to_string(hwChannel) + "]";
}

RunLock::Ecu vectorEcu(uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel) {
    RunLock::Ecu ecu;
    // The key holds only the numbers, not the displayed name, so the lock's name does not depend
    // on what the driver list shows.
    ecu.hardware =
        "XL." + std::to_string(hwType) + "." + std::to_string(hwIndex) + "." + std::to_string(hwChannel);
    ecu.channel = vectorChannelName(hwType, hwIndex, hwChannel);
    return ecu;
}

// A serial port is its device: the path of "COM<n>" with every link resolved, so that two port
// numbers given one device, or a link to it, name one channel.
RunLock::Ecu serialEcu(uint32_t port) {
    RunLock::Ecu ecu;
    const std::string com = "COM" + std::to_string(port);
    const std::string path = platform::SerialPort::devicePath(port);
    // With no device path, the port is keyed by its COM number alone.
    if (path.empty()) {
        ecu.hardware = "serial " + com;
        ecu.channel = com + " (no device)";
        return ecu;
    }
    std::error_code error;
    // A device that is not there cannot be resolved; its path stands for it.
    std::string device = std::filesystem::canonical(path, error).string();
    if (error) {
        // lexically_normal only removes "." and ".." parts and does not look at the filesystem.
        device = std::filesystem::path(path).lexically_normal().string();
    }
    ecu.hardware = "serial " + device;
    // A link L to device D gives "COM3 (L -> D)". A path that is already the device is shown once.
    ecu.channel = com + " (" + (device == path ? path : path + " -> " + device) + ")";
    return ecu;
}

}  // namespace

RunLock::Ecu RunLock::ecuOf(const ComParams& record, uint32_t txId, uint32_t rxId) {
    Ecu ecu;
    // A Vector channel is checked before a serial port. A record with neither gets the same text
    // for key and name, for example "channel 5".
    if (const std::optional<VectorChannelId> vector = record.vectorChannel()) {
        ecu = vectorEcu(vector->hwType, vector->hwIndex, vector->hwChannel);
    } else if (const std::optional<uint32_t> port = record.serialPort()) {
        ecu = serialEcu(*port);
    } else {
        ecu.hardware = "channel " + std::to_string(record.id);
        ecu.channel = ecu.hardware;
    }
    ecu.txId = txId;
    ecu.rxId = rxId;
    return ecu;
}

std::string RunLock::lockName(const Ecu& ecu) {
    std::string name = "VO_RUN_";
    // '%' is escaped as well as '/', so an escaped '/' cannot match a literal "%2F". For example,
    // "serial /dev/ttyUSB0" with 0x7E0/0x7E8 gives "VO_RUN_serial %2Fdev%2FttyUSB0_tx7e0_rx7e8".
    for (const char c : ecu.hardware) {
        if (c == '%') {
            name += "%25";
        } else if (c == '/') {
            name += "%2F";
        } else {
            name += c;
        }
    }
    return name + "_tx" + hex(ecu.txId, false) + "_rx" + hex(ecu.rxId, false);
}

// The single attempt to take the lock is made here, when the lock member is built from the name.
RunLock::RunLock(const Ecu& ecu) : ecu(ecu), lock(lockName(ecu)) {}

std::string RunLock::refusal() const {
    const std::string of =
        "the ECU of requests 0x" + hex(ecu.txId, true) + " and replies 0x" + hex(ecu.rxId, true);
    // A held lock gives the empty string.
    switch (lock.state()) {
        case platform::NamedFileLock::State::busy:
            return ecu.channel + " is in use by another voflash run for " + of + ": nothing sent";
        case platform::NamedFileLock::State::failed:
            return ecu.channel + ": the run lock " + lock.path() + " for " + of + " cannot be created (" +
                   std::error_code(lock.error(), std::generic_category()).message() + "): nothing sent";
        default:
            return std::string();
    }
}

std::unique_ptr<RunLock> lockRunEcu(const ComParams& record, uint32_t txId, uint32_t rxId) {
    auto lock = std::make_unique<RunLock>(RunLock::ecuOf(record, txId, rxId));
    // On refusal the RunLock is destroyed here, and the caller gets null.
    if (!lock->held()) {
        errorOut << lock->refusal() << std::endl;
        return nullptr;
    }
    return lock;
}
