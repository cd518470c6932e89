/*
 * Turns an interface type and bus mode into a parameter record, a channel and a transport
 * protocol, and reads the Vector driver configuration to list and pick hardware channels. The
 * factory methods createComParams, newCommunication and createProtocol read the type that
 * createCommunication stores, so createCommunication sets the type before the others run. For
 * AutoDetectHW the record comes from the selected entry of detected: detectVectorHw fills that
 * list, and selectDetectedHw sets selectedIndex into it. Without a detected channel the record is
 * null, and so is the channel built from it.
 */
#include "app/ComInterfaceSelector.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>

#include "comm/ComParams.h"
#include "comm/ComSerial.h"
#include "comm/ComVXLapiCAN.h"
#include "comm/ComVXLapiLIN.h"
#include "comm/Communication.h"
#include "comm/ProtocolFiatTP.h"
#include "comm/ProtocolFiatTP_LIN.h"
#include "comm/ProtocolSingleFrame.h"
#include "console/console.h"

namespace {

constexpr uint8_t kCanTransportAddress = 0x43;  // 'C'
constexpr uint8_t kLinTransportAddress = 0x73;  // 's'
// Only CAN records get a notification level. LIN records get kLinMaster, the single slave id
// kLinSlaveId and eight zero bytes.
constexpr uint32_t kCanNotificationLevel = 32;
constexpr uint32_t kLinMaster = 1;
constexpr uint8_t kLinSlaveId = 0x3C;

// Built once, on the first call, as a function-local static. It covers exactly the types 3 to 11,
// so hardwareType gives 0 for the UART types, AutoDetectHW and any unlisted number.
const std::map<enumInterfaceType, uint32_t>& hardwareTypes() {
    static const std::map<enumInterfaceType, uint32_t> table = {
        {CANcardX, 2},   {CANcardXL, 15}, {CANcaseXL, 21}, {CANcardXLe, 43}, {CANVN1610, 55},
        {CANVN1630, 57}, {CANVN1640, 59}, {CANVN1611, 63}, {CANVN8900, 45},
    };
    return table;
}

// AutoDetectHW counts as a Vector type here, so channelFor and createProtocol accept it.
// fixedRecord tests the range 3 to 11 itself and returns null for it.
bool isVectorType(enumInterfaceType type) {
    return (type >= CANcardX && type <= CANVN8900) || type == AutoDetectHW;
}

// The serial record of both UART types: time-outs of 200 ms (first byte), 100 ms (between bytes) and
// 5000 ms (receive), no delay between bytes.
std::unique_ptr<ComParams> serialRecord(uint32_t port, uint32_t baud) {
    // The arguments are port, baud, first-byte time-out, between-bytes time-out, receive time-out
    // and delay between bytes, in that order.
    return std::make_unique<ComParamsSerial>(port, baud, 200, 100, 5000, 0);
}

// A Vector CAN record on channel port - 1 (u32 arithmetic) with notification level 32.
std::unique_ptr<ComParams> canRecord(uint32_t hwType, uint32_t hwIndex, uint32_t port, uint32_t baud,
                                     uint32_t rxQueueLimit) {
    // Port 1 gives channel 0. Port 0 wraps to 0xFFFFFFFF, the same value as kNoHwChannel.
    auto record = std::make_unique<ComParamsVXLapiCAN>(rxQueueLimit, hwType, hwIndex, port - 1, baud);
    record->notificationLevel = kCanNotificationLevel;
    return record;
}

std::unique_ptr<ComParams> linRecord(uint32_t linVersion, uint32_t baud, uint32_t hwType, uint32_t hwIndex,
                                     uint32_t hwChannel, uint32_t rxQueueLimit) {
    // fixedRecord passes LIN version 2 and channel 0. createComParams passes version 1 and the
    // channel derived from the port.
    return std::make_unique<ComParamsVXLapiLIN>(rxQueueLimit, kLinMaster, true,
                                                std::vector<uint8_t>{kLinSlaveId}, std::vector<uint8_t>(8, 0),
                                                linVersion, baud, hwType, hwIndex, hwChannel);
}

// An answer line is kept up to this length; the rest of a longer line is read and dropped.
constexpr size_t kLongestAnswer = 64;
// An answer repeated in a message is cut to this length.
constexpr size_t kLongestQuotedAnswer = 20;

// The key prompt at the end of a run reads the standard input descriptor itself: a buffered stream
// would take the text after the answer line away from it.
void readStandardInputUnbuffered() {
    // setvbuf is only valid before any other operation on the stream, so the static runs it once,
    // on the first call. Later calls change nothing.
    static const bool unbuffered = std::setvbuf(stdin, nullptr, _IONBF, 0) == 0;
    static_cast<void>(unbuffered);
}

// An answer line without its line break; a line longer than kLongestAnswer is kept cut.
struct AnswerLine {
    std::string text;
    bool cut = false;
};

// One line of in, read one character at a time so that nothing after the line is taken; none when
// the input ended before any character.
std::optional<AnswerLine> readAnswerLine(std::istream& in) {
    AnswerLine line;
    bool any = false;
    char c = 0;
    // Reading goes on past kLongestAnswer so the rest of a long line is consumed and cannot become
    // the next answer.
    while (in.get(c)) {
        // The line break also counts as input, so an empty line yields an empty answer rather than
        // none.
        any = true;
        if (c == '\n') {
            break;
        }
        if (line.text.size() < kLongestAnswer) {
            // A '\r' from a CRLF line stays in the text; isBlank treats it as a blank when the
            // answer is trimmed or judged empty.
            line.text.push_back(c);
        } else {
            line.cut = true;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    return line;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The list index an answer names: decimal digits alone, blanks around them allowed, below count.
std::optional<size_t> listIndex(const AnswerLine& answer, size_t count) {
    const std::string& text = answer.text;
    size_t from = 0;
    size_t to = text.size();
    while (from < to && isBlank(text[from])) {
        ++from;
    }
    while (to > from && isBlank(text[to - 1])) {
        --to;
    }
    // A cut answer is refused even when its first 64 characters are digits.
    if (answer.cut || from == to) {
        return std::nullopt;
    }
    size_t index = 0;
    for (size_t i = from; i < to; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        index = index * 10 + static_cast<size_t>(c - '0');
        if (index >= count) {
            return std::nullopt;
        }
    }
    return index;
}

// The answer as a message shows it: quoted, control characters as '?', a long one cut.
std::string quotedAnswer(const AnswerLine& answer) {
    const std::string& text = answer.text;
    if (!answer.cut && std::all_of(text.begin(), text.end(), isBlank)) {
        return "An empty answer";
    }
    std::string shown;
    for (const char c : text.substr(0, kLongestQuotedAnswer)) {
        shown.push_back(std::iscntrl(static_cast<unsigned char>(c)) != 0 ? '?' : c);
    }
    if (answer.cut || text.size() > kLongestQuotedAnswer) {
        shown += "...";
    }
    return "'" + shown + "'";
}

}  // namespace

// The order of this table is the order printInterfaceList prints. nameOfType and getInterfaceType
// return the first matching entry.
ComInterfaceSelector::ComInterfaceSelector()
    : names{{UART_FullDuplex, "UART_FullDuplex"},
            {UART_HalfDuplex, "UART_HalfDuplex"},
            {CANcardX, "CANcardX"},
            {CANcardXL, "CANcardXL"},
            {CANcaseXL, "CANcaseXL"},
            {CANcardXLe, "CANcardXLe"},
            {CANVN1610, "CANVN1610"},
            {CANVN1630, "CANVN1630"},
            {CANVN1640, "CANVN1640"},
            {CANVN1611, "CANVN1611"},
            {CANVN8900, "CANVN8900"},
            {AutoDetectHW, "Auto detect HW"}} {}

uint32_t ComInterfaceSelector::hardwareType(enumInterfaceType type) {
    const auto& table = hardwareTypes();
    const auto it = table.find(type);
    return it == table.end() ? 0 : it->second;
}

bool ComInterfaceSelector::isSerialType(enumInterfaceType type) {
    return type == UART_FullDuplex || type == UART_HalfDuplex;
}

std::unique_ptr<ComParams> ComInterfaceSelector::fixedRecord(enumInterfaceType type, uint32_t port,
                                                             uint32_t baud, uint32_t hwIndex,
                                                             uint32_t busMode, uint32_t rxQueueLimit) {
    // The UART types take their record from port and baud alone; hwIndex, busMode and rxQueueLimit
    // are ignored.
    if (isSerialType(type)) {
        return serialRecord(port, baud);
    }
    if (type >= CANcardX && type <= CANVN8900) {
        const uint32_t hwType = hardwareType(type);
        if (busMode == kBusCan) {
            return canRecord(hwType, hwIndex, port, baud, rxQueueLimit);
        }
        if (busMode == kBusLin) {
            // A fixed type's LIN record always uses channel 0, whatever the port.
            return linRecord(2, baud, hwType, hwIndex, 0, rxQueueLimit);
        }
    }
    return nullptr;
}

// The dynamic_cast checks return null when the record's kind does not fit the type and bus mode.
// rxId reaches only the CAN channel; the serial and LIN channels get 0.
std::unique_ptr<Communication> ComInterfaceSelector::channelFor(enumInterfaceType type,
                                                                const ComParams* record, uint32_t rxId,
                                                                uint32_t busMode) {
    if (record == nullptr) {
        return nullptr;
    }
    if (isSerialType(type)) {
        const auto* serial = dynamic_cast<const ComParamsSerial*>(record);
        if (serial == nullptr) {
            return nullptr;
        }
        if (type == UART_FullDuplex) {
            return std::make_unique<ComSerial>(*serial, 0);
        }
        return std::make_unique<ComSerialHalfDuplex>(*serial, 0);
    }
    if (isVectorType(type) && busMode == kBusCan) {
        const auto* can = dynamic_cast<const ComParamsVXLapiCAN*>(record);
        if (can == nullptr) {
            return nullptr;
        }
        return std::make_unique<ComVXLapiCAN>(*can, rxId);
    }
    if (isVectorType(type) && busMode == kBusLin) {
        const auto* lin = dynamic_cast<const ComParamsVXLapiLIN*>(record);
        if (lin == nullptr) {
            return nullptr;
        }
        return std::make_unique<ComVXLapiLIN>(*lin, 0);
    }
    return nullptr;
}

std::optional<std::vector<s_xl_channel_config>> ComInterfaceSelector::driverChannels() {
    // The record is large (64 channels); keep it off the stack.
    auto config = std::make_unique<XLdriverConfig>();
    if (xlGetDriverConfig(config.get()) != XL_SUCCESS) {
        return std::nullopt;
    }
    // The count is clamped to the size of the channel array, so a larger channelCount cannot make
    // the copy read past it.
    const uint32_t count = std::min<uint32_t>(config->channelCount, XL_CONFIG_MAX_CHANNELS);
    return std::vector<s_xl_channel_config>(config->channel, config->channel + count);
}

int ComInterfaceSelector::detectVectorHw() {
    const std::optional<std::vector<s_xl_channel_config>> listed = driverChannels();
    if (!listed) {
        return -2;
    }
    for (const s_xl_channel_config& channel : *listed) {
        // A channel counts when it can take CAN or LIN. Its other capabilities do not matter.
        const bool canOrLin =
            (channel.channelBusCapabilities & (XL_BUS_ACTIVE_CAP_CAN | XL_BUS_ACTIVE_CAP_LIN)) != 0;
        if (canOrLin && channel.hwType != XL_HWTYPE_VIRTUAL) {
            detected.push_back(channel);
        }
    }
    return 0;
}

void ComInterfaceSelector::printInterfaceList() const {
    normalOut << "Com interface list:" << '\n';
    for (const auto& [value, name] : names) {
        // The type number is printed right-aligned in two columns, so 3 and 20 line up.
        normalOut << "   " << std::dec << std::right << std::setw(2) << static_cast<int>(value) << " = "
                  << name << '\n';
    }
    normalOut << '\n';
}

std::string ComInterfaceSelector::listedName(const s_xl_channel_config& channel) {
    // strnlen stops at the end of the field, so a name with no terminating zero still ends inside
    // the record.
    return std::string(channel.name, strnlen(channel.name, sizeof channel.name));
}

std::string ComInterfaceSelector::hwEntryToString(const s_xl_channel_config& channel) {
    std::ostringstream out;
    // The name is padded to 25 columns, then the channel is shown as hwType.hwIndex.hwChannel,
    // where hwChannel counts from 0, unlike the port.
    out << "  " << std::left << std::setw(25) << listedName(channel) << "  [" << std::setw(2)
        << static_cast<unsigned>(channel.hwType) << "." << static_cast<unsigned>(channel.hwIndex) << "."
        << static_cast<unsigned>(channel.hwChannel) << "]  ("
        << "serial number: " << std::right << std::setw(5) << channel.serialNumber << ")";
    return out.str();
}

void ComInterfaceSelector::printDetectedHw() const {
    normalOut << "detected vector HW:" << '\n';
    for (const auto& channel : detected) {
        normalOut << hwEntryToString(channel) << '\n';
    }
    normalOut << '\n';
}

void ComInterfaceSelector::selectDetectedHw(std::istream& in) {
    normalOut << '\n';
    // With no detected channel, or exactly one, nothing is asked and selectedIndex keeps its value
    // (0 unless changed).
    if (detected.size() < 2) {
        printDetectedHw();
        return;
    }
    normalOut << "Please select one of the following item:" << '\n';
    for (size_t i = 0; i < detected.size(); ++i) {
        normalOut << std::dec << std::right << std::setw(3) << i << ": " << hwEntryToString(detected[i])
                  << '\n';
    }
    // Only the real standard input is made unbuffered; any other stream is read as it is.
    if (&in == &std::cin) {
        readStandardInputUnbuffered();
    }
    // The question repeats until a valid index arrives or the input ends.
    for (;;) {
        normalOut << '\n' << "Select: " << std::flush;
        const std::optional<AnswerLine> answer = readAnswerLine(in);
        normalOut << '\n';
        if (!answer) {
            // No one to ask: the first channel, as without a menu.
            selectedIndex = 0;
            warningOut << "No answer: using channel 0, " << listedName(detected.front()) << std::endl;
            break;
        }
        const std::optional<size_t> index = listIndex(*answer, detected.size());
        if (index) {
            selectedIndex = static_cast<int>(*index);
            break;
        }
        warningOut << quotedAnswer(*answer) << " is not a channel of the list: answer a number from 0 to "
                   << std::dec << detected.size() - 1 << std::endl;
    }
    normalOut << '\n';
}

const s_xl_channel_config* ComInterfaceSelector::selectedChannel() const {
    if (detected.empty()) {
        return nullptr;
    }
    // at() throws if selectedIndex does not index detected.
    return &detected.at(static_cast<size_t>(selectedIndex));
}

int ComInterfaceSelector::getDetectedChannel() const {
    const s_xl_channel_config* channel = selectedChannel();
    // A hwChannel of 0 gives port 1.
    return channel == nullptr ? 0 : channel->hwChannel + 1;
}

std::string ComInterfaceSelector::nameOfType(enumInterfaceType wanted) const {
    for (const auto& [value, name] : names) {
        if (value == wanted) {
            return name;
        }
    }
    return "None";
}

std::string ComInterfaceSelector::getInterfaceName() const {
    // Every type below 20 is named from the table. AutoDetectHW and any larger number take the
    // selected channel's name up to its first blank.
    if (type < AutoDetectHW) {
        return nameOfType(type);
    }
    const s_xl_channel_config* channel = selectedChannel();
    if (channel == nullptr) {
        return "None";
    }
    const std::string name = listedName(*channel);
    return name.substr(0, name.find(' '));
}

enumInterfaceType ComInterfaceSelector::getInterfaceType(const std::string& name) const {
    for (const auto& [value, entry] : names) {
        if (entry == name) {
            return value;
        }
    }
    return InterfaceNone;
}

// In the AutoDetectHW path, hwIndex is ignored and 0 is used. The selected channel supplies only
// its hardware type; the channel number comes from port.
std::unique_ptr<ComParams> ComInterfaceSelector::createComParams(uint32_t port, uint32_t baud,
                                                                 uint32_t hwIndex, uint32_t busMode) {
    if (type != AutoDetectHW) {
        return fixedRecord(type, port, baud, hwIndex, busMode, kStandardRxQueueLimit);
    }
    const s_xl_channel_config* channel = selectedChannel();
    if (channel == nullptr) {
        return nullptr;
    }
    if (busMode == kBusCan) {
        return canRecord(channel->hwType, 0, port, baud, kStandardRxQueueLimit);
    }
    if (busMode == kBusLin) {
        // Port 3 gives channel 2. Port 0, or port 5, gives kNoHwChannel.
        const uint32_t hwChannel = (port >= 1 && port <= 4) ? port - 1 : kNoHwChannel;
        return linRecord(1, baud, channel->hwType, 0, hwChannel, kStandardRxQueueLimit);
    }
    return nullptr;
}

std::unique_ptr<Communication> ComInterfaceSelector::newCommunication(uint32_t rxId, const ComParams* record,
                                                                      uint32_t busMode) {
    return channelFor(type, record, rxId, busMode);
}

std::unique_ptr<Communication> ComInterfaceSelector::createCommunication(enumInterfaceType type,
                                                                         uint32_t port, uint32_t baud,
                                                                         uint32_t hwIndex, uint32_t rxId,
                                                                         uint32_t busMode) {
    return createCommunication(type, port, baud, hwIndex, rxId, busMode, kDefaultTimeoutMs);
}

// record lives only until this call returns; the channel is built from a copy, and the time-outs
// are written into the channel's own record.
std::unique_ptr<Communication> ComInterfaceSelector::createCommunication(enumInterfaceType type,
                                                                         uint32_t port, uint32_t baud,
                                                                         uint32_t hwIndex, uint32_t rxId,
                                                                         uint32_t busMode,
                                                                         uint16_t timeoutMs) {
    this->type = type;
    const std::unique_ptr<ComParams> record = createComParams(port, baud, hwIndex, busMode);
    std::unique_ptr<Communication> channel = newCommunication(rxId, record.get(), busMode);
    if (channel != nullptr && channel->getComParams() != nullptr) {
        ComParams* own = channel->getComParams();
        own->rxTimeoutMs = timeoutMs;
        own->firstByteTimeoutMs = timeoutMs;
        // The between-bytes time-out is always kInterByteTimeoutMs, whatever timeoutMs is.
        own->interByteTimeoutMs = kInterByteTimeoutMs;
    }
    return channel;
}

std::unique_ptr<Protocol> ComInterfaceSelector::createProtocol(uint32_t busMode) {
    // InterfaceNone, the UART types and any unlisted number all get single frames, whatever the
    // bus mode.
    if (!isVectorType(type)) {
        return std::make_unique<ProtocolSingleFrame>();
    }
    std::unique_ptr<ProtocolFiatTP> protocol;
    if (busMode == kBusCan) {
        protocol = std::make_unique<ProtocolFiatTP>(kCanTransportAddress);
    } else if (busMode == kBusLin) {
        protocol = std::make_unique<ProtocolFiatTP_LIN>(kLinTransportAddress);
    } else {
        return nullptr;
    }
    // ProtocolFiatTP_LIN is held as a ProtocolFiatTP, so both the CAN and the LIN transport are
    // switched to standardized mode here.
    protocol->setStandardized(true);
    return protocol;
}
