// Fields of the register words the mappers compose, named beside their
// register. A field is `width` bits from bit `shift`; the helpers read and
// write one field of an image word without touching the others.
//
// A field of a board register that each channel has in its own half (the
// event enables, the timer control) is named for channel A; `InHalf` moves
// it up by the channel's half shift.
#pragma once

#include "qvl.h"

struct QvdField {
    u32 shift;
    u32 width = 1;

    constexpr u32 Mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << shift; }
    // The field holding value, every other bit clear.
    constexpr u32 operator()(u32 value) const { return (value << shift) & Mask(); }
    constexpr QvdField InHalf(u32 halfShift) const { return {shift + halfShift, width}; }
};

constexpr u32 QvdGet(u32 word, QvdField field) { return (word & field.Mask()) >> field.shift; }
constexpr void QvdPut(u32& word, QvdField field, u32 value) { word = (word & ~field.Mask()) | field(value); }
constexpr void QvdClear(u32& word, QvdField field) { word &= ~field.Mask(); }
// Sets a one-bit (or every bit of a wider) field when on, clears it otherwise.
constexpr void QvdSetIf(u32& word, QvdField field, bool on) { QvdPut(word, field, on ? ~0u : 0u); }
// The mask of several fields.
template <class... Fields> constexpr u32 QvdMask(Fields... fields) { return (fields.Mask() | ... | 0u); }

// Acquisition control, channel base + 0x08.
namespace acq_control {
inline constexpr QvdField kScan{1, 3};   // field and interlace selection
inline constexpr QvdField kDataValid{4}; // the camera's data-valid line is used
// The camera type sets three bits: type 1 A, B and (when triggered) C;
// type 2 B; type 3 A and C; type 4 none.
inline constexpr QvdField kCameraTypeA{5};
inline constexpr QvdField kStreamValid{6, 4};     // which of FVAL/LVAL frame the data stream
inline constexpr QvdField kClockInverted{10};     // camera clock polarity
inline constexpr QvdField kExposureLineStart{11}; // exposure starts lines
inline constexpr QvdField kCameraTypeB{12};
inline constexpr QvdField kCameraTypeC{13};
inline constexpr QvdField kPixelSub{16, 2};   // pixel subsampling code
inline constexpr QvdField kPixelSubPairs{18}; // subsample in pixel pairs (YUV and Bayer)
inline constexpr QvdField kLineSub{24, 2};    // line subsampling code
inline constexpr QvdField kLineSubPairs{26};  // subsample in line pairs (Bayer)
inline constexpr QvdField kDataRateTest{31};  // data-rate test pattern (major revisions below 8)
} // namespace acq_control

// Trigger control, channel base + 0x10.
namespace trigger_control {
inline constexpr QvdField kOn{0};               // acquisition trigger in use
inline constexpr QvdField kChained{1};          // channels chained, or chained on the bus
inline constexpr QvdField kType{2, 4};          // trigger type bits
inline constexpr QvdField kCameraLines{7, 2};   // camera-type bits of the trigger logic
inline constexpr QvdField kSelector{9, 4};      // trigger source selector
inline constexpr QvdField kDelayOn{13};         // trigger delay timer in use
inline constexpr QvdField kDelayInLines{14};    // the delay counts lines
inline constexpr QvdField kAlignToFrame{15};    // alignment modes 1 and 2
inline constexpr QvdField kSelectorHigh{16};    // the source beyond the selector's codes
inline constexpr QvdField kAlignToExposure{17}; // alignment modes 3 and 4
inline constexpr QvdField kAlignToLine{18};     // alignment mode 4
} // namespace trigger_control

// Exposure control, channel base + 0x0C.
namespace exposure_control {
inline constexpr QvdField kOn{0};
inline constexpr QvdField kFromTimer{4};
inline constexpr QvdField kFromSoftware{5};
inline constexpr QvdField kFromOpto{6};
inline constexpr QvdField kFromTtl{7};
inline constexpr QvdField kFromLine{9};
} // namespace exposure_control

// Data path, channel base + 0x20.
namespace data_path {
inline constexpr QvdField kColourIn{0};       // three-band (RGB, or YUV on early designs) input
inline constexpr QvdField kSwapTapsNarrow{1}; // swap the taps of 8-bit samples
inline constexpr QvdField kSwapTapsWide{2};   // swap the taps of deeper samples
inline constexpr QvdField kDepth{3, 3};       // sample depth code
inline constexpr QvdField kHalfScale{6};      // horizontal scaling by a half
inline constexpr QvdField kYuvIn{7};          // YUV input
inline constexpr QvdField kColourOut{8};      // three-band output
inline constexpr QvdField kPackOn{9};         // with kPackFormat: the destination's packing row
inline constexpr QvdField kEightBit{10};      // 8-bit samples
inline constexpr QvdField kPackFormat{11, 4};
inline constexpr QvdField kPackDepth{16, 3}; // packing depth code: 8, 16, 24, 32, 48, 64 bits
inline constexpr QvdField kCombinedTaps{20, 2};
inline constexpr QvdField kTapWidth{22, 2};   // combined tap width code: 8, 16, 32, 64 bits
inline constexpr QvdField kByteSwap{24, 3};   // swapped byte order of the destination
inline constexpr QvdField kBayerPhase{28, 2}; // the mosaic's colour at the first pixel
} // namespace data_path

// Region size and start, channel base + 0x18 and + 0x14.
namespace roi {
inline constexpr QvdField kPixels{0, 16}; // pixels per tap; the first pixel
inline constexpr QvdField kLines{16, 16}; // lines; the first line
} // namespace roi

// Channel control, board 0x13C, in each channel's half.
namespace channel_control {
inline constexpr QvdField kTapCode{8, 3}; // horizontal taps less one
} // namespace channel_control

// Bus status, read back from board 0x38.
namespace bus_status {
inline constexpr QvdField k66MHz{0};   // a 66 MHz bus (clear: 33 MHz)
inline constexpr QvdField k3V3{1};     // 3.3 V signalling (clear: 5 V)
inline constexpr QvdField kChained{2}; // the master/slave jumper at master: the board is chained
inline constexpr QvdField kWideBus{3}; // a 64-bit slot
inline constexpr QvdField kBit4{4};    // passed on into the bus information as read
} // namespace bus_status

// DMA control, channel base + 0x280004 (the fields the camera mapper owns,
// and blocking, which the start sets).
namespace dma_control {
inline constexpr QvdField kBlocking{3};      // the engine waits for released buffers
inline constexpr QvdField kRateTestOff{4};   // major revisions 9 and later
inline constexpr QvdField kDataRateTest{31}; // major revisions 8 and later
} // namespace dma_control

// Event enable and clear, board 0x00 and 0x04, in each channel's half.
namespace event_enable {
inline constexpr QvdField kAlwaysOn{14};
inline constexpr QvdField kGlobal{15};
} // namespace event_enable

// Input configuration, board 0x38 (the channel mapped last sets it).
namespace input_config {
inline constexpr QvdField kChanSync{1};
inline constexpr QvdField kChained{2};
inline constexpr QvdField kWidePort{3};
inline constexpr QvdField kSinglePort{5};
inline constexpr QvdField kTwoPorts{6};
inline constexpr QvdField kTapsSplit{7};
inline constexpr QvdField kThreePorts{10};
} // namespace input_config

// Timer control, board 0x30, in each channel's half.
namespace timer_control {
inline constexpr QvdField kLineTimerOn{0};
inline constexpr QvdField kEventCounterOn{3};
inline constexpr QvdField kLineTimerHalved{4};
inline constexpr QvdField kCountSourceB{7};
inline constexpr QvdField kGateSourceB{11};
inline constexpr QvdField kCountSourceC{14};
inline constexpr QvdField kGateSourceC{15};
} // namespace timer_control

// LUT control, board 0x1C (BR_LUT_CONTROL; QVD_LUT_RUN is its bit 15): the
// mode that puts the LUT memory behind the memory window for a load.
namespace lut_control {
inline constexpr u32 kLoadMode = 0x23A;
} // namespace lut_control

// The LUT memory behind the memory window (BD_MEMORY_WINDOW) in the load
// mode: four slices of 16-bit entries, a slice a table indexed by the
// sample aligned to the entry's top bit. A packed table (8-bit samples) is a
// byte lane of a slice: the high lane indexed by the entry index's high
// byte, the low lane by its low byte. A window word carries its entry in
// both halves (a 16-bit bus keeps the low one).
namespace lut_memory {
inline constexpr u32 kEntryBits = 16;
inline constexpr u32 kSlices = 4;
inline constexpr u32 kSliceEntries = 1u << kEntryBits;
inline constexpr QvdField kHighLane{8, 8};
inline constexpr QvdField kLowLane{0, 8};
inline constexpr u32 kLaneEntries = 1u << kLowLane.width; // entries of a packed table
inline constexpr QvdField kWindowLow{0, kEntryBits};
inline constexpr QvdField kWindowHigh{kEntryBits, kEntryBits};
} // namespace lut_memory
