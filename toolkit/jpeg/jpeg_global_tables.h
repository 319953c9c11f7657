// The process-wide Huffman tables of the codec: the code tables the encoder
// codes with, and the look-up tables the decoder uses for streams coded with
// the same definition.
#pragma once

#include "jpeg_tables.h"

namespace imk::jpeg {

struct GlobalTables {
    HuffmanSpec codeSpec[4]; // definition the code tables were built from
    CodeTable codes[4];      // DC lum, DC chrom, AC lum, AC chrom
    DcDiffEntry dcDiff[2][2 * kDcDiffRange + 1];
    bool codesBuilt = false;
    HuffmanSpec decodeSpec[4]; // definition the decoding tables were built from
    DecodeTable decode[4];     // DC lum 9 bits, DC chrom 11 bits, AC 16 bits each
    bool decodeBuilt = false;
};

GlobalTables& globalTables();

// Builds the code tables from four slot definitions (under the library
// lock).  A slot whose definition is invalid keeps no codes.
void buildGlobalCodeTables(const HuffmanSpec tableDef[4]);
// Builds the decoding tables from the code tables.
void buildGlobalDecodeTables();
// Builds the code and decoding tables from the default definition when
// they are absent (the library's initialisation, or after a global free).
void ensureGlobalTables();
// Frees the decoding tables (the global clean-up of the image records).
void freeGlobalDecodeTables();

} // namespace imk::jpeg
