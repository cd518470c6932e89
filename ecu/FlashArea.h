#pragma once
// The flash areas of an ECU class as its messages name them: "code flash" or "data flash", and the
// address ranges the class has of it.

#include <cstdint>
#include <iosfwd>
#include <vector>

// The addresses [start, start + length).
struct AddressRange {
    uint64_t start;
    uint64_t length;

    // Whether [from, from + count) lies wholly inside; a count of 0 asks for from alone.
    bool holds(uint64_t from, uint64_t count) const;
};

// No ranges: the class's area is not known, and nothing is checked by it.
struct FlashArea {
    const char* name = "";
    std::vector<AddressRange> ranges;

    // Whether one of the ranges holds [from, from + count) wholly.
    bool holds(uint64_t from, uint64_t count) const;
    // Whether [from, from + count) shares an address with one of the ranges.
    bool meets(uint64_t from, uint64_t count) const;
};
// The name and the ranges, as "the data flash 0xff200000 - 0xff20ffff" (ranges joined by " and ").
std::ostream& operator<<(std::ostream& out, const FlashArea& area);
