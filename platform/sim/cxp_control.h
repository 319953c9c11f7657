// The control channel of a second-family board: carries command packets to
// the CoaXPress camera and brings back its acknowledges. Board registers
// (offsets of the acquisition window, shared by both channels):
//
//   0x10008 write  uplink FIFO: one word per write, the first byte in bits 31-24
//   0x1000C write  command word: bits 0-23 byte count, bit 24 write;
//                  0xFF000000 reset
//   0x10010 write  camera register address; the write sends the command
//   0x10030 write  1 clears the acknowledge state (arrived bit, code and
//                  payload length); the downlink FIFO is left as it is
//   0x12008 read   acknowledge code, the code byte in all four bytes
//   0x1200C read   payload length of the acknowledge in bytes: whole words,
//                  a short last word counted whole
//   0x12010 read   downlink FIFO: one word per read, the first byte in bits
//                  31-24, a short last word zero filled; 0 when empty
//   0x12030 read   status: bit 0 set once the acknowledge has arrived
//   0x12034 read   words waiting in the downlink FIFO
//
// The commands, as the camera takes them (cxp_camera.h):
//   read   count bytes at the address; the acknowledge carries them;
//   write  count bytes from the uplink FIFO, first byte first; a FIFO
//          holding fewer bytes sends a short packet, which the camera
//          refuses (0x41). The uplink FIFO is emptied by every command;
//   reset  the camera's control state: acknowledge 3.
// A count of 0 or above the camera's packet size is refused by the camera.
//
// Nothing clears the acknowledge state but a write of 1 to 0x10030: a new
// command that is answered later leaves the last answer showing until its
// own arrives. The answer arrives at once, or after a delay of the
// platform clock; a command sent while an answer is on its way replaces
// that answer. A camera the channel does not reach (no link, no power)
// never answers.
//
// Knobs for tests, each for the next command only: an acknowledge code the
// command is answered with instead of being carried out (a camera that
// refuses it), no answer at all, a payload length off by some bytes, and
// extra words left in the downlink FIFO after the answer.
#pragma once

#include "cxp_link.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace qvl::sim {

class QVL_PLAT_CXX CxpControlChannel {
public:
    static constexpr uint32_t kUplink = 0x10008;
    static constexpr uint32_t kCommand = 0x1000C;
    static constexpr uint32_t kAddress = 0x10010;
    static constexpr uint32_t kAckClear = 0x10030;
    static constexpr uint32_t kAckCode = 0x12008;
    static constexpr uint32_t kPayloadLength = 0x1200C;
    static constexpr uint32_t kDownlink = 0x12010;
    static constexpr uint32_t kStatus = 0x12030;
    static constexpr uint32_t kDownlinkCount = 0x12034;
    static constexpr uint32_t kWriteCommand = 0x1000000;
    static constexpr uint32_t kResetCommand = 0xFF000000;
    static constexpr uint32_t kCountMask = 0xFFFFFF;
    static constexpr uint32_t kArrived = 0x1;
    // Words each FIFO holds; a fuller uplink drops further words.
    static constexpr size_t kFifoWords = 1024;

    explicit CxpControlChannel(CxpLinks& links) : links_(links) { }

    bool Read(uint32_t offset, uint32_t& value);
    bool Write(uint32_t offset, uint32_t value);

    // Knobs (see above).
    void SetAnswerDelay(uint32_t ms) { delayMs_ = ms; }
    void InjectAcknowledge(uint8_t code) { injectAck_ = true, injectedAck_ = code; }
    void DropNextAnswer() { dropNext_ = true; }
    void SkewPayloadLength(int32_t bytes) { skew_ = bytes; }
    void LeaveWords(uint32_t words) { leave_ = words; }

    // What the camera was last sent, for tests: the command word, the
    // address and the data of a write as the camera took it.
    uint32_t LastCommand() const { return lastCommand_; }
    uint32_t LastAddress() const { return lastAddress_; }
    const std::vector<uint8_t>& LastData() const { return lastData_; }
    uint64_t Commands() const { return commands_; }

private:
    struct Answer {
        uint32_t code = 0;
        uint32_t length = 0;
        std::vector<uint32_t> words;
    };
    void Send();
    // An answer on its way arrives once its time has come.
    void Arrive();
    void Post(const Answer& answer);

    CxpLinks& links_;
    std::deque<uint32_t> uplink_, downlink_;
    uint32_t command_ = 0;
    bool arrived_ = false;
    uint32_t ackCode_ = 0, payloadLength_ = 0;
    bool pending_ = false;
    uint64_t dueMs_ = 0;
    Answer answer_;
    uint32_t delayMs_ = 0;
    bool injectAck_ = false, dropNext_ = false;
    uint8_t injectedAck_ = 0;
    int32_t skew_ = 0;
    uint32_t leave_ = 0;
    uint32_t lastCommand_ = 0, lastAddress_ = 0;
    std::vector<uint8_t> lastData_;
    uint64_t commands_ = 0;
};

} // namespace qvl::sim
