// The order in which every service takes the outcome of an exchange: no reply, its positive reply,
// a negative reply (with its service and code from 3 bytes on), any other reply.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecu/EcuReply.h"
#include "tests/ecu/ScriptedEcu.h"

namespace ecutest {
namespace {

using Kind = EcuReply::Kind;

TEST(EcuReplyClassify, EachOutcomeInTheServicesOrder) {
    struct Case {
        std::string label;
        bool answered;
        Bytes reply;
        bool positive;
        Kind kind;
        bool hasCode;
        uint8_t service, code;
        std::string nrcText;
    };
    const std::vector<Case> cases = {
        {"no reply", false, {}, false, Kind::none, false, 0, 0, ""},
        // A failed exchange is no reply whatever it left in the reply, a positive or negative one too.
        {"no reply, positive bytes left", false, {0xFB, 0x00}, true, Kind::none, false, 0, 0, ""},
        {"no reply, negative bytes left", false, {0x7F, 0xBB, 0x31}, false, Kind::none, false, 0, 0, ""},
        {"positive", true, {0xFB, 0x00}, true, Kind::positive, false, 0, 0, ""},
        // The service's positive test comes first: a read or option reply may begin with 7F.
        {"positive beginning 7F", true, {0x7F, 0xBB, 0x31, 0, 0, 0}, true, Kind::positive, false, 0, 0, ""},
        {"negative",
         true,
         {0x7F, 0xBB, 0x31},
         false,
         Kind::negative,
         true,
         0xBB,
         0x31,
         " NRC(RequestOutOfRange)"},
        {"negative, longer",
         true,
         {0x7F, 0xBD, 0x72, 0x00},
         false,
         Kind::negative,
         true,
         0xBD,
         0x72,
         " NRC(GeneralProgrammingFailure)"},
        {"negative of a code without text",
         true,
         {0x7F, 0xBB, 0x99},
         false,
         Kind::negative,
         true,
         0xBB,
         0x99,
         " NRC()"},
        {"negative without its code", true, {0x7F, 0xBB}, false, Kind::negative, false, 0, 0, ""},
        {"negative byte alone", true, {0x7F}, false, Kind::negative, false, 0, 0, ""},
        {"empty", true, {}, false, Kind::invalid, false, 0, 0, ""},
        {"other reply", true, {0xFA, 0x7F, 0x31}, false, Kind::invalid, false, 0, 0, ""},
    };
    const EcuReply::Texts texts = {"none", "negative", "invalid"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const EcuReply outcome = EcuReply::classify(c.answered, c.reply, c.positive);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.hasCode, c.hasCode);
        EXPECT_EQ(outcome.service, c.service);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.nrcText(), c.nrcText);
        const std::string text = outcome.text(texts);
        EXPECT_EQ(text, c.kind == Kind::none       ? "none"
                        : c.kind == Kind::negative ? "negative"
                        : c.kind == Kind::invalid  ? "invalid"
                                                   : "");
    }
}

}  // namespace
}  // namespace ecutest
