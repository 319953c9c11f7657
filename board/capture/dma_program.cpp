// DMA program generator: logical line segments, their physical pieces,
// merging, encoding into the locked program buffer; chaining and flushing.
#include "dma_program.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "copy_buffers.h"

namespace {

// The jump instructions carry only bits 32 to 47 of a target: High16 goes into the opcode word and
// Low32 into the operand.
u32 High16(uint64_t address) { return static_cast<u32>(address >> 32) & 0xFFFFu; }
u32 Low32(uint64_t address) { return static_cast<u32>(address); }
u32 High32(uint64_t address) { return static_cast<u32>(address >> 32); }

// Each instruction is 8 bytes, the opcode word then the operand word, in host byte order. memcpy
// lets the pointer be unaligned.
void PutInstruction(u8* at, u32 opcode, u32 operand)
{
    std::memcpy(at, &opcode, 4);
    std::memcpy(at + 4, &operand, 4);
}

// The opcode word's low bits can hold a count or high address bits, so the opcode is compared only
// after masking with RISC_OPCODE_MASK.
u32 OpcodeAt(const u32* at) { return at[0] & RISC_OPCODE_MASK; }

// Pixels times bits per pixel, in bytes, as a 32-bit product.
u32 Bytes(u32 pixels, u32 bits) { return pixels * bits / 8; }

} // namespace

// For each sub-buffer, builds a table from the scatter-gather list of the memory the engine
// writes: its copy buffer in copy mode, else the image buffer. Each row holds a page's physical
// address, its length, its offset from the buffer start and its index. For example, pages of 4096,
// 4096 and 2048 bytes get offsets 0, 4096 and 8192.
eStat QVK_RiscGenDmaPageTable(u32 /*hCda*/, QvkBuffInfo* psBuff, RiscInfo* psRisc, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscGenDmaPageTable";
    for (u32 s = 0; s < psBuff->dwSubBuffers; ++s) {
        const CdaBuffer* d = QVK_DmaTarget(psBuff, s);
        const CdaSgList* list = d != nullptr ? d->psSgList : nullptr;
        if (list == nullptr || list->qwNumEntries == 0)
            return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL Scatter-Gather List", psErrInfo);
        RiscPageTable& table = psRisc->page[s];
        try {
            // With room reserved for every entry, the push_back calls below do not reallocate. An
            // allocation failure is caught here and returned as QVL_ERR_MALLOC_FAILED.
            table.rows.reserve(list->qwNumEntries);
        } catch (const std::exception&) {
            return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to allocate PageTable buffer", psErrInfo);
        }
        uint64_t offset = 0;
        for (u32 i = 0; i < list->qwNumEntries; ++i) {
            const CdaSgEntry& e = list->asEntry[i];
            table.rows.push_back({e.qwPhysAddress, e.qwLength, offset, i});
            offset += e.qwLength;
        }
        // The length of the first page is kept whole, even when it is not a full page.
        table.dwFirstPageBytes = static_cast<u32>(list->asEntry[0].qwLength);
    }
    return QVL_OK;
}

// Finds the page that holds a byte offset and sets the table's cursor to that byte. upper_bound
// returns the first row starting after the offset, so the row before it is the one that contains
// the offset.
eStat QVK_RiscGetPhysAddr(u32 /*hCda*/, const CdaBuffer* /*psBuffer*/, RiscPageTable* psTable, u32 dwOffset,
                          ErrInfo* psErrInfo)
{
    const auto& rows = psTable->rows;
    auto it = std::upper_bound(rows.begin(), rows.end(), static_cast<uint64_t>(dwOffset),
                               [](uint64_t o, const RiscPageRow& row) { return o < row.qwOffset; });
    // Fails when the table is empty, or when the offset runs past the end of the row found, which
    // means past the last page. For example, with rows at 0, 4096 and 8192, each 4096 bytes long,
    // offset 5000 falls in the second row: 904 bytes into it, with 3192 bytes left.
    if (it == rows.begin() || dwOffset - (it - 1)->qwOffset >= (it - 1)->qwBytes)
        return QVD_Fail("QVK_RiscGetPhysAddr", QVL_ERR_INTERNAL, "Scatter-Gather Table Overrun", psErrInfo);
    const RiscPageRow& row = *(it - 1);
    uint64_t within = dwOffset - row.qwOffset;
    psTable->cursor = {row.dwIndex, static_cast<u32>(row.qwBytes - within), row.qwAddress + within};
    return QVL_OK;
}

// Moves the cursor to the start of the next row, with the whole length of that page left. It fails
// after the last row.
eStat QVK_RiscGetNextPage(u32 /*hCda*/, const CdaBuffer* /*psBuffer*/, RiscPageTable* psTable, ErrInfo* psErrInfo)
{
    u32 next = psTable->cursor.dwIndex + 1;
    if (next >= psTable->rows.size())
        return QVD_Fail("QVK_RiscGetNextPage", QVL_ERR_INTERNAL, "Scatter-Gather Table Overrun", psErrInfo);
    const RiscPageRow& row = psTable->rows[next];
    psTable->cursor = {next, static_cast<u32>(row.qwBytes), row.qwAddress};
    return QVL_OK;
}

// Cuts the image into logical pieces, each a byte length at a byte offset into a sub-buffer. There
// is one piece per line of each pass, and each piece is repeated once per sub-buffer, so piece j
// belongs to sub-buffer j % dwSubBuffers.
eStat QVK_RiscGenLogVirt(u32 hCda, QvkBuffInfo* b, RiscInfo* psRisc, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscGenLogVirt";
    eStat status = QVK_BufferCheck(hCda, b, psErrInfo);
    if (status != QVL_OK) return status;
    if (psRisc == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL RiscInfo Pointer", psErrInfo);
    if (b->dwPassCount != 0 && b->pdwPassToPassOffsetY == nullptr)
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL PassToPassOffsetY Pointer", psErrInfo);
    // Lines per pass × passes × sub-buffers is computed in 64 bits, so reserve sees the product
    // unwrapped.
    uint64_t count = static_cast<uint64_t>(b->dwLinesPerPass) * b->dwPassCount * b->dwSubBuffers;
    try {
        psRisc->logical.reserve(count);
    } catch (const std::exception&) {
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to allocate Logical RISC buffer", psErrInfo);
    }
    const u32 bits = b->dwBitsPerPixel, x = b->dwBufferXLength;
    const u32 length = Bytes(b->dwSegmentXLength, bits);
    // Consecutive lines of a segment are this many bytes apart. For example, with x = 640,
    // iSegmentLineStep = 2 and no dwSegmentXStep, the step is 1280: every other line.
    const u32 lineStep = x * static_cast<u32>(b->iSegmentLineStep) + Bytes(b->dwSegmentXStep, bits);
    for (u32 p = 0; p < b->dwPassCount; ++p) {
        // The pass's first line combines these offsets: the ROI and segment X offsets converted to
        // bytes, then the ROI Y start, the pass's Y offset times the pass number, and the
        // segment's first line, each multiplied by x.
        u32 start = Bytes(b->dwRoiXStart, bits) + Bytes(b->dwSegmentXOffset, bits) + b->dwRoiYStart * x +
                    x * b->pdwPassToPassOffsetY[p] * p + b->dwSegmentFirstLine * x;
        for (u32 r = 0; r < b->dwLinesPerPass; ++r) {
            // Only the last line of each pass can be shorter, and only when dwLastSegmentBytes is
            // non-zero.
            const bool shorter = r + 1 == b->dwLinesPerPass && b->dwLastSegmentBytes != 0;
            const u32 bytes = shorter ? b->dwLastSegmentBytes : length;
            for (u32 s = 0; s < b->dwSubBuffers; ++s) psRisc->logical.push_back({bytes, start + r * lineStep});
        }
    }
    return QVL_OK;
}

namespace {

// Appends the physical pieces of one logical piece of sub-buffer s.
eStat SplitLogical(u32 hCda, QvkBuffInfo* b, RiscInfo* psRisc, const RiscLogAlp& alp, u32 s, ErrInfo* info)
{
    const char* fn = "QVK_RiscGenLogPhys";
    // A zero-length piece adds nothing, and its offset is never looked up.
    if (alp.dwLength == 0) return QVL_OK;
    RiscPageTable& table = psRisc->page[s];
    // Each piece looks up its own offset again, so the cursor left behind by the previous piece in
    // the same table does not matter.
    eStat status = QVK_RiscGetPhysAddr(hCda, QVK_DmaTarget(b, s), &table, alp.dwOffset, info);
    u32 remaining = alp.dwLength;
    while (status == QVL_OK && remaining != 0) {
        RiscCursor& c = table.cursor;
        // When a page is used up, the piece continues at the start of the next page. If the lookup
        // fails, the loop ends and its status is returned.
        if (c.dwBytesLeft == 0) {
            status = QVK_RiscGetNextPage(hCda, QVK_DmaTarget(b, s), &table, info);
            continue;
        }
        u32 piece = std::min(c.dwBytesLeft, remaining);
        // A piece that starts off a 128-byte boundary is cut to end at the next boundary, so the
        // following piece starts aligned. For example, an address with remainder 80 gets at most
        // 48 bytes.
        if (c.qwAddress % 128 != 0) piece = std::min<u32>(piece, 128 - c.qwAddress % 128);
        if (c.qwAddress == 0) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL Physical Address", info);
        // Only the low 32 bits of the address are checked against the transfer size.
        if (Low32(c.qwAddress) % b->dwBytesPerTransfer != 0) {
            QVL_ErrReportFormat(fn, QVL_ERR_INTERNAL, info,
                                "Invalid Transfer Start Address Alignment\nPhysAddr= 0x%08x, BytesPerTransfer=%d",
                                Low32(c.qwAddress), b->dwBytesPerTransfer);
            return QVL_ERR_INTERNAL;
        }
        psRisc->physical.push_back({piece, c.qwAddress});
        c.qwAddress += piece;
        c.dwBytesLeft -= piece;
        remaining -= piece;
    }
    return status;
}

} // namespace

// Turns each logical piece into physical pieces, using the sub-buffer's page table. It needs the
// logical list and the page tables from the earlier stages.
eStat QVK_RiscGenLogPhys(u32 hCda, QvkBuffInfo* b, RiscInfo* psRisc, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscGenLogPhys";
    if (b == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    if (psRisc == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL RiscInfo Pointer", psErrInfo);
    if (b->dwSubBuffers == 0) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL Logical Alp Pointer", psErrInfo);
    if (b->dwBytesPerTransfer == 0) return QVD_Fail(fn, QVL_ERR_INTERNAL, "dwBytesPerTransfer == 0", psErrInfo);
    try {
        for (size_t j = 0; j < psRisc->logical.size(); ++j) {
            // j % dwSubBuffers matches the interleaving built by QVK_RiscGenLogVirt.
            eStat status = SplitLogical(hCda, b, psRisc, psRisc->logical[j], j % b->dwSubBuffers, psErrInfo);
            if (status != QVL_OK) return status;
        }
    } catch (const std::exception&) {
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to allocate Physical RISC buffer", psErrInfo);
    }
    return QVL_OK;
}

// Merges neighbouring physical pieces in place. current is the last merged piece, and each later
// piece either extends it or is copied into the next slot.
eStat QVK_RiscOptimisePhys(u32 /*hCda*/, QvkBuffInfo* b, RiscInfo* psRisc, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscOptimisePhys";
    if (b == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    if (psRisc == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL RiscInfo Pointer", psErrInfo);
    auto& list = psRisc->physical;
    if (list.size() < 2) return QVL_OK;
    size_t current = 0;
    for (size_t n = 1; n < list.size(); ++n) {
        RiscPhysAlp& c = list[current];
        const RiscPhysAlp next = list[n];
        // A piece is merged only when it starts exactly where the current one ends, the sum stays
        // within RISC_MAX_UNITS, and the current one starts on a 128-byte boundary. For example,
        // 1000 bytes at 0x1080 followed by 500 bytes at 0x1468 become 1500 bytes at 0x1080. Pieces
        // of different sub-buffers merge too when they lie next to each other.
        if (next.qwAddress == c.qwAddress + c.dwLength && c.dwLength + next.dwLength <= RISC_MAX_UNITS &&
            c.qwAddress % 128 == 0)
            c.dwLength += next.dwLength;
        else
            list[++current] = next;
    }
    // The slots after the last merged piece hold stale copies, and resize drops them.
    list.resize(current + 1);
    return QVL_OK;
}

namespace {

// Allocates, zeroes and locks the program buffer of the record.
eStat CreateProgramBuffer(u32 hCda, QvkBuffInfo* b, uint64_t length, ErrInfo* info)
{
    const char* fn = "QVK_RiscGenPhysPhys";
    CdaBuffer* d = b->psProgram;
    // CDA_MemoryAlloc takes a 32-bit size, so the length plus the alignment padding must fit in
    // one.
    if (length + QVK_PROGRAM_ALIGN > 0xFFFFFFFFull)
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to allocate DMA buffer", info);
    void* block = nullptr;
    if (CDA_MemoryAlloc(hCda, &block, static_cast<u32>(length + QVK_PROGRAM_ALIGN), 0, 0) != 0)
        return QVD_Fail(fn, QVL_ERR_MALLOC_FAILED, "Failed to allocate DMA buffer", info);
    std::memset(block, 0, length + QVK_PROGRAM_ALIGN);
    b->pProgramAlloc = block;
    d->fNotOwned = 0;
    d->dwLength = static_cast<u32>(length);
    auto start = reinterpret_cast<uintptr_t>(block);
    // The start is rounded up to QVK_PROGRAM_ALIGN. The padding of QVK_PROGRAM_ALIGN bytes keeps
    // the aligned dwLength bytes inside the block. For example, if the alignment were 64, a block
    // at 0x1010 would start at 0x1040.
    d->qwAddress = (start + QVK_PROGRAM_ALIGN - 1) / QVK_PROGRAM_ALIGN * QVK_PROGRAM_ALIGN;
    if (CDA_MemoryLockEx(hCda, d, CDA_LOCK_PROGRAM) != 0) {
        // An unlocked program buffer is never kept: the next generation
        // would write a program the board cannot read.
        CDA_MemoryFree(hCda, &block);
        b->pProgramAlloc = nullptr;
        d->qwAddress = 0;
        return QVD_Fail(fn, QVL_ERR_SYSTEM_CALL_FAILED,
                        "CDA_MemoryLockEx : failed to lock RISC buffer into physical memory", info);
    }
    return QVL_OK;
}

// Writes instructions into the program buffer, page by page.
class ProgramWriter {
public:
    // The writer tracks the virtual write position, the bytes left on the current physical page of
    // the program buffer, and that page's index in list_.
    ProgramWriter(const CdaSgList* list, ErrInfo* info) : list_(list), info_(info) { }

    // Chooses where the program starts. A first page of 64 bytes or more is used after skipping k
    // bytes, which brings its physical address to QVK_PROGRAM_ALIGN. A shorter first page is
    // skipped whole in favour of the second page.
    eStat Start(QvkBuffInfo* b)
    {
        const char* fn = "QVK_RiscGenPhysPhys";
        const CdaSgEntry* e = list_->asEntry;
        auto* buffer = reinterpret_cast<u8*>(b->psProgram->qwAddress);
        uint64_t physical;
        if (e[0].qwLength >= 64) {
            // If the alignment were 64, a page at physical 0x20030 would give k = 16 and a start
            // at 0x20040. A page that is already aligned gives k equal to a whole
            // QVK_PROGRAM_ALIGN.
            u32 k = QVK_PROGRAM_ALIGN - e[0].qwPhysAddress % QVK_PROGRAM_ALIGN;
            physical = e[0].qwPhysAddress + k;
            write_ = buffer + k;
            left_ = static_cast<u32>(e[0].qwLength - k);
            page_ = 0;
        } else {
            if (list_->qwNumEntries < 2)
                return QVD_Fail(fn, QVL_ERR_INTERNAL, "Physical RISC page is too small ?", info_);
            physical = e[1].qwPhysAddress;
            write_ = buffer + e[0].qwLength;
            left_ = static_cast<u32>(e[1].qwLength);
            page_ = 1;
        }
        if (physical % QVK_PROGRAM_ALIGN != 0)
            return QVD_Fail(fn, QVL_ERR_INTERNAL, "RISC Physical Start Address not correctly aligned", info_);
        // The virtual and physical start must both be aligned, because the write pointer and the
        // board's view of the same bytes must agree.
        if (reinterpret_cast<uintptr_t>(write_) % QVK_PROGRAM_ALIGN != 0) {
            QVL_ErrReportFormat(fn, QVL_ERR_INTERNAL, info_, "RISC Virtual Start Address not correctly aligned %p",
                                static_cast<void*>(write_));
            return QVL_ERR_INTERNAL;
        }
        // Sixteen bytes hold at least one instruction plus the 8 bytes kept for a page jump or the
        // end.
        if (left_ < 16) return QVD_Fail(fn, QVL_ERR_INTERNAL, "Physical RISC page is too small ?", info_);
        // The program's virtual and physical starts are kept on the record. QVK_RiscCodeChain
        // jumps to qwProgramStartPhys.
        b->pProgramStart = reinterpret_cast<u32*>(write_);
        b->qwProgramStartPhys = physical;
        return QVL_OK;
    }

    // Before each instruction, the page check may first fill the page's last 8 bytes with a jump
    // to the next page. The instruction then goes at the following write position.
    eStat Emit(u32 opcode, u32 operand)
    {
        eStat status = QVK_RiscPageCheckAndUpdate(&page_, &left_, &write_, list_, info_);
        if (status == QVL_OK) Put(opcode, operand);
        return status;
    }

    // The end needs no page check: at least its own 8 bytes are left.
    u32* End()
    {
        auto* at = reinterpret_cast<u32*>(write_);
        Put(RISC_END, 0);
        return at;
    }

private:
    void Put(u32 opcode, u32 operand)
    {
        PutInstruction(write_, opcode, operand);
        write_ += RISC_INSTRUCTION_BYTES;
        left_ -= RISC_INSTRUCTION_BYTES;
    }

    const CdaSgList* list_;
    ErrInfo* info_;
    u8* write_ = nullptr;
    u32 left_ = 0;
    u32 page_ = 0;
};

// Encodes the physical pieces as transfer instructions. With dwAddressMode 1, a count is in bytes
// and a high-address instruction sets bits 32 to 63. In the other mode, a count is in 4-byte words
// and every address must lie below 4 GiB.
eStat EncodePieces(const QvkBuffInfo* b, const RiscInfo* psRisc, ProgramWriter& w, ErrInfo* info)
{
    const char* fn = "QVK_RiscGenPhysPhys";
    const bool wide = b->dwAddressMode == 1;
    const auto& pieces = psRisc->physical;
    u32 high = pieces.empty() ? 0 : High32(pieces.front().qwAddress);
    if (wide) {
        if (eStat status = w.Emit(RISC_ADDR_HIGH_FIRST, high); status != QVL_OK) return status;
    } else if (high != 0) {
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "Unexpected physical address", info);
    }
    for (const RiscPhysAlp& piece : pieces) {
        // In word mode a 1500-byte piece is 375 transfers of 4 bytes, and the address moves by 4
        // per unit.
        u32 count = wide ? piece.dwLength : piece.dwLength / 4;
        uint64_t address = piece.qwAddress;
        while (count != 0) {
            u32 n = std::min(count, RISC_MAX_UNITS);
            // In byte mode a transfer also stops at a 4096-byte boundary. For example, 6000 bytes
            // at 0x1_0000_0F00 give a first transfer of 256 bytes, and the next transfer starts at
            // 0x1_0000_1000.
            if (wide) n = std::min<u32>(n, 4096 - address % 4096);
            // A new high half needs its own RISC_ADDR_HIGH before the transfer. Word mode has no
            // such instruction, so it fails instead.
            if (High32(address) != high) {
                if (!wide) return QVD_Fail(fn, QVL_ERR_INTERNAL, "Unexpected physical address", info);
                high = High32(address);
                if (eStat status = w.Emit(RISC_ADDR_HIGH, high); status != QVL_OK) return status;
            }
            if (eStat status = w.Emit(RISC_TRANSFER | n, Low32(address)); status != QVL_OK) return status;
            count -= n;
            address += wide ? n : 4ull * n;
        }
    }
    return QVL_OK;
}

} // namespace

// Acts only when exactly one instruction slot is left on the page. That slot gets a jump to the
// next scatter-gather entry, and the writer goes on in that page. write_ simply runs on through
// the virtual block, so this holds only if the list's entries follow the block in order.
eStat QVK_RiscPageCheckAndUpdate(u32* pdwPage, u32* pdwBytesLeft, u8** ppWrite, const CdaSgList* psList,
                                 ErrInfo* psErrInfo)
{
    if (*pdwBytesLeft != RISC_INSTRUCTION_BYTES) return QVL_OK;
    u32 page = *pdwPage + 1;
    if (page >= psList->qwNumEntries) {
        QVL_ErrReportFormat("QVK_RiscPageCheckAndUpdate", QVL_ERR_INTERNAL, psErrInfo,
                            "Scatter-Gather Page Count Overrun (%p) 0x%x <= 0x%x", static_cast<const void*>(psList),
                            static_cast<u32>(psList->qwNumEntries), page);
        return QVL_ERR_INTERNAL;
    }
    const CdaSgEntry& next = psList->asEntry[page];
    // The jump carries bits 32 to 47 of the next page's address in its opcode and the low 32 bits
    // in its operand.
    PutInstruction(*ppWrite, RISC_PAGE_JUMP | High16(next.qwPhysAddress), Low32(next.qwPhysAddress));
    *ppWrite += RISC_INSTRUCTION_BYTES;
    *pdwPage = page;
    *pdwBytesLeft = static_cast<u32>(next.qwLength);
    return QVL_OK;
}

// Writes the record's program: it allocates and locks the program buffer if the record has none,
// then starts the writer, encodes the pieces and ends with RISC_END.
eStat QVK_RiscGenPhysPhys(u32 hCda, QvkBuffInfo* b, RiscInfo* psRisc, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscGenPhysPhys";
    if (b == nullptr || b->psProgram == nullptr)
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    if (psRisc == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL RiscInfo Pointer", psErrInfo);
    // The buffer gets one QVK_PROGRAM_ALIGN slot per physical piece, plus RISC_PROGRAM_SLACK_SLOTS
    // more.
    uint64_t length = (static_cast<uint64_t>(psRisc->physical.size()) + RISC_PROGRAM_SLACK_SLOTS) * QVK_PROGRAM_ALIGN;
    // A program buffer that exists already is reused as it is. Only a record with no buffer
    // allocates one.
    if (b->psProgram->qwAddress == 0) {
        if (eStat status = CreateProgramBuffer(hCda, b, length, psErrInfo); status != QVL_OK) return status;
    }
    const CdaSgList* list = b->psProgram->psSgList;
    if (list == nullptr || list->qwNumEntries == 0)
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL Scatter-Gather List", psErrInfo);
    ProgramWriter writer(list, psErrInfo);
    if (eStat status = writer.Start(b); status != QVL_OK) return status;
    if (eStat status = EncodePieces(b, psRisc, writer, psErrInfo); status != QVL_OK) return status;
    b->pProgramLast = writer.End();
    return QVL_OK;
}

// Runs the five stages in order on a fresh RiscInfo. Each stage uses what the earlier ones built,
// and the first failure stops the rest.
eStat QVK_RiscCodeGenerate(u32 hCda, QvkBuffInfo* psBuff, ErrInfo* psErrInfo)
{
    if (psBuff == nullptr)
        return QVD_Fail("QVK_RiscCodeGenerate", QVL_ERR_INTERNAL, "NULL QvkBuffInfo Pointer", psErrInfo);
    RiscInfo risc;
    using Stage = eStat (*)(u32, QvkBuffInfo*, RiscInfo*, ErrInfo*);
    static constexpr Stage kStages[] = {QVK_RiscGenDmaPageTable, QVK_RiscGenLogVirt, QVK_RiscGenLogPhys,
                                        QVK_RiscOptimisePhys, QVK_RiscGenPhysPhys};
    // Clearing pProgramLast first means a failed stage leaves the record with no program end, so
    // QVK_RiscCodeChain refuses the ring.
    psBuff->pProgramLast = nullptr;
    for (Stage stage : kStages)
        if (eStat status = stage(hCda, psBuff, &risc, psErrInfo); status != QVL_OK) return status;
    return QVL_OK;
}

namespace {

void PutJump(u32* at, uint64_t target)
{
    PutInstruction(reinterpret_cast<u8*>(at), RISC_CHAIN_JUMP | High16(target), Low32(target));
}

// A fresh program ends in RISC_END, and a program already chained ends in a chain jump. Either one
// may be rewritten.
bool IsLinkOrEnd(const u32* at) { return OpcodeAt(at) == RISC_CHAIN_JUMP || at[0] == RISC_END; }

} // namespace

// Links the records' programs into a chain that begins at the start record. dwStartNumber counts
// from 1 and wraps, and 0 means the first record. For example, with 4 records and dwStartNumber 6,
// (6 − 1) % 4 = 1 selects the second record.
eStat QVK_RiscCodeChain(u32 /*hCda*/, QvkBuffInfo* psFirst, QvkBuffInfo** ppsStart, u32 dwStartNumber, u32 fLoop,
                        ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscCodeChain";
    if (psFirst == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo First Pointer", psErrInfo);
    // Every record must have a program whose last instruction is a link:
    // a ring left half-built by a failed rebuild is refused whole.
    for (QvkBuffInfo* b = psFirst; b != nullptr; b = b->psBuffNext) {
        if (b->pProgramLast == nullptr)
            return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL Last Virtual Address Pointer", psErrInfo);
        if (!IsLinkOrEnd(b->pProgramLast))
            return QVD_Fail(fn, QVL_ERR_INTERNAL,
                            fLoop == 1 ? "Last Instruction Not Found" : "Jump Instruction Not Found", psErrInfo);
    }
    u32 count = 0;
    for (QvkBuffInfo* b = psFirst; b != nullptr; b = b->psBuffNext) ++count;
    QvkBuffInfo* start = psFirst;
    for (u32 i = 1; dwStartNumber != 0 && i <= (dwStartNumber - 1) % count; ++i) start = start->psBuffNext;
    if (ppsStart != nullptr) *ppsStart = start;
    QvkBuffInfo* r = start;
    for (;;) {
        QvkBuffInfo* t = QVK_BufferRingNext(psFirst, r);
        // Records follow in ring order from the start, so the records before it in the chain are
        // linked after the last one. With 4 records starting at the second, the links are 2→3, 3→4
        // and 4→1.
        if (t != start) {
            PutJump(r->pProgramLast, t->qwProgramStartPhys);
            r = t;
            continue;
        }
        // The record just before the start ends the chain. It jumps back to the start when fLoop
        // is 1 and ends the program otherwise.
        if (fLoop == 1)
            PutJump(r->pProgramLast, start->qwProgramStartPhys);
        else
            PutInstruction(reinterpret_cast<u8*>(r->pProgramLast), RISC_END, 0);
        return QVL_OK;
    }
}

// Only the first record is checked for a generated program. Every record's program buffer is then
// flushed, and the first failure stops the loop there.
eStat QVK_RiscCodeFlush(u32 hCda, QvkBuffInfo* psFirst, ErrInfo* psErrInfo)
{
    const char* fn = "QVK_RiscCodeFlush";
    if (psFirst == nullptr) return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL QvkBuffInfo First Pointer", psErrInfo);
    if (psFirst->pProgramLast == nullptr)
        return QVD_Fail(fn, QVL_ERR_INTERNAL, "NULL Last Virtual Address Pointer", psErrInfo);
    for (QvkBuffInfo* b = psFirst; b != nullptr; b = b->psBuffNext)
        if (CDA_MemoryFlush(hCda, b->psProgram, 0) != 0)
            return QVD_Fail(fn, QVL_ERR_SYSTEM_CALL_FAILED,
                            "CDA_MemoryFlush: failed to Flush RISC buffer into physical memory", psErrInfo);
    return QVL_OK;
}
