/*
 * Implements the RH850 ECU on top of VOKesGen, passing data-flash writes and the option layout
 * through the data-flash start, and download requests through the programming session.
 */
#include "ecu/VORh850Gen.h"

VORh850Gen::VORh850Gen(Communication* comm, uint8_t frameAddress) : VOKesGen(comm, frameAddress) {}

VORh850Gen::~VORh850Gen() = default;

bool VORh850Gen::FlashData(const std::vector<uint8_t>& data, uint64_t address, uint64_t length, int*,
                           uint32_t pages, uint32_t pageSize) {
    // Erase units are counted from kDataFlashStart, so unit 0 is the first data-flash unit.
    return flashDataUnits(data, address, length, pages, pageSize, kDataFlashStart);
}

const FlashArea& VORh850Gen::dataFlashArea() const {
    static const FlashArea area{"data flash", {{kDataFlashStart, kDataFlashLength}}};
    return area;
}

const VOKesGen::OptionDefaults& VORh850Gen::optionDefaults() const {
    // Built once, on the first call; every later call, from any instance, gets that same layout.
    static const OptionDefaults defaults = [this] {
        OptionDefaults layout = VOKesGen::optionDefaults();
        layout.dataStartAddr = kDataFlashStart;
        layout.dataReadBase = kDataFlashStart;
        return layout;
    }();
    return defaults;
}

bool VORh850Gen::RequestDownload() {
    return progSessionRequestDownload();
}

bool VORh850Gen::ProgSessionHook() {
    return false;
}
