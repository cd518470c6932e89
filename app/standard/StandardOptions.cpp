/*
 * Fills a StandardOptions value from the process-wide option map, which must already hold the
 * parsed command line. The connection fields keep the struct's defaults unless their option is
 * given. Every session, step and address option becomes an empty optional when it is absent.
 * textOption and hexOption pair the presence check with the typed read, so each field is set in
 * one line.
 */
#include "app/standard/StandardOptions.h"

#include <ostream>

#include "app/Options.h"
#include "console/console.h"

namespace {

std::optional<std::string> textOption(const char* name) {
    return optionGiven(name) ? std::optional<std::string>(getOptionText(name)) : std::nullopt;
}

template <typename T>
std::optional<T> hexOption(const char* name) {
    return optionGiven(name) ? std::optional<T>(getOptionHex<T>(name)) : std::nullopt;
}

// The connection's options, with their defaults.
void readConnection(StandardOptions& options) {
    // The identifiers are read as hexadecimal only when given, so 0x643 and 0x6F1 stay otherwise.
    if (optionGiven("rxId")) {
        options.rxId = getOptionHex<uint16_t>("rxId");
    }
    if (optionGiven("txId")) {
        options.txId = getOptionHex<uint16_t>("txId");
    }
    // Presence is kept apart from the value because a given port and the default look alike
    // afterwards; the set-up failure text takes both flags.
    options.interfaceGiven = optionGiven("com");
    if (options.interfaceGiven) {
        // Without --com the type stays AutoDetectHW, which later makes the program detect Vector
        // hardware.
        options.interfaceType = getOptionDec<enumInterfaceType>("com");
    }
    options.portGiven = optionGiven("port");
    options.port = optionDec32("port", options.port);
    options.baud = optionDec32("baud", options.baud);
    options.hwIndex = optionDec32("hwIndex", options.hwIndex);
    options.lin = optionGiven("lin");
    options.pktlen = optionDec32("pktlen", options.pktlen);
    // The check runs after the read, so a given 128 or 5000 falls back to 512, while the default
    // 512 passes unchanged.
    if (options.pktlen < 256 || options.pktlen > 4095) {
        normalOut << "An invalid Packet Length (pktlen) has been provided.\n" << std::flush;
        normalOut << "The default value will be used [512 bytes]." << std::endl;
        options.pktlen = 512;
    }
    options.nonVerbose = optionGiven("nonVerbose");
}

}  // namespace

StandardOptions readStandardOptions() {
    StandardOptions options;
    readConnection(options);
    options.ecuFlashRequest = hexOption<uint64_t>("ecuFlashRequest");
    options.progSession = optionGiven("progSession");
    options.ecuInfo = textOption("ecuInfo");
    options.ecuType = textOption("ecuType");
    options.ram = textOption("ram");
    options.jumpAddr = hexOption<uint64_t>("jumpAddr");
    options.ecuReset = optionGiven("ecuReset");

    options.cmdFile = textOption("cmdFile");
    options.readCode = textOption("readCode");
    options.readOpt = optionGiven("readOpt");
    options.readData = textOption("readData");
    options.eraseCode = textOption("eraseCode");
    options.writeCode = textOption("writeCode");
    options.noEraseCode = optionGiven("noEraseCode");
    options.writeOpt = hexOption<uint32_t>("writeOpt");
    // --eraseData is read as decimal text, unlike the hexadecimal address options: it is a size in
    // KiB, so "64" means 64 KiB.
    options.eraseData = optionGiven("eraseData")
                            ? std::optional<uint64_t>(fromDecString(getOptionText("eraseData")))
                            : std::nullopt;
    options.writeData = textOption("writeData");

    options.codeStartAddr = hexOption<uint64_t>("codeStartAddr");
    options.codeLength = hexOption<uint64_t>("codeLength");
    options.codePageSize = hexOption<uint32_t>("codePageSize");
    options.dataStartAddr = hexOption<uint64_t>("dataStartAddr");
    options.dataLength = hexOption<uint64_t>("dataLength");
    options.dataPageSize = hexOption<uint32_t>("dataPageSize");
    return options;
}
