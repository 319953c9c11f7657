// Win32 subset: device files and overlapped device I/O over the simulated
// machine's device namespace.
#pragma once
