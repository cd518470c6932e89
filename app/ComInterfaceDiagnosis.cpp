// The run's channel in the user's words: the name of the channel a run uses, and why a channel could
// not be set up, with what the driver's list offers instead.

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ComInterfaceSelector.h"
#include "comm/ComParams.h"
#include "comm/Communication.h"
#include "platform/serial_port.h"

namespace {

// Classic CAN's highest bit rate.
constexpr uint32_t kMaxCanBitrate = 1000000;

std::string nameOf(const s_xl_channel_config& channel) {
    return ComInterfaceSelector::listedName(channel);
}

// The channels of the driver's list, the driver's virtual ones left out; none when the list cannot be
// read.
std::vector<s_xl_channel_config> listedHardwareChannels() {
    std::vector<s_xl_channel_config> channels =
        ComInterfaceSelector::driverChannels().value_or(std::vector<s_xl_channel_config>{});
    std::erase_if(channels, [](const s_xl_channel_config& c) { return c.hwType == XL_HWTYPE_VIRTUAL; });
    return channels;
}

// The hardware of a listed channel: its name up to the first blank ("VN1640").
std::string hardwareOf(const s_xl_channel_config& channel) {
    const std::string name = nameOf(channel);
    return name.substr(0, name.find(' '));
}

// The Vector channel a record asks for.
struct VectorChannel {
    uint32_t hwType;
    uint32_t hwIndex;
    uint32_t hwChannel;
    uint32_t busCapability;
    uint32_t baud;
};

std::optional<VectorChannel> vectorChannelOf(const ComParams* record) {
    const std::optional<VectorChannelId> id = record != nullptr ? record->vectorChannel() : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    return VectorChannel{id->hwType, id->hwIndex, id->hwChannel,
                         id->lin ? XL_BUS_ACTIVE_CAP_LIN : XL_BUS_ACTIVE_CAP_CAN, record->getBaud()};
}

// "channels 1 to 4", "channels 1, 3" or "channel 1": the numbers (from 1) of the channels.
std::string channelNumbers(const std::vector<s_xl_channel_config>& channels) {
    std::vector<unsigned> numbers;
    for (const s_xl_channel_config& channel : channels) {
        numbers.push_back(channel.hwChannel + 1u);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::ostringstream text;
    text << (numbers.size() == 1 ? "channel " : "channels ");
    if (numbers.size() > 2 && numbers.back() - numbers.front() + 1 == numbers.size()) {
        text << numbers.front() << " to " << numbers.back();
        return text.str();
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text << (i == 0 ? "" : ", ") << numbers[i];
    }
    return text.str();
}

// One set-up that failed, as the diagnosis sees it: the program's interface options, the type and port
// asked for (with the type's name), and the driver's list.
struct FailedSetUp {
    const ComInterfaceSelector::InterfaceOptions& options;
    enumInterfaceType type;
    uint32_t port;
    std::string typeName;
    std::vector<s_xl_channel_config> listed;
};

// What the list offers for the program's bus: "give --Com 9 for a VN1640".
std::string offer(const FailedSetUp& setUp, uint32_t bus) {
    std::vector<std::string> offers;
    for (int32_t t = CANcardX; t <= CANVN8900; ++t) {
        for (const s_xl_channel_config& c : setUp.listed) {
            if (c.hwType == ComInterfaceSelector::hardwareType(static_cast<enumInterfaceType>(t)) &&
                (c.channelBusCapabilities & bus) != 0) {
                offers.push_back(std::string(setUp.options.type) + " " + std::to_string(t) + " for a " +
                                 hardwareOf(c));
                break;
            }
        }
    }
    if (offers.empty()) {
        return "the driver's list holds no Vector interface for it";
    }
    std::string text = "give ";
    for (std::size_t i = 0; i < offers.size(); ++i) {
        text += (i == 0 ? "" : " or ") + offers[i];
    }
    return text;
}

// A port of 0, or none given: "--port 0 is no channel: channels count from 1".
std::string noPort(const FailedSetUp& setUp, const std::string& what) {
    const std::string port = setUp.options.port;
    return setUp.options.portGiven ? port + " 0 is no " + what + ": " + what + "s count from 1"
                                   : "no " + port + " given: " + what + "s count from 1";
}

// The type and port named no record at all.
std::string noInterfaceType(const FailedSetUp& setUp) {
    std::ostringstream why;
    why << setUp.options.type << " " << static_cast<int32_t>(setUp.type)
        << " is no interface type: 1 and 2 are serial ports, 3 to 11 Vector interfaces"
        << (setUp.options.autoDetect ? ", 20 the Vector hardware detected" : "") << " ("
        << offer(setUp, XL_BUS_ACTIVE_CAP_CAN) << ")";
    return why.str();
}

std::string serialPortFailure(const FailedSetUp& setUp, uint32_t serialPort) {
    const std::string device = platform::SerialPort::devicePath(serialPort);
    if (device.empty()) {
        return noPort(setUp, "serial port") + " (COM1)";
    }
    std::ostringstream why;
    why << "the serial port COM" << serialPort << " (" << device << ") could not be opened";
    return why.str();
}

// The driver's list has no interface of the type asked for.
std::string typeNotListed(const FailedSetUp& setUp, const VectorChannel& wanted, bool portsChannel) {
    std::ostringstream why;
    if (setUp.options.typeGiven) {
        why << "the interface of " << setUp.options.type << " " << static_cast<int32_t>(setUp.type) << ", a "
            << setUp.typeName << ", is not in the driver's list";
    } else {
        why << "without " << setUp.options.type << " the interface is " << static_cast<int32_t>(setUp.type)
            << ", a " << setUp.typeName << ", which is not in the driver's list";
    }
    why << " (" << offer(setUp, wanted.busCapability) << ")";
    if (setUp.port == 0 && portsChannel) {
        why << "; and " << noPort(setUp, "channel");
    }
    return why.str();
}

// The channel asked for is in the list: whether it has the bus, and whether the bit rate is one of it.
std::string listedChannelFailure(const FailedSetUp& setUp, const VectorChannel& wanted,
                                 const s_xl_channel_config& match) {
    std::ostringstream why;
    const bool lin = wanted.busCapability == XL_BUS_ACTIVE_CAP_LIN;
    if ((match.channelBusCapabilities & wanted.busCapability) == 0) {
        why << nameOf(match) << " has no " << (lin ? "LIN" : "CAN");
    } else if (lin && (wanted.baud < XL_LIN_MIN_BAUDRATE || wanted.baud > XL_LIN_MAX_BAUDRATE)) {
        why << "the bit rate " << wanted.baud << " (" << setUp.options.baud
            << ") is no LIN bit rate: LIN runs at " << XL_LIN_MIN_BAUDRATE << " to " << XL_LIN_MAX_BAUDRATE
            << " baud";
    } else if (!lin && (wanted.baud == 0 || wanted.baud > kMaxCanBitrate)) {
        why << "the bit rate " << wanted.baud << " (" << setUp.options.baud
            << ") is no CAN bit rate: CAN runs at up to " << kMaxCanBitrate;
    } else {
        why << nameOf(match) << " is in the driver's list but could not be opened";
    }
    return why.str();
}

// Why the Vector channel asked for could not be set up: its interface, index or channel is not in the
// driver's list, or the channel there does not take the bus or the bit rate.
std::string vectorChannelFailure(const FailedSetUp& setUp, const VectorChannel& wanted) {
    // Whether the channel is the port's: a LIN run of a fixed interface takes its first channel,
    // whatever the port says.
    const bool portsChannel =
        wanted.hwChannel == setUp.port - 1 || wanted.hwChannel == ComInterfaceSelector::kNoHwChannel;
    std::vector<s_xl_channel_config> ofType;
    std::copy_if(setUp.listed.begin(), setUp.listed.end(), std::back_inserter(ofType),
                 [&](const s_xl_channel_config& c) { return c.hwType == wanted.hwType; });
    if (ofType.empty()) {
        return typeNotListed(setUp, wanted, portsChannel);
    }
    std::vector<s_xl_channel_config> ofIndex;
    std::copy_if(ofType.begin(), ofType.end(), std::back_inserter(ofIndex),
                 [&](const s_xl_channel_config& c) { return c.hwIndex == wanted.hwIndex; });
    const std::string hardware = hardwareOf(ofType.front());
    std::ostringstream why;
    if (ofIndex.empty()) {
        why << (setUp.options.hwIndex != nullptr ? std::string(setUp.options.hwIndex) + " "
                                                 : std::string("hardware index "))
            << wanted.hwIndex << ": the driver's list has no " << hardware << " of that index";
        return why.str();
    }
    if (setUp.port == 0 && portsChannel) {
        return noPort(setUp, "channel") + " (the " + hardware + " has " + channelNumbers(ofIndex) + ")";
    }
    const auto match = std::find_if(ofIndex.begin(), ofIndex.end(), [&](const s_xl_channel_config& c) {
        return c.hwChannel == wanted.hwChannel;
    });
    if (match != ofIndex.end()) {
        return listedChannelFailure(setUp, wanted, *match);
    }
    if (portsChannel) {
        why << setUp.options.port << " " << setUp.port;
    } else {
        why << "channel " << wanted.hwChannel + 1u;
    }
    why << " is no channel of the " << hardware << ": it has " << channelNumbers(ofIndex);
    return why.str();
}

}  // namespace

std::string ComInterfaceSelector::channelName(const Communication& channel) {
    const ComParams* record = channel.getComParams();
    if (const std::optional<uint32_t> port = record != nullptr ? record->serialPort() : std::nullopt) {
        const std::string device = platform::SerialPort::devicePath(*port);
        return "serial port COM" + std::to_string(*port) + (device.empty() ? "" : " (" + device + ")");
    }
    const std::optional<VectorChannel> wanted = vectorChannelOf(record);
    if (!wanted) {
        return "the channel";
    }
    for (const s_xl_channel_config& listed : listedHardwareChannels()) {
        if (listed.hwType == wanted->hwType && listed.hwIndex == wanted->hwIndex &&
            listed.hwChannel == wanted->hwChannel) {
            return nameOf(listed);
        }
    }
    return "channel " + std::to_string(wanted->hwChannel + 1u) + " of hardware type " +
           std::to_string(wanted->hwType) + " (index " + std::to_string(wanted->hwIndex) + ")";
}

std::string ComInterfaceSelector::setUpFailure(enumInterfaceType type, uint32_t port,
                                               const Communication* channel,
                                               const InterfaceOptions& options) const {
    const FailedSetUp setUp{options, type, port, nameOfType(type), listedHardwareChannels()};
    const ComParams* record = channel != nullptr ? channel->getComParams() : nullptr;
    if (record == nullptr) {
        return noInterfaceType(setUp);
    }
    if (const std::optional<uint32_t> serialPort = record->serialPort()) {
        return serialPortFailure(setUp, *serialPort);
    }
    const std::optional<VectorChannel> wanted = vectorChannelOf(record);
    if (!wanted) {
        return "no channel of this kind can be opened";
    }
    return vectorChannelFailure(setUp, *wanted);
}
