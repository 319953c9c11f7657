// The parameter-name table: 155 rows for 141 identifiers (some identifiers
// have two names), ended by a row whose identifier is 0.
#pragma once

#include "qvl.h"

struct QvlParamName {
    eParam id;
    const char* name;
};

constexpr unsigned QVL_PARAM_NAME_COUNT = 155;

// The table's rows, the end row included.
const QvlParamName* QVL_ParamNameTable();

// *name := the name of the first row with identifier id (status 0), or null
// when no row has it (QVL_ERR_BAD_PARAMETER). A null name returns
// QVL_ERR_INTERNAL.
eStat QVL_ParamEnum2Str(const char** name, eParam id);
