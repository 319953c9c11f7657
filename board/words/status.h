// Status texts and bounded text appends.
#pragma once

#include <cstddef>

#include "qvl.h"

// Size of every report and status text of the library, terminator included.
constexpr size_t QVL_TEXT_SIZE = 256;

// The text of code (qvl_status.def), or "(Error Code Not Recognised)" for a
// code without one.
const char* QVD_StatusText(eStat code);

// Appends the text of code (QVD_StatusText) to text, a QVL_TEXT_SIZE buffer
// holding a terminated string. Returns 0.
eStat QVD_ErrCodeDecode(char* text, eStat code);

// Appends src to dst so that dst never holds more than size - 1 characters;
// does nothing when either pointer is null.
void QVL_ErrStrCat(char* dst, const char* src, size_t size);
