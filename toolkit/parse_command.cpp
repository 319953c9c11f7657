// Sorting a program's command line into options and plain arguments.
#include "barrier.h"
#include "imk_internal.h"

#include <cstring>

namespace {

// Copies `text` into a 128-character entry; false when it had to be cut.
bool copyEntry(char (&entry)[IMK_NAME_LENGTH], const char* text)
{
    size_t length = text ? std::strlen(text) : 0;
    bool fits = length < IMK_NAME_LENGTH;
    if (!fits) length = IMK_NAME_LENGTH - 1;
    if (length) std::memcpy(entry, text, length);
    entry[length] = '\0';
    return fits;
}

} // namespace

// Entries beyond the record's capacity are dropped and texts longer than an
// entry are cut; either is reported, after everything that fits is stored.
IMK_API uint32_t IMK_Util_ParseCommand(tIMK_ParsedCommand* parsed, int32_t count, char** arguments)
{
    return imk::Guarded("IMK_Util_ParseCommand", [&]() -> uint32_t {
        static const char* const kName = "IMK_Util_ParseCommand";
        if (parsed == nullptr || (count > 0 && arguments == nullptr))
            return imk::fail(kName, IMK_ERR_BAD_PARAMETER, "No command record");
        std::memset(parsed, 0, sizeof *parsed);
        parsed->argument_count = count;
        bool fits = count < 1 || copyEntry(parsed->program, arguments[0]);
        for (int32_t i = 1; i < count; ++i) {
            const char* text = arguments[i] ? arguments[i] : "";
            if (text[0] == '-') {
                if (parsed->options_found < IMK_PARSE_OPTIONS)
                    fits &= copyEntry(parsed->options[parsed->options_found++], text);
                else
                    fits = false;
            } else if (parsed->arguments_found < IMK_PARSE_ARGUMENTS) {
                fits &= copyEntry(parsed->arguments[parsed->arguments_found++], text);
            } else {
                fits = false;
            }
        }
        return fits ? 0 : imk::fail(kName, IMK_ERR_BAD_PARAMETER, "Command line does not fit the record");
    });
}
