#pragma once
// How a bootloader service takes the outcome of one exchange. Every service examines it in one
// order: no reply (the exchange failed), the positive reply the service expects, a negative reply
// (first byte 7F; with at least 3 bytes it names the service and the negative response code), and
// any other reply, an empty one included.

#include <cstdint>
#include <string>
#include <vector>

struct EcuReply {
    enum class Kind { none, positive, negative, invalid };

    Kind kind = Kind::none;
    // A negative reply of at least 3 bytes: reply bytes 1 and 2.
    bool hasCode = false;
    uint8_t service = 0;
    uint8_t code = 0;

    // answered: whether the exchange brought a reply; positive: whether the reply is the one the
    // service expects. A reply is taken as positive before it is looked at as negative.
    static EcuReply classify(bool answered, const std::vector<uint8_t>& reply, bool positive);

    bool is(Kind k) const { return kind == k; }
    // Whether reply is the positive answer to a raw request: its first byte is the request's first
    // byte + 0x40 (not wrapped at 8 bits) and not the negative 7F.
    static bool answersCommand(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply);

    // A service's texts for the outcomes that fail it.
    struct Texts {
        const char* none;
        const char* negative;
        const char* invalid;
    };
    // The text of this outcome among texts; a positive reply has none (the empty text).
    const char* text(const Texts& texts) const;
    // " NRC(", the code's text, ")"; empty for a reply without a code.
    std::string nrcText() const;
};
