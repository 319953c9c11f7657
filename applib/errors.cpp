// Status texts and the default error handler.
#include <cstdio>
#include <initializer_list>

#include "barrier.h"
#include "qva.h"
#include "status.h"
#include "win32.h"

namespace {

void ShowDefault(const char* functionName, eStat code, const char* message)
{
    char text[QVL_TEXT_SIZE] = "";
    // The text starts with the function name (empty when null) and the code as eight hex digits;
    // e.g. code 8 prints 0x00000008.
    std::snprintf(text, sizeof text, "\n%s:  Failed with error code 0x%08x.\n", functionName ? functionName : "",
                  static_cast<unsigned>(code));
    QVL_ErrCodeDecode(text, code);
    if (message != nullptr && message[0] != '\0') {
        // A non-empty message is added in quotes, and each append is given the buffer's full size.
        for (const char* part : {"\n\n\"", message, "\"\n"}) QVL_ErrStrCat(text, part, sizeof text);
    }
    for (const char* part : {"\n(Quorvel Library v", QVA_VERSION_TEXT, ")"}) QVL_ErrStrCat(text, part, sizeof text);
    // The box has no owner window and only an OK button; the call returns once it is dismissed.
    MessageBoxA(nullptr, text, "ERROR REPORTED by QVA Default Error Handler", MB_OK);
}

} // namespace

extern "C" {

QVL_EXPORT void QVA_ErrCodeDecode(char* text, eStat code)
{
    qva::Guarded(qva::Barrier{}, "QVA_ErrCodeDecode", [&] {
        // A null text is ignored; an empty barrier reports any exception to no handler.
        if (text != nullptr) QVD_ErrCodeDecode(text, code);
    });
}

QVL_EXPORT void QVA_ErrHandlerDefault(const char* functionName, eStat code, const char* message)
{
    // The empty barrier means a failure inside the default handler is never reported again to a
    // handler.
    qva::Guarded(qva::Barrier{}, "QVA_ErrHandlerDefault", [&] { ShowDefault(functionName, code, message); });
}

} // extern "C"
