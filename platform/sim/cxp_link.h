// The CoaXPress links of a second-family board: which of the four links
// the board has (by model), the cables of the camera on them, discovery,
// bit rate and power over the cable (PoCXP). Offsets are those of the
// acquisition window; link n's discovery and power registers repeat at
// n * 0x200000, its SerDes and status registers at 4n and 8n.
//
//   0x11000 + n*0x200000  discovery control: 0 discovery runs freely (the
//                         link finds the camera at the camera's rate);
//                         1 held (the link keeps the state and rate it
//                         had when the hold began, whatever happens on the
//                         cable); any other value fixed (the link runs at
//                         its SerDes code and is up only while the camera
//                         runs at that code)
//   0x11008 + n*0x200000  link map (stored; the model reads nothing from it)
//   0x1100C + 8n (read)   discovery status: bits 0-1 set while the link is
//                         up, bit 2 with them on the link of the camera's
//                         master connection
//   0x11010 + 8n (read)   second status word: the code the link runs at
//                         while it is up, else 0
//   0x13000 + 4n          SerDes bit-rate code. Reads: while discovery runs
//                         freely and the link is up, the code it found;
//                         otherwise the code written
//   0x16000 + n*0x200000  power status (read): firmware 0xB0100 and 0xB0101
//                         bit 24 power on, bit 25 tripped; 0xB0102 and
//                         later bits 25-24: 1 on, 2 tripped, 0 off; older
//                         firmware has no power registers (reads 0)
//   0x16004 + n*0x200000  power control, by firmware: 0xB0100/0xB0101 bit 26
//                         power off, bit 25 trip reset, bit 24 force on;
//                         0xB0102 and later bit 1 power off, bit 0 trip
//                         reset, bit 2 force on. Neither off nor on: power
//                         goes on while a cable is on the link. The trip
//                         reset is a pulse: it clears a trip and is not kept
//   0x16008 + n*0x200000  power measurement (read, 0xB0102 and later):
//                         bits 0-11 the supply, 2400 unless a test sets it
//   0x1600C + n*0x200000  stored (written at board teardown)
//
// The power block is the board's, not a channel's: it answers at channel
// B's base (0x100 further) as well, so that either address rule reaches it.
//
// A trip (TripPower) cuts the link's power until a trip reset. A camera
// powered over its master connection is off while that link has no power:
// every link is then down. A link is up when the board has it, a cable of
// the camera is on it, the camera has power, and the rate rule of its
// discovery control holds. The camera streams while the links of all its
// connections in use (ConnectionConfig) are up; the control channel reaches
// it while link 0 is up and carries its master connection.
#pragma once

#include "cxp_camera.h"

#include <functional>
#include <memory>

namespace qvl::sim {

class QVL_PLAT_CXX CxpLinks {
public:
    static constexpr uint32_t kLinkStride = 0x200000;
    static constexpr uint32_t kDiscoveryControl = 0x11000;
    static constexpr uint32_t kLinkMap = 0x11008;
    static constexpr uint32_t kDiscoveryStatus = 0x1100C; // + 8n
    static constexpr uint32_t kSecondStatus = 0x11010;    // + 8n
    static constexpr uint32_t kSerDes = 0x13000;          // + 4n
    static constexpr uint32_t kPowerStatus = 0x16000;
    static constexpr uint32_t kPowerControl = 0x16004;
    static constexpr uint32_t kPowerMeasure = 0x16008;
    static constexpr uint32_t kPowerSetting = 0x1600C;
    static constexpr uint32_t kDiscoveryHeld = 1;
    static constexpr uint32_t kSupplyDefault = 2400;

    // boardLinks: bit n set when the board has link n. firmware: the
    // board's firmware version word, read when power registers are used.
    CxpLinks(uint32_t boardLinks, std::function<uint32_t()> firmware);

    // The camera on the links (null: none); it is powered up as it is put on.
    void Attach(std::unique_ptr<CxpCamera> camera);
    CxpCamera* Camera() { return camera_.get(); }
    uint32_t BoardLinks() const { return boardLinks_; }

    // Registers: true when the offset is one of the links' (value set for
    // a read).
    bool Read(uint32_t offset, uint32_t& value);
    bool Write(uint32_t offset, uint32_t value);

    bool LinkUp(unsigned link);
    bool Streaming();
    // The camera the control channel reaches, or null.
    CxpCamera* ControlPeer();

    // Knobs: a short on the cable of the link trips its power; the
    // supply measurement of a link.
    void TripPower(unsigned link);
    void SetSupply(unsigned link, uint32_t measurement);
    bool PowerOn(unsigned link);

private:
    struct State {
        bool up = false;
        uint32_t code = 0;
    };
    struct Link {
        uint32_t control = 0;
        uint32_t map = 0;
        uint32_t serdes = 0;
        uint32_t power = 0;
        uint32_t setting = 0;
        uint32_t supply = kSupplyDefault;
        bool tripped = false;
        State held;
    };
    enum class Reg {
        Control,
        Map,
        Status,
        SecondStatus,
        SerDes,
        PowerStatus,
        PowerControl,
        PowerMeasure,
        PowerSetting
    };
    // The register and link of an offset; false when it is none of the links'.
    static bool Decode(uint32_t offset, Reg& reg, unsigned& link);
    State Compute(unsigned link);
    bool CameraPowered();
    uint32_t PowerStatus(unsigned link);
    void WritePower(unsigned link, uint32_t value);
    // After a power change: a link-powered camera that lost its power
    // loses its settings.
    void NotePower();

    uint32_t boardLinks_;
    std::function<uint32_t()> firmware_;
    std::unique_ptr<CxpCamera> camera_;
    Link links_[kCxpLinks];
    bool cameraPowered_ = false;
};

} // namespace qvl::sim
