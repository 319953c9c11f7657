// The simulated machine: one per process. It boots on first use (the first
// open of a device) from the machine file named by QVL_MACHINE, or from the
// built-in default machine; tests boot and shut down machines explicitly.
//
// A machine file is a small INI text. Each section installs one board, in
// the order of the file; the sections are [board0], [board1], ... in turn
// (names in any case), so [board1] is always the second board:
//
//   [board0]
//   family = 1
//   model = TW-QVL-DOGWOOD-PE4
//   subsystem = 0x03D0      ; optional, overrides the model's id
//   com_ports = COM3, COM4  ; optional, the board's COM ports in order
//
// A first-family model is a board's text exactly (board_family1.h), which
// gives the slot it sits in (bus_status) and its factory design (fpga_id);
// a model no board library opens is refused, unless `subsystem` is given.
// A second-family board (family = 2) takes `subsystem` (default 0xD302),
// `uarts = 2` when its channels carry camera serial links (default 0), and
// `model`, one of the second family's model texts, which sets the
// CoaXPress links it has: TW-KST-TEAK-2PE8 links 0 to 3, TW-KST-SPRUCE-2PE8
// links 0 and 2, TW-KST-ROWAN-2PE8 link 0, TW-KST-OAK-2PE8 and
// TW-KST-PINE-2PE8 none (Camera Link). Without a model a board of
// subsystem 0xD302 has four links, any other none.
// Its UARTs' COM ports come from the machine's allocator (registry_seed.h);
// `com_ports` fixes their names, taken as they stand (the serial driver
// refuses a name that is not COM and 1 to 3 digits). `camera0_serial =
// none` (or camera1_) leaves a UART without a camera on its far side.
// `driver = kvrdma` hosts a first-family board on the second family's bus,
// as the acquisition child that driver binds (a type-1 baseboard), instead
// of under the older driver.
//
// The camera on channel c (0 or 1) of a board; a channel with none of its
// camera keys has no camera:
//
//   camera0_width = 640     ; pixels per line, 1 to 16384 (default 640)
//   camera0_height = 480    ; lines, 1 to 16384 (default 480)
//   camera0_bits = 8        ; bits per sample, 8 to 16 (default 8)
//   camera0_colour = mono   ; mono, bayer or rgb (default mono)
//   camera0_timing = free   ; manual, free or trigger (default manual, or
//                           ; free when a frame rate is given)
//   camera0_fps = 30        ; frames per second when free, above 0 and at
//                           ; most 1000 (default 30)
//   camera0_scene = levels  ; standard or levels (default standard)
//   camera0_levels = 60, 120, 90 ; the levels scene's red, green and blue
//   camera0_interface = coaxpress ; cameralink (default) or coaxpress: a
//                           ; CoaXPress camera, only on channel 0 of a
//                           ; second-family board with links, and then:
//   camera0_links = 0, 1    ; the board links its cables go to, master
//                           ; connection first (default 0)
//   camera0_rate = cxp3     ; the bit rate it starts with: cxp1, cxp2,
//                           ; cxp3 (default), cxp5 or cxp6
//   camera0_power = link    ; link: powered over its master cable (PoCXP,
//                           ; default); own: its own supply
//
// The machine itself, in an optional [machine] section anywhere in the file:
//
//   [machine]
//   memory = 16 GiB         ; its physical memory, 64 MiB to 64 GiB, in MiB
//                           ; or GiB (default 16 GiB): locks beyond it fail
//
// Two more kinds of section describe the devices beside the boards, the
// screen ([display]) and printers ([printer NAME]); the display platform
// checks their keys (see platform/gdi/screen/desktop.h).
//
// A frame may hold at most 256 MiB. The keys the board's parts read are in
// family1_parts.h. ';' and '#' start comments. Any other section or key is
// refused with its line; a file without sections boots a machine without
// boards, and the boot says so.
#pragma once

#include "board_config.h"
#include "board_family1.h"
#include "camera.h"
#include "physical_memory.h"

#include <memory>
#include <string>
#include <vector>

namespace qvl::sim {

class Family2Board;

// One installed board: its PCI function and its model. A board goes in this
// order: its model (which stops its clocks first and then takes its parts
// down, as board_family1.h says), then its PCI function.
struct QVL_PLAT_CXX Board : std::enable_shared_from_this<Board> {
    BoardConfig config;
    unsigned index = 0;          // position in the machine file
    unsigned familyInstance = 0; // number among the boards of its family
    std::unique_ptr<PciFunction> pci;
    std::shared_ptr<BoardModel> model;

    Board() = default;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;
    ~Board();
    Family1Board* Family1() const;
    Family2Board* Family2() const;
    // A first-family board hosted by the second family's bus (driver = kvrdma).
    bool OnVbcBus() const;
};

// What the [machine] section says.
struct MachineSettings {
    uint64_t memoryBytes = kDefaultMemoryBytes;
};

class QVL_PLAT_CXX Machine {
public:
    explicit Machine(const MachineSettings& settings = {});
    ~Machine();
    const std::vector<std::shared_ptr<Board>>& Boards() const { return boards_; }
    PhysicalMemory& Memory() { return *memory_; }
    std::shared_ptr<PhysicalMemory> SharedMemory() { return memory_; }
    std::shared_ptr<InterruptThread> Interrupts() { return interrupts_; }
    // Waits until every raised interrupt has been serviced (for tests).
    void DrainInterrupts() { interrupts_->Drain(); }

    // Used by Boot.
    bool AddBoard(const BoardConfig& config, std::string& error);
    // Stops every board's camera clocks and timers, then the interrupt
    // thread: nothing runs on the machine by itself afterwards.
    void Stop();

private:
    std::vector<std::shared_ptr<Board>> boards_;
    std::shared_ptr<PhysicalMemory> memory_;
    std::shared_ptr<InterruptThread> interrupts_;
};

// A driver the machine loads at boot: load adds its devices to the
// namespace, unload removes them.
struct DriverEntry {
    const char* name;
    void (*load)(Machine& machine);
    void (*unload)(Machine& machine);
};
// The machine's boot list: the drivers it installs, in the order it loads
// them (they unload in the reverse order).
QVL_PLAT_CXX const std::vector<DriverEntry>& BootDrivers();

// A [display] or [printer NAME] section, handed to the display platform.
struct DeviceSection {
    std::string name; // lower case: "display", "printer NAME"
    unsigned line = 0;
    std::vector<std::pair<std::string, std::string>> keys; // lower-case key, value
    std::vector<unsigned> keyLines;
};
// The display platform's hook: with apply false it checks the sections (false
// and a message naming the line refuses the file); with apply true it takes
// them as the machine boots (none: the default screen).
using DeviceSectionsHook = bool (*)(const std::vector<DeviceSection>& sections, bool apply, std::string& error);
QVL_PLAT_CXX void SetDeviceSectionsHook(DeviceSectionsHook hook);

QVL_PLAT_CXX const char* DefaultMachineText();
// Parses a machine file's text; false with a message naming the line for a
// bad one.
QVL_PLAT_CXX bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards, std::string& error);
QVL_PLAT_CXX bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards,
                               std::vector<DeviceSection>& devices, std::string& error);
QVL_PLAT_CXX bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards,
                               std::vector<DeviceSection>& devices, MachineSettings& settings, std::string& error);

// Shuts down the current machine and boots one from text; false (and no
// machine) when the text is bad.
QVL_PLAT_CXX bool Boot(const std::string& text, std::string* error = nullptr);
// Boots from QVL_MACHINE's file, or the default machine when it is unset,
// as the first open does; false (and no machine) for an unreadable or bad
// file. A file that installs no board boots, with a note in error.
QVL_PLAT_CXX bool BootFromEnvironment(std::string* error = nullptr);
// Takes the machine down in this order: every camera clock and timer stops,
// the interrupt thread ends, the drivers unload (the boot list backwards),
// the boards go (the last installed first), then the physical memory. Runs
// by itself at process exit, before static destruction.
QVL_PLAT_CXX void Shutdown();
QVL_PLAT_CXX void EnsureBooted();
// The running machine, or null.
QVL_PLAT_CXX std::shared_ptr<Machine> Current();

} // namespace qvl::sim
