// The control channel of a second-family board (see cxp_control.h).
#include "cxp_control.h"

#include "platform_clock.h"

namespace qvl::sim {

namespace {

// Copies the code into all four bytes: 0x41 gives 0x41414141.
uint32_t Repeated(uint8_t code) { return code * 0x01010101u; }

// Bytes as words, the first byte in bits 31-24, a short last word zero filled.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes)
{
    // Rounds up: 5 bytes give 2 words, the second holding byte 4 in bits 31-24 and zeros below.
    std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t(bytes[i]) << (24 - 8 * (i % 4));
    return words;
}

} // namespace

bool CxpControlChannel::Read(uint32_t offset, uint32_t& value)
{
    // Any register read first delivers an answer whose delay has run out, so polling the status
    // register is enough to see it arrive.
    Arrive();
    switch (offset) {
    case kAckCode:
        value = ackCode_;
        return true;
    case kPayloadLength:
        value = payloadLength_;
        return true;
    case kStatus:
        value = arrived_ ? kArrived : 0;
        return true;
    case kDownlinkCount:
        value = static_cast<uint32_t>(downlink_.size());
        return true;
    case kDownlink:
        value = 0;
        if (!downlink_.empty()) {
            value = downlink_.front();
            // Each read pops one word; an empty FIFO reads 0, not an error.
            downlink_.pop_front();
        }
        return true;
    case kUplink:
    case kCommand:
    case kAddress:
    case kAckClear:
        value = 0;
        return true; // write only
    default:
        return false;
    }
}

bool CxpControlChannel::Write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kUplink:
        // Words past a full FIFO are dropped silently, so a write command then carries fewer
        // bytes.
        if (uplink_.size() < kFifoWords) uplink_.push_back(value);
        return true;
    case kCommand:
        command_ = value;
        return true;
    case kAddress:
        lastAddress_ = value;
        // Writing the address is what sends; the uplink words and command word must already be
        // written.
        Send();
        return true;
    case kAckClear:
        if (value & 1) {
            // Takes an answer that is already due before clearing, so it cannot appear after the
            // clear; one still on its way shows up later.
            Arrive();
            arrived_ = false;
            ackCode_ = payloadLength_ = 0;
        }
        return true;
    case kAckCode:
    case kPayloadLength:
    case kDownlink:
    case kStatus:
    case kDownlinkCount:
        return true; // read only
    default:
        return false;
    }
}

void CxpControlChannel::Send()
{
    // Counts every command, dropped and unanswered ones included.
    ++commands_;
    lastCommand_ = command_;
    lastData_.clear();
    std::vector<uint8_t> sent;
    for (uint32_t word : uplink_)
        for (int shift = 24; shift >= 0; shift -= 8) sent.push_back(static_cast<uint8_t>(word >> shift));
    // Emptied by every command, whatever becomes of it.
    uplink_.clear();
    CxpCamera* camera = links_.ControlPeer();
    const bool drop = dropNext_;
    dropNext_ = false;
    if (camera == nullptr || drop) {
        // Also discards any earlier answer still on its way, so it never arrives; the one-shot
        // knobs are used up as well.
        pending_ = false; // nothing will arrive for this command
        injectAck_ = false, skew_ = 0, leave_ = 0;
        return;
    }
    Answer answer;
    const uint32_t count = command_ & kCountMask;
    uint8_t code;
    std::vector<uint8_t> data;
    if (injectAck_) {
        code = injectedAck_; // answered without being carried out
    } else if (command_ == kResetCommand) {
        code = camera->Reset();
    } else if (command_ & kWriteCommand) {
        // Refused without reaching the camera; e.g. count 8 with one uplink word (4 bytes).
        if (sent.size() < count || count == 0) {
            code = CxpCamera::kAckBadValue;
        } else {
            // Bytes past the count are dropped.
            sent.resize(count);
            lastData_ = sent;
            code = camera->Write(lastAddress_, sent);
        }
    } else {
        code = count == 0 ? CxpCamera::kAckBadValue : camera->Read(lastAddress_, count, data);
    }
    answer.code = Repeated(code);
    answer.words = Words(data);
    // Whole words plus the skew: 5 bytes give 2 words, length 8, or 5 with a skew of -3.
    answer.length = static_cast<uint32_t>(4 * static_cast<int64_t>(answer.words.size()) + skew_);
    // The extra words follow the payload and are not counted in the length.
    answer.words.insert(answer.words.end(), leave_, 0xA5A5A5A5u);
    injectAck_ = false, skew_ = 0, leave_ = 0;
    answer_ = std::move(answer);
    pending_ = true;
    // Replaces any answer still pending; with no delay the Arrive below posts it at once.
    dueMs_ = QvlClockNowMs() + delayMs_;
    Arrive();
}

void CxpControlChannel::Arrive()
{
    if (!pending_ || QvlClockNowMs() < dueMs_) return;
    pending_ = false;
    Post(answer_);
}

void CxpControlChannel::Post(const Answer& answer)
{
    for (uint32_t word : answer.words)
        if (downlink_.size() < kFifoWords) downlink_.push_back(word);
    // Overwrites the code and length even when the last answer was never cleared.
    ackCode_ = answer.code;
    payloadLength_ = answer.length;
    arrived_ = true;
}

} // namespace qvl::sim
