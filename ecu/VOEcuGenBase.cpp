/*
 * Implements the bootloader client shared by the ECU classes. Each session service builds its
 * request bytes and exchanges them through sendRequest/receiveAnswer or transferToEcu. It
 * classifies the reply with EcuReply::classify and prints a text for any reply that is not the
 * expected one. Packet reads and writes walk a range one request per packet, drive ShowProgress
 * and stop at the first failure. The RAM upload downloads the image in DownloadRequest chunks,
 * then asks the bootloader for a CRC to compare with the one computed here. Login and the flash
 * request share one process-wide EcuConnectState, so their notices appear once and their dots
 * continue across calls.
 */
#include "ecu/VOEcuGenBase.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <ostream>
#include <sstream>

#include "checksum/UtilChecksum.h"
#include "comm/Communication.h"
#include "comm/Protocol.h"
#include "comm/UtilTimeout.h"
#include "console/console.h"
#include "ecu/EcuPacketRequest.h"

namespace {

// One dot per unanswered attempt; every fourth dot the last four are wiped.
void connectDot(uint32_t& dotCount) {
    warningOut << ".";
    ++dotCount;
    // Example: three calls leave dotCount at 1, 2 and 3. The fourth reaches 4, resets it to 0, and
    // the backspaces step over the four dots, blank them and step back, so the line never shows
    // more than four dots.
    if (dotCount > 3) {
        dotCount = 0;
        normalOut << "\b\b\b\b    \b\b\b\b";
    }
}

// A RAM upload of the standard classes that failed ends the process: nothing after it may run.
[[noreturn]] void endFailedUpload() {
    errorOut << std::endl << std::endl << "Upload RAM application failed (KO) !!!" << std::endl << std::endl;
    // std::exit does not return, so the console is restored first; nothing after the failed upload
    // runs.
    restoreConsole();
    std::exit(4);
}

// The texts of a failed read request; the standard layout begins them on a new line, but for the
// negative reply to a code read.
void printReadFailure(const EcuReply& outcome, bool dataFlash, bool standard, uint32_t address) {
    // outcome.text picks one of the three texts of the area read, by the kind of the outcome.
    constexpr EcuReply::Texts kCode = {"NoResp(R_Code), Addr: 0x", "R_Code, Addr: 0x",
                                       "InvalidResp. (read), Addr: 0x"};
    constexpr EcuReply::Texts kData = {"NoResp(R_Data), Addr: 0x", "R_Data, Addr: 0x",
                                       "InvalidResp(R_Data), Addr: 0x"};
    const bool negative = outcome.is(EcuReply::Kind::negative);
    if (standard && (dataFlash || !negative)) {
        errorOut << std::endl;
    }
    errorOut << outcome.text(dataFlash ? kData : kCode) << std::hex << address;
    // After the address, a reply that is not negative ends the line. A negative data-flash reply
    // adds its NRC text, preceded by a line end when it holds a code in the standard layout, and
    // closes on normalOut. A negative code-flash reply adds its NRC text and line end only when it
    // holds a code.
    if (!negative) {
        errorOut << std::endl;
    } else if (dataFlash) {
        if (outcome.hasCode && standard) {
            errorOut << std::endl;
        }
        errorOut << outcome.nrcText();
        normalOut << std::endl;
    } else if (outcome.hasCode) {
        errorOut << outcome.nrcText() << std::endl;
    }
}

// The flag lives in EcuConnectState, so the text appears on the first call of the run only,
// however often the caller retries.
void noticeOnce(bool& shown, const char* text) {
    if (!shown) {
        warningOut << text;
        shown = true;
    }
}

}  // namespace

using ecupacket::hexByte;

// Function-local static: built on the first call and shared by every caller for the rest of the
// process.
EcuConnectState& ecuConnectState() {
    static EcuConnectState state;
    return state;
}

// std::setw lasts for one insertion only, so it is set again for each byte; the other flags set
// above persist for the whole loop.
std::string toHexString(const std::vector<uint8_t>& bytes) {
    std::ostringstream text;
    text << std::hex << std::showbase << std::uppercase << std::setfill('0');
    for (const uint8_t b : bytes) {
        text << std::setw(2) << static_cast<unsigned int>(b);
    }
    return text.str();
}

// Both forward to the checksum utility with init unchanged, so the callers pick the start value: 0
// for the flash-request key, 0xFFFFFFFF for the RAM image.
uint32_t ecuCrc32Msb(const std::vector<uint8_t>& data, uint32_t init) {
    return calcCrc32Msb(data, init);
}

uint32_t ecuCrc32(const std::vector<uint8_t>& data, uint32_t init) {
    return calcCrc32(data, init);
}

// The one-byte frame address is widened to the 32-bit value the base class constructor takes.
VOEcuGenBase::VOEcuGenBase(Communication* comm, uint8_t frameAddress)
    : DevVO_ecuUDS_CAN(comm, static_cast<uint32_t>(frameAddress)) {}

VOEcuGenBase::~VOEcuGenBase() = default;

// Example: serviceByte 0xBA and the five login-code bytes c0..c4 give the six-byte request BA c0
// c1 c2 c3 c4.
std::vector<uint8_t> VOEcuGenBase::loginCodeRequest(uint8_t serviceByte) {
    const std::array<uint8_t, 5> code = ecuLoginCode();
    std::vector<uint8_t> request = {serviceByte};
    ecupacket::appendBytes(request, code.begin(), code.end());
    return request;
}

void VOEcuGenBase::printRejectedReply(const std::vector<uint8_t>& reply) {
    // Answered is passed as true and the positive test as false, because the caller has already
    // rejected the reply; classify only has to tell a negative reply from an invalid one.
    const EcuReply outcome = EcuReply::classify(true, reply, false);
    if (outcome.is(EcuReply::Kind::negative)) {
        printNegativeReply(outcome, reply, "Srv: 0x", "Negative Response or InvalidResponse: ");
    } else {
        errorOut << "Invalid Response: " << toHexString(reply) << std::endl;
    }
}

void VOEcuGenBase::printNegativeReply(const EcuReply& outcome, const std::vector<uint8_t>& reply,
                                      const char* nrcPrefix, const char* shortText, const char* closing) {
    // hasCode decides between the service/NRC line and a plain dump of the reply bytes.
    if (outcome.hasCode) {
        errorOut << nrcPrefix << std::hex << hexByte(outcome.service) << " NRC: 0x" << hexByte(outcome.code)
                 << " (" << NrcToText(outcome.code) << closing << std::endl;
    } else {
        errorOut << shortText << toHexString(reply) << std::endl;
    }
}

// One attempt per call; the caller repeats it. Failures to send and missing answers leave any
// stored refusal in place, so loginFailureText reports the last refusal since the last accepted
// login.
bool VOEcuGenBase::Login() {
    EcuConnectState& state = ecuConnectState();
    const std::vector<uint8_t> request = loginCodeRequest(0xBA);
    if (!sendRequest(request)) {
        errorOut << " Error while sending Login request" << std::endl;
        loginOutcome = LoginOutcome::notSent;
        return false;
    }
    std::vector<uint8_t> reply;
    // A missing answer is the expected case while the ECU is not yet listening: a notice once,
    // then one dot per attempt, and no error text.
    if (!receiveAnswer(request, reply, 8)) {
        noticeOnce(state.loginNoticeShown, "Attempting to connect to the ECU");
        connectDot(state.loginDotCount);
        loginOutcome = LoginOutcome::noAnswer;
        return false;
    }
    // Only the first byte is tested, so any reply beginning FA is accepted whatever its length.
    if (startsWith(reply, 0xFA)) {
        loginOutcome = LoginOutcome::accepted;
        loginRefusal.reset();
        return true;
    }
    printRejectedReply(reply);
    loginOutcome = LoginOutcome::refused;
    loginRefusal = reply;
    return false;
}

std::string VOEcuGenBase::loginFailureText(const std::string& channelName, const std::string& subject) const {
    std::ostringstream text;
    text << std::hex << std::uppercase << std::setfill('0');
    // Without a stored refusal, the text depends only on the last outcome; notTried and noAnswer
    // both give the no-answer text.
    if (!loginRefusal) {
        if (loginOutcome == LoginOutcome::notSent) {
            text << subject << ": the request could not be sent on " << channelName << " (requests on 0x"
                 << txCanId << ")";
        } else {
            text << subject << ": no answer on " << channelName << " from 0x" << rxCanId
                 << " to requests on 0x" << txCanId;
        }
        return text.str();
    }
    const std::vector<uint8_t>& reply = *loginRefusal;
    const EcuReply outcome = EcuReply::classify(true, reply, false);
    const bool negative = outcome.is(EcuReply::Kind::negative);
    text << subject << ": " << (negative ? "refused" : "not accepted") << " by the ECU on " << channelName
         << ": its answer from 0x" << rxCanId << " to the request on 0x" << txCanId << " was";
    // An empty stored reply says so, and still gets one of the classification texts below.
    if (reply.empty()) {
        text << " empty";
    }
    // setw is applied again for each byte because it lasts one insertion; the fill '0' set above
    // pads single-digit bytes.
    for (const uint8_t b : reply) {
        text << ' ' << std::setw(2) << hexByte(b);
    }
    if (outcome.hasCode) {
        const std::string meaning = NrcToText(outcome.code);
        text << ", NRC 0x" << std::setw(2) << hexByte(outcome.code);
        // NrcToText gives the empty string for an unlisted code; the parentheses are then left
        // out.
        if (!meaning.empty()) {
            text << " (" << meaning << ")";
        }
    } else if (negative) {
        text << ", a negative answer without its code";
    } else {
        text << ", not the login's answer FA";
    }
    return text.str();
}

bool VOEcuGenBase::EcuFlashRequest(uint64_t key) {
    EcuConnectState& state = ecuConnectState();
    std::vector<uint8_t> keyBytes;
    // The key is split least significant byte first: 0x0102030405060708 gives 08 07 06 05 04 03 02
    // 01, whose CRC starts from 0.
    for (int shift = 0; shift < 64; shift += 8) {
        keyBytes.push_back(static_cast<uint8_t>(key >> shift));
    }
    const uint32_t crc = ecuCrc32Msb(keyBytes, 0);
    std::vector<uint8_t> request = {0xBB};
    // The CRC is also appended least significant byte first, making a five-byte request: BB and
    // four CRC bytes.
    for (int shift = 0; shift < 32; shift += 8) {
        request.push_back(static_cast<uint8_t>(crc >> shift));
    }
    if (!sendRequest(request)) {
        // The same shared flag covers the send error and the wrong-reply texts, so at most one of
        // them prints per run.
        if (!state.flashRequestErrorShown) {
            errorOut << " Error while sending ECU Flash request" << std::endl;
            state.flashRequestErrorShown = true;
        }
        return false;
    }
    std::vector<uint8_t> reply;
    if (receiveAnswer(request, reply, 8)) {
        if (startsWith(reply, 0xFB)) {
            return true;
        }
        if (!state.flashRequestErrorShown) {
            // A reply beginning 7E is reported as a wrong key; any other unexpected reply is
            // dumped.
            if (startsWith(reply, 0x7E)) {
                errorOut << "Wrong flash request magic Key (KO)" << std::endl;
            } else {
                errorOut << "Invalid Response: " << toHexString(reply) << std::endl;
            }
            state.flashRequestErrorShown = true;
        }
    }
    // Reached on no answer or a wrong answer, not on a send failure, which returns above without
    // the notice or a dot.
    noticeOnce(state.flashRequestNoticeShown, "Sending the flash request and restart the ECU");
    connectDot(state.flashRequestDotCount);
    return false;
}

bool VOEcuGenBase::EcuReset() {
    const std::vector<uint8_t> request = {0xBF, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (!sendRequest(request)) {
        errorOut << " Error while sending ECU Reset request" << std::endl;
        return false;
    }
    std::vector<uint8_t> reply;
    // Unlike Login, a missing answer is reported at once as a failure.
    if (!receiveAnswer(request, reply, 8)) {
        errorOut << "ECU Reset failed (KO) !!!" << std::endl;
        return false;
    }
    if (startsWith(reply, 0xFF)) {
        return true;
    }
    printRejectedReply(reply);
    return false;
}

bool VOEcuGenBase::GetEcuInfo(uint32_t& info) {
    const std::vector<uint8_t> request = {0xBB, 0xFF};
    std::vector<uint8_t> reply;
    const bool answered = transferToEcu(request, reply, 5000);
    const EcuReply outcome =
        EcuReply::classify(answered, reply, startsWith(reply, 0xFB) && reply.size() >= 6);
    if (outcome.is(EcuReply::Kind::positive)) {
        info = static_cast<uint32_t>(reply[2]) << 24 | static_cast<uint32_t>(reply[3]) << 16 |
               static_cast<uint32_t>(reply[4]) << 8 | static_cast<uint32_t>(reply[5]);
        return true;
    }
    if (outcome.is(EcuReply::Kind::negative)) {
        printNegativeReply(outcome, reply, "GetEcuInfo Srv: 0x", "Negative Response or Invalid Response: ");
    } else {
        errorOut << "Get EcuInfo (no response)!\n" << std::flush;
    }
    return false;
}

bool VOEcuGenBase::SetEcuInfo(uint32_t info) {
    std::vector<uint8_t> request = {0xBB, 0xFE};
    appendBigEndian32(request, info);
    std::vector<uint8_t> reply;
    // A failed exchange is a failure whatever bytes it left in the reply.
    const bool answered = transferToEcu(request, reply, 5000);
    const EcuReply outcome = EcuReply::classify(answered, reply, startsWith(reply, 0xFB));
    if (outcome.is(EcuReply::Kind::positive)) {
        return true;
    }
    if (outcome.is(EcuReply::Kind::negative)) {
        printNegativeReply(outcome, reply, "SetEcuInfo Srv: 0x", "Negative response or invalid response: ");
    } else {
        errorOut << " SetEcuType (no response)!\n" << std::flush;
    }
    return false;
}

bool VOEcuGenBase::DownloadRequest(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> request = {0xBD};
    appendBigEndian32(request, address);
    request.insert(request.end(), data.begin(), data.end());
    std::vector<uint8_t> reply;
    // An empty reply counts as none.
    const bool answered = transferToEcu(request, reply, 8) && !reply.empty();
    const EcuReply outcome = EcuReply::classify(answered, reply, startsWith(reply, 0xFD));
    if (outcome.is(EcuReply::Kind::positive)) {
        return true;
    }
    if (outcome.is(EcuReply::Kind::none)) {
        errorOut << "\n\n ...Download request: No Response!" << std::endl;
    } else if (outcome.is(EcuReply::Kind::negative)) {
        errorOut << "\n\n";
        printNegativeReply(outcome, reply, "Srv: 0x", "Negative Response or InvalidResponse: ");
    } else {
        errorOut << "\n\n Invalid Response: " << toHexString(reply) << std::endl;
    }
    return false;
}

bool VOEcuGenBase::readInPackets(const PacketRead& read, std::vector<uint8_t>& out, uint64_t address,
                                 uint64_t length, uint32_t pages) {
    // Example: pages 4 gives a packet of 1024 bytes; a length of 4096 is then read in four
    // requests, at address, +0x400, +0x800 and +0xC00.
    const uint64_t packet = static_cast<uint64_t>(pages) * kReadPageSize;
    for (uint64_t offset = 0; offset < length; offset += packet) {
        const uint32_t packetAddress = ecupacket::low32(address + offset);
        sleepMs(read.waitMs);
        const std::vector<uint8_t> request =
            ecupacket::packetHeader(read.dataFlash ? 0x81 : 0x71, packetAddress, read.pageByte);
        std::vector<uint8_t> reply;
        // The answer the ECU sends: a serial read takes the length asked for as its byte count.
        const bool answered = transferToEcu(request, reply, static_cast<uint32_t>(packet + 2));
        // Only a reply of exactly packet + 2 bytes is positive (1026 in the example); a shorter or
        // longer one fails the whole read.
        const EcuReply outcome = EcuReply::classify(answered, reply, reply.size() == packet + 2);
        if (!outcome.is(EcuReply::Kind::positive)) {
            if (read.layout == TextLayout::kes2Dro) {
                ShowProgress(100, true);
            }
            printReadFailure(outcome, read.dataFlash, read.layout == TextLayout::standard, packetAddress);
            return false;
        }
        // The first two reply bytes are skipped, and the data lands at out[offset], which relies
        // on out already holding length bytes.
        std::copy(reply.begin() + 2, reply.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
        ShowProgress(ecupacket::percentOf(offset + packet, length), false);
    }
    // The bar is completed and its line ended only after every packet has succeeded.
    ShowProgress(100, false);
    normalOut << std::endl;
    return true;
}

bool VOEcuGenBase::writeInPackets(const PacketWrite& write, const std::vector<uint8_t>& data,
                                  uint64_t address, uint64_t length) {
    const uint64_t pageSize = write.pageSize;
    const uint64_t packet = write.pages * pageSize;
    const bool pagesThenRest = write.tail == PacketTail::wholePagesThenRest;
    for (uint64_t offset = 0; offset < length;) {
        const uint32_t packetAddress = ecupacket::low32(address + offset);
        const uint64_t left = length - offset;
        // Example with pageSize 256, pages 4 and length 1300 under wholePagesThenRest: 1024 bytes
        // (page byte 4), then 276 left gives 256 (1), then 20 bytes with page byte 0.
        const uint64_t bytes = left < packet && left >= pageSize && pagesThenRest ? left / pageSize * pageSize
                                                                                  : std::min(packet, left);
        // Under partPage and filledPage, a part page counts as a whole one: the 276 bytes left in
        // the example go out in one request with page byte 2.
        const uint64_t pages = pagesThenRest ? bytes / pageSize : (bytes + pageSize - 1) / pageSize;
        std::vector<uint8_t> request =
            ecupacket::packetHeader(write.subFunction, packetAddress, static_cast<uint32_t>(pages));
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
        ecupacket::appendBytes(request, first, first + static_cast<std::ptrdiff_t>(bytes));
        if (write.tail == PacketTail::filledPage) {
            // filledPage pads to the counted pages: 2 x 256 - 276 = 236 bytes of FF for the
            // example's last request.
            request.resize(request.size() + (pages * pageSize - bytes), 0xFF);
        }
        if (write.waitBeforeMs != 0) {
            sleepMs(write.waitBeforeMs);
        }
        std::vector<uint8_t> reply;
        const bool answered = transferToEcu(request, reply, 8);
        // Acceptance needs exactly two reply bytes with FB first; a longer answer beginning FB
        // still fails.
        const EcuReply outcome = EcuReply::classify(answered, reply, reply.size() == 2 && reply[0] == 0xFB);
        if (!outcome.is(EcuReply::Kind::positive)) {
            if (write.layout == TextLayout::kes2Dro) {
                ShowProgress(100, true);
            }
            // failed is called with no null test, so every PacketWrite must set it.
            write.failed(outcome, reply, packetAddress);
            return false;
        }
        // The offset advances by the bytes actually sent, which may be fewer than a packet in the
        // last requests.
        offset += bytes;
        ShowProgress(ecupacket::percentOf(offset, length), false);
        if (write.waitAfterMs != 0) {
            sleepMs(write.waitAfterMs);
        }
    }
    ShowProgress(100, false);
    normalOut << std::endl;
    return true;
}

bool VOEcuGenBase::uploadRamImage(const std::vector<uint8_t>& image, uint64_t address, uint64_t length,
                                  uint64_t chunkSize, TextLayout layout) {
    const bool standard = layout == TextLayout::standard;
    // The image is clipped to length, and a length beyond the image is clipped to the image.
    const uint64_t n = std::min<uint64_t>(image.size(), length);
    if (standard) {
        normalOut << std::uppercase;
        errorOut << std::uppercase;
    }
    // The bootloader's CRC covers all but the last four bytes; a shorter image has no such range.
    if (n < 4) {
        errorOut << "RAM application too short (at least 4 bytes needed): 0x" << std::hex << n << std::endl;
        return false;
    }
    if (chunkSize == 0) {
        chunkSize = kDefaultChunkSize;
    }
    // Example: n = 0x1000 gives crcLength 0xFFC, the CRC being taken over image bytes 0 to 0xFFB
    // with start value 0xFFFFFFFF.
    const auto crcLength = static_cast<uint32_t>(n - 4);
    const uint32_t crc = ecuCrc32(std::vector<uint8_t>(image.begin(), image.begin() + crcLength), 0xFFFFFFFF);

    if (standard) {
        normalOut << std::hex << "\r    Addr:  0x" << address << ", Length: 0x" << length << std::endl
                  << "    Upload: ";
    }
    const bool downloaded = downloadRamImage(image, n, address, chunkSize);
    // The standard layout ends the process here; the kes2Dro layout goes on to the CRC request
    // even after a failed download.
    if (!downloaded && standard) {
        endFailedUpload();
    }
    if (standard) {
        normalOut << std::endl << "    crc:   0x" << std::hex << crc << std::endl;
    }
    // Only a matching CRC answer shows that the routine arrived intact; anything else is a failed
    // upload, so a damaged routine is never started.
    const bool intact = ramCrcMatches(address, crcLength, crc, layout);
    if (!intact && standard) {
        endFailedUpload();
    }
    // Both parts must succeed; in the standard layout a false value here cannot occur, since
    // failures have exited.
    return downloaded && intact;
}

bool VOEcuGenBase::downloadRamImage(const std::vector<uint8_t>& image, uint64_t n, uint64_t address,
                                    uint64_t chunkSize) {
    for (uint64_t offset = 0; offset < n;) {
        // Example: n = 1200 with chunkSize 512 sends 512, 512 and 176 bytes, at address, +0x200
        // and +0x400.
        const uint64_t step = std::min(n - offset, chunkSize);
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(offset);
        if (!DownloadRequest(ecupacket::low32(address + offset),
                             std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(step)))) {
            return false;
        }
        // The progress reported is that of the bytes before this chunk; the 100 after the loop
        // completes the bar.
        ShowProgress(ecupacket::percentOf(offset, n), false);
        offset += step;
    }
    ShowProgress(100, false);
    return true;
}

bool VOEcuGenBase::ramCrcMatches(uint64_t address, uint32_t crcLength, uint32_t crc, TextLayout layout) {
    const bool standard = layout == TextLayout::standard;
    std::vector<uint8_t> request = {0xBC};
    appendBigEndian32(request, ecupacket::low32(address));
    appendBigEndian32(request, crcLength);
    std::vector<uint8_t> reply;
    const bool answered = transferToEcu(request, reply, 8);
    // Only the length is tested: any answer of at least five bytes counts as positive, whatever
    // its first byte.
    const EcuReply outcome = EcuReply::classify(answered, reply, reply.size() >= 5);
    // The line end of a text of the standard layout; the kes2Dro verdict has its own around it.
    const auto endOfText = [standard](std::ostream& stream) {
        if (standard) {
            stream << std::endl;
        }
    };
    // kes2Dro places the verdict alone between these two line ends; the standard texts end their
    // own lines.
    if (!standard) {
        normalOut << std::endl;
    }
    bool intact = false;
    if (outcome.is(EcuReply::Kind::none)) {
        errorOut << std::endl << "Read RAM CRC: NoResp! ";
        endOfText(errorOut);
    } else if (!outcome.is(EcuReply::Kind::positive)) {
        // Reached for an answer that came but was shorter than five bytes.
        errorOut << "CRC check failed: invalid response: " << toHexString(reply) << std::endl;
    } else {
        // The bootloader's CRC is read least significant byte first: the reply xx 78 56 34 12
        // gives 0x12345678.
        const uint32_t received = static_cast<uint32_t>(reply[1]) | static_cast<uint32_t>(reply[2]) << 8 |
                                  static_cast<uint32_t>(reply[3]) << 16 |
                                  static_cast<uint32_t>(reply[4]) << 24;
        if (received != crc) {
            errorOut << std::endl
                     << std::uppercase << std::hex << "Crc mismatch (Expected: 0x" << crc << ", Received: 0x"
                     << received << ")";
            endOfText(errorOut);
        } else {
            // kes2Dro: successOut keeps this format for the later texts of the run.
            std::ostream& passed = standard ? normalOut : successOut;
            passed << std::uppercase << std::hex << "CRC check passed (0x" << crc << ")";
            endOfText(passed);
            intact = true;
        }
    }
    if (!standard) {
        normalOut << std::endl;
    }
    return intact;
}

bool VOEcuGenBase::useProtocol(Protocol* protocol) {
    if (protocol == nullptr) {
        return false;
    }
    // A name the channel knows already selects the protocol registered under it: the single-frame
    // protocol of the serial interfaces is one of every channel's defaults.
    (void)addProtocol(protocol);
    // ensureInit runs only when selection succeeds, because && stops at the first false.
    return selectProtocol(protocol->name()) && ensureInit();
}

uint64_t VOEcuGenBase::maxRequestLength() const {
    const Communication* channel = getCommunication();
    // The limit is 0 when there is no channel or no current protocol, as for a protocol that sets
    // none.
    const Protocol* protocol = channel != nullptr ? channel->getCurrentProtocol() : nullptr;
    return protocol != nullptr ? protocol->longestMessage() : 0;
}

std::string VOEcuGenBase::NrcToText(uint8_t code) {
    // Built once on the first call; later calls only look codes up.
    static const std::map<uint8_t, std::string> texts = {
        {0x10, "General Reject"},
        {0x11, "SrvNotSupported"},
        {0x12, "SubFuncNotSupported"},
        {0x13, "IncorrectMsgLen/InvalidFormat"},
        {0x14, "ResponseTooLong"},
        {0x21, "BusyRepeatReq"},
        {0x22, "ConditiosNotCorrect"},
        {0x24, "Req.SequenceErr"},
        {0x25, "No Resp.FromSubNetComp"},
        {0x26, "FailurePrevents Exec"},
        {0x31, "RequestOutOfRange"},
        {0x33, "SecAccessDenied"},
        {0x35, "InvalidKEy"},
        {0x36, "ExceedNumberOfAttempts"},
        {0x37, "RequiredTimeDelayNotExpired"},
        {0x70, "UploadDownloadNotAccepted"},
        {0x71, "TransferDataSuspended"},
        {0x72, "GeneralProgrammingFailure"},
        {0x73, "WrongBlockSeq.Counter"},
        {0x78, "ResponsePending"},
        {0x7E, "SubFuncNotSupp.InActvSession"},
        {0x7F, "SrvNotSupp.InActiveSession"},
    };
    const auto found = texts.find(code);
    return found == texts.end() ? std::string() : found->second;
}

// These base versions send nothing: the erase services report failure, the block number is 0 and
// any erase range is accepted.
bool VOEcuGenBase::EraseDataBlocks(uint16_t, uint16_t) {
    return false;
}

bool VOEcuGenBase::EraseCodeBlocks(uint8_t, uint8_t) {
    return false;
}

uint8_t VOEcuGenBase::GetBlockNumber(uint64_t) {
    return 0;
}

bool VOEcuGenBase::InCodeBlockMap(uint64_t) const {
    return false;
}

unsigned VOEcuGenBase::CodeAreaOf(uint64_t) const {
    return 0;
}

bool VOEcuGenBase::CheckCodeEraseRange(uint64_t, uint64_t) {
    return true;
}

uint64_t VOEcuGenBase::dataEraseUnit() const {
    return 1;
}

const FlashArea& VOEcuGenBase::codeFlashArea() const {
    // Function-local statics keep the returned references valid after the call returns.
    static const FlashArea unknown{"code flash", {}};
    return unknown;
}

const FlashArea& VOEcuGenBase::dataFlashArea() const {
    static const FlashArea unknown{"data flash", {}};
    return unknown;
}
