/*
 * Tests an address span against an area's ranges, either wholly inside one or sharing an address
 * with one, and prints an area by name with inclusive hexadecimal ranges.
 */
#include "ecu/FlashArea.h"

#include <algorithm>
#include <ios>
#include <ostream>

bool AddressRange::holds(uint64_t from, uint64_t count) const {
    // The tests are ordered so that no subtraction underflows. Example: start 0x1000, length
    // 0x100: from 0x10F0 holds a count of 0x10 but not 0x11.
    return from >= start && from - start < length && std::max<uint64_t>(count, 1) <= length - (from - start);
}

bool FlashArea::holds(uint64_t from, uint64_t count) const {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const AddressRange& range) { return range.holds(from, count); });
}

bool FlashArea::meets(uint64_t from, uint64_t count) const {
    return std::any_of(ranges.begin(), ranges.end(), [&](const AddressRange& range) {
        // The second test takes the gap from from up to the range's start, which is 0 once from is
        // inside it; a count of 0 never meets.
        return from < range.start + range.length && range.start - std::min(range.start, from) < count;
    });
}

std::ostream& operator<<(std::ostream& out, const FlashArea& area) {
    const std::ios_base::fmtflags flags = out.flags();
    out << "the " << area.name << std::hex;
    const char* separator = " ";
    for (const AddressRange& range : area.ranges) {
        out << separator << "0x" << range.start << " - 0x" << range.start + range.length - 1;
        separator = " and ";
    }
    out.flags(flags);
    return out;
}
