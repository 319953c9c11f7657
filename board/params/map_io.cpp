// I/O lines, serial settings and the camera-clock design mappers.
#include <cstdlib>

#include "flash/firmware_catalogue.h"
#include "mappers.h"
#include "base/models.h"
#include "param_ops.h"
#include "base/value_words.h"

namespace {

// Sets the mask bits when on is true and clears them otherwise, leaving every other bit of word as
// it was; for example, word 0b1010 with mask 0b0100 and on set gives 0b1110.
void Put(u32& word, u32 mask, bool on) { word = on ? (word | mask) : (word & ~mask); }

// A line counts as changed only when its logical mirror entry differs from its shadow copy, so
// unchanged lines keep whatever their register bits already hold.
bool LineChanged(QvdChan* chan, u32 word) { return Set(chan).adwLog[word] != Set(chan).adwLogShadow[word]; }

// Bits i, i + 8, i + 16 of the CC control register by mode.
bool CcBits(u32 mode, u32* bits)
{
    // Only the eight listed modes yield bits. Any other mode, 0 included, returns false and leaves
    // *bits untouched.
    switch (mode) {
    case 1:
        *bits = 0b010;
        return true;
    case 2:
        *bits = 0b000;
        return true;
    case 4:
        *bits = 0b111;
        return true;
    case 5:
        *bits = 0b011;
        return true;
    case 6:
        *bits = 0b110;
        return true;
    case 8:
        *bits = 0b101;
        return true;
    case 9:
        *bits = 0b001;
        return true;
    case 10:
        *bits = 0b100;
        return true;
    default:
        return false;
    }
}

} // namespace

// Writes the Camera Link enable, four CC lines, the TTL output and two opto lines into the channel
// and board register images. It returns at the first bad mode, so lines mapped before that keep
// their new bits.
eStat QVD_L2R_Io(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Io";
    QvdChanSettings& s = Set(chan);
    u32* log = s.adwLog;
    u32& cc = s.adwReg[CR_CC_CONTROL];
    // fForceRemap re-evaluates bit 31 even when the Camera Link setting is unchanged. The bit is
    // set only when the link is enabled and the capability entry is not 1.
    if (chan->sLog.fCameraLink != chan->sLogShadow.fCameraLink || s.fForceRemap) {
        Put(cc, 1u << 31, chan->sLog.fCameraLink == QVL_ENABLE && Caps(chan)[CAPS_CAMERA_LINK] != 1);
    }
    for (u32 i = 0; i < 4; ++i) {
        if (!LineChanged(chan, L_CC_MODE0 + i)) {
            continue;
        }
        u32 bits = 0;
        if (!CcBits((log[L_CC_MODE0 + i] & QVL_IO_MODE_MASK) >> 24, &bits)) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid Cc mode", chan);
        }
        u32 mask = (1u << i) | (1u << (i + 8)) | (1u << (i + 16));
        cc = (cc & ~mask) | ((bits & 1) << i) | (((bits >> 1) & 1) << (i + 8)) | (((bits >> 2) & 1) << (i + 16));
    }
    if (Changed(chan, L_IO_TTL_OUT)) {
        // The TTL output enable is a board-wide register shared by both channels, and each channel
        // touches only the bit at HalfShift(chan).
        Put(BoardReg(chan)[BR_TTL_OUT_ENABLE], 1u << HalfShift(chan), log[L_IO_TTL_OUT] == QVL_ENABLE);
    }
    if (Changed(chan, L_IO_TTL)) {
        s.adwReg[CR_TTL_OUT] = log[L_IO_TTL];
    }
    u32& opto = BoardReg(chan)[BR_OPTO_CONTROL];
    for (u32 j = 0; j < 2; ++j) {
        if (!LineChanged(chan, L_OPTO_MODE0 + j)) {
            continue;
        }
        u32 low = 1u << (j + HalfShift(chan)), high = 1u << (j + 8 + HalfShift(chan));
        switch ((log[L_OPTO_MODE0 + j] & QVL_IO_MODE_MASK) >> 24) {
        case 1:
            opto = (opto | low) & ~high;
            break;
        case 2:
            opto &= ~(low | high);
            break;
        case 4:
            opto |= low | high;
            break;
        case 8:
            opto = (opto & ~low) | high;
            break;
        // These modes are valid for CC lines, but an opto line has only two bits. They get their
        // own refusal text.
        case 5:
        case 6:
        case 9:
        case 10:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Unsupported Opto mode", chan);
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid Opto mode", chan);
        }
    }
    return QVL_OK;
}

// Maps data bits, stop bits, parity, speed and flow control into the UART register images. changed
// gathers whether any field was remapped, but fCommsChanged is raised only for a nonzero comms
// mode.
eStat QVD_L2R_Comms(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Comms";
    QvdChanSettings& s = Set(chan);
    u32* log = s.adwLog;
    u32* r = s.adwReg;
    u32 mode = QVD_CommsMode(chan);
    bool changed = false;
    if (Changed(chan, L_COMMS_DATA)) {
        u32 low = log[L_COMMS_DATA] & 0xFF;
        // The word must be QVL_COMMS_DATA plus a low byte of 1 to 4. The byte minus one goes into
        // LCR bits 0 and 1, so 4 writes 0b11.
        if (log[L_COMMS_DATA] - low != QVL_COMMS_DATA || low < 1 || low > 4) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid number of UART data bits", chan);
        }
        r[CR_UART_LCR] = (r[CR_UART_LCR] & ~3u) | (low - 1);
        changed = true;
    }
    if (Changed(chan, L_COMMS_STOP)) {
        // Stop value 1 clears LCR bit 2; values 2 and 3 set it.
        u32 low = log[L_COMMS_STOP] & 0xFF;
        if (low < 1 || low > 3) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid number of UART stop bits", chan);
        }
        Put(r[CR_UART_LCR], 1u << 2, low != 1);
        changed = true;
    }
    if (Changed(chan, L_COMMS_PARITY)) {
        // Parity 1 clears bit 3, 2 sets bits 3 and 4, and 3 sets bit 3 while clearing bit 4.
        switch (log[L_COMMS_PARITY] & 0xFF) {
        case 1:
            r[CR_UART_LCR] &= ~(1u << 3);
            break;
        case 2:
            r[CR_UART_LCR] |= (1u << 3) | (1u << 4);
            break;
        case 3:
            r[CR_UART_LCR] = (r[CR_UART_LCR] | (1u << 3)) & ~(1u << 4);
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid UART parity mode", chan);
        }
        changed = true;
    }
    // Channels without a serial link have no UART to divide a rate for.
    if (mode != 0 && Changed(chan, L_COMMS_SPEED)) {
        u32 speed = log[L_COMMS_SPEED];
        if (speed == 0) {
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid UART baud rate", chan);
        }
        // In mode 2 the speed is accepted and marked changed, but no divisor is written.
        if (mode != 2) {
            if (chan->psQvdBoard->pszPropInternal == nullptr) {
                return QVD_Fail(kName, QVL_ERR_INVALID_FLASH_PROPERTIES, "Invalid flash property string", chan);
            }
            char text[QVL_TEXT_SIZE] = {};
            if (QVD_PropertyGet(chan, text, "UART Crystal Freq") != QVL_OK || text[0] == '\0') {
                return QVD_Fail(kName, QVL_ERR_INVALID_FLASH_PROPERTIES, "UART Crystal Freq property not found", chan);
            }
            char* end = nullptr;
            // end == text catches a property with no leading digits; a value of zero is refused
            // because it cannot give a divisor.
            unsigned long crystal = std::strtoul(text, &end, 10);
            if (end == text || crystal == 0) {
                return QVD_Fail(kName, QVL_ERR_INVALID_FLASH_PROPERTIES, "Invalid UART Crystal Freq property", chan);
            }
            float f = static_cast<float>(crystal);
            // Divisor is crystal / (speed × 16). A crystal of 1843200 at 9600 gives 12, and
            // writing back 1843200 / (12 × 16) returns 9600. A request of 100000 gives 1.152,
            // which truncates to 1, so the mirror reports 115200.
            float divisor = f / (static_cast<float>(speed) * 16.0f);
            // The divisor latch holds 1 .. 0xFFFF: rates beyond either end take
            // the nearest rate the UART has.
            u32 d = divisor < 1.0f ? 1u : divisor >= 65535.0f ? 0xFFFFu : static_cast<u32>(divisor);
            log[L_COMMS_SPEED] = static_cast<u32>(f / (static_cast<float>(d) * 16.0f));
            r[CR_UART_DLL] = d & 0xFF;
            r[CR_UART_DLH] = (d >> 8) & 0xFF;
        }
        changed = true;
    }
    if (Changed(chan, L_COMMS_FLOW)) {
        u32& efr = r[CR_UART_EFR];
        // Mode 1 clears bits 0xCF. Mode 2 sets the top two bits and clears the low nibble. Mode 3
        // sets 0x0A and loads the usual DC1 and DC3 characters as XON and XOFF.
        switch (log[L_COMMS_FLOW] & 0xFF) {
        case 1:
            efr &= ~0xCFu;
            break;
        case 2:
            efr = (efr | 0xC0u) & ~0x0Fu;
            break;
        case 3:
            efr = (efr & ~0xCFu) | 0x0Au;
            r[CR_UART_XON1] = 0x11;
            r[CR_UART_XOFF1] = 0x13;
            break;
        default:
            return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid UART flow control mode", chan);
        }
        changed = true;
    }
    if (changed && mode != 0) {
        s.fCommsChanged = 1;
    }
    return QVL_OK;
}

// Without the high-clock capability, only the default clock passes, unless the PCI Express
// capability entry is 1. Otherwise a changed setting sets LUT control bit 13, needs both channels
// idle, reloads the firmware design for the model and marks everything for rewriting.
eStat QVD_L2R_Firmware(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_Firmware";
    QvdBoardSettings& b = BoardSet(chan);
    u32 clock = b.dwCamClockMax;
    if (Caps(chan)[CAPS_HIGH_CLOCK] != 1) {
        if (clock == QVL_CAM_CLOCK_MAX_DEFAULT || Caps(chan)[CAPS_PCI_EXPRESS] == 1) {
            return QVL_OK;
        }
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER,
                        "This board only supports QVL_CAM_CLOCK_MAX setting of QVL_CAM_CLOCK_MAX_DEFAULT", chan);
    }
    // Reloading happens only when the requested clock differs from its shadow.
    if (clock == b.dwCamClockMaxShadow) {
        return QVL_OK;
    }
    if (clock != QVL_CAM_CLOCK_MAX_DEFAULT && clock != QVD_CAM_CLOCK_HIGH) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER, "Unrecognised QVL_CAM_CLOCK_MAX setting", chan);
    }
    Put(BoardReg(chan)[BR_LUT_CONTROL], 1u << 13, clock == QVD_CAM_CLOCK_HIGH);
    for (u32 c = 0; c < 2; ++c) {
        QvdChan* channel = ChannelOf(chan, c);
        // Bit 0 of each channel's acquisition readback must be clear; one acquiring channel
        // refuses the change.
        if (channel != nullptr && (Set(channel).adwReadBack[RB_ACQ_ENABLE] & 1)) {
            return QVD_Fail(kName, QVL_ERR_HARDWARE_PROBLEM,
                            "Both channels must Be Idle to change QVL_CAM_CLOCK_MAX setting", chan);
        }
    }
    char model[QVL_TEXT_SIZE] = {};
    if (QVD_PropertyGet(chan, model, "Model") != QVL_OK || model[0] == '\0') {
        return QVD_Fail(kName, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain Model property string", chan);
    }
    eStat status = QVD_UpdateFirmware(chan, model, 0, 0, clock == QVD_CAM_CLOCK_HIGH ? 1 : 0);
    // The new design starts from its reset state: every register, the LUT
    // memory and the timers are written again.
    b.fLutRewriteAll = 1;
    // Both channels are marked for a full rewrite even when the update failed, and status is
    // returned afterwards.
    for (u32 c = 0; c < 2; ++c) {
        QvdChan* channel = ChannelOf(chan, c);
        if (channel == nullptr) {
            continue;
        }
        QvdChanSettings& s = Set(channel);
        s.fWriteAll = 1;
        for (u32 reg : {CR_TIMER_LINE, CR_TIMER_IO1, CR_TIMER_IO2, CR_TIMER_DELAY}) {
            // Storing the complement makes every bit of these timer registers differ from its
            // shadow, so they count as changed.
            s.adwRegShadow[reg] = ~s.adwReg[reg];
        }
        // Only the other channel is written here, and only after a successful update.
        if (status == QVL_OK && channel != chan) {
            QVD_UpdateQvd(channel, QVD_UPDATE_WRITE);
        }
    }
    return status;
}
