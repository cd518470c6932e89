#pragma once
// The ECU class of the NXP flash program: VOKesGen's services with the code erase blocks of
// codeBlockGroups.

#include <cstdint>
#include <optional>

#include "ecu/CodeBlockGroups.h"
#include "ecu/VOKesGen.h"

class Communication;

class VONxpGen : public VOKesGen {
  public:
    VONxpGen(Communication* comm, uint8_t frameAddress);
    ~VONxpGen() override;

    uint8_t GetBlockNumber(uint64_t address) override;

    bool RequestDownload();
    // Nothing to do for this ECU: false, nothing sent.
    bool ProgSessionHook();

    // The block map and the flash areas of codeBlockGroups, as CYT2 has them.
    bool InCodeBlockMap(uint64_t address) const override;
    std::optional<uint64_t> CodeBlockAddress(uint8_t block) const override;
    const FlashArea& codeFlashArea() const override { return codeGroupsCodeFlash(); }
    const FlashArea& dataFlashArea() const override { return codeGroupsDataFlash(); }
    // Data reads address the data flash from its first byte.
    const OptionDefaults& optionDefaults() const override;
};
