// The CoaXPress links of a second-family board (see cxp_link.h).
#include "cxp_link.h"

namespace qvl::sim {

namespace {

// Distance from a power register at channel A's base to the same register at channel B's base.
// Decode subtracts it again, so both addresses select one register of the link.
constexpr uint32_t kChannelB = 0x100;
// Firmware versions where the power registers change.
constexpr uint32_t kPowerFirmware = 0xB0100;
constexpr uint32_t kPowerCodeFirmware = 0xB0102;

// True when offset is an entry of a table that starts at first, holds one entry per link and has
// stride bytes between entries; link then gets the entry's index. With kSerDes and stride 4,
// offset 0x13008 gives link 2, while 0x13006 leaves a remainder and is rejected.
bool InTable(uint32_t offset, uint32_t first, uint32_t stride, unsigned& link)
{
    // The lower bound is tested first, so offset - first cannot wrap around.
    if (offset < first || (offset - first) % stride != 0 || (offset - first) / stride >= kCxpLinks) return false;
    link = (offset - first) / stride;
    return true;
}

} // namespace

// Bits for links beyond kCxpLinks are masked off, so Compute never treats such a link as present.
CxpLinks::CxpLinks(uint32_t boardLinks, std::function<uint32_t()> firmware)
    : boardLinks_(boardLinks & ((1u << kCxpLinks) - 1)), firmware_(std::move(firmware))
{ }

void CxpLinks::Attach(std::unique_ptr<CxpCamera> camera)
{
    camera_ = std::move(camera);
    // Cleared before NotePower, which power-cycles only on a change from powered to unpowered, so
    // a newly attached camera is never cycled. NotePower then records whether it has power.
    cameraPowered_ = false;
    NotePower();
}

bool CxpLinks::Decode(uint32_t offset, Reg& reg, unsigned& link)
{
    // The status and SerDes tables sit in link 0's window with the link in the offset. Offsets in
    // later windows fail the index bound there and fall through to the per-link decode.
    if (InTable(offset, kDiscoveryStatus, 8, link)) return reg = Reg::Status, true;
    if (InTable(offset, kSecondStatus, 8, link)) return reg = Reg::SecondStatus, true;
    if (InTable(offset, kSerDes, 4, link)) return reg = Reg::SerDes, true;
    link = offset / kLinkStride;
    uint32_t r = offset % kLinkStride;
    if (link >= kCxpLinks) return false;
    // Folds channel B's power block onto channel A's: 0x416104 gives link 2 and r 0x16004, which
    // is PowerControl.
    if (r >= kPowerStatus + kChannelB && r <= kPowerSetting + kChannelB) r -= kChannelB;
    static constexpr struct {
        uint32_t offset;
        Reg reg;
    } kPerLink[] = {{kDiscoveryControl, Reg::Control},  {kLinkMap, Reg::Map},
                    {kPowerStatus, Reg::PowerStatus},   {kPowerControl, Reg::PowerControl},
                    {kPowerMeasure, Reg::PowerMeasure}, {kPowerSetting, Reg::PowerSetting}};
    for (const auto& entry : kPerLink)
        if (r == entry.offset) return reg = entry.reg, true;
    return false;
}

bool CxpLinks::Read(uint32_t offset, uint32_t& value)
{
    Reg reg;
    unsigned n;
    if (!Decode(offset, reg, n)) return false;
    Link& l = links_[n];
    switch (reg) {
    case Reg::Control:
        value = l.control;
        break;
    case Reg::Map:
        value = l.map;
        break;
    case Reg::Status: {
        const State s = Compute(n);
        // camera_ is dereferenced only when s.up is true, and Compute reports up only with a
        // camera attached. Bit 2 is added when this link carries the camera's connection 0.
        value = s.up ? 0x3u | (camera_->ConnectionOn(n) == 0 ? 0x4u : 0u) : 0u;
        break;
    }
    case Reg::SecondStatus: {
        const State s = Compute(n);
        value = s.up ? s.code : 0;
        break;
    }
    case Reg::SerDes: {
        const State s = Compute(n);
        // Returns the code discovery found only while discovery runs freely and the link is up;
        // otherwise it returns the code written.
        value = l.control == 0 && s.up ? s.code : l.serdes;
        break;
    }
    case Reg::PowerStatus:
        value = PowerStatus(n);
        break;
    case Reg::PowerControl:
        value = l.power;
        break;
    case Reg::PowerMeasure:
        value = firmware_() >= kPowerCodeFirmware ? l.supply & 0xFFF : 0;
        break;
    case Reg::PowerSetting:
        value = l.setting;
        break;
    }
    return true;
}

bool CxpLinks::Write(uint32_t offset, uint32_t value)
{
    Reg reg;
    unsigned n;
    if (!Decode(offset, reg, n)) return false;
    Link& l = links_[n];
    switch (reg) {
    case Reg::Control:
        // The hold keeps what the link had as it began.
        if (value == kDiscoveryHeld && l.control != kDiscoveryHeld) l.held = Compute(n);
        // Runs after the snapshot, so Compute above saw the mode that was in force before this
        // write.
        l.control = value;
        break;
    case Reg::Map:
        l.map = value;
        break;
    case Reg::SerDes:
        l.serdes = value;
        break;
    case Reg::PowerControl:
        WritePower(n, value);
        break;
    case Reg::PowerSetting:
        l.setting = value;
        break;
    // Read-only registers still return true: the write is accepted and dropped.
    default:
        break; // read only
    }
    return true;
}

CxpLinks::State CxpLinks::Compute(unsigned link)
{
    // This guard comes before the hold, so a held link still goes down when the cable or the
    // camera's power goes.
    if (!(boardLinks_ >> link & 1) || !camera_ || camera_->ConnectionOn(link) < 0 || !CameraPowered()) return {};
    const Link& l = links_[link];
    if (l.control == kDiscoveryHeld) return l.held;
    if (l.control == 0) return {true, camera_->Rate()};
    // Fixed rate: writing code 5 while the camera runs at 6 gives {false, 5}, so the second status
    // word reads 0.
    return {l.serdes == camera_->Rate(), l.serdes};
}

// The bound is checked here because Compute indexes links_ without checking.
bool CxpLinks::LinkUp(unsigned link) { return link < kCxpLinks && Compute(link).up; }

bool CxpLinks::Streaming()
{
    if (!camera_ || !CameraPowered()) return false;
    // A camera with no connections in use streams whenever it is powered.
    for (uint32_t i = 0; i < camera_->Connections(); ++i)
        if (!LinkUp(camera_->Config().links[i])) return false;
    return true;
}

CxpCamera* CxpLinks::ControlPeer()
{
    return camera_ && LinkUp(0) && camera_->ConnectionOn(0) == 0 ? camera_.get() : nullptr;
}

bool CxpLinks::PowerOn(unsigned link)
{
    if (link >= kCxpLinks || !(boardLinks_ >> link & 1) || links_[link].tripped) return false;
    const uint32_t firmware = firmware_();
    const uint32_t power = links_[link].power;
    const bool newer = firmware >= kPowerCodeFirmware;
    // The off bit is tested before force-on. On firmware 0xB0101, a power word of 0x5000000 has
    // both bits set and reads off. Older firmware ignores the control word and power follows the
    // cable.
    if (firmware >= kPowerFirmware) {
        if (power & (newer ? 0x2u : 0x4000000u)) return false;
        if (power & (newer ? 0x4u : 0x1000000u)) return true;
    }
    return camera_ && camera_->ConnectionOn(link) >= 0;
}

bool CxpLinks::CameraPowered()
{
    if (!camera_) return false;
    // A camera not powered over a link counts as powered whenever it is attached. Otherwise it
    // follows the link of its connection 0.
    return !camera_->Config().linkPowered || PowerOn(camera_->Config().links[0]);
}

uint32_t CxpLinks::PowerStatus(unsigned link)
{
    const uint32_t firmware = firmware_();
    if (firmware < kPowerFirmware) return 0;
    const bool on = PowerOn(link), tripped = links_[link].tripped;
    // PowerOn is false while a link is tripped, so a trip reads 0x2000000 and power on reads
    // 0x1000000 in both encodings.
    if (firmware < kPowerCodeFirmware) return (on ? 1u << 24 : 0u) | (tripped ? 1u << 25 : 0u);
    return (tripped ? 2u : on ? 1u : 0u) << 24;
}

void CxpLinks::WritePower(unsigned link, uint32_t value)
{
    const uint32_t firmware = firmware_();
    const uint32_t reset = firmware >= kPowerCodeFirmware ? 0x1u : firmware >= kPowerFirmware ? 0x2000000u : 0u;
    if (value & reset) links_[link].tripped = false;
    // Before kPowerFirmware the reset mask is 0, so nothing clears a trip and the word is stored
    // unchanged.
    links_[link].power = value & ~reset; // the trip reset is a pulse
    NotePower();
}

void CxpLinks::TripPower(unsigned link)
{
    // Only a link that has power can trip.
    if (link >= kCxpLinks || !PowerOn(link)) return;
    links_[link].tripped = true;
    NotePower();
}

void CxpLinks::SetSupply(unsigned link, uint32_t measurement)
{
    if (link < kCxpLinks) links_[link].supply = measurement;
}

void CxpLinks::NotePower()
{
    const bool powered = CameraPowered();
    // cameraPowered_ is true only while a camera is attached, because Attach clears it before
    // replacing camera_.
    if (cameraPowered_ && !powered) camera_->PowerCycle();
    cameraPowered_ = powered;
}

} // namespace qvl::sim
