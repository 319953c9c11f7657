// Process-wide Huffman tables (see jpeg_global_tables.h).
#include "jpeg_global_tables.h"

namespace imk::jpeg {

// A function-local static, so the tables are created on the first call and every caller shares
// that one object.
GlobalTables& globalTables()
{
    static GlobalTables tables;
    return tables;
}

void buildGlobalCodeTables(const HuffmanSpec tableDef[4])
{
    GlobalTables& g = globalTables();
    for (int slot = 0; slot < 4; ++slot) {
        g.codeSpec[slot] = tableDef[slot];
        buildCodeTable(tableDef[slot], g.codes[slot]);
    }
    // Only the two DC slots get difference tables: dcDiff[0] from luminance slot 0, dcDiff[1] from
    // chrominance slot 1.
    buildDcDiffTable(g.codes[0], g.dcDiff[0]);
    buildDcDiffTable(g.codes[1], g.dcDiff[1]);
    g.codesBuilt = true;
}

void buildGlobalDecodeTables()
{
    GlobalTables& g = globalTables();
    static const unsigned kWidth[4] = {9, 11, 16, 16};
    for (int slot = 0; slot < 4; ++slot) {
        // Decoding tables are built from the code tables, so the code tables must already exist;
        // the flag is true for the two AC slots.
        buildDecodeTable(g.codes[slot], slot >= 2, kWidth[slot], g.decode[slot]);
        // decodeSpec records the definition these decoding tables match, which can differ from
        // codeSpec after a later rebuild of the codes.
        g.decodeSpec[slot] = g.codeSpec[slot];
    }
    g.decodeBuilt = true;
}

void ensureGlobalTables()
{
    GlobalTables& g = globalTables();
    // Codes come first because the decoding tables are derived from them; each part is rebuilt
    // only when its flag is clear.
    if (!g.codesBuilt) buildGlobalCodeTables(kDefaultHuffman);
    if (!g.decodeBuilt) buildGlobalDecodeTables();
}

void freeGlobalDecodeTables()
{
    GlobalTables& g = globalTables();
    for (DecodeTable& t : g.decode) {
        // clear() alone keeps the vector's capacity; shrink_to_fit asks for the memory itself to
        // be released.
        t.entries.clear();
        t.entries.shrink_to_fit();
    }
    g.decodeBuilt = false;
}

} // namespace imk::jpeg
