// The flash program of the CYT2, NXP and RH850 classes: one sequence of steps, with the ECU object,
// the defaults and a few step variants per class.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/ComInterfaceSelector.h"
#include "app/CommandFile.h"
#include "app/FlashFile.h"
#include "app/FlashPrograms.h"
#include "app/Options.h"
#include "app/RunConnection.h"
#include "app/VersionInfo.h"
#include "app/standard/StandardOptions.h"
#include "app/standard/StepHelpers.h"
#include "comm/ComParams.h"
#include "comm/Communication.h"
#include "comm/UtilTimeout.h"
#include "console/console.h"
#include "ecu/VOCyt2Gen.h"
#include "ecu/VOEcuGenBase.h"
#include "ecu/VOKesGen.h"
#include "ecu/VONxpGen.h"
#include "ecu/VORh850Gen.h"

namespace {

// The class of each ECU object, for the steps that differ by class.
template <typename Ecu>
struct ClassTraits;

template <>
struct ClassTraits<VOCyt2Gen> {
    static constexpr StandardEcuClass kClass = StandardEcuClass::Cyt2;
};
template <>
struct ClassTraits<VONxpGen> {
    static constexpr StandardEcuClass kClass = StandardEcuClass::Nxp;
};
template <>
struct ClassTraits<VORh850Gen> {
    static constexpr StandardEcuClass kClass = StandardEcuClass::Rh850;
};

constexpr uint32_t kDefaultJumpAddress = 0xFEDF8000;

// How the RAM routine or the jump went: the exit code of the run follows from it.
struct RamOutcome {
    bool loaded = true;
    bool started = true;
};

// Without --com, the Vector hardware found: chosen by the user, or in batch mode listed. False when
// there is no channel to build on.
bool selectInterface(ComInterfaceSelector& selector, StandardOptions& options) {
    if (options.interfaceType != AutoDetectHW) {
        return true;
    }
    selector.detectVectorHw();
    if (!options.nonVerbose) {
        options.port = 0;
        selector.selectDetectedHw();
    } else {
        selector.printDetectedHw();
    }
    if (options.port == 0) {
        options.port = static_cast<uint32_t>(selector.getDetectedChannel());
    }
    // A port given in batch mode still needs a detected channel to build on.
    if (options.port == 0 || selector.getDetectedChannel() == 0) {
        normalOut << std::endl << "Error: No CAN hardware found!" << std::endl << std::endl;
        return false;
    }
    return true;
}

// The run's channel on the selected interface; none when the parameters do not make one.
std::unique_ptr<Communication> createChannel(ComInterfaceSelector& selector, const StandardOptions& options) {
    std::unique_ptr<Communication> channel = selector.createCommunication(
        options.interfaceType, options.port, options.baud, options.hwIndex, options.rxId, options.busMode());
    // Both identifiers take the classic checksum on a LIN channel; a serial line has no checksum model.
    if (options.lin && channel) {
        channel->setChecksumModel(options.txId, false);
        channel->setChecksumModel(options.rxId, false);
    }
    return channel;
}

// Why the run's channel could not be set up, for after "Invalid parameters: ".
std::string setUpFailure(const ComInterfaceSelector& selector, const StandardOptions& options,
                         const Communication* channel) {
    return selector.setUpFailure(
        options.interfaceType, options.port, channel,
        {"--com", "--port", "--baud", "--hwIndex", options.interfaceGiven, options.portGiven, true});
}

// The run's channel, with the lock of its ECU held from before anything of the run reaches the device.
// A serial port opens as its channel is made (and has its modem lines dropped and its queues purged
// as it closes), so its lock is taken first, from the record of its type; a Vector channel opens only
// when the connection is set up, so its lock is taken from the channel's own record, which names the
// hardware the driver will open. False, with the reason said, when the lock is another run's or
// cannot be created, or when no channel is made.
bool openRunChannel(RunConnection& connection, ComInterfaceSelector& selector,
                    const StandardOptions& options) {
    if (ComInterfaceSelector::isSerialType(options.interfaceType)) {
        connection.keepRecord(ComInterfaceSelector::fixedRecord(
            options.interfaceType, options.port, options.baud, options.hwIndex, options.busMode(),
            ComInterfaceSelector::kStandardRxQueueLimit));
        if (!connection.lockEcu(*connection.record(), options.txId, options.rxId)) {
            return false;
        }
    }
    const Communication* channel = connection.adoptChannel(createChannel(selector, options));
    if (channel == nullptr) {
        normalOut << "Invalid parameters: " << setUpFailure(selector, options, nullptr) << std::endl;
        return false;
    }
    return connection.ecuLocked() || connection.lockEcu(*channel->getComParams(), options.txId, options.rxId);
}

// The ECU object on its protocol and identifiers, then the connection lines. False when the
// connection could not be set up.
bool connect(VOEcuGenBase& ecu, RunConnection& connection, ComInterfaceSelector& selector,
             const StandardOptions& options) {
    if (!initEcuConnection(ecu, connection, selector, options.busMode(), options.frameAddress(), options.txId,
                           options.rxId)) {
        return false;
    }
    // The connection set-up opened the channel.
    connection.closeOnEveryExit();
    normalOut << "Connecting:" << std::endl;
    normalOut << "  Interface: " << selector.getInterfaceName() << std::endl;
    normalOut << "  Port:      " << std::dec << options.port << std::endl;
    normalOut << "  Baud:      " << std::dec << options.baud << std::endl;
    printTargetInfo(options);
    return true;
}

// The flash request and the programming session when asked for, the login and the ECU information.
// A failed flash request ends the process with exit code 4, a failed login with exit code 3.
template <typename Ecu>
void openSession(Ecu& ecu, RunConnection& connection, const StandardOptions& options) {
    if (options.ecuFlashRequest) {
        if (sendEcuFlashRequest(ecu, *options.ecuFlashRequest)) {
            successOut << std::endl << "ECU is in bootloader mode (OK)" << std::endl;
        } else {
            errorOut << std::endl << std::endl << "ECU flash request failed (KO) !!!" << std::endl;
            connection.exitProcess(4);
        }
    }
    if (options.progSession) {
        ecu.RequestDownload();
        ecu.ProgSessionHook();
        sleepMs(200);
    }
    if (loginWithRetry(ecu)) {
        successOut << std::endl << "ECU responding (OK)" << std::endl;
    } else {
        errorOut << std::endl << std::endl << "Login failed (KO) !!!" << std::endl << std::endl;
        errorOut << ecu.loginFailureText(ComInterfaceSelector::channelName(*connection.channel()),
                                         "Login (" + std::to_string(kLoginLimitMs / 1000) + " s of attempts)")
                 << std::endl;
        connection.exitProcess(3);
    }
    if (options.ecuInfo) {
        auto info = static_cast<uint32_t>(fromHexString(*options.ecuInfo));
        ecu.SetEcuInfo(info);
        if (ecu.GetEcuInfo(info)) {
            infoOut << "ActEcuInfo: " << std::dec << info;
        }
    }
}

// --ram: the routine uploaded and started at --jumpAddr (its own start by default); else the jump to
// --jumpAddr.
RamOutcome startRamRoutine(VOKesGen& ecu, FlashFile& flashFile, const StandardOptions& options) {
    RamOutcome outcome;
    if (!options.ram) {
        const uint64_t start = options.jumpAddr.value_or(kDefaultJumpAddress);
        outcome.started = ecu.JumpApplRam(static_cast<uint32_t>(start));
        return outcome;
    }
    normalOut << std::endl << "Upload RAM application:           " << std::endl;
    std::vector<uint8_t> image;
    uint64_t start = 0;
    uint64_t length = 0;
    // A routine that cannot be read is a failed RAM step, as one that cannot be uploaded.
    outcome.loaded = flashFile.readFromFile(*options.ram, image, start, length) &&
                     ecu.UploadApplRam(image, start, image.size(), options.pktlen);
    if (outcome.loaded) {
        start = options.jumpAddr.value_or(start);
        outcome.started = ecu.StartApplRam(static_cast<uint32_t>(start));
    }
    return outcome;
}

// The requested steps, in their fixed order; each runs whatever the ones before gave. True when
// every one succeeded.
template <typename Ecu>
bool runRequestedSteps(Ecu& ecu, FlashFile& flashFile, const StandardOptions& options) {
    constexpr StandardEcuClass ecuClass = ClassTraits<Ecu>::kClass;
    bool verdict = true;
    if (options.cmdFile) {
        CommandFile commands;
        commands.load(*options.cmdFile);
        commands.execute(ecu);
    }
    if (options.readCode) {
        verdict &= readCodeStep(ecu, options, ecuClass);
    }
    if (options.readOpt) {
        verdict &= readOptionBytesStep(ecu);
    }
    if (options.readData) {
        verdict &= readDataFlash(ecu, options);
    }
    if (options.eraseCode) {
        if constexpr (ecuClass == StandardEcuClass::Cyt2) {
            verdict &= eraseCodeCyt2(ecu, options);
        } else {
            verdict &= eraseCodeBlocksStep(ecu, options);
        }
    }
    if (options.writeCode) {
        verdict &= writeCodeFlash(ecu, flashFile, options);
    }
    if (options.writeOpt) {
        verdict &= writeOptionBytesStep(ecu, options);
    }
    if (options.eraseData) {
        verdict &= eraseDataStep(ecu, options, ecuClass);
    }
    if (options.writeData) {
        verdict &= writeDataFlash(ecu, flashFile, options);
    }
    return verdict;
}

// A line of its own with an empty line before and after it.
void sayApart(std::ostream& out, const char* text) {
    out << std::endl << std::endl << text << std::endl << std::endl;
}

// The verdict line, then the reset to the application and the end of the programming session when
// asked for.
template <typename Ecu>
void finishRun(Ecu& ecu, bool verdict, const StandardOptions& options) {
    if (verdict) {
        sayApart(successOut, "ECU is programmed successfully (OK)");
    } else {
        sayApart(errorOut, "ECU is not programmed successfully (KO)");
    }
    if (options.ecuReset) {
        if (ecu.EcuReset()) {
            sayApart(successOut, "---> ECU is in application mode now (OK)");
        } else {
            sayApart(warningOut, "---> ECU is still in bootloader mode, Please restart it manually !!! ");
        }
    }
    if (options.progSession) {
        ecu.ProgSessionHook();
    }
}

template <typename Ecu>
int runStandardProgram(int argc, char* argv[]) {
    printVersionInfo(argc > 0 ? argv[0] : "");
    parseCommandLine(argc, argv, optionValueRules(ClassTraits<Ecu>::kClass));
    FlashFile flashFile;
    if (optionGiven("help") || getVariablesMap().empty()) {
        return 0;
    }
    StandardOptions options = readStandardOptions();
    ComInterfaceSelector selector;
    if (!selectInterface(selector, options)) {
        return 1;
    }
    RunConnection connection;
    if (!openRunChannel(connection, selector, options)) {
        return 2;
    }
    Ecu ecu(connection.channel(), options.frameAddress());
    if (!connect(ecu, connection, selector, options)) {
        normalOut << "Invalid parameters: " << setUpFailure(selector, options, connection.channel())
                  << std::endl;
        return 2;
    }
    openSession(ecu, connection, options);
    const RamOutcome ram = startRamRoutine(ecu, flashFile, options);
    const bool stepsOk = runRequestedSteps(ecu, flashFile, options);
    finishRun(ecu, ram.loaded && stepsOk, options);
    connection.close();
    normalOut << std::endl;
    if (!ram.loaded) {
        return 4;
    }
    if (!ram.started) {
        return 5;
    }
    return 0;
}

}  // namespace

int runCyt2Program(int argc, char* argv[]) {
    return runStandardProgram<VOCyt2Gen>(argc, argv);
}

int runNxpProgram(int argc, char* argv[]) {
    return runStandardProgram<VONxpGen>(argc, argv);
}

int runRh850Program(int argc, char* argv[]) {
    return runStandardProgram<VORh850Gen>(argc, argv);
}
