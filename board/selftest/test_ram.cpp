// On-board RAM self-test: walking ones and zeros over the data bus, then a
// pseudo-random fill of every word read back in the same order, through
// the memory window in the LUT port's RAM modes.
//
// Width and depth of the RAM come from the model's capability record: the
// RAM has as many words as word 11 (memory size) gives, and its words are
// 32 bits wide on boards with four PCI Express lanes (word 10), which reach
// it through the 32-bit RAM mode 0x238, the mode the design load of these
// boards uses too; every other board has 16-bit words (mode 0x38).
#include "self_test.h"

#include "common/err_info.h"
#include "base/board_registers.h"
#include "flash/flash.h"
#include "params/lut.h"
#include "params/param_ops.h"

namespace {

constexpr const char* kName = "QVD_TestZbt";
constexpr u32 kWriteMode = 0x2; // with a RAM mode: writes through the window

struct RamShape {
    u32 mode; // read mode; kWriteMode added for writes
    u32 mask;
    u32 bits;
    u32 words;
};

RamShape ShapeOf(const QvdModelCaps& caps)
{
    if (caps.dwLaneCount == 4) {
        return {0x238, 0xFFFFFFFFu, 32, caps.dwMemorySize};
    }
    return {0x38, 0xFFFFu, 16, caps.dwMemorySize};
}

u32 WordOffset(u32 word) { return QVD_RegOffset(BD_MEMORY_WINDOW) + 4 * word; }

// The generator of the pseudo-random fill.
class Lcg {
public:
    u32 Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return (state_ >> 16) & 0x7FFF;
    }

private:
    u32 state_ = 0;
};

// Outcome of one phase: a failed step (status), a mismatch, or a pass.
struct Phase {
    eStat status = QVL_OK;
    bool mismatch = false;
};

// Writes value to word 0 and reads it back, for each value of the walk.
template <typename ValueOf> Phase Walk(QvdChan* chan, const RamShape& ram, ValueOf valueOf)
{
    Phase p;
    for (u32 i = 0; i < ram.bits && p.status == QVL_OK && !p.mismatch; ++i) {
        u32 value = valueOf(i), read = 0;
        p.status = QVD_LutModeChange(chan, ram.mode | kWriteMode);
        if (p.status == QVL_OK) {
            p.status = QVD_DRV_RegWriteUi32(chan, WordOffset(0), value);
        }
        if (p.status == QVL_OK) {
            p.status = QVD_LutModeChange(chan, ram.mode);
        }
        p.mismatch = p.status == QVL_OK && !QVD_TestZbtVerify(chan, WordOffset(0), value, &read, ram.mask, &p.status);
    }
    return p;
}

// Fills every word from the generator, then reads them back against it.
Phase Fill(QvdChan* chan, const RamShape& ram)
{
    Phase p;
    p.status = QVD_LutModeChange(chan, ram.mode | kWriteMode);
    Lcg writes;
    for (u32 n = 0; n < ram.words && p.status == QVL_OK; ++n) {
        p.status = QVD_DRV_RegWriteUi32(chan, WordOffset(n), writes.Next());
    }
    if (p.status == QVL_OK) {
        p.status = QVD_LutModeChange(chan, ram.mode);
    }
    Lcg reads;
    for (u32 n = 0; n < ram.words && p.status == QVL_OK && !p.mismatch; ++n) {
        u32 read = 0;
        p.mismatch =
            !QVD_TestZbtVerify(chan, WordOffset(n), reads.Next(), &read, ram.mask, &p.status) && p.status == QVL_OK;
    }
    return p;
}

// The three phases in order; *failed names the first that mismatched.
eStat RunPhases(QvdChan* chan, const RamShape& ram, const char** failed)
{
    struct Step {
        const char* message;
        Phase (*run)(QvdChan*, const RamShape&);
    };
    static constexpr Step kSteps[] = {
        {"ZBT data bus walking ones test failed",
         [](QvdChan* c, const RamShape& r) { return Walk(c, r, [](u32 i) { return 1u << i; }); }},
        {"ZBT data bus walking zeros test failed",
         [](QvdChan* c, const RamShape& r) { return Walk(c, r, [](u32 i) { return ~(1u << i); }); }},
        {"ZBT address bus pseudo-random data test failed", Fill},
    };
    for (const Step& step : kSteps) {
        Phase p = step.run(chan, ram);
        if (p.status != QVL_OK) {
            return p.status;
        }
        if (p.mismatch) {
            *failed = step.message;
            return QVL_OK;
        }
    }
    return QVL_OK;
}

} // namespace

bool QVD_TestZbtVerify(QvdChan* chan, u32 offset, u32 expected, u32* read, u32 mask, eStat* status)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        *status = QVD_DRV_RegReadUi32(chan, offset, read);
        if (*status != QVL_OK) {
            return false;
        }
        if ((*read & mask) == (expected & mask)) {
            return true;
        }
    }
    return false;
}

eStat QVD_TestZbt(const QvdTestTarget& target)
{
    QvdChan* chan = target.psQvdChan;
    const char* failed = nullptr;
    // The port is shared with the flash and the LUT memory: the test holds
    // the board lock and puts the port control back as the register image
    // has it when it ends, on every path.
    eStat status = QVD_UnderLock<QvdBoardLock>(chan, [&] {
        RamShape ram = ShapeOf(chan->psQvdBoard->sCaps);
        QvdFlashWindow window(chan);
        eStat result = window.Start(0);
        if (result == QVL_OK) {
            result = RunPhases(chan, ram, &failed);
            // The patterns went through the memory the LUT is loaded into:
            // the next update writes the whole LUT again.
            BoardSet(chan).fLutRewriteAll = 1;
        }
        eStat restored = QVD_TestPortRestore(chan);
        return result != QVL_OK ? result : restored;
    });
    if (status != QVL_OK) {
        return status;
    }
    if (failed != nullptr) {
        QVD_TestMessage(failed, kName);
        return QVL_ERR_OUT_OF_RANGE;
    }
    return QVL_OK;
}
