/*
 * Maps code-flash addresses to erase-block numbers and back by walking the runs of codeBlockGroups
 * in order from kCodeGroupsStart, adding each block's size as it goes; the code-flash area spans
 * the summed length of all runs and, like the data-flash area, is built once on first use.
 */
#include "ecu/CodeBlockGroups.h"

#include "ecu/VOKesGen.h"

uint8_t codeGroupBlockNumber(uint64_t address) {
    if (address < kCodeGroupsStart) {
        return 0;
    }
    // end is the first address past block b: for 0x101F0000, block 61 ends exactly there, so the
    // loop goes on and returns block 62, which ends at 0x101F2000.
    uint64_t end = kCodeGroupsStart;
    for (const CodeBlockGroup& group : codeBlockGroups) {
        for (unsigned int b = group.firstBlock; b <= group.lastBlock; ++b) {
            end += group.blockSize;
            if (end > address) {
                return static_cast<uint8_t>(b);
            }
        }
    }
    return 0;
}

bool inCodeBlockGroups(uint64_t address) {
    return codeGroupsCodeFlash().holds(address, 1);
}

std::optional<uint64_t> codeGroupBlockAddress(uint8_t block) {
    uint64_t start = kCodeGroupsStart;
    for (const CodeBlockGroup& group : codeBlockGroups) {
        if (block >= group.firstBlock && block <= group.lastBlock) {
            return start + static_cast<uint64_t>(block - group.firstBlock) * group.blockSize;
        }
        // start skips a whole run, so for block 62 it is 0x10000000 + 62 x 0x8000 = 0x101F0000.
        start += static_cast<uint64_t>(group.lastBlock - group.firstBlock + 1) * group.blockSize;
    }
    return std::nullopt;
}

const FlashArea& codeGroupsCodeFlash() {
    static const FlashArea area = [] {
        uint64_t length = 0;
        for (const CodeBlockGroup& group : codeBlockGroups) {
            length += static_cast<uint64_t>(group.lastBlock - group.firstBlock + 1) * group.blockSize;
        }
        return FlashArea{"code flash", {{kCodeGroupsStart, length}}};
    }();
    return area;
}

const FlashArea& codeGroupsDataFlash() {
    static const FlashArea area{"data flash", {{kCodeGroupsDataFlashStart, VOKesGen::kDataFlashLength}}};
    return area;
}
