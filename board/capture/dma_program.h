// DMA programs: the 8-byte instructions the board's DMA engine executes to
// write a capture buffer's region of interest into its locked pages, the
// generator that builds one program per buffer record, and the chaining of
// a ring's programs.
//
// Instruction: two little-endian 32-bit words, the opcode word first, at an
// 8-byte aligned address.
#pragma once

#include <vector>

#include "capture_buffers.h"

constexpr u32 RISC_ADDR_HIGH_FIRST = 0x01810000u; // + bits 63..32 of the first destination
constexpr u32 RISC_ADDR_HIGH = 0x00810000u;       // + new bits 63..32 of the destination
constexpr u32 RISC_TRANSFER = 0xF0010000u;        // | n (1..4096 units) + bits 31..0 of the destination
constexpr u32 RISC_PAGE_JUMP = 0xF0040000u;       // | bits 47..32 + bits 31..0 of the next program page
constexpr u32 RISC_CHAIN_JUMP = 0xF0340000u;      // | bits 47..32 + bits 31..0 of the next program
constexpr u32 RISC_END = 0xF0700000u;             // + 0
constexpr u32 RISC_OPCODE_MASK = 0xFFFF0000u;
constexpr u32 RISC_INSTRUCTION_BYTES = 8;
constexpr u32 RISC_MAX_UNITS = 4096;
// Program-buffer slack in 32-byte slots beyond one slot per physical piece.
constexpr u32 RISC_PROGRAM_SLACK_SLOTS = 1536;

// Logical piece: a line segment of one sub-buffer.
struct RiscLogAlp {
    u32 dwLength; // bytes
    u32 dwOffset; // byte offset within the sub-buffer
};

// Physical piece: bytes at a physical address.
struct RiscPhysAlp {
    u32 dwLength;
    uint64_t qwAddress;
};

// One row per scatter-gather entry of a sub-buffer's list: where the entry
// lies in the sub-buffer, so that the physical address of any byte offset is
// found without walking the list, and a list is never read past its last
// entry.
struct RiscPageRow {
    uint64_t qwAddress;
    uint64_t qwBytes;  // bytes of the entry
    uint64_t qwOffset; // byte offset of the entry's first byte in the sub-buffer
    u32 dwIndex;       // entry index
};

struct RiscCursor {
    u32 dwIndex;
    u32 dwBytesLeft;
    uint64_t qwAddress;
};

struct RiscPageTable {
    std::vector<RiscPageRow> rows;
    u32 dwFirstPageBytes; // bytes of the list's first entry
    RiscCursor cursor;
};

struct RiscInfo {
    std::vector<RiscLogAlp> logical;
    std::vector<RiscPhysAlp> physical;
    RiscPageTable page[QVK_MAX_SUB_BUFFERS];
};

eStat QVK_RiscCodeGenerate(u32 hCda, QvkBuffInfo* psBuff, ErrInfo* psErrInfo);
eStat QVK_RiscGenDmaPageTable(u32 hCda, QvkBuffInfo* psBuff, RiscInfo* psRisc, ErrInfo* psErrInfo);
eStat QVK_RiscGenLogVirt(u32 hCda, QvkBuffInfo* psBuff, RiscInfo* psRisc, ErrInfo* psErrInfo);
eStat QVK_RiscGenLogPhys(u32 hCda, QvkBuffInfo* psBuff, RiscInfo* psRisc, ErrInfo* psErrInfo);
eStat QVK_RiscOptimisePhys(u32 hCda, QvkBuffInfo* psBuff, RiscInfo* psRisc, ErrInfo* psErrInfo);
eStat QVK_RiscGenPhysPhys(u32 hCda, QvkBuffInfo* psBuff, RiscInfo* psRisc, ErrInfo* psErrInfo);
eStat QVK_RiscGetPhysAddr(u32 hCda, const CdaBuffer* psBuffer, RiscPageTable* psTable, u32 dwOffset,
                          ErrInfo* psErrInfo);
eStat QVK_RiscGetNextPage(u32 hCda, const CdaBuffer* psBuffer, RiscPageTable* psTable, ErrInfo* psErrInfo);
eStat QVK_RiscPageCheckAndUpdate(u32* pdwPage, u32* pdwBytesLeft, u8** ppWrite, const CdaSgList* psList,
                                 ErrInfo* psErrInfo);
eStat QVK_RiscCodeChain(u32 hCda, QvkBuffInfo* psFirst, QvkBuffInfo** ppsStart, u32 dwStartNumber, u32 fLoop,
                        ErrInfo* psErrInfo);
eStat QVK_RiscCodeFlush(u32 hCda, QvkBuffInfo* psFirst, ErrInfo* psErrInfo);
