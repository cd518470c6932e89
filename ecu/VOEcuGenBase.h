#pragma once
// The bootloader client shared by every ECU class: the session services (login, flash request,
// reset, ECU information, download request), the attachment to the channel's transport protocol,
// the texts of negative response codes, and the abstract code, data and RAM services that the ECU
// classes implement.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecu/DevVO_ecuUDS_CAN.h"
#include "ecu/EcuLoginCode.h"
#include "ecu/EcuReply.h"
#include "ecu/FlashArea.h"

class Communication;
class Protocol;

// The reply dump of the console texts: each byte in upper-case hexadecimal with base prefix, field
// width 2 filled with '0', no separators (00 05 AB gives 000X50XAB).
std::string toHexString(const std::vector<uint8_t>& bytes);

// Once-per-run state of the login and the flash request: the connect notices, the dots printed since the
// last wipe, and the one error text the flash request prints in a run. Made at program start, never
// reset by the program, touched by the main thread only.
struct EcuConnectState {
    bool loginNoticeShown = false;
    uint32_t loginDotCount = 0;
    bool flashRequestErrorShown = false;
    bool flashRequestNoticeShown = false;
    uint32_t flashRequestDotCount = 0;
};
EcuConnectState& ecuConnectState();

// CRC-32, most significant bit first (polynomial 0x04C11DB7): the flash-request key.
uint32_t ecuCrc32Msb(const std::vector<uint8_t>& data, uint32_t init);
// Reflected CRC-32 with final inversion: the RAM image.
uint32_t ecuCrc32(const std::vector<uint8_t>& data, uint32_t init);

class VOEcuGenBase : public DevVO_ecuUDS_CAN {
  public:
    // Bytes of one read page.
    static constexpr uint32_t kReadPageSize = 256;
    // Image bytes per RAM download request when the caller passes 0.
    static constexpr uint64_t kDefaultChunkSize = 512;

    VOEcuGenBase(Communication* comm, uint8_t frameAddress);
    ~VOEcuGenBase() override;

    // Bootloader login: BA and the login code, answered FA.
    bool Login() override;

    // What the last Login got.
    enum class LoginOutcome { notTried, notSent, noAnswer, accepted, refused };
    LoginOutcome lastLoginOutcome() const { return loginOutcome; }
    // One line on why the logins so far did not succeed, for after the attempts: the ECU's refusal
    // (its answer and the code's text) when one came, else the request that could not be sent or
    // got no answer, with the channel as channelName names it and both identifiers. The line begins
    // with subject ("Login", or what the attempts were).
    std::string loginFailureText(const std::string& channelName, const std::string& subject = "Login") const;

    // Operations added by this level, in their table order.
    virtual bool UploadApplRam(const std::vector<uint8_t>& image, uint64_t address, uint64_t length,
                               uint64_t chunkSize) = 0;
    virtual bool SendCommand(const std::vector<uint8_t>& request) = 0;
    virtual bool FlashCode(const std::vector<uint8_t>& data, uint64_t startAddress, uint64_t length,
                           bool erase, int* mode, uint32_t pages, uint32_t pageSize) const = 0;
    virtual bool FlashData(const std::vector<uint8_t>& data, uint64_t address, uint64_t length, int* mode,
                           uint32_t pages, uint32_t pageSize) = 0;
    virtual void ShowProgress(uint32_t percent, bool done) = 0;
    virtual bool StartApplRam(uint32_t address) = 0;
    virtual bool ReadCode(std::vector<uint8_t>& out, uint64_t address, uint64_t length, int* mode,
                          uint32_t pages) = 0;
    virtual bool ReadData(std::vector<uint8_t>& out, uint64_t address, uint64_t length, int* mode,
                          uint32_t pages) = 0;
    // False without a request.
    virtual bool EraseDataBlocks(uint16_t firstBlock, uint16_t count);
    // False without a request.
    virtual bool EraseCodeBlocks(uint8_t firstBlock, uint8_t lastBlock);
    // 0.
    virtual uint8_t GetBlockNumber(uint64_t address);

    // What the class knows of its flash, for the planner of the standard program's writes. The base
    // has no block map (no address lies in it, every address is in area 0 and an erase range is left
    // to the erase service), erases data flash byte by byte and knows neither area.
    // Whether address lies in an erase block of the class's code-flash map; false.
    virtual bool InCodeBlockMap(uint64_t address) const;
    // The area of the code flash that holds address, from 0: the blocks between a range's first and
    // last block are the range's own only when both lie in one area. 0.
    virtual unsigned CodeAreaOf(uint64_t address) const;
    // Whether [startAddress, startAddress + length) may be erased by the blocks of its first and last
    // byte; otherwise false, with the refusal on errorOut. length must not be 0. True.
    virtual bool CheckCodeEraseRange(uint64_t startAddress, uint64_t length);
    // The bytes of one data-flash erase unit: a data write erases the units its range touches. 1.
    virtual uint64_t dataEraseUnit() const;
    // The class's code flash and data flash; no ranges.
    virtual const FlashArea& codeFlashArea() const;
    virtual const FlashArea& dataFlashArea() const;

    // BB and the CRC of the key, answered FB.
    bool EcuFlashRequest(uint64_t key);
    // BF 00 00 00 00 00, answered FF.
    bool EcuReset();
    // BB FF, answered FB with the information in bytes 2-5; info is written only on success.
    bool GetEcuInfo(uint32_t& info);
    // BB FE and the information, answered FB.
    bool SetEcuInfo(uint32_t info);
    // BD, the address and the data, answered FD.
    bool DownloadRequest(uint32_t address, const std::vector<uint8_t>& data);

    // Registers the transport protocol on the channel, selects it by its name and initialises the
    // device; the protocol is not owned. When the channel has a protocol of that name already, that
    // one is selected.
    bool useProtocol(Protocol* protocol);

    // The text of a negative response code; the empty string for a code without one.
    static std::string NrcToText(uint8_t code);

    // The most bytes one request may hold on the protocol in use: the message length of the Fiat
    // transport; 0 when the protocol sets no limit. A longer request could not be sent at all.
    uint64_t maxRequestLength() const;

  protected:
    // Where the console texts of the two families of ECU classes differ. The classes of the standard
    // programs (standard) begin a failed read's text on a new line, give the RAM download a heading
    // and its CRC, end the process on a failed upload and print in upper-case hexadecimal from then
    // on; the KES2/DRO class (kes2Dro) closes the progress bar before a failed read's text and puts
    // the CRC verdict alone between two line ends.
    enum class TextLayout { standard, kes2Dro };

    // One read in packets: BB 71 (code) or BB 81 (data), the packet address and pageByte; waitMs
    // before each request.
    struct PacketRead {
        bool dataFlash;
        uint8_t pageByte;
        uint32_t waitMs;
        TextLayout layout;
    };
    // Reads length bytes from address in packets of pages x kReadPageSize bytes into out from index
    // 0, with the progress bar. The caller has checked the arguments: length is a non-zero multiple of
    // the packet and out holds it.
    bool readInPackets(const PacketRead& read, std::vector<uint8_t>& out, uint64_t address, uint64_t length,
                       uint32_t pages);

    // How the request of the bytes left below one packet is cut.
    enum class PacketTail {
        // The bytes left in one request, whose page byte counts a part page as a page.
        partPage,
        // The same, the part page filled with FF (erased flash) up to its end.
        filledPage,
        // The whole pages left in one request, then the bytes left below a page alone, page byte 0.
        wholePagesThenRest,
    };
    // Prints why the write request at address failed: outcome is not positive, reply is what came.
    using WriteFailure = void (*)(const EcuReply& outcome, const std::vector<uint8_t>& reply,
                                  uint32_t address);
    // One write in packets of pages x pageSize bytes: BB 70 (code) or BB 80 (data), the packet address,
    // its page byte and its bytes, answered with exactly 2 bytes beginning FB. waitBeforeMs before each
    // request, waitAfterMs after each accepted one. The kes2Dro layout closes the progress bar before
    // the failure's text.
    struct PacketWrite {
        uint8_t subFunction;
        uint32_t pages;
        uint32_t pageSize;
        PacketTail tail;
        uint32_t waitBeforeMs;
        uint32_t waitAfterMs;
        TextLayout layout;
        WriteFailure failed;
    };
    // Writes length bytes of data from address in packets, with the progress bar; the first request
    // that is not accepted ends it. The caller has checked the arguments: length is not 0, data holds
    // it and the range lies below 2^32.
    bool writeInPackets(const PacketWrite& write, const std::vector<uint8_t>& data, uint64_t address,
                        uint64_t length);

    // UploadApplRam: image (clipped to length) in DownloadRequest chunks of chunkSize bytes (0:
    // kDefaultChunkSize), then BC with the address and the CRC range, whose answer is compared with
    // the image's CRC and reported. An image of fewer than 4 bytes is refused before any download.
    // The upload fails on a failed chunk, and on a CRC answer that is missing, too short or another
    // CRC than the image's: the routine did not arrive intact. A failed upload ends the process with
    // exit code 4 after its texts (standard), or gives false (kes2Dro; a failed chunk ends the
    // download, the CRC request is still sent).
    bool uploadRamImage(const std::vector<uint8_t>& image, uint64_t address, uint64_t length,
                        uint64_t chunkSize, TextLayout layout);

    // A reply test that never reads past the reply's end.
    static bool startsWith(const std::vector<uint8_t>& reply, uint8_t first) {
        return !reply.empty() && reply.front() == first;
    }

    // The request <serviceByte> followed by the login code (Login and the programming-session request).
    static std::vector<uint8_t> loginCodeRequest(uint8_t serviceByte);

    // errorOut for a reply that is not the expected one: the service NRC line for a negative reply of
    // at least 3 bytes, else "Negative Response or InvalidResponse: " or "Invalid Response: " and the bytes.
    static void printRejectedReply(const std::vector<uint8_t>& reply);
    // errorOut for a negative reply (outcome): when it holds its code, the service NRC line: nrcPrefix,
    // the service and " NRC: 0x", the code in hexadecimal, " (", the code's text, closing, line break;
    // else shortText and the bytes.
    static void printNegativeReply(const EcuReply& outcome, const std::vector<uint8_t>& reply,
                                   const char* nrcPrefix, const char* shortText, const char* closing = ")");

  private:
    // The download of uploadRamImage: image bytes 0 to n in DownloadRequest chunks from address, with
    // the progress bar; false at the first failed chunk.
    bool downloadRamImage(const std::vector<uint8_t>& image, uint64_t n, uint64_t address,
                          uint64_t chunkSize);
    // The CRC query of uploadRamImage (BC, address, crcLength) and its verdict: true only when the
    // bootloader's CRC equals crc.
    bool ramCrcMatches(uint64_t address, uint32_t crcLength, uint32_t crc, TextLayout layout);

    LoginOutcome loginOutcome = LoginOutcome::notTried;
    // The latest answer that did not accept a login (a negative or an invalid answer), since the last
    // accepted one; none when there was none.
    std::optional<std::vector<uint8_t>> loginRefusal;
};
