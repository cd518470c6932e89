#pragma once
// One run per ECU at a time. A run takes the lock of its ECU, that is the channel hardware it opens
// and its request and reply identifiers, before anything of the run reaches the device, and gives it
// back when it closes its channel; the system drops it when the process ends, however it ends. A
// second run for the same ECU is refused at once and sends nothing. Runs for other identifiers share
// the channel as before: each exchange takes the channel's own lock.
//
// The lock is a file lock (platform::NamedFileLock) named after the ECU, so that processes started
// with different VOFLASH_MUTEX_PREFIX values never meet, as for the channel locks.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/named_file_lock.h"

struct ComParams;

class RunLock {
  public:
    // The ECU of a run, as the lock knows it.
    struct Ecu {
        // The channel hardware the run opens: "XL" and the hardware type, index and channel of a
        // Vector channel (CAN or LIN); "serial" and the device of a serial port, links resolved, so
        // that two port numbers of one device are one channel.
        std::string hardware;
        // The channel as the user knows it: the driver's name of the Vector channel ("VN1640 Channel
        // 1"), or the port and its device ("COM3 (/dev/ttyUSB0)").
        std::string channel;
        uint32_t txId = 0;
        uint32_t rxId = 0;
    };

    // The ECU reached with those identifiers through the channel that record describes.
    static Ecu ecuOf(const ComParams& record, uint32_t txId, uint32_t rxId);
    // The lock's name before the prefix: "VO_RUN_", the hardware ('%' and '/' written as %25 and
    // %2F), "_tx" and "_rx" with the identifiers in hexadecimal.
    static std::string lockName(const Ecu& ecu);

    // Tries once to take the lock of ecu; never waits.
    explicit RunLock(const Ecu& ecu);

    bool held() const { return lock.state() == platform::NamedFileLock::State::held; }
    // When not held, why, in one line that names the channel and the identifiers, ending in ": nothing
    // sent"; empty when held.
    std::string refusal() const;
    // The lock's file, for messages and tests.
    const std::string& path() const { return lock.path(); }

  private:
    Ecu ecu;
    platform::NamedFileLock lock;
};

// Takes the lock of the ECU of record and the identifiers. When another run holds it or it cannot be
// created, says why on errorOut (one line) and gives null: the run must end then, with nothing sent.
std::unique_ptr<RunLock> lockRunEcu(const ComParams& record, uint32_t txId, uint32_t rxId);
