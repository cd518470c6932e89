/*
 * Sorts one exchange's outcome into none, positive, negative or invalid, keeping a negative
 * reply's service and code, and maps the outcome to a service's failure text or an NRC suffix.
 */
#include "ecu/EcuReply.h"

#include "ecu/VOEcuGenBase.h"

EcuReply EcuReply::classify(bool answered, const std::vector<uint8_t>& reply, bool positive) {
    EcuReply result;
    if (!answered) {
        result.kind = Kind::none;
    } else if (positive) {
        result.kind = Kind::positive;
    } else if (!reply.empty() && reply.front() == 0x7F) {
        result.kind = Kind::negative;
        // A 7F reply of only 1 or 2 bytes is still negative, but without a code.
        if (reply.size() >= 3) {
            result.hasCode = true;
            result.service = reply[1];
            result.code = reply[2];
        }
    } else {
        result.kind = Kind::invalid;
    }
    return result;
}

bool EcuReply::answersCommand(const std::vector<uint8_t>& request, const std::vector<uint8_t>& reply) {
    // Example: request 0x22 needs reply 0x62; request 0xC0 needs 0x100, which no byte reaches.
    return !request.empty() && !reply.empty() && reply[0] != 0x7F &&
           static_cast<unsigned int>(reply[0]) == static_cast<unsigned int>(request[0]) + 0x40;
}

std::string EcuReply::nrcText() const {
    return hasCode ? " NRC(" + VOEcuGenBase::NrcToText(code) + ")" : std::string();
}

const char* EcuReply::text(const Texts& texts) const {
    switch (kind) {
        case Kind::none:
            return texts.none;
        case Kind::negative:
            return texts.negative;
        case Kind::invalid:
            return texts.invalid;
        case Kind::positive:
            break;
    }
    // Only a positive outcome gets here.
    return "";
}
