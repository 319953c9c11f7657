// A simulated machine with a PCI Express board (64-bit DMA addressing) and
// a PCI board (32-bit), opened through the device-access layer, and the
// helpers the capture-buffer and DMA-program tests share: building a
// record of a given geometry, decoding its program into the bytes it
// writes, and the bytes the geometry expects.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture/capture_buffers.h"
#include "cda/cda.h"
#include "capture/dma_program.h"
#include "capture/ring_rebuild.h"
#include "common/err_info.h"
#include "sim/board_dma.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "error_report.h"
#include "sim_boot.h"

inline const char* kDmaMachine = "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\ncamera0_timing = manual\n"
                                 "[board1]\nmodel = TW-QVL-DOGWOOD-PCI64\ncamera0_timing = manual\n";

// A byte range of process memory.
struct Span {
    uint64_t address;
    uint64_t length;
    bool operator==(const Span&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Span& s)
{
    return out << "{0x" << std::hex << s.address << ", " << std::dec << s.length << "}";
}

// Joins ranges that continue one another.
inline std::vector<Span> Merge(const std::vector<Span>& spans)
{
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (s.length == 0) continue;
        if (!out.empty() && out.back().address + out.back().length == s.address)
            out.back().length += s.length;
        else
            out.push_back(s);
    }
    return out;
}

// Geometry of a test record: a ring's layout with the defaults of these
// tests (one 4096-byte line of 16, eight bytes a transfer).
struct Geometry : QvdRingLayout {
    Geometry()
    {
        bits = 8;
        bufferX = roiW = segXLength = 4096;
        bufferY = roiH = linesPerPass = 16;
        transfer = 8;
    }
};

class DmaMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qvltest::Booted(kDmaMachine));
        machine = qvl::sim::Current();
        ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);
        wide = OpenBoard(1, 0x03D0);
        narrow = OpenBoard(1, 0x00F0);
    }
    void TearDown() override
    {
        for (auto& [slot, first] : chains)
            if (first != nullptr) QVK_BufferDestroyAll(slot, first, nullptr);
        for (void* block : callerMemory) std::free(block);
        for (u32 slot : {wide, narrow})
            if (slot != 0) CDA_Close(slot);
        QVL_ErrInfoDestroy(&info);
        qvl::sim::ClearFaults();
        machine.reset();
        qvl::sim::Shutdown();
    }

    u32 OpenBoard(u32 number, u16 subsystem)
    {
        CdaOpenRequest request{CDA_OPEN_BY_PCI_ID, number, 0x0300, 0x10EE, 0x5457, subsystem, 0xDA000011u};
        u32 slot = 0;
        CdaDeviceRecord* record = nullptr;
        EXPECT_EQ(CDA_Open(&slot, &request, &record, 4092, nullptr), 0u);
        return slot;
    }

    std::string LastError() { return qvltest::LastError(info).second; }
    bool Reported(const std::string& message) { return LastError().find(message) != std::string::npos; }

    // Page-aligned caller memory, freed at tear-down.
    void* CallerMemory(size_t bytes, size_t offset = 0)
    {
        void* block = std::aligned_alloc(4096, (bytes + offset + 4095) / 4096 * 4096);
        callerMemory.push_back(block);
        return static_cast<u8*>(block) + offset;
    }

    // A chain of count records with the geometry filled in (nothing
    // allocated or locked yet). Destroyed at tear-down.
    QvkBuffInfo* Chain(u32 slot, u32 count, const Geometry& g, u32 addressMode)
    {
        QvkBuffInfo* first = nullptr;
        EXPECT_EQ(QVK_BufferCreate(slot, &first, count, 1, addressMode, 0, g.subBuffers, info), QVL_OK);
        chains.push_back({slot, first});
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) Fill(slot, b, g);
        return first;
    }
    void Fill(u32 slot, QvkBuffInfo* b, const Geometry& g)
    {
        QVD_RingLayoutApply(b, g);
        void* offsets = nullptr;
        u32 n = std::max(g.passes, 1u);
        ASSERT_EQ(CDA_MemoryAlloc(slot, &offsets, n * 4, 0, 0), 0u);
        b->pdwPassToPassOffsetY = static_cast<u32*>(offsets);
        for (u32 p = 0; p < n; ++p) b->pdwPassToPassOffsetY[p] = g.passOffset[std::min(p, 1u)];
    }

    // A chain of count records of the geometry, each with library memory
    // and its program (not chained to one another).
    QvkBuffInfo* Generated(u32 slot, const Geometry& g, u32 addressMode, u32 count = 1)
    {
        QvkBuffInfo* first = Chain(slot, count, g, addressMode);
        for (QvkBuffInfo* b = first; b != nullptr; b = b->psBuffNext) {
            EXPECT_EQ(QVK_BufferInit(slot, b, info), QVL_OK) << LastError();
            EXPECT_EQ(QVK_RiscCodeGenerate(slot, b, info), QVL_OK) << LastError();
        }
        return first;
    }
    std::vector<qvl::sim::DmaStep> Listing(const QvkBuffInfo* b)
    {
        std::vector<qvl::sim::DmaStep> steps;
        List(b, steps);
        return steps;
    }

    // Runs the record's program in listing mode.
    qvl::sim::DmaEngine::Result List(const QvkBuffInfo* b, std::vector<qvl::sim::DmaStep>& steps)
    {
        qvl::sim::DmaEngine engine(machine->Memory());
        return engine.RunBuffer(b->qwProgramStartPhys, b->dwAddressMode == 1, {}, &steps);
    }

    // The process memory the record's program writes, in order, merged;
    // a write to an unlocked frame fails the test.
    std::vector<Span> Written(const QvkBuffInfo* b)
    {
        std::vector<qvl::sim::DmaStep> steps;
        auto result = List(b, steps);
        EXPECT_NE(result.stop, qvl::sim::DmaEngine::Stop::Fault) << result.fault;
        std::vector<Span> spans;
        uint64_t high = 0;
        const bool wideMode = b->dwAddressMode == 1;
        for (const auto& s : steps) {
            if ((s.opcode & RISC_OPCODE_MASK) == RISC_ADDR_HIGH || s.opcode == RISC_ADDR_HIGH_FIRST) high = s.operand;
            if ((s.opcode & RISC_OPCODE_MASK) != RISC_TRANSFER) continue;
            uint64_t physical = (wideMode ? high << 32 : 0) | s.operand;
            uint64_t bytes = (s.opcode & 0xFFFF) * (wideMode ? 1 : 4);
            while (bytes != 0) {
                uint64_t take = std::min<uint64_t>(bytes, 4096 - physical % 4096);
                u8* host = machine->Memory().Translate(physical, take);
                EXPECT_NE(host, nullptr) << "write to unlocked physical 0x" << std::hex << physical;
                if (host == nullptr) return {};
                spans.push_back({reinterpret_cast<uintptr_t>(host), take});
                physical += take;
                bytes -= take;
            }
        }
        return Merge(spans);
    }

    // The bytes a one-pass (or interlaced) geometry writes: line k of the
    // region, of sub-buffer s, lies at image line lineOf(k).
    static std::vector<Span> Expected(const QvkBuffInfo* b, const std::function<u32(u32)>& lineOf, u32 lines)
    {
        std::vector<Span> spans;
        u32 bytesPerLine = b->dwSegmentXLength * b->dwBitsPerPixel / 8;
        for (u32 k = 0; k < lines; ++k)
            for (u32 s = 0; s < b->dwSubBuffers; ++s)
                spans.push_back({b->psImage[s]->qwAddress + uint64_t(lineOf(k)) * b->dwBufferXLength +
                                     (b->dwRoiXStart + b->dwSegmentXOffset) * b->dwBitsPerPixel / 8,
                                 bytesPerLine});
        return Merge(spans);
    }

    std::shared_ptr<qvl::sim::Machine> machine;
    ErrInfo* info = nullptr;
    u32 wide = 0, narrow = 0;
    std::vector<std::pair<u32, QvkBuffInfo*>> chains;
    std::vector<void*> callerMemory;
};
