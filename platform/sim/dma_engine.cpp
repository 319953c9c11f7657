// DMA engine interpreter.
#include "dma_engine.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace qvl::sim {

namespace {

// Some opcodes are matched exactly and others by their upper 16 bits, whose low 16 bits carry a
// count or upper address bits.
constexpr uint32_t kAddrHighFirst = 0x01810000u;
constexpr uint32_t kAddrHigh = 0x00810000u;
constexpr uint32_t kTransfer = 0xF0010000u;
constexpr uint32_t kPageJump = 0xF0040000u;
constexpr uint32_t kChainJump = 0xF0340000u;
constexpr uint32_t kEnd = 0xF0700000u;

std::string Hex(const char* what, uint64_t value)
{
    char text[96];
    // Hex("illegal opcode", 0xF0990000) yields "illegal opcode 0xf0990000".
    std::snprintf(text, sizeof text, "%s 0x%" PRIx64, what, value);
    return text;
}

// The opcode's low 16 bits become address bits 32-47. For example, 0xF0040001 with operand 0x2000
// gives 0x100002000.
uint64_t JumpTarget(uint32_t op, uint32_t operand) { return (uint64_t(op & 0xFFFFu) << 32) | operand; }

} // namespace

bool DmaEngine::Write(uint64_t address, uint32_t bytes, const DmaSource& source, bool listOnly)
{
    // The source is still drawn from, so the stream advances exactly as in a real run. No address
    // is resolved, so a listing never faults on writes.
    if (listOnly) {
        // The stream moves on; nothing is written.
        chunk_.resize(bytes);
        if (source) source(chunk_.data(), bytes);
        return true;
    }
    if (!frames_.Resolve(address, bytes, pieces_)) return false;
    for (const PhysicalMemory::HostPiece& piece : pieces_) {
        // A piece joins the pending stretch only when it starts where the stretch ends and the
        // total stays within kMostPending. Pending 4096 bytes at h followed by a piece at h + 4096
        // become one 8192-byte stretch.
        const bool follows = pendingHost_ != nullptr && pendingHost_ + pendingLength_ == piece.host &&
                             pendingLength_ + piece.length <= kMostPending;
        if (follows) {
            pendingLength_ += piece.length;
            continue;
        }
        // The earlier stretch is written before the new one starts, so the source fills host
        // memory in stream order.
        Flush(source);
        pendingHost_ = piece.host;
        pendingLength_ = piece.length;
    }
    return true;
}

void DmaEngine::Flush(const DmaSource& source)
{
    if (pendingLength_ != 0) {
        if (source)
            source(pendingHost_, uint32_t(pendingLength_));
        else
            std::memset(pendingHost_, 0, pendingLength_);
    }
    pendingHost_ = nullptr;
    pendingLength_ = 0;
}

bool DmaEngine::Fetch(uint64_t pc, uint32_t (&word)[2], const DmaSource& source)
{
    // The program page is resolved once, at its first instruction.
    if (fetchHost_ == nullptr || pc / kPageSize != fetchPage_) {
        fetchHost_ = nullptr;
        // Resolving from pc to the page's end requires the rest of the page to be locked.
        // fetchHost_ then points at the page start by backing off pc's offset.
        if (!frames_.Resolve(pc, kPageSize - pc % kPageSize, pieces_)) return false;
        fetchPage_ = pc / kPageSize;
        fetchHost_ = pieces_[0].host - pc % kPageSize;
    }
    const uint8_t* at = fetchHost_ + pc % kPageSize;
    // When the instruction's bytes overlap bytes still to be written, they are written first, so
    // the fetch sees what the transfers put there.
    if (at + sizeof word > pendingHost_ && at < pendingHost_ + pendingLength_) Flush(source);
    std::memcpy(word, at, sizeof word);
    return true;
}

DmaEngine::Result DmaEngine::RunBuffer(uint64_t pc, bool wide, const DmaSource& source, std::vector<DmaStep>* listing)
{
    fetchHost_ = nullptr; // the program may be another, in frames locked anew
    // Whatever way the program ends, every byte it transferred is written.
    struct FlushAtEnd {
        DmaEngine& engine;
        const DmaSource& source;
        ~FlushAtEnd() { engine.Flush(source); }
    } flushAtEnd{*this, source};
    // The stop defaults to Fault, so each fault return only needs to set the text.
    Result result;
    // Upper bits persist across transfers until another upper-bits instruction arrives, and they
    // start at 0 for each buffer.
    uint64_t high = 0;
    for (uint64_t executed = 0; executed < kMaxInstructions; ++executed) {
        uint32_t word[2];
        if (pc % 8 != 0 || !Fetch(pc, word, source)) {
            result.fault = Hex("instruction fetch from an unlocked or unaligned address", pc);
            return result;
        }
        const uint32_t op = word[0], operand = word[1];
        // An instruction is listed before it executes, so one that faults after being fetched
        // still appears in the listing.
        if (listing != nullptr) listing->push_back({pc, op, operand});
        pc += 8;
        if (op == kAddrHighFirst || op == kAddrHigh) {
            if (!wide) {
                result.fault = Hex("upper address bits in 32-bit mode at", pc - 8);
                return result;
            }
            high = operand;
        } else if ((op & 0xFFFF0000u) == kTransfer) {
            uint32_t units = op & 0xFFFFu;
            if (units == 0 || units > 4096) {
                result.fault = Hex("transfer of an illegal count at", pc - 8);
                return result;
            }
            // Opcode 0xF0010010 gives 16 units: 16 bytes in 64-bit mode, 64 bytes in 32-bit mode.
            uint32_t bytes = wide ? units : units * 4;
            uint64_t address = (wide ? high << 32 : 0) | operand;
            if (!Write(address, bytes, source, listing != nullptr)) {
                result.fault = Hex("write to an unlocked address", address);
                return result;
            }
            result.bytes += bytes;
        } else if ((op & 0xFFFF0000u) == kPageJump) {
            // Only pc changes; the next Fetch resolves the new page. A jump to itself loops until
            // kMaxInstructions stops it.
            pc = JumpTarget(op, operand);
        } else if ((op & 0xFFFF0000u) == kChainJump) {
            result.stop = Stop::ChainJump;
            result.next = JumpTarget(op, operand);
            return result;
        } else if (op == kEnd) {
            result.stop = Stop::End;
            return result;
        } else {
            result.fault = Hex("illegal opcode", op) + Hex(" at", pc - 8);
            return result;
        }
    }
    result.fault = "program runs past its buffer";
    return result;
}

} // namespace qvl::sim
