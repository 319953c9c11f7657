// The strip protocol shared by every operation that walks an input image a
// band of lines at a time (the describe call, lines in strip 0, is handled
// by each operation before it gets here).
#pragma once

#include "imk_internal.h"

namespace imk {

// One call of the protocol: `prepare()` on the first call while idle;
// `process()` for the strip in mode 3, with the input's lines in strip cut
// to the lines left on the last strip; `finish()` after the last strip.
// Mode 4 ends the walk; other modes only prepare. A failure returns its code
// and leaves the operation idle, so that the next walk starts afresh.
template <class Prepare, class Process, class Finish>
uint32_t runStripProtocol(StripState& state, tIMK_Image& input, int32_t mode, Prepare&& prepare, Process&& process,
                          Finish&& finish)
{
    if (!state.running) {
        state.linesDone = 0;
        if (uint32_t code = prepare()) return code;
        state.running = true;
    }
    if (mode == IMK_STRIP_FINISH) {
        state.running = false;
        return 0;
    }
    if (mode != IMK_STRIP_PROCESS) return 0;
    bool last = uint64_t(state.linesDone) + input.lines_in_strip >= input.height;
    if (last) input.lines_in_strip = input.height - state.linesDone;
    if (uint32_t code = process()) {
        state = StripState{};
        return code;
    }
    if (!last) {
        state.linesDone += input.lines_in_strip;
        return 0;
    }
    state.running = false;
    return finish();
}

} // namespace imk
