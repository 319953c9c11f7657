// The short form of a file path for a narrow control.
#pragma once

#include <string>

// At most 27 characters: a shorter path as it is; else "..." and the last
// component, after as many leading components as fit. '\' and '/' both
// separate components:
// C:\Program Files\Cameras\configs\cam1.qcf -> C:\...\cam1.qcf.
std::string QvwShortenPath(const std::string& path);
