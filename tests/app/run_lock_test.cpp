#include "app/RunLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ComInterfaceSelector.h"
#include "app/kes2dro/Kes2DroHelpers.h"
#include "comm/ComParams.h"
#include "comm/Communication.h"
#include "platform/named_mutex.h"
#include "tests/ecu/EcuTestSupport.h"
#include "tests/support/bus_environment.h"

namespace {

using ecutest::StreamCapture;
using Ecu = RunLock::Ecu;

const char* const kTwoChannels =
    "VN1640 Channel 1, 59, 0, 0, CAN+LIN, 40001, bus1\n"
    "VN1640 Channel 2, 59, 0, 1, CAN+LIN, 40001, bus2\n"
    "ECU sim, 1, 0, 0, CAN+LIN, 1, bus1\n";

// The ECU of the record of the channel the standard programs' factory builds (nothing is opened).
Ecu standardEcu(enumInterfaceType type, uint32_t port, uint32_t hwIndex, uint32_t busMode) {
    ComInterfaceSelector selector;
    selector.detectVectorHw();
    const std::unique_ptr<Communication> channel =
        selector.createCommunication(type, port, 500000, hwIndex, 0x643, busMode);
    return RunLock::ecuOf(*channel->getComParams(), 0x6F1, 0x643);
}

// The ECU of the record of the KES2 and DRO programs' factory.
Ecu kes2DroEcu(enumInterfaceType type, uint32_t port) {
    return RunLock::ecuOf(*createComParamsForType(type, port, 500000, 0), 0x6F1, 0x643);
}

struct ChannelCase {
    std::string label;
    std::function<Ecu()> ecu;
    std::string hardware;
    std::string channel;
};

// One Vector channel is one hardware channel whichever program and bus mode reach it: the standard
// program's detected "VN1640 Channel 1" (CAN and LIN), its --com 9 --port 1, and KES2/DRO --Com 9 --p 1
// name one channel; another channel or interface index is another. A channel the driver's list lacks
// is named by its numbers.
TEST(RunLockEcu, VectorChannelsKeyedByTheHardwareTheDriverOpens) {
    const testing_support::BusEnvironment environment(std::string{kTwoChannels});
    const std::vector<ChannelCase> cases = {
        {"detected, CAN", [] { return standardEcu(AutoDetectHW, 1, 0, ComInterfaceSelector::kBusCan); },
         "XL.59.0.0", "VN1640 Channel 1"},
        {"detected, LIN", [] { return standardEcu(AutoDetectHW, 1, 0, ComInterfaceSelector::kBusLin); },
         "XL.59.0.0", "VN1640 Channel 1"},
        {"--com 9 --port 1", [] { return standardEcu(CANVN1640, 1, 0, ComInterfaceSelector::kBusCan); },
         "XL.59.0.0", "VN1640 Channel 1"},
        {"KES2/DRO --Com 9 --p 1", [] { return kes2DroEcu(CANVN1640, 1); }, "XL.59.0.0", "VN1640 Channel 1"},
        {"detected, port 2", [] { return standardEcu(AutoDetectHW, 2, 0, ComInterfaceSelector::kBusCan); },
         "XL.59.0.1", "VN1640 Channel 2"},
        {"KES2/DRO --Com 9 --p 2", [] { return kes2DroEcu(CANVN1640, 2); }, "XL.59.0.1", "VN1640 Channel 2"},
        {"--hwIndex 1", [] { return standardEcu(CANVN1640, 1, 1, ComInterfaceSelector::kBusCan); },
         "XL.59.1.0", "Vector channel [59.1.0]"},
        {"KES2/DRO --Com 6 --p 1", [] { return kes2DroEcu(CANcardXLe, 1); }, "XL.43.0.0",
         "Vector channel [43.0.0]"},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Ecu ecu = c.ecu();
        EXPECT_EQ(ecu.hardware, c.hardware);
        EXPECT_EQ(ecu.channel, c.channel);
        EXPECT_EQ(ecu.txId, 0x6F1u);
        EXPECT_EQ(ecu.rxId, 0x643u);
    }
}

// Sets VOFLASH_COM<n> for one test.
class PortDevice {
  public:
    PortDevice(uint32_t port, const std::string& path) : name("VOFLASH_COM" + std::to_string(port)) {
        setenv(name.c_str(), path.c_str(), 1);
    }
    ~PortDevice() { unsetenv(name.c_str()); }

  private:
    std::string name;
};

// A serial port is its device, links resolved: two port numbers of one device, or one of them through a
// link, are one channel; the message names the port and the device.
TEST(RunLockEcu, SerialPortsKeyedByTheirDevice) {
    const testing_support::ScratchDir dir;
    const std::string device = std::filesystem::canonical(dir.writeText("tty", "")).string();
    const std::string link = dir.path("link");
    std::filesystem::create_symlink(device, link);
    const PortDevice com3(3, device);
    const PortDevice com4(4, link);
    const PortDevice com8(8, dir.path("missing"));
    const std::vector<ChannelCase> cases = {
        {"COM3", [] { return kes2DroEcu(UART_FullDuplex, 3); }, "serial " + device, "COM3 (" + device + ")"},
        {"COM4, a link to the device of COM3", [] { return kes2DroEcu(UART_HalfDuplex, 4); },
         "serial " + device, "COM4 (" + link + " -> " + device + ")"},
        {"COM8, no device there", [] { return kes2DroEcu(UART_FullDuplex, 8); },
         "serial " + dir.path("missing"), "COM8 (" + dir.path("missing") + ")"},
        {"COM0", [] { return kes2DroEcu(UART_FullDuplex, 0); }, "serial COM0", "COM0 (no device)"},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Ecu ecu = c.ecu();
        EXPECT_EQ(ecu.hardware, c.hardware);
        EXPECT_EQ(ecu.channel, c.channel);
    }
}

const Ecu kEcu = {"XL.59.0.0", "VN1640 Channel 1", 0x6F1, 0x643};

std::string prefix() {
    const char* value = std::getenv(platform::NamedMutex::kPrefixVariable);
    return value != nullptr ? value : "";
}

// Sets the lock prefix for one test and puts the old one back.
class PrefixOverride {
  public:
    explicit PrefixOverride(const std::string& value) : saved(prefix()) {
        setenv(platform::NamedMutex::kPrefixVariable, value.c_str(), 1);
    }
    ~PrefixOverride() { setenv(platform::NamedMutex::kPrefixVariable, saved.c_str(), 1); }

  private:
    std::string saved;
};

// While a run holds its ECU, a second run for it is refused with the line that says why; runs for
// other identifiers (or the same two the other way round) and on other channels are not. The lock
// goes with the run's object.
TEST(RunLock, SecondRunForTheSameEcuRefusedWhileTheFirstHoldsIt) {
    {
        const RunLock first(kEcu);
        ASSERT_TRUE(first.held()) << first.refusal();
        EXPECT_EQ(first.refusal(), "");
        const RunLock second(kEcu);
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.refusal(),
                  "VN1640 Channel 1 is in use by another voflash run for the ECU of requests 0x6F1 and "
                  "replies 0x643: nothing sent");
        const std::vector<Ecu> others = {
            {"XL.59.0.0", "VN1640 Channel 1", 0x7F1, 0x643}, {"XL.59.0.0", "VN1640 Channel 1", 0x6F1, 0x743},
            {"XL.59.0.0", "VN1640 Channel 1", 0x643, 0x6F1}, {"XL.59.0.1", "VN1640 Channel 2", 0x6F1, 0x643},
            {"XL.57.0.0", "VN1630 Channel 1", 0x6F1, 0x643},
        };
        for (const Ecu& other : others) {
            SCOPED_TRACE(other.channel + " " + std::to_string(other.txId) + " " + std::to_string(other.rxId));
            EXPECT_TRUE(RunLock(other).held());
        }
    }
    EXPECT_TRUE(RunLock(kEcu).held());
}

// Device paths that differ only in a '/' or '%' stay two locks.
TEST(RunLock, DevicePathsKeptApartInTheLockName) {
    const std::vector<std::string> devices = {"serial /dev/tty/x", "serial /dev/tty_x",
                                              "serial /dev/tty%2Fx"};
    std::vector<std::unique_ptr<RunLock>> held;
    for (const std::string& device : devices) {
        held.push_back(std::make_unique<RunLock>(Ecu{device, "COM1 (" + device + ")", 1, 2}));
        EXPECT_TRUE(held.back()->held()) << device;
    }
    EXPECT_EQ(RunLock::lockName(Ecu{"serial /dev/tty%2Fx", "", 0x3C, 0x3D}),
              "VO_RUN_serial %2Fdev%2Ftty%252Fx_tx3c_rx3d");
}

// The lock's file is named after the prefix as the channel locks are: separate set-ups (another
// prefix) never refuse each other's runs.
TEST(RunLock, NamedUnderTheLockPrefix) {
    const RunLock first(kEcu);
    ASSERT_TRUE(first.held());
    EXPECT_EQ(first.path(), "/dev/shm/" + prefix() + ".VO_RUN_XL.59.0.0_tx6f1_rx643");
    const PrefixOverride other(prefix() + "-other");
    const RunLock second(kEcu);
    EXPECT_TRUE(second.held());
    EXPECT_EQ(second.path(), "/dev/shm/" + prefix() + ".VO_RUN_XL.59.0.0_tx6f1_rx643");
    testing_support::removeSegmentsOfPrefix(prefix());
}

// A lock that cannot be created is no lock: the run is refused with the lock's file and the reason.
TEST(RunLock, LockThatCannotBeCreatedRefusesTheRun) {
    const std::string path = "/dev/shm/" + prefix() + "." + RunLock::lockName(kEcu);
    // An earlier test of this process may have left the lock's file.
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    {
        const RunLock lock(kEcu);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.refusal(), "VN1640 Channel 1: the run lock " + path +
                                      " for the ECU of requests 0x6F1 and replies 0x643 cannot be created "
                                      "(Is a directory): nothing sent");
    }
    rmdir(path.c_str());
    EXPECT_TRUE(RunLock(kEcu).held());
}

// lockRunEcu gives the lock, or null after the refusal on errorOut.
TEST(RunLock, LockRunEcuSaysWhyItRefuses) {
    const testing_support::BusEnvironment environment(std::string{kTwoChannels});
    const ComParamsVXLapiCAN record(4096, 59, 0, 0, 500000);
    StreamCapture out;
    const std::unique_ptr<RunLock> first = lockRunEcu(record, 0x6F1, 0x643);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(out.error(), "");
    EXPECT_EQ(lockRunEcu(record, 0x6F1, 0x643), nullptr);
    EXPECT_EQ(out.error(),
              "VN1640 Channel 1 is in use by another voflash run for the ECU of requests 0x6F1 and replies "
              "0x643: nothing sent\n");
    EXPECT_EQ(out.normal(), "");
}

}  // namespace
