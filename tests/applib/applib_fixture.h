// An application's use of the application library on the simulated machine:
// cameras made and ended through QVA_, buffers of the application's own, a
// callback that takes each delivered buffer through QVA_Acquire and keeps a
// copy of it, and the reference conversion of a frame the camera sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "e2e_fixture.h"
#include "qva.h"
#include "qvb.h"

namespace applib_test {

using e2e::Scene;

// What the application's buffers hold before the first frame (a 32-bit
// destination keeps each pixel's fourth byte).
constexpr uint8_t kUserFill = 0xEE;

// Buffers of the application: count buffers of bytes each, page aligned,
// with their destination list (contexts are the addresses of `tags`).
struct UserBuffers {
    UserBuffers(u32 count, size_t bytes);
    std::vector<std::unique_ptr<uint8_t, void (*)(void*)>> memory;
    std::vector<int> tags;
    std::vector<tQvlBufferEntry> entries; // ended by a null entry
};

// What the callback took: the entry QVA_BUFFER_GET answered with (or its
// failure) and a copy of the buffer it named.
struct Delivery {
    eStat status = QVL_OK;
    tQvlBufferEntry entry{};
    std::vector<uint8_t> bytes;
};

struct Deliveries {
    hQvl camera = 0;
    size_t bytes = 0; // bytes copied from each delivered buffer
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Delivery> all;

    static void Callback(hQvl handle, u32 events, void* context);
    bool Await(size_t count);
    Delivery At(size_t k);
};

// The camera's frame number f as the board captures it in 8 bits per pixel
// (mono or Bayer): width x height bytes, lines packed.
std::vector<uint8_t> CameraFrame(const Scene& s, u32 f);

// frame (8 bits per pixel, Bayer with first colour bayerColour when non-zero)
// converted by the conversion library into userFormat (a format number);
// out receives height lines of `line` bytes, filled with kUserFill first. Returns QVI_Convert's status.
eStat ReferenceConversion(const Scene& s, std::vector<uint8_t> frame, u32 captureFormat, u32 bayerColour,
                          u32 userFormat, u32 line, std::vector<uint8_t>* out);

class AppLib : public e2e::EndToEnd {
protected:
    void TearDown() override;

    // Opens a channel through the application library, configures it and
    // points it at caller buffers.
    void OpenQva(u32 channel, const Scene& s, hQvl* camera);
    // Ends a camera through the application library.
    void CloseQva(hQvl* camera);
    // Sets the user format (0: leaves it), a ring of the buffers' number, the
    // destination list and the callback's context; starts.
    eStat StartInto(hQvl camera, u32 userFormat, UserBuffers& buffers, Deliveries& d);
    // Sends one frame on channel and waits until the callback took it; the
    // frame number sent.
    u32 SendFrame(Deliveries& d, u32 channel = 0);

    Deliveries& NewDeliveries();
    std::vector<std::unique_ptr<Deliveries>> deliveries_;
};

} // namespace applib_test
