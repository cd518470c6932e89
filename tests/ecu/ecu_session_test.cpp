// The bootloader session services of VOEcuGenBase: login, flash request, reset, ECU information and
// download request, with the once-per-run notices and dots.

#include <gtest/gtest.h>

#include "comm/ProtocolFiatTP.h"
#include "ecu/EcuLoginCode.h"
#include "ecu/VOKesGen.h"
#include "tests/ecu/EcuTestSupport.h"

namespace ecutest {
namespace {

// CRC-32, polynomial 0x04C11DB7, most significant bit first, no final inversion; bit by bit.
uint32_t referenceCrc32Msb(const Bytes& data, uint32_t crc) {
    // Each byte is XORed into the top eight bits and then shifted out one bit at a time, so the
    // data enters most significant bit first, and the crc argument is the start value. Traced for
    // the single byte 0x01 from 0: the register becomes 0x01000000. Seven shifts with the top bit
    // clear give 0x80000000. The eighth shift, with the top bit set, gives 0 XOR 0x04C11DB7.
    for (const uint8_t b : data) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int i = 0; i < 8; ++i) {
            // The polynomial is XORed in only when the bit about to be shifted out is set. The
            // register stays 32 bits because a shift of a uint32_t drops what passes bit 31.
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    // The register is returned as it stands, with no reflection and no final inversion, which is
    // the form the flash request tests compare with ecuCrc32Msb.
    return crc;
}

// The login request that every login test expects: the byte 0xBA, then the bytes of ecuLoginCode()
// in their order. The LoginCode test ties those bytes to the build setting.
Bytes loginRequest() {
    const auto code = ecuLoginCode();
    Bytes request = {0xBA};
    request.insert(request.end(), code.begin(), code.end());
    return request;
}

// Builds the expected flash request without the library's CRC, so the two cannot share an error.
// The key is split into eight bytes, least significant first, and their CRC is taken from 0. The
// CRC then follows 0xBB, least significant byte first. For key 0x0100000000000000 the bytes are
// seven zeros then 0x01, the CRC is 0x04C11DB7, and the request is BB B7 1D C1 04.
Bytes flashRequest(uint64_t key) {
    Bytes keyBytes;
    for (int i = 0; i < 8; ++i) {
        keyBytes.push_back(static_cast<uint8_t>(key >> (8 * i)));
    }
    const uint32_t crc = referenceCrc32Msb(keyBytes, 0);
    return {0xBB, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 24)};
}

// What the normal stream gets when the dots reach four: four backspaces, four spaces and four
// backspaces again. This blanks the four dots and puts the cursor back where they began.
const std::string kWipe = "\b\b\b\b    \b\b\b\b";

// VOFLASH_LOGIN_CODE_TEXT is a build setting of ten hex digits. Each pair is one byte, and the
// first pair is the first byte sent.
TEST(LoginCode, FiveBytesFromTheBuildSettingFirstByteFirst) {
    // Read from the setting's text two digits at a time, not by the library's arithmetic.
    const std::string text = VOFLASH_LOGIN_CODE_TEXT;
    // The pairing below needs exactly ten digits, so the test stops here rather than compare with
    // a shorter or shifted expectation.
    ASSERT_EQ(text.size(), 10u);
    Bytes expected;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Each two-character slice is read in base 16, so the digits "0a" give the byte 0x0A.
        expected.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    const auto code = ecuLoginCode();
    EXPECT_EQ(Bytes(code.begin(), code.end()), expected);
}

// Each case gives the answer returned to the login request, whether Login must succeed, the error
// text and, where given, the warning text. Only a missing answer or a reply of another service
// adds the notice with its first dot. A refusal, a short or empty reply and a failed send print an
// error and no dot.
TEST(Login, RepliesAndTheirTexts) {
    const std::string notice = "Attempting to connect to the ECU";
    runTextCases(loginRequest(), 8,
                 {
                     {"positive", Answer::reply({0xFA, 0x00}), true, ""},
                     {"negative", Answer::negative(0xBA, 0x35), false, "Srv: 0xba NRC: 0x35 (InvalidKEy)\n"},
                     {"short negative", Answer::reply({0x7F, 0xBA}), false,
                      "Negative Response or InvalidResponse: 0X7F0XBA\n"},
                     // A reply of another service is no answer: the wait for the login's runs out.
                     {"another service's reply", Answer::reply({0xFB, 0x00}), false, "", notice + "."},
                     {"empty", Answer::empty(), false, "Invalid Response: \n"},
                     {"missing", Answer::none(), false, "", notice + "."},
                     {"send fails", Answer::sendFails(), false, " Error while sending Login request\n"},
                 },
                 [](VOKesGen& ecu) { return ecu.Login(); });
}

// Five unanswered logins on one rig: the notice appears once and each attempt adds a dot. The
// fourth dot also writes kWipe to the normal stream, and later attempts write no second wipe up to
// the fifth.
TEST(Login, NoticeOnceThenDotsWipedEveryFourth) {
    Rig<VOKesGen> rig;
    StreamCapture out;
    const std::string notice = "Attempting to connect to the ECU";
    const struct {
        std::string warning;
        std::string normal;
    } after[] = {
        {notice + ".", ""},       {notice + "..", ""},       {notice + "...", ""},
        {notice + "....", kWipe}, {notice + ".....", kWipe},
    };
    // Each pass queues one request with no answer, so the attempt fails, and the streams are
    // checked as they stand after it.
    for (const auto& expected : after) {
        rig.bus.expect(loginRequest(), Answer::none());
        EXPECT_FALSE(rig.ecu.Login());
        EXPECT_EQ(out.warning(), expected.warning);
        EXPECT_EQ(out.normal(), expected.normal);
    }
    EXPECT_EQ(out.error(), "");
    // The count lives in ecuConnectState() and is shared across calls. After the wipe at four it
    // starts again, so the fifth failure leaves it at 1.
    EXPECT_EQ(ecuConnectState().loginDotCount, 1u);
}

// Three failures, an accepted login, then one more failure. The accepted login prints no dot and
// does not reset the count, so the fourth failure still brings the fourth dot and the wipe.
TEST(Login, ASecondSeriesContinuesTheCount) {
    Rig<VOKesGen> rig;
    StreamCapture out;
    for (int i = 0; i < 3; ++i) {
        rig.bus.expect(loginRequest(), Answer::none());
        EXPECT_FALSE(rig.ecu.Login());
    }
    rig.bus.expect(loginRequest(), Answer::reply({0xFA}));
    EXPECT_TRUE(rig.ecu.Login());
    rig.bus.expect(loginRequest(), Answer::none());
    EXPECT_FALSE(rig.ecu.Login());
    EXPECT_EQ(out.warning(), "Attempting to connect to the ECU....");
    EXPECT_EQ(out.normal(), kWipe);
}

// What the logins so far got, for the line after the attempts: the last answer that refused one (with
// the code's text) wins over later attempts that got none; an accepted login forgets the refusals.
TEST(Login, WhatTheAttemptsGotInOneLine) {
    using Outcome = VOEcuGenBase::LoginOutcome;
    const std::string ids = "from 0x18DAF110 to requests on 0x18DA10F1";
    const std::string refused =
        "Login: refused by the ECU on VN1640 Channel 2: its answer from 0x18DAF110 to the request on "
        "0x18DA10F1 was ";
    // The outcome is that of the last attempt only, while the text may come from an earlier one.
    // In "refused, then no answer" the outcome is noAnswer, but the text still reports the 0x22
    // refusal.
    const struct {
        std::string label;
        std::vector<Answer> answers;
        Outcome last;
        std::string text;
    } table[] = {
        {"none sent", {}, Outcome::notTried, "Login: no answer on VN1640 Channel 2 " + ids},
        {"no answer",
         {Answer::none(), Answer::none()},
         Outcome::noAnswer,
         "Login: no answer on VN1640 Channel 2 " + ids},
        // A reply of another service is no answer to the login.
        {"another service's reply",
         {Answer::reply({0xFB, 0x00})},
         Outcome::noAnswer,
         "Login: no answer on VN1640 Channel 2 " + ids},
        {"not sent",
         {Answer::sendFails()},
         Outcome::notSent,
         "Login: the request could not be sent on VN1640 Channel 2 (requests on 0x18DA10F1)"},
        {"wrong login code",
         {Answer::negative(0xBA, 0x35)},
         Outcome::refused,
         refused + "7F BA 35, NRC 0x35 (InvalidKEy)"},
        {"refused, then no answer",
         {Answer::negative(0xBA, 0x22), Answer::none()},
         Outcome::noAnswer,
         refused + "7F BA 22, NRC 0x22 (ConditiosNotCorrect)"},
        {"a code without text",
         {Answer::negative(0xBA, 0x99)},
         Outcome::refused,
         refused + "7F BA 99, NRC 0x99"},
        {"short negative",
         {Answer::reply({0x7F, 0xBA})},
         Outcome::refused,
         refused + "7F BA, a negative answer without its code"},
        {"empty",
         {Answer::empty()},
         Outcome::refused,
         "Login: not accepted by the ECU on VN1640 Channel 2: its answer from 0x18DAF110 to the request on "
         "0x18DA10F1 was empty, not the login's answer FA"},
        {"refused, then accepted, then no answer",
         {Answer::negative(0xBA, 0x35), Answer::reply({0xFA}), Answer::none()},
         Outcome::noAnswer,
         "Login: no answer on VN1640 Channel 2 " + ids},
    };
    // A fresh rig for each row, so no outcome or refusal carries over from the row before.
    for (const auto& c : table) {
        SCOPED_TRACE(c.label);
        Rig<VOKesGen> rig;
        // The rows need the ECU attached to the fake bus, so the test stops here if it is not.
        ASSERT_TRUE(rig.attached);
        StreamCapture out;
        for (const Answer& answer : c.answers) {
            rig.bus.expect(loginRequest(), answer);
            // Login's result is not checked here, only what it leaves in lastLoginOutcome and
            // loginFailureText.
            rig.ecu.Login();
        }
        EXPECT_TRUE(rig.bus.done());
        EXPECT_EQ(rig.ecu.lastLoginOutcome(), c.last);
        // The channel name passed in is the one the text reports.
        EXPECT_EQ(rig.ecu.loginFailureText("VN1640 Channel 2"), c.text);
    }
    // With no attempt at all, the second argument replaces the leading "Login" and COM3 is used as
    // given. The text is the same no-answer line that notTried gives.
    Rig<VOKesGen> rig;
    EXPECT_EQ(rig.ecu.loginFailureText("COM3", "Login (30 s of attempts)"),
              "Login (30 s of attempts): no answer on COM3 " + ids);
}

// The reference is first checked against fixed values, so the flash request expectations rest on a
// checked CRC. The library is then checked against the same value over "abc".
TEST(FlashRequest, ReferenceCrcMatchesPublishedValues) {
    // CRC-32/POSIX without its final inversion, and the library's own value over "abc".
    EXPECT_EQ(referenceCrc32Msb({'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0), 0x89A1897Fu);
    EXPECT_EQ(referenceCrc32Msb({'a', 'b', 'c'}, 0), 0x2C17398Cu);
    EXPECT_EQ(ecuCrc32Msb({'a', 'b', 'c'}, 0), 0x2C17398Cu);
}

TEST(FlashRequest, SendsTheCrcOfTheKeyLeastSignificantByteFirst) {
    // Zero, one, a key with eight different bytes, and all ones. Each runs on a fresh rig, so only
    // its own request is expected.
    const uint64_t keys[] = {0, 1, 0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull};
    for (const uint64_t key : keys) {
        Rig<VOKesGen> rig;
        StreamCapture out;
        rig.bus.expect(flashRequest(key), Answer::reply({0xFB}));
        EXPECT_TRUE(rig.ecu.EcuFlashRequest(key));
        EXPECT_TRUE(rig.bus.done());
    }
    // The key's least significant byte enters the CRC first: with initial value 0 leading zero bytes
    // leave the CRC at 0, so a key whose only set byte is its top one gives the CRC of that byte alone,
    // the polynomial 0x04C11DB7.
    Rig<VOKesGen> rig;
    StreamCapture out;
    // B7 1D C1 04 is 0x04C11DB7 sent least significant byte first.
    rig.bus.expect({0xBB, 0xB7, 0x1D, 0xC1, 0x04}, Answer::reply({0xFB}));
    EXPECT_TRUE(rig.ecu.EcuFlashRequest(0x0100000000000000ull));
    EXPECT_TRUE(rig.bus.done());
}

// Unlike Login, a full negative reply gets the generic invalid-response text with no NRC name.
// Every failure except a failed send adds the notice and a dot. The reply FB FE, a BB reply with
// another second byte, counts as no answer.
TEST(FlashRequest, RepliesAndTheirTexts) {
    const uint64_t key = 0x1122334455667788ull;
    const std::string notice = "Sending the flash request and restart the ECU";
    runTextCases(
        flashRequest(key), 8,
        {
            {"positive", Answer::reply({0xFB, 0x00}), true, ""},
            {"wrong key", Answer::reply({0x7E}), false, "Wrong flash request magic Key (KO)\n", notice + "."},
            {"negative", Answer::negative(0xBB, 0x35), false, "Invalid Response: 0X7F0XBB0X35\n",
             notice + "."},
            {"short negative", Answer::reply({0x7F}), false, "Invalid Response: 0X7F\n", notice + "."},
            {"another service's reply", Answer::reply({0xFA}), false, "", notice + "."},
            {"reply to another BB service", Answer::reply({0xFB, 0xFE}), false, "", notice + "."},
            {"empty", Answer::empty(), false, "Invalid Response: \n", notice + "."},
            {"missing", Answer::none(), false, "", notice + "."},
            {"send fails", Answer::sendFails(), false, " Error while sending ECU Flash request\n"},
        },
        [key](VOKesGen& ecu) { return ecu.EcuFlashRequest(key); });
}

// Five failures on one rig, and only the first error text is printed, so the 0x00 reply's own text
// is held back too. Each failure that got a reply, or none, adds a dot: four in all, with the wipe
// after the fourth.
TEST(FlashRequest, OneErrorTextPerRunWhileNoticeAndDotsGoOn) {
    Rig<VOKesGen> rig;
    StreamCapture out;
    const Answer answers[] = {Answer::reply({0x7E}), Answer::reply({0x7E}), Answer::reply({0x00}),
                              Answer::sendFails(), Answer::none()};
    for (const Answer& answer : answers) {
        rig.bus.expect(flashRequest(7), answer);
        EXPECT_FALSE(rig.ecu.EcuFlashRequest(7));
    }
    EXPECT_EQ(out.error(), "Wrong flash request magic Key (KO)\n");
    // The failed send prints nothing more and no dot.
    EXPECT_EQ(out.warning(), "Sending the flash request and restart the ECU....");
    EXPECT_EQ(out.normal(), kWipe);
}

// Three failed sends print the send error once and never start the notice, since a failed send
// adds no dot.
TEST(FlashRequest, SendFailurePrintedOncePerRunNeverADot) {
    Rig<VOKesGen> rig;
    StreamCapture out;
    for (int i = 0; i < 3; ++i) {
        rig.bus.expect(flashRequest(7), Answer::sendFails());
        EXPECT_FALSE(rig.ecu.EcuFlashRequest(7));
    }
    EXPECT_EQ(out.error(), " Error while sending ECU Flash request\n");
    EXPECT_EQ(out.warning(), "");
}

// The reset request is 0xBF and five zero bytes. A reply of another service and no reply at all
// share the "ECU Reset failed" text, and no case prints a notice or a dot.
TEST(EcuReset, RepliesAndTheirTexts) {
    runTextCases(
        {0xBF, 0x00, 0x00, 0x00, 0x00, 0x00}, 8,
        {
            {"positive", Answer::reply({0xFF, 0x00}), true, ""},
            {"negative", Answer::negative(0xBF, 0x22), false, "Srv: 0xbf NRC: 0x22 (ConditiosNotCorrect)\n"},
            {"short negative", Answer::reply({0x7F, 0xBF}), false,
             "Negative Response or InvalidResponse: 0X7F0XBF\n"},
            {"another service's reply", Answer::reply({0xFE}), false, "ECU Reset failed (KO) !!!\n"},
            {"empty", Answer::empty(), false, "Invalid Response: \n"},
            {"missing", Answer::none(), false, "ECU Reset failed (KO) !!!\n"},
            {"send fails", Answer::sendFails(), false, " Error while sending ECU Reset request\n"},
        },
        [](VOKesGen& ecu) { return ecu.EcuReset(); });
}

// The four bytes after FB and a second byte are the info, most significant first: FB 00 12 34 56
// 78 gives 0x12345678. A second byte of 00 or 99 is taken. FE, the second byte of SetEcuInfo's
// request, is refused, and so is any reply under six bytes. A failed send gets the same
// no-response text as a missing reply.
TEST(GetEcuInfo, RepliesAndTheirTexts) {
    const std::string none = "Get EcuInfo (no response)!\n";
    runTextCases(
        {0xBB, 0xFF}, 5000,
        {
            {"positive", Answer::reply({0xFB, 0x00, 0x12, 0x34, 0x56, 0x78}), true, ""},
            {"positive, longer", Answer::reply({0xFB, 0x99, 0x12, 0x34, 0x56, 0x78, 0x00}), true, ""},
            {"positive but short", Answer::reply({0xFB, 0x00, 0x12, 0x34, 0x56}), false, none},
            {"negative", Answer::negative(0xBB, 0x31), false,
             "GetEcuInfo Srv: 0xbb NRC: 0x31 (RequestOutOfRange)\n"},
            {"short negative", Answer::reply({0x7F, 0xBB}), false,
             "Negative Response or Invalid Response: 0X7F0XBB\n"},
            {"another service's reply", Answer::reply({0xFA, 0, 1, 2, 3, 4}), false, none},
            {"reply to another BB service", Answer::reply({0xFB, 0xFE, 0x12, 0x34, 0x56, 0x78}), false, none},
            {"empty", Answer::empty(), false, none},
            {"missing", Answer::none(), false, none},
            {"send fails", Answer::sendFails(), false, none},
        },
        [](VOKesGen& ecu) {
            // A value no positive case returns, so finding it unchanged shows GetEcuInfo left info
            // alone on failure.
            uint32_t info = 0xDEADBEEF;
            const bool ok = ecu.GetEcuInfo(info);
            EXPECT_EQ(info, ok ? 0x12345678u : 0xDEADBEEFu);
            return ok;
        });
}

// The value follows BB FE most significant byte first, so 0x01020304 is sent as 01 02 03 04. Only
// FB counts as positive here. FB FF, the shape of GetEcuInfo's reply, counts as no response.
TEST(SetEcuInfo, RepliesAndTheirTexts) {
    const std::string none = " SetEcuType (no response)!\n";
    runTextCases(
        {0xBB, 0xFE, 0x01, 0x02, 0x03, 0x04}, 5000,
        {
            {"positive", Answer::reply({0xFB}), true, ""},
            {"negative", Answer::negative(0xBB, 0x13), false,
             "SetEcuInfo Srv: 0xbb NRC: 0x13 (IncorrectMsgLen/InvalidFormat)\n"},
            {"short negative", Answer::reply({0x7F}), false, "Negative response or invalid response: 0X7F\n"},
            {"another service's reply", Answer::reply({0xFE, 0x00}), false, none},
            {"reply to another BB service", Answer::reply({0xFB, 0xFF}), false, none},
            {"empty", Answer::empty(), false, none},
            {"missing", Answer::none(), false, none},
            {"send fails", Answer::sendFails(), false, none},
        },
        [](VOKesGen& ecu) { return ecu.SetEcuInfo(0x01020304); });
}

// The request is BD, then the address 0x20000000 most significant byte first, then the data: 1 + 4
// + 256 = 261 bytes. Every error text starts on a fresh line after a blank one.
TEST(DownloadRequest, RepliesAndTheirTexts) {
    const Bytes data = counting(256);
    Bytes request = {0xBD, 0x20, 0x00, 0x00, 0x00};
    request.insert(request.end(), data.begin(), data.end());
    ASSERT_EQ(request.size(), 261u);
    const std::string none = "\n\n ...Download request: No Response!\n";
    runTextCases(request, 8,
                 {
                     {"positive", Answer::reply({0xFD}), true, ""},
                     {"negative", Answer::negative(0xBD, 0x70), false,
                      "\n\nSrv: 0xbd NRC: 0x70 (UploadDownloadNotAccepted)\n"},
                     {"short negative", Answer::reply({0x7F, 0xBD}), false,
                      "\n\nNegative Response or InvalidResponse: 0X7F0XBD\n"},
                     {"another service's reply", Answer::reply({0xFB}), false, none},
                     {"empty", Answer::empty(), false, none},
                     {"missing", Answer::none(), false, none},
                     {"send fails", Answer::sendFails(), false, none},
                 },
                 [&data](VOKesGen& ecu) { return ecu.DownloadRequest(0x20000000, data); });
}

}  // namespace
}  // namespace ecutest

namespace ecutest {
namespace {

// Over the CAN transport, the rig's channel hands back queued frames and records written ones. The
// six-byte login request fits one frame: after the leading 0x43 comes the single-frame length 0x06
// (0xBA plus five code bytes), then the request.
TEST(OverTheCanTransport, LoginInOneSingleFrame) {
    TransportRig<> rig;
    ASSERT_TRUE(rig.attached);
    // Login must go through the transport, not straight to the channel.
    EXPECT_EQ(rig.channel.getCurrentProtocol(), &rig.transport);
    rig.channel.frame({0x43, 0x02, 0xFA, 0x00, 0, 0, 0, 0});
    StreamCapture out;
    EXPECT_TRUE(rig.ecu.Login());
    Bytes frame = {0x43, 0x06};
    const Bytes request = loginRequest();
    frame.insert(frame.end(), request.begin(), request.end());
    ASSERT_EQ(rig.channel.written().size(), 1u);
    EXPECT_EQ(rig.channel.written()[0].bytes, frame);
    EXPECT_EQ(rig.channel.written()[0].txId, kTxId);
}

// After 0x43 and its length byte, a frame has room for six bytes, so twelve do not fit in one. The
// first frame, 10 0C, carries the length 12 and five bytes. After the ECU's flow control 30 00 00,
// consecutive frames 21 and 22 carry six bytes and one, the last padded with zeros.
TEST(OverTheCanTransport, DownloadRequestInConsecutiveFramesAfterFlowControl) {
    TransportRig<> rig;
    const Bytes data = counting(7);
    // 12 bytes: a first frame, the ECU's flow control, one consecutive frame; then a single-frame reply.
    rig.channel.frame({0x43, 0x30, 0x00, 0x00, 0, 0, 0, 0}).frame({0x43, 0x01, 0xFD, 0, 0, 0, 0, 0});
    StreamCapture out;
    EXPECT_TRUE(rig.ecu.DownloadRequest(0x20000000, data));
    const std::vector<Bytes> expected = {
        {0x43, 0x10, 0x0C, 0xBD, 0x20, 0x00, 0x00, 0x00},
        {0x43, 0x21, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05},
        {0x43, 0x22, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    EXPECT_EQ(rig.channel.writtenBytes(), expected);
    EXPECT_EQ(out.error(), "");
}

// A reply that came after its request's time-out, or a doubled one, is still on its way when the next
// request goes out: the services that send and receive separately and those that use transfer take
// only their own answer, which follows it.
TEST(OverTheCanTransport, LateReplyOfTheRequestBeforeIsNotTheAnswer) {
    // A single-frame reply FB FE, which neither the login nor GetEcuInfo takes as its own answer.
    const Bytes late = {0x43, 0x02, 0xFB, 0xFE, 0, 0, 0, 0};
    {
        TransportRig<> rig;
        rig.channel.frame(late).frame({0x43, 0x02, 0xFA, 0x00, 0, 0, 0, 0});
        StreamCapture out;
        EXPECT_TRUE(rig.ecu.Login());
        EXPECT_EQ(out.error() + out.warning(), "");
    }
    {
        TransportRig<> rig;
        // GetEcuInfo passes over FB FE and takes FB FF from the next frame, with its info
        // 0x11223344.
        rig.channel.frame(late).frame({0x43, 0x06, 0xFB, 0xFF, 0x11, 0x22, 0x33, 0x44});
        StreamCapture out;
        uint32_t info = 0;
        EXPECT_TRUE(rig.ecu.GetEcuInfo(info));
        EXPECT_EQ(info, 0x11223344u);
        EXPECT_EQ(out.error(), "");
    }
    {
        TransportRig<> rig;
        // StartApplRam gets a five-byte reply beginning FC before its own answer FE 01, and must
        // pass over it.
        rig.channel.frame({0x43, 0x05, 0xFC, 0x01, 0x02, 0x03, 0x04, 0})
            .frame({0x43, 0x02, 0xFE, 0x01, 0, 0, 0, 0});
        StreamCapture out;
        EXPECT_TRUE(rig.ecu.StartApplRam(0xFEDF8000));
        EXPECT_EQ(out.error(), "");
    }
}

}  // namespace
}  // namespace ecutest
