/*
 * Holds the settings of each kind of communication interface. The base class answers the shared
 * queries with neutral values: baud 1, no Vector channel and no serial port, and setBaud does
 * nothing. The serial, Vector CAN, XL API CAN and LIN kinds override these queries from their own
 * fields. Each kind gives the base a number of its own as id: the serial port, the CAN channel
 * plus the receive queue limit, or the LIN hardware type.
 */
#include "comm/ComParams.h"

ComParams::ComParams(uint32_t id) : id(id) {}

// The copy takes only the id and the label from the other object.
ComParams::ComParams(const ComParams& other) : id(other.id), label(other.label) {}

// Kinds without a rate of their own report 1.
uint32_t ComParams::getBaud() const {
    return 1;
}

std::optional<VectorChannelId> ComParams::vectorChannel() const {
    return std::nullopt;
}

std::optional<uint32_t> ComParams::serialPort() const {
    return std::nullopt;
}

// Kinds without a rate of their own ignore the new rate.
void ComParams::setBaud(uint32_t /*baud*/) {}

ComParamsSerial::ComParamsSerial(uint32_t port, uint32_t baud, uint32_t firstByteTimeoutMs,
                                 uint32_t interByteTimeoutMs, uint32_t rxTimeoutMs, uint32_t interByteDelayMs)
    : ComParams(port), port(port), baud(baud), interByteDelayMs(interByteDelayMs) {
    this->firstByteTimeoutMs = firstByteTimeoutMs;
    this->interByteTimeoutMs = interByteTimeoutMs;
    this->rxTimeoutMs = rxTimeoutMs;
}

// The copy is rebuilt from the other's port, rate, timeouts and delay, so its id comes from the
// port again.
ComParamsSerial::ComParamsSerial(const ComParamsSerial& other)
    : ComParamsSerial(other.port, other.baud, other.firstByteTimeoutMs, other.interByteTimeoutMs,
                      other.rxTimeoutMs, other.interByteDelayMs) {}

uint32_t ComParamsSerial::getBaud() const {
    return baud;
}

std::optional<uint32_t> ComParamsSerial::serialPort() const {
    return port;
}

void ComParamsSerial::setBaud(uint32_t baud) {
    this->baud = baud;
}

// The id is the channel plus the queue limit. For example, channel 1 with limit 256 gives 257, the
// same id as channel 2 with limit 255.
ComParamsVectorCAN::ComParamsVectorCAN(uint32_t rxQueueLimit, uint32_t hwType, uint32_t hwIndex,
                                       uint32_t channel, uint32_t bitrate)
    : ComParams(channel + rxQueueLimit),
      rxQueueLimit(rxQueueLimit),
      hwType(hwType),
      hwIndex(hwIndex),
      channel(channel),
      bitrate(bitrate) {}

// Unlike the main constructor, the copy also carries the CAN FD timings and the notification
// level. Its id is again the other's channel plus its queue limit.
ComParamsVectorCAN::ComParamsVectorCAN(const ComParamsVectorCAN& other)
    : ComParams(other.channel + other.rxQueueLimit),
      rxQueueLimit(other.rxQueueLimit),
      hwType(other.hwType),
      hwIndex(other.hwIndex),
      channel(other.channel),
      canFd(other.canFd),
      fdArbitrationBitrate(other.fdArbitrationBitrate),
      fdArbitrationTseg1(other.fdArbitrationTseg1),
      fdArbitrationTseg2(other.fdArbitrationTseg2),
      fdArbitrationSjw(other.fdArbitrationSjw),
      fdDataTseg1(other.fdDataTseg1),
      fdDataTseg2(other.fdDataTseg2),
      fdDataSjw(other.fdDataSjw),
      bitrate(other.bitrate),
      notificationLevel(other.notificationLevel) {}

uint32_t ComParamsVectorCAN::getBaud() const {
    return bitrate;
}

// The last field is false for CAN and true in the LIN kind's channel.
std::optional<VectorChannelId> ComParamsVectorCAN::vectorChannel() const {
    return VectorChannelId{hwType, hwIndex, channel, false};
}

void ComParamsVectorCAN::setBaud(uint32_t baud) {
    bitrate = baud;
}

// Adds nothing of its own: it is built as a Vector CAN setting from the same values.
ComParamsVXLapiCAN::ComParamsVXLapiCAN(uint32_t rxQueueLimit, uint32_t hwType, uint32_t hwIndex,
                                       uint32_t channel, uint32_t bitrate)
    : ComParamsVectorCAN(rxQueueLimit, hwType, hwIndex, channel, bitrate) {}

// The id is the hardware type alone, so LIN settings on the same hardware type get the same id.
ComParamsVXLapiLIN::ComParamsVXLapiLIN(uint32_t rxQueueLimit, uint32_t linMode, bool masterServesSlaves,
                                       const std::vector<uint8_t>& slaveIds,
                                       const std::vector<uint8_t>& initialData, uint32_t linVersion,
                                       uint32_t baud, uint32_t hwType, uint32_t hwIndex, uint32_t hwChannel)
    : ComParams(hwType),
      rxQueueLimit(rxQueueLimit),
      linMode(linMode),
      masterServesSlaves(masterServesSlaves),
      slaveIds(slaveIds),
      initialData(initialData),
      linVersion(linVersion),
      baud(baud),
      hwType(hwType),
      hwIndex(hwIndex),
      hwChannel(hwChannel) {}

// The copy is rebuilt through the main constructor from every field of the other object.
ComParamsVXLapiLIN::ComParamsVXLapiLIN(const ComParamsVXLapiLIN& other)
    : ComParamsVXLapiLIN(other.rxQueueLimit, other.linMode, other.masterServesSlaves, other.slaveIds,
                         other.initialData, other.linVersion, other.baud, other.hwType, other.hwIndex,
                         other.hwChannel) {}

uint32_t ComParamsVXLapiLIN::getBaud() const {
    return baud;
}

std::optional<VectorChannelId> ComParamsVXLapiLIN::vectorChannel() const {
    return VectorChannelId{hwType, hwIndex, hwChannel, true};
}

void ComParamsVXLapiLIN::setBaud(uint32_t baud) {
    this->baud = baud;
}
