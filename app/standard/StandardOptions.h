#pragma once
// The options of a run of the CYT2, NXP or RH850 program, read once from the option map after the
// command line was parsed, so that the steps take them as a value and a test builds that value
// directly. Numbers are read in their option's base and cut to their width, as the option map holds
// them; a step option that is not given stays empty, and each step gives it the default it takes
// (the ECU class's, where the classes differ).

#include <cstdint>
#include <optional>
#include <string>

#include "app/ComInterfaceSelector.h"

struct StandardOptions {
    // The interface and the connection, with their defaults.
    uint16_t rxId = 0x643;
    uint16_t txId = 0x6F1;
    // --com; without it the Vector hardware detected.
    enumInterfaceType interfaceType = AutoDetectHW;
    bool interfaceGiven = false;
    // --port; interface detection fills it in.
    uint32_t port = 0;
    bool portGiven = false;
    uint32_t baud = 500000;
    uint32_t hwIndex = 0;
    bool lin = false;
    // 256 to 4095.
    uint32_t pktlen = 512;
    // No menu: the detected hardware is listed and its first channel taken.
    bool nonVerbose = false;

    // The session: the flash request's key, the programming session, the ECU information (shown as
    // given, written as its hexadecimal number), the ECU type, the RAM routine file and the address
    // it starts at or the jump goes to, and the reset at the end.
    std::optional<uint64_t> ecuFlashRequest{};
    bool progSession = false;
    std::optional<std::string> ecuInfo{};
    std::optional<std::string> ecuType{};
    std::optional<std::string> ram{};
    std::optional<uint64_t> jumpAddr{};
    bool ecuReset = false;

    // The steps, each run when given: files, the raw --eraseCode text, the --writeOpt value and the
    // --eraseData size in KiB (read by RH850 alone).
    std::optional<std::string> cmdFile{};
    std::optional<std::string> readCode{};
    bool readOpt = false;
    std::optional<std::string> readData{};
    std::optional<std::string> eraseCode{};
    std::optional<std::string> writeCode{};
    bool noEraseCode = false;
    std::optional<uint32_t> writeOpt{};
    std::optional<uint64_t> eraseData{};
    std::optional<std::string> writeData{};

    // The addresses, lengths and page sizes of the steps.
    std::optional<uint64_t> codeStartAddr{};
    std::optional<uint64_t> codeLength{};
    std::optional<uint32_t> codePageSize{};
    std::optional<uint64_t> dataStartAddr{};
    std::optional<uint64_t> dataLength{};
    std::optional<uint32_t> dataPageSize{};

    // The bus mode of the channel factory and the frame address of the transport: LIN and 's' with
    // --lin, else CAN and 'C'.
    uint32_t busMode() const { return lin ? ComInterfaceSelector::kBusLin : ComInterfaceSelector::kBusCan; }
    uint8_t frameAddress() const { return lin ? 's' : 'C'; }
};

// The options of the process-wide option map. A packet length outside 256 to 4095 gives way to 512,
// with a notice on normalOut.
StandardOptions readStandardOptions();
