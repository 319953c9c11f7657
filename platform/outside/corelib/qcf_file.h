// Camera configuration files (".qcf"): text, one "QVL_PARAMETER_NAME = value"
// a line, the value a decimal or hexadecimal number or a QVL_ value name;
// '#' starts a comment that runs to the end of the line.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "qvl.h"

namespace corelib {

struct QcfSetting {
    u32 id;
    u32 value;
    unsigned line; // 1-based line of the file, for messages
};

// Reads and parses the whole file. On failure returns QVL_ERR_FILE_OPEN_FAILED
// (cannot be read) or QVL_ERR_FILE_INVALID (a line cannot be parsed) with a
// message that names the file and the line.
eStat QcfRead(const std::string& path, std::vector<QcfSetting>* settings, std::string* message);

// Parses text already opened; name is used in messages.
eStat QcfParse(std::istream& in, const std::string& name, std::vector<QcfSetting>* settings, std::string* message);

// Writes the settings in the same form (values by name where one exists).
eStat QcfWrite(const std::string& path, const std::vector<QcfSetting>& settings, std::string* message);

// Parameters whose value is a pointer, a list or a record; a file cannot set them.
bool QcfSettable(u32 id);

} // namespace corelib
