// The first family's hook record: its open, release, register order and
// read-back, and the registry walk of its boards and COM ports.
#pragma once

#include "base/family_hooks.h"

// A first-family build's QVD_BuildFamilyHooks gives this record.
const QvdFamilyHooks* QVD_Family1Hooks();
