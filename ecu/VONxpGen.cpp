/*
 * Keeps the standard class's erase, write and read services, takes the code block lookups from the
 * CodeBlockGroups functions, supplies its own option defaults, and makes the download request
 * through progSessionRequestDownload.
 */
#include "ecu/VONxpGen.h"

#include "ecu/CodeBlockGroups.h"

VONxpGen::VONxpGen(Communication* comm, uint8_t frameAddress) : VOKesGen(comm, frameAddress) {}

VONxpGen::~VONxpGen() = default;

uint8_t VONxpGen::GetBlockNumber(uint64_t address) {
    return codeGroupBlockNumber(address);
}

bool VONxpGen::InCodeBlockMap(uint64_t address) const {
    return inCodeBlockGroups(address);
}

std::optional<uint64_t> VONxpGen::CodeBlockAddress(uint8_t block) const {
    return codeGroupBlockAddress(block);
}

const VOKesGen::OptionDefaults& VONxpGen::optionDefaults() const {
    // Code pages are 0x8000 bytes and the data length is 0, so the data write needs --dataLength.
    static constexpr OptionDefaults defaults{
        kCodeGroupsDataFlashStart, kCodeGroupsDataFlashStart, kCodeGroupsStart, 0x8000, 0x1F0000, 0, 0x800};
    return defaults;
}

bool VONxpGen::RequestDownload() {
    return progSessionRequestDownload();
}

bool VONxpGen::ProgSessionHook() {
    return false;
}
