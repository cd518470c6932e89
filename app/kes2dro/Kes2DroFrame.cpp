/*
 * Drives one run from its options to its exit code. The connection is built in a fixed order:
 * record, ECU lock, channel, timeouts, then the protocol attachment, and any set-up failure
 * returns 2. Then come login and the RAM routine (with --ram), the command file, and the frame's
 * file steps. RunFlags collects the login and RAM outcomes into exit codes 3 to 5, and an
 * exception gives 1. runRamRoutine sets the ECU info, loads and uploads the RAM image, and starts
 * it.
 */
#include "app/kes2dro/Kes2DroFrame.h"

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

// The same address is given to both the ECU object and the protocol.
constexpr uint8_t kFrameAddress = 'C';
// These timeouts are written into the channel's own parameters after it is made, replacing
// whatever the record carried.
constexpr uint32_t kReceiveTimeoutMs = 10000;
constexpr uint32_t kFirstByteTimeoutMs = 10000;
constexpr uint32_t kInterByteTimeoutMs = 5000;

struct RunFlags {
    bool loggedIn = false;
    bool ramOk = true;
    bool startOk = true;

    // The checks run in order. A failed login gives 3 whatever the RAM flags say, and a RAM
    // failure (4) outranks a start failure (5). For example, logged in and uploaded but not
    // started gives 5.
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

}  // namespace

int runKes2DroFrame(const Kes2DroFrame& frame, int argc, char* argv[]) {
    Kes2DroRunValues values;
    RunFlags flags;
    frame.describeOptions(argc, argv);
    const po::variables_map& map = getVariablesMap();
    if (map.count(ram()) != 0) {
        printVersionNote(frame.versionText);
        values.ramFile = map[ram()].as<std::string>();
    }
    frame.readValues(map, values);
    // The packet length is checked after the frame's readValues, which may set it.
    values.packetLength = checkPacketLength(values.packetLength);

    StepScreen screen;
    try {
        const auto type = static_cast<enumInterfaceType>(values.interfaceType);
        // The ECU object goes before the connection.
        RunConnection connection;
        // A null record skips the ECU lock and is still passed on to the channel factory.
        connection.keepRecord(createComParamsForType(type, values.port, values.baud, 0));
        // The ECU's lock comes before the channel: a serial port opens as its channel is made.
        if (connection.record() != nullptr &&
            !connection.lockEcu(*connection.record(), values.txId, values.rxId)) {
            // lockEcu has already printed the refusal. Returning here destroys the connection,
            // which releases what it holds.
            return 2;
        }
        Communication* channel =
            connection.adoptChannel(createCommunicationForType(type, values.rxId, connection.record()));
        if (channel == nullptr) {
            // No channel exists yet, so setUpFailure gets null.
            normalOut << "Invalid parameters: " << setUpFailure(map, values, nullptr) << std::endl;
            return 2;
        }
        ComParams* timing = channel->getComParams();
        timing->rxTimeoutMs = kReceiveTimeoutMs;
        timing->firstByteTimeoutMs = kFirstByteTimeoutMs;
        timing->interByteTimeoutMs = kInterByteTimeoutMs;

        // Declared after the connection, so it is destroyed before the connection closes.
        VODroGen ecu(channel, kFrameAddress);
        auto protocol = std::make_unique<ProtocolFiatTP>(kFrameAddress);
        protocol->setStandardized(true);
        if (!connection.attach(ecu, std::move(protocol), values.txId, values.rxId)) {
            normalOut << "Invalid parameters: " << setUpFailure(map, values, channel) << std::endl;
            return 2;
        }
        // Called only after a successful attach, when the channel is open, as the exit handler's
        // order requires.
        connection.closeOnEveryExit();

        // The screen is assigned only here; before this point, screen.leave in the handler acts on
        // the default screen.
        screen = showStepList(map);
        if (map.count(ram()) != 0) {
            screen.enter(ScreenStep::connecting);
            flags.loggedIn = ecu.Login();
            if (!flags.loggedIn) {
                // The connect notice and its dot are still open on their line.
                if (ecu.lastLoginOutcome() == VOEcuGenBase::LoginOutcome::noAnswer) {
                    errorOut << std::endl;
                }
                errorOut << ecu.loginFailureText(ComInterfaceSelector::channelName(*channel)) << std::endl;
            }
        }
        // Without --ram, loggedIn stays false and the RAM routine is skipped, but the command file
        // and file steps still run.
        if (flags.loggedIn) {
            runRamRoutine(ecu, map, values, flags.ramOk, flags.startOk, screen);
        }
        if (map.count(CmdFile()) != 0) {
            screen.enterFreeArea();
            runCommandFile(map[CmdFile()].as<std::string>(), ecu);
        }
        frame.fileSteps(ecu, map, values.packetLength, screen);
    } catch (const std::exception& e) {
        screen.leave();
        normalOut << "Error: " << e.what();
        if (frame.lineBreakAfterError) {
            normalOut << std::endl;
        }
        return 1;
    }
    // The connection closed at the end of the try block.
    screen.leave();
    normalOut << std::endl;
    return flags.exitCode();
}

void runRamRoutine(VODroGen& ecu, const po::variables_map& map, const Kes2DroRunValues& values, bool& ramOk,
                   bool& startOk, StepScreen& screen) {
    if (map.count(ECU()) != 0) {
        // The value is set, then read back, and printed in decimal only when the read succeeds.
        // For example, --ECU 1A prints 26.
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
        // startOk stays true, so the run ends with code 4.
        ramOk = false;
        return;
    }
    normalOut << std::endl;
    ramOk = ecu.UploadApplRam(image, start, image.size(), values.packetLength);
    if (!ramOk) {
        return;
    }
    if (map.count(Jump()) != 0) {
        // --Jump replaces the start. Otherwise the routine starts at the image's lowest address,
        // cut to 32 bits.
        start = readHexOption<uint64_t>(map, Jump());
    }
    startOk = ecu.StartApplRam(static_cast<uint32_t>(start));
}
