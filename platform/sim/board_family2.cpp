// The second-family board model (see board_family2.h).
#include "board_family2.h"

#include "number_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvl::sim {

namespace {

// The machine file's boot has checked the value (machine.cpp).
uint32_t Key(const BoardConfig& config, const char* key, uint32_t fallback)
{
    // A missing key, or text that ParseWholeNumber rejects or that exceeds 32 bits, gives the
    // fallback.
    auto found = config.keys.find(key);
    uint64_t value = 0;
    return found != config.keys.end() && ParseWholeNumber(found->second, 0xFFFFFFFF, value)
               ? static_cast<uint32_t>(value)
               : fallback;
}

} // namespace

// Child 0 is the board function and carries a two-digit revision of 0; any other child is a UART
// entry without one. All IDs are four hex digits, and the subsystem ID precedes the subsystem
// vendor.
std::string Family2HardwareId(const PciIdentity& id, unsigned child)
{
    char text[96];
    if (child == 0)
        std::snprintf(text, sizeof text, "VBC\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02d", id.vendorId, id.deviceId,
                      id.subsystemId, id.subsystemVendorId, 0);
    else
        std::snprintf(text, sizeof text, "VBC\\UART&VEN_%04X&DEV_%04X&SUBSYS_%04X%04X", id.vendorId, id.deviceId,
                      id.subsystemId, id.subsystemVendorId);
    return text;
}

std::string Family2InstancePath(const PciIdentity& id, unsigned boardIndex, unsigned child)
{
    char suffix[32];
    // The suffix holds a fixed 01, the board index modulo 100 in two digits and the child in four.
    // Board 3, child 2 gives \VBC01030002.
    std::snprintf(suffix, sizeof suffix, "\\VBC%02u%02u%04u", 1u, boardIndex % 100, child);
    return Family2HardwareId(id, child) + suffix;
}

// Two model names map to the Camera Link subsystem ID and three others to the default one; any
// other name gives 0.
uint16_t Family2SubsystemId(const std::string& model)
{
    for (const char* name : {"TW-KST-OAK-2PE8", "TW-KST-PINE-2PE8"})
        if (model == name) return kFamily2CameraLinkId;
    for (const char* name : {"TW-KST-TEAK-2PE8", "TW-KST-ROWAN-2PE8", "TW-KST-SPRUCE-2PE8"})
        if (model == name) return kFamily2DefaultSubsystemId;
    return 0;
}

Family2Board::Family2Board(const BoardConfig& config, PciFunction& pci, std::shared_ptr<InterruptThread> interrupts,
                           std::shared_ptr<PhysicalMemory> memory)
    : pci_(pci), storage_(kWindowSize, 0), events_(pci.Interrupt())
{
    pci.ConfigWrite(0x34, 1, 0x60);       // capability list
    pci.ConfigWrite(0x06, 2, 0x0010);     // status: capabilities present
    pci.ConfigWrite(0x60, 2, 0x0010);     // PCI Express capability, last in the list
    pci.ConfigWrite(0x62, 2, 0x0002);     // version 2, endpoint
    pci.ConfigWrite(0x6C, 4, 0x00000042); // link capabilities: 5 GT/s, x4
    pci.ConfigWrite(0x70, 4, 0x00420000); // link status: 5 GT/s, x4
    auto uarts = config.keys.find("uarts");
    // UARTs exist only when "uarts" is exactly "2". Each gets its own interrupt line, and it has a
    // peer unless cameraN_serial is "none".
    if (uarts != config.keys.end() && uarts->second == "2")
        for (int i = 0; i < 2; ++i) {
            uartLines_.push_back(std::make_shared<InterruptLine>(interrupts));
            auto serial = config.keys.find("camera" + std::to_string(i) + "_serial");
            bool peer = serial == config.keys.end() || serial->second != "none";
            uarts_.push_back(std::make_unique<UartFamily2>(*uartLines_.back(), peer));
        }
    // The subsystem ID decides the default model name and the firmware version fallback.
    bool cameraLink = pci.Identity().subsystemId == kFamily2CameraLinkId;
    auto props = config.keys.find("properties");
    // The property block is loaded unless "properties" is "none". The model, crystal frequency,
    // PCB revision and variant go in as key=value lines.
    if (props == config.keys.end() || props->second != "none") {
        std::string model = config.model.empty() ? (cameraLink ? "TW-KST-OAK-2PE8" : "TW-KST-TEAK-2PE8") : config.model;
        flash_.LoadPropertyBlock("Model=" + model +
                                 "\nSysClk Crystal Freq=" + std::to_string(Key(config, "sysclk", 125000000)) +
                                 "\nPCB Revision=" + std::to_string(Key(config, "pcb_revision", 1)) +
                                 "\nVariant=" + ModelVariant(model) + "\n");
    }
    const uint16_t subsystem = config.subsystemId != 0 ? config.subsystemId : kFamily2DefaultSubsystemId;
    // Acquisition keeps its register state in the board's plain storage through 4-byte PlainRead
    // and PlainWrite, so plain accesses see the same words.
    Family2Acquisition::Storage storage{[this](uint32_t offset) { return PlainRead(offset, 4); },
                                        [this](uint32_t offset, uint32_t value) { PlainWrite(offset, 4, value); }};
    acquisition_ = std::make_unique<Family2Acquisition>(config, Family2ModelLinks(config.model, subsystem),
                                                        std::move(memory), std::move(storage));
    acquisition_->SetEventSink([this](uint32_t channel, uint32_t events) { PushEvents(channel, events); });
    // The version lives in plain storage, so a later SetFirmwareVersion or write to that register
    // replaces it.
    SetFirmwareVersion(Key(config, "firmware", cameraLink ? 0xA1700 : 0xB0107));
}

void Family2Board::SetFirmwareVersion(uint32_t version) { PlainWrite(kFamily2VersionRegister, 4, version); }

void Family2Board::PushEvents(uint32_t channel, uint32_t events)
{
    // Each channel owns one 16-bit half of the enable mask. For channel 1, bits 16..31 are shifted
    // down, matched against the events and shifted back up when pushed.
    const uint32_t half = events_.EnableMask() >> (16 * channel) & 0xFFFF;
    const uint32_t enabled = events & half;
    if ((half & kHalfEnable) && enabled != 0) events_.Push(enabled << (16 * channel));
}

Family2Board::~Family2Board() { Stop(); }

void Family2Board::Stop()
{
    // Acquisition stops before the UARTs. The destructor relies on this, and both pointers may be
    // empty or absent.
    if (acquisition_) acquisition_->Stop();
    for (auto& uart : uarts_) uart->Stop();
}

// The UART whose registers the offset reaches, and the offset in it.
static UartFamily2* UartAt(std::vector<std::unique_ptr<UartFamily2>>& uarts, uint32_t offset, uint32_t* inUart)
{
    for (size_t i = 0; i < uarts.size(); ++i) {
        const Family2Board::Range& range = Family2Board::kUart[i];
        // Only UARTs that were built are searched, each matched against its kUart range and
        // register span.
        if (offset >= range.offset && offset < range.offset + UartFamily2::kRegisterSpan) {
            *inUart = offset - range.offset;
            return uarts[i].get();
        }
    }
    return nullptr;
}

bool Family2Board::ForAcquisition(uint32_t offset, unsigned width) const
{
    // Only aligned 4-byte accesses below the end of the acquisition range go to it; Read and Write
    // then pass the offset relative to its start.
    return acquisition_ && width == 4 && offset % 4 == 0 && offset < kAcquisition.offset + kAcquisition.size;
}

void Family2Board::RecordAccesses(bool on)
{
    std::lock_guard<std::mutex> hold(accessLock_);
    // Each switch on or off starts an empty log.
    accesses_.clear();
    recording_ = on;
}

std::vector<Family2Board::Access> Family2Board::Accesses()
{
    std::lock_guard<std::mutex> hold(accessLock_);
    return {accesses_.begin(), accesses_.end()};
}

void Family2Board::Note(uint32_t offset, bool write)
{
    // Returns before locking when recording is off, so unrecorded accesses cost no lock.
    if (!recording_) return;
    std::lock_guard<std::mutex> hold(accessLock_);
    accesses_.insert({offset, write});
}

uint32_t Family2Board::Read(uint32_t offset, unsigned width)
{
    Note(offset, false);
    uint32_t level = offset - kBoardLevel.offset;
    // Handlers are tried in order: the flash window, the UARTs, events, acquisition, then plain
    // storage. The first that takes the access wins.
    if (offset >= kBoardLevel.offset && width == 4 && flash_.Handles(level)) return flash_.WindowRead(level);
    uint32_t inUart = 0;
    // A UART read of the wrong width or alignment falls through to the later handlers.
    if (UartFamily2* uart = UartAt(uarts_, offset, &inUart); uart != nullptr && width == 4 && inUart % 4 == 0)
        return uart->Read(inUart);
    uint32_t value = 0;
    if (events_.Read(offset, width, value)) return value;
    if (ForAcquisition(offset, width) && acquisition_->Read(offset - kAcquisition.offset, value)) return value;
    return PlainRead(offset, width);
}

void Family2Board::Write(uint32_t offset, unsigned width, uint32_t value)
{
    Note(offset, true);
    uint32_t level = offset - kBoardLevel.offset;
    if (offset >= kBoardLevel.offset && width == 4 && flash_.Handles(level)) {
        flash_.WindowWrite(level, value);
        return;
    }
    uint32_t inUart = 0;
    if (UartFamily2* uart = UartAt(uarts_, offset, &inUart); uart != nullptr) {
        // Unlike reads, a misaligned or narrow UART write is dropped, never reaching storage.
        if (width == 4 && inUart % 4 == 0) uart->Write(inUart, value);
        return;
    }
    if (events_.Write(offset, width, value)) return;
    // If acquisition declines a write, the word still lands in plain storage.
    if (ForAcquisition(offset, width) && acquisition_->Write(offset - kAcquisition.offset, value)) return;
    PlainWrite(offset, width, value);
}

uint32_t Family2Board::PlainRead(uint32_t offset, unsigned width)
{
    std::lock_guard<std::mutex> lock(lock_);
    uint32_t value = 0;
    // Copies width bytes into a zeroed word, so narrower reads leave the upper bytes zero (low
    // bytes on a little-endian host).
    std::memcpy(&value, storage_.data() + offset, width);
    return value;
}

void Family2Board::PlainWrite(uint32_t offset, unsigned width, uint32_t value)
{
    std::lock_guard<std::mutex> lock(lock_);
    std::memcpy(storage_.data() + offset, &value, width);
}

InterruptLine& Family2Board::Line(unsigned child)
{
    // Child 0, or a child beyond the UART lines, uses the PCI function's interrupt; child n uses
    // UART n - 1's line.
    return child == 0 || child > uartLines_.size() ? pci_.Interrupt() : *uartLines_[child - 1];
}

} // namespace qvl::sim

namespace qvl::sim {

// Returns null for an index past the built UARTs, which is every index when none were configured.
UartFamily2* Family2Board::Uart(unsigned index) { return index < uarts_.size() ? uarts_[index].get() : nullptr; }

} // namespace qvl::sim
