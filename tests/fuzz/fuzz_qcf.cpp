// Fuzz target of the camera configuration file (".qcf"): the text is
// parsed; a file that parses is written back and must read back as the same
// settings. A bad file is refused with QVL_ERR_FILE_INVALID and a message
// naming its line.
#include "fuzz_check.h"
#include "fuzz_input_file.h"
#include "qcf_file.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool Same(const std::vector<corelib::QcfSetting>& a, const std::vector<corelib::QcfSetting>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].value != b[i].value) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<corelib::QcfSetting> settings;
    std::string message;
    const eStat status = corelib::QcfParse(in, "fuzz.qcf", &settings, &message);
    if (status != QVL_OK) {
        FuzzCheck(status == QVL_ERR_FILE_INVALID && message.find("line ") != std::string::npos,
                  "a refused file is not said to be invalid at a line");
        return 0;
    }
    FuzzInputFile& file = FuzzInputFile::get();
    if (!file.hold(nullptr, 0)) return 0;
    FuzzCheck(corelib::QcfWrite(file.path(), settings, &message) == QVL_OK, "the settings cannot be written");
    std::vector<corelib::QcfSetting> again;
    FuzzCheck(corelib::QcfRead(file.path(), &again, &message) == QVL_OK, "the written file does not read");
    FuzzCheck(Same(settings, again), "the written file reads as other settings");
    return 0;
}
