// DMA engine of a first-family board channel: fetches 8-byte instructions
// from simulated physical memory and writes the channel's pixel stream
// through the frame table only.
//
//   0x01810000 hi   first instruction in 64-bit mode: upper address bits
//   0x00810000 hi   new upper address bits (64-bit mode)
//   0xF001nnnn lo   write the next n units (1..4096) at the address; units
//                   are bytes in 64-bit mode, 32-bit words in 32-bit mode
//   0xF004hhhh lo   continue at the physical address (next program page)
//   0xF034hhhh lo   the buffer is complete; continue with the next program
//   0xF0700000 0    the buffer is complete; the engine stops
//
// An unknown opcode, a fetch or write outside locked frames, an upper-bits
// instruction in 32-bit mode, or a program that runs on without reaching
// its end (more instructions than any buffer program can hold) is a
// machine fault: the engine stops and records it for tests.
#pragma once

#include "physical_memory.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvl::sim {

// One executed instruction: where it was fetched and its two words.
struct DmaStep {
    uint64_t pc;
    uint32_t opcode;
    uint32_t operand;
};

// Supplies the next bytes of the channel's pixel stream: fills all length
// bytes at data (zeros past the stream's end). The engine calls it once per
// stretch of host memory that transfers fill one after another (a locked
// frame or more), writing the bytes where they land.
using DmaSource = std::function<void(uint8_t* data, uint32_t length)>;

class QVL_PLAT_CXX DmaEngine {
public:
    enum class Stop { ChainJump, End, Fault };
    struct Result {
        Stop stop = Stop::Fault;
        uint64_t next = 0;  // program address after a chain jump
        uint64_t bytes = 0; // bytes written
        std::string fault;  // what went wrong, for a fault
    };

    // Most instructions one buffer's program may execute.
    static constexpr uint64_t kMaxInstructions = 1ull << 26;

    explicit DmaEngine(PhysicalMemory& memory) : frames_(memory) { }

    // Runs one buffer's program from pc until its chain jump or end. With
    // listing set nothing is written: the executed instructions are listed
    // there instead (source may be empty: the stream is then zeros).
    Result RunBuffer(uint64_t pc, bool wide, const DmaSource& source, std::vector<DmaStep>* listing = nullptr);

private:
    // One transfer: its stretch of the locked frames joins the one still to
    // be written, or has that written (Flush) and takes its place.
    bool Write(uint64_t address, uint32_t bytes, const DmaSource& source, bool listOnly);
    // The next instruction's 8 bytes, from the program page in use (the
    // bytes still to be written first, should they overlap it).
    bool Fetch(uint64_t pc, uint32_t (&word)[2], const DmaSource& source);
    // Writes the stretch of host memory the transfers so far have filled.
    void Flush(const DmaSource& source);

    DmaFrames frames_;           // the frame table, read without a lock
    std::vector<uint8_t> chunk_; // listing only: the bytes a transfer would write
    std::vector<PhysicalMemory::HostPiece> pieces_;
    uint64_t fetchPage_ = 0;
    const uint8_t* fetchHost_ = nullptr; // host address of that page's start
    // Transfers whose frames follow one another in host memory are written
    // in one call of the source, up to kMostPending bytes.
    static constexpr size_t kMostPending = size_t(1) << 20;
    uint8_t* pendingHost_ = nullptr;
    size_t pendingLength_ = 0;
};

} // namespace qvl::sim
