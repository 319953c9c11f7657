// The control operations of the second family: the camera serial link, the
// board's registers and the CoaXPress camera's registers through the
// control channel.
#include "cxp_control.h"

#include "common/err_info.h"
#include "base/board_registers.h"
#include "base/operations.h"
#include "params/param_ops.h"

#include <algorithm>
#include <mutex>

namespace qvd2 {

namespace {

constexpr const char* kRead = "QVD_ControlRead";
constexpr const char* kWrite = "QVD_ControlWrite";
constexpr const char* kReset = "QVD_ControlReset";
// This is bit 0 of the status register, which is set once the acknowledge has arrived.
constexpr u32 kArrived = 0x1;
// Words a flush of the downlink FIFO reads at most; a count beyond it is
// not a FIFO and the check after the flush fails.
constexpr u32 kFlushWordsMax = 0x10000;

// The control-channel lock of each board, by board number.
std::mutex& ControlLock(const QvdChan* channel)
{
    // There are eight mutexes shared by board number modulo 8, so boards 0 and 8 serialise on one
    // lock. The statics live for the whole process.
    static std::mutex locks[8];
    return locks[channel->psQvdBoard->dwBoardNumber % 8];
}

// Bytes into a word, the first byte highest; fewer than four leave the low
// end zero.
u32 PackWord(const u8* bytes, u32 n)
{
    u32 word = 0;
    // The first byte ends up in bits 31-24. For example, bytes 11 22 33 with n 3 give 0x11223300,
    // and n 0 gives 0.
    for (u32 i = 0; i < 4; ++i) word = word << 8 | (i < n ? bytes[i] : 0u);
    return word;
}

// The first n bytes of a word, highest first.
void StoreWord(u32 word, u8* bytes, u32 n)
{
    // This is the inverse of PackWord for n bytes. For example, 0xAABBCCDD with n 2 stores AA BB
    // and leaves the rest of the buffer untouched.
    for (u32 i = 0; i < n; ++i) bytes[i] = static_cast<u8>(word >> (24 - 8 * i));
}

// Writes the bytes as words to one register, a short last word too.
eStat WriteWords(QvdChan* channel, u32 offset, const u8* bytes, u32 count)
{
    // Every word goes to the same FIFO register. A count of 6 writes one full word and then one
    // carrying two bytes. A count of 0 writes nothing.
    for (u32 at = 0; at < count; at += 4) {
        eStat status = QVD_DRV_RegWriteUi32(channel, offset, PackWord(bytes + at, std::min(4u, count - at)));
        if (status != QVL_OK) return status;
    }
    return QVL_OK;
}

// Reads words from one register into the bytes until count are stored.
eStat ReadWords(QvdChan* channel, u32 offset, u8* bytes, u32 count)
{
    // A last partial word is still read whole from the FIFO, but only its leading count-at bytes
    // are stored.
    for (u32 at = 0; at < count; at += 4) {
        u32 word = 0;
        eStat status = QVD_DRV_RegReadUi32(channel, offset, &word);
        if (status != QVL_OK) return status;
        StoreWord(word, bytes + at, std::min(4u, count - at));
    }
    return QVL_OK;
}

// Waits for the acknowledge: *arrived false when timeoutMs passed first.
eStat WaitAcknowledge(QvdChan* channel, u32 timeoutMs, bool* arrived)
{
    u32 state = 0, start = 0, now = 0;
    // The status is read once before the start stamp, so an acknowledge already present ends the
    // wait without a loop.
    eStat status = QVD_DRV_RegReadUi32(channel, QVD_CXP_STATUS, &state);
    if (status == QVL_OK) status = QVD_DRV_GetTimeStamp(channel, &start);
    while (status == QVL_OK && !(state & kArrived)) {
        status = QVD_DRV_RegReadUi32(channel, QVD_CXP_STATUS, &state);
        if (status == QVL_OK) status = QVD_DRV_GetTimeStamp(channel, &now);
        // The timeout is compared with the raw stamp difference. Unsigned subtraction keeps the
        // difference right across a stamp wrap. A break leaves the state without the arrived bit,
        // so *arrived turns false.
        if (status == QVL_OK && !(state & kArrived) && now - start > timeoutMs) break;
    }
    *arrived = (state & kArrived) != 0;
    return status;
}

// Clears the acknowledge state before a command.
eStat ClearAcknowledge(QvdChan* channel)
{
    u32 state = 0;
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_CXP_ACK_CLEAR, 1);
    // The clear is followed by a status read whose value is dropped. Either failure is returned.
    return status != QVL_OK ? status : QVD_DRV_RegReadUi32(channel, QVD_CXP_STATUS, &state);
}

// Reads and drops the words waiting in the downlink FIFO; *left: the words
// still waiting afterwards.
eStat DrainDownlink(QvdChan* channel, u32* left)
{
    u32 words = 0, word = 0;
    eStat status = QVD_DRV_RegReadUi32(channel, QVD_CXP_DOWNLINK_COUNT, &words);
    // At most kFlushWordsMax words are read. If the count reported more, the second count read
    // leaves *left non-zero, and callers treat that as a failed flush.
    for (u32 i = 0; status == QVL_OK && i < std::min(words, kFlushWordsMax); ++i)
        status = QVD_DRV_RegReadUi32(channel, QVD_CXP_DOWNLINK, &word);
    return status != QVL_OK ? status : QVD_DRV_RegReadUi32(channel, QVD_CXP_DOWNLINK_COUNT, left);
}

// Sends a command and waits for its acknowledge code; time-out: QVL_ERR_TIMEOUT.
eStat SendCommand(QvdChan* channel, u32 command, u32 address, u32 timeoutMs, u32* code)
{
    bool arrived = false;
    // The command word must be written before the address, because writing the address sends the
    // command.
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_CXP_COMMAND, command);
    if (status == QVL_OK) status = QVD_DRV_RegWriteUi32(channel, QVD_CXP_ADDRESS, address);
    if (status == QVL_OK) status = WaitAcknowledge(channel, timeoutMs, &arrived);
    // A time-out is returned without an error report, and the acknowledge code is not read.
    if (status == QVL_OK && !arrived) return QVL_ERR_TIMEOUT;
    return status != QVL_OK ? status : QVD_DRV_RegReadUi32(channel, QVD_CXP_ACK_CODE, code);
}

eStat CheckCount(QvdChan* channel, const char* function, const u8* buffer, u32 count)
{
    // The count must fit the 24-bit count field. This also keeps bit 24 free, so OR-ing in
    // QVD_CXP_WRITE_COMMAND later cannot be corrupted by the count.
    if (count > QVD_CXP_COUNT_MAX) {
        QVL_ErrReportFormat(function, QVL_ERR_BAD_PARAMETER_VALUE, channel->psErrInfo,
                            "Number of bytes 0x%08x exceeds the command's count field (0x%08x at most)", count,
                            QVD_CXP_COUNT_MAX);
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    // A null buffer is accepted only with a zero count, for which no words are moved.
    if (buffer == nullptr && count != 0) return QVD_Fail(function, QVL_ERR_INTERNAL, "NULL buffer pointer", channel);
    return QVL_OK;
}

// The camera read, with the control-channel lock held.
eStat CameraRead(QvdChan* channel, const char* function, u32 address, u8* buffer, u32* count, u32 timeoutMs)
{
    // *count is zeroed up front, so every early return reports no bytes delivered.
    const u32 wanted = *count;
    *count = 0;
    u32 left = 0, code = 0, length = 0, words = 0;
    eStat status = ClearAcknowledge(channel);
    if (status == QVL_OK) status = DrainDownlink(channel, &left);
    if (status != QVL_OK) return status;
    // Stale downlink data would be mistaken for this read's payload, so a FIFO that does not empty
    // stops the read.
    if (left != 0) {
        return QVD_Fail(function, QVL_ERR_HARDWARE_PROBLEM, "Failed to flush the downlink data FIFO", channel);
    }
    // A read command is just the byte count, with bit 24 clear, which CheckCount guarantees.
    status = SendCommand(channel, wanted, address, timeoutMs, &code);
    if (status != QVL_OK) return status;
    if (code != QVD_CXP_ACK_READ) {
        QVL_ErrReportFormat(function, QVL_ERR_CONTROL_ACK, channel->psErrInfo,
                            "Acknowledge code non-zero error [0x%08x], Addr=0x%08x, NumBytesToRead=0x%08x", code,
                            address, wanted);
        return QVL_ERR_CONTROL_ACK;
    }
    status = QVD_DRV_RegReadUi32(channel, QVD_CXP_PAYLOAD_LENGTH, &length);
    if (status == QVL_OK) status = QVD_DRV_RegReadUi32(channel, QVD_CXP_DOWNLINK_COUNT, &words);
    if (status != QVL_OK) return status;
    // This converts waiting words to bytes, capped at the count field. For example, 3 words give
    // 12 bytes, and a header length of 12 matches.
    const u32 available = words > QVD_CXP_COUNT_MAX ? QVD_CXP_COUNT_MAX : 4 * words;
    eStat result = QVL_OK;
    // On a length mismatch, the error is reported but the available data is still delivered, and
    // the mismatch code is returned afterwards.
    if (length != available) {
        QVL_ErrReportFormat(function, QVL_ERR_CONTROL_ACK, channel->psErrInfo,
                            "Header/Data Mismatch, Expected = %u, Actual=%u", length, available);
        result = QVL_ERR_CONTROL_ACK;
    }
    // The read delivers no more than was asked and no more than is waiting. For example, wanted 8
    // with 12 available reads two words and sets *count to 8.
    const u32 n = std::min(available, wanted);
    status = ReadWords(channel, QVD_CXP_DOWNLINK, buffer, n);
    if (status != QVL_OK) return status;
    *count = n;
    return result;
}

// The camera write, with the control-channel lock held.
eStat CameraWrite(QvdChan* channel, const char* function, u32 address, const u8* buffer, u32 count, u32 timeoutMs)
{
    u32 code = 0;
    eStat status = ClearAcknowledge(channel);
    // The payload goes into the uplink FIFO before the command, so the camera receives the data
    // with the command that names it.
    if (status == QVL_OK) status = WriteWords(channel, QVD_CXP_UPLINK, buffer, count);
    if (status == QVL_OK) status = SendCommand(channel, count | QVD_CXP_WRITE_COMMAND, address, timeoutMs, &code);
    // Success and transport failures return here. Only a wrong acknowledge code is reported.
    if (status != QVL_OK || code == QVD_CXP_ACK_WRITE) return status;
    QVL_ErrReportFormat(function, QVL_ERR_CONTROL_ACK, channel->psErrInfo,
                        "Acknowledge code error [0x%08x], expected 0x01010101, Addr=0x%08x, NumBytesToSend=0x%08x",
                        code, address, count);
    return QVL_ERR_CONTROL_ACK;
}

eStat BoardOffsetCheck(QvdChan* channel, const char* function, u32 offset)
{
    // The offset must be word-aligned and inside the window. 0x7FFFFC passes, while 0x800000 and
    // 0x7FFFFE are refused.
    if (offset <= QVD_BOARD_PORT_WINDOW - 4 && offset % 4 == 0) return QVL_OK;
    QVL_ErrReportFormat(function, QVL_ERR_BAD_PARAMETER_VALUE, channel->psErrInfo,
                        "Register offset 0x%08x is not a word of the board's window", offset);
    return QVL_ERR_BAD_PARAMETER_VALUE;
}

eStat PointerCheck(QvdChan* channel, const char* function, const u32* address, const u32* count, bool needCount)
{
    // The count pointer is checked before the address pointer. A reset passes needCount false
    // because it carries no data.
    if (needCount && count == nullptr) {
        return QVD_Fail(function, QVL_ERR_INTERNAL, "NULL number of bytes pointer", channel);
    }
    if (address == nullptr) return QVD_Fail(function, QVL_ERR_INTERNAL, "NULL address pointer", channel);
    return QVL_OK;
}

// The channel of a handle for a port other than the serial link; unknown
// ports are refused under function with unknown as the message.
eStat PortChannel(hQvl handle, u32 port, const char* function, const char* unknown, QvdChan** channel)
{
    // The channel is resolved before the port is checked, so a refused port is reported through
    // that channel's error info.
    eStat status = QVD_ResolveChannel(handle, channel);
    if (status != QVL_OK) return status;
    if (port == QVL_CTRL_PORT_COMMS || port == QVL_CTRL_PORT_BOARD || port == QVL_CTRL_PORT_CAMERA) return QVL_OK;
    return QVD_Fail(function, QVL_ERR_BAD_PARAMETER_VALUE, unknown, *channel);
}

} // namespace

eStat QVD_CxpRegisterRead(QvdChan* channel, const char* function, u32 address, u8* buffer, u32* count, u32 timeoutMs)
{
    // The count is validated before the lock, so a refused request never blocks on the board's
    // control channel.
    eStat status = CheckCount(channel, function, buffer, *count);
    if (status != QVL_OK) return status;
    std::lock_guard<std::mutex> lock(ControlLock(channel));
    return CameraRead(channel, function, address, buffer, count, timeoutMs);
}

eStat QVD_CxpRegisterWrite(QvdChan* channel, const char* function, u32 address, const u8* buffer, u32* count,
                           u32 timeoutMs)
{
    eStat status = CheckCount(channel, function, buffer, *count);
    if (status != QVL_OK) return status;
    std::lock_guard<std::mutex> lock(ControlLock(channel));
    status = CameraWrite(channel, function, address, buffer, *count, timeoutMs);
    // Only a time-out zeroes *count. On success or other failures it keeps the requested count.
    if (status == QVL_ERR_TIMEOUT) *count = 0;
    return status;
}

eStat QVD_CxpControlReset(QvdChan* channel, const char* function, u32 address, u32 timeoutMs)
{
    std::lock_guard<std::mutex> lock(ControlLock(channel));
    u32 code = 0, left = 0;
    eStat status = ClearAcknowledge(channel);
    if (status == QVL_OK) status = SendCommand(channel, QVD_CXP_RESET_COMMAND, address, timeoutMs, &code);
    if (status != QVL_OK) return status;
    // The reset's acknowledge is checked before the FIFO is drained.
    if (code != QVD_CXP_ACK_RESET) {
        // A refused reset is an internal error, unlike a refused read or write.
        QVL_ErrReportFormat(function, QVL_ERR_INTERNAL, channel->psErrInfo,
                            "Acknowledge code error [0x%08x], Addr=0x%08x, Command=0x%08x", code, address,
                            QVD_CXP_RESET_COMMAND);
        return QVL_ERR_INTERNAL;
    }
    // After an accepted reset the downlink FIFO is drained. The words left over are not checked
    // here, unlike in a read.
    return DrainDownlink(channel, &left);
}

eStat QVD_ControlRead(hQvl handle, eSource source, u32* address, u8* buffer, u32* count, u32 timeoutMs)
{
    // The serial-link port goes straight to the comms code, with no channel resolution or pointer
    // checks here.
    if (source == QVL_CTRL_PORT_COMMS) return ::QVD_CommsReceive(handle, buffer, count, timeoutMs);
    QvdChan* channel = nullptr;
    eStat status = PortChannel(handle, source, kRead, "Unrecognised eSource value", &channel);
    if (status == QVL_OK) status = PointerCheck(channel, kRead, address, count, true);
    if (status != QVL_OK) return status;
    if (source == QVL_CTRL_PORT_CAMERA) return QVD_CxpRegisterRead(channel, kRead, *address, buffer, count, timeoutMs);
    status = BoardOffsetCheck(channel, kRead, *address);
    if (status == QVL_OK) status = CheckCount(channel, kRead, buffer, *count);
    // Board words are read from consecutive offsets only through the register at *address, since
    // ReadWords reads one offset repeatedly. On any failure *count becomes 0, and on success it
    // keeps the full count.
    if (status == QVL_OK) status = ReadWords(channel, *address, buffer, *count);
    if (status != QVL_OK) *count = 0;
    return status;
}

eStat QVD_ControlWrite(hQvl handle, eDest dest, u32* address, u8* buffer, u32* count, u32 timeoutMs)
{
    if (dest == QVL_CTRL_PORT_COMMS) return ::QVD_CommsTransmit(handle, buffer, count, timeoutMs);
    QvdChan* channel = nullptr;
    eStat status = PortChannel(handle, dest, kWrite, "Unrecognised eDestination value", &channel);
    if (status == QVL_OK) status = PointerCheck(channel, kWrite, address, count, true);
    if (status != QVL_OK) return status;
    if (dest == QVL_CTRL_PORT_CAMERA) return QVD_CxpRegisterWrite(channel, kWrite, *address, buffer, count, timeoutMs);
    status = BoardOffsetCheck(channel, kWrite, *address);
    if (status == QVL_OK) status = CheckCount(channel, kWrite, buffer, *count);
    if (status == QVL_OK) status = WriteWords(channel, *address, buffer, *count);
    // Board-port writes are flushed only after every word was queued successfully. The camera path
    // returns earlier without this flush.
    return status != QVL_OK ? status : QVD_DRV_RegFlush(channel);
}

eStat QVD_ControlReset(hQvl handle, eSource source, u32* address, u32 timeoutMs)
{
    QvdChan* channel = nullptr;
    eStat status = PortChannel(handle, source, kReset, "Unrecognised eSource value", &channel);
    if (status != QVL_OK) return status;
    // Only the camera port has a reset. The serial and board ports pass the port check but are
    // refused here.
    if (source != QVL_CTRL_PORT_CAMERA) {
        return QVD_Fail(kReset, QVL_ERR_BAD_PARAMETER_VALUE, "Reset not implemented for this eSource value", channel);
    }
    status = PointerCheck(channel, kReset, address, nullptr, false);
    return status != QVL_OK ? status : QVD_CxpControlReset(channel, kReset, *address, timeoutMs);
}

} // namespace qvd2
