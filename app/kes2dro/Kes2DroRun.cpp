#include "app/kes2dro/Kes2DroRun.h"

#include <exception>
#include <ios>
#include <memory>
#include <ostream>
#include <utility>

#include "app/FlashFile.h"
#include "app/Options.h"
#include "app/RunConnection.h"
#include "app/kes2dro/Kes2DroHelpers.h"
#include "comm/Communication.h"
#include "comm/ProtocolFiatTP.h"
#include "console/console.h"
#include "ecu/VODroGen.h"

namespace po = boost::program_options;
using namespace OptionNames;

namespace {

constexpr uint8_t kFrameAddress = 'C';
constexpr uint32_t kReceiveTimeoutMs = 10000;
constexpr uint32_t kFirstByteTimeoutMs = 10000;
constexpr uint32_t kInterByteTimeoutMs = 5000;

struct RunFlags {
    bool loggedIn = false;
    bool ramOk = true;
    bool startOk = true;

    int exitCode() const {
        if (!loggedIn) {
            return 3;
        }
        if (!ramOk) {
            return 4;
        }
        return startOk ? 0 : 5;
    }
};

// The run's channel on its interface, with the lock of its ECU taken before it is made: a serial
// port opens as its channel is made. Null, with the reason said, when the lock is another run's or
// cannot be created, or when no channel is made.
Communication* openChannel(RunConnection& connection, const po::variables_map& map,
                           const Kes2DroRunValues& values) {
    const auto type = static_cast<enumInterfaceType>(values.interfaceType);
    connection.keepRecord(createComParamsForType(type, values.port, values.baud, 0));
    if (connection.record() != nullptr &&
        !connection.lockEcu(*connection.record(), values.txId, values.rxId)) {
        return nullptr;
    }
    Communication* channel =
        connection.adoptChannel(createCommunicationForType(type, values.rxId, connection.record()));
    if (channel == nullptr) {
        normalOut << "Invalid parameters: " << setUpFailure(map, values, nullptr) << std::endl;
        return nullptr;
    }
    ComParams* timing = channel->getComParams();
    timing->rxTimeoutMs = kReceiveTimeoutMs;
    timing->firstByteTimeoutMs = kFirstByteTimeoutMs;
    timing->interByteTimeoutMs = kInterByteTimeoutMs;
    return channel;
}

// The ECU object on the Fiat transport protocol of the run's channel, with its identifiers. False,
// with the reason said, when the connection could not be set up.
bool attachEcu(RunConnection& connection, VODroGen& ecu, const po::variables_map& map,
               const Kes2DroRunValues& values) {
    auto protocol = std::make_unique<ProtocolFiatTP>(kFrameAddress);
    protocol->setStandardized(true);
    if (!connection.attach(ecu, std::move(protocol), values.txId, values.rxId)) {
        normalOut << "Invalid parameters: " << setUpFailure(map, values, connection.channel()) << std::endl;
        return false;
    }
    connection.closeOnEveryExit();
    return true;
}

// The steps on the status screen: the login and the RAM routine (with --ram), the command file, then
// the program's file steps.
void runSteps(const Kes2DroRun& run, VODroGen& ecu, const po::variables_map& map,
              const Kes2DroRunValues& values, RunFlags& flags, StepScreen& screen) {
    screen = showStepList(map);
    if (map.count(ram()) != 0) {
        screen.enter(ScreenStep::connecting);
        flags.loggedIn = ecu.Login();
        if (!flags.loggedIn) {
            // The connect notice and its dot are still open on their line.
            if (ecu.lastLoginOutcome() == VOEcuGenBase::LoginOutcome::noAnswer) {
                errorOut << std::endl;
            }
            errorOut << ecu.loginFailureText(ComInterfaceSelector::channelName(*ecu.getCommunication()))
                     << std::endl;
        }
    }
    if (flags.loggedIn) {
        runRamRoutine(ecu, map, values, flags.ramOk, flags.startOk, screen);
    }
    if (map.count(CmdFile()) != 0) {
        screen.enterFreeArea();
        runCommandFile(map[CmdFile()].as<std::string>(), ecu);
    }
    run.fileSteps(ecu, map, values.packetLength, screen);
}

}  // namespace

int runKes2Dro(const Kes2DroRun& run, int argc, char* argv[]) {
    Kes2DroRunValues values;
    RunFlags flags;
    run.describeOptions(argc, argv);
    const po::variables_map& map = getVariablesMap();
    if (map.count(ram()) != 0) {
        printVersionNote(run.versionText);
        values.ramFile = map[ram()].as<std::string>();
    }
    run.readValues(map, values);
    values.packetLength = checkPacketLength(values.packetLength);

    StepScreen screen;
    try {
        // The ECU object goes before the connection.
        RunConnection connection;
        Communication* channel = openChannel(connection, map, values);
        if (channel == nullptr) {
            return 2;
        }
        VODroGen ecu(channel, kFrameAddress);
        if (!attachEcu(connection, ecu, map, values)) {
            return 2;
        }
        runSteps(run, ecu, map, values, flags, screen);
    } catch (const std::exception& e) {
        screen.leave();
        normalOut << "Error: " << e.what();
        if (run.lineBreakAfterError) {
            normalOut << std::endl;
        }
        return 1;
    }
    screen.leave();
    normalOut << std::endl;
    return flags.exitCode();
}

void runRamRoutine(VODroGen& ecu, const po::variables_map& map, const Kes2DroRunValues& values, bool& ramOk,
                   bool& startOk, StepScreen& screen) {
    if (map.count(ECU()) != 0) {
        uint32_t info = readHexOption<uint32_t>(map, ECU());
        ecu.SetEcuInfo(info);
        if (ecu.GetEcuInfo(info)) {
            normalOut << "ActEcuInfo: " << std::dec << info;
        }
    }
    screen.enter(ScreenStep::uploadApplRam);
    std::vector<uint8_t> image;
    uint64_t start = 0;
    const uint64_t wholeFile = 0;
    // A file that spans more than a RAM routine may is refused before an image of it is built.
    const SpanCheck fitsRam = [&](uint64_t lowest, uint64_t span) {
        return ramRoutineFits(values.ramFile, lowest, span);
    };
    // A routine that cannot be read is a failed RAM step, as one that cannot be uploaded.
    if (!loadHexFile(values.ramFile, &image, &start, &wholeFile, nullptr, fitsRam)) {
        ramOk = false;
        return;
    }
    normalOut << std::endl;
    ramOk = ecu.UploadApplRam(image, start, image.size(), values.packetLength);
    if (!ramOk) {
        return;
    }
    if (map.count(Jump()) != 0) {
        start = readHexOption<uint64_t>(map, Jump());
    }
    startOk = ecu.StartApplRam(static_cast<uint32_t>(start));
}
