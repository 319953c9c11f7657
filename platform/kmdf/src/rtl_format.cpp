// The kernel's one printf engine: the C conversions, plus %ws (a UTF-16
// string) and %wZ (a counted string), for DbgPrint and the Rtl string calls.
// Wide text is narrowed to its low bytes (the names it prints are ASCII).
#include "framework.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace qvl::kmdf {

namespace {

// Stops at `chars` units, at a NUL, or at `precision` characters, whichever comes first, and keeps
// each unit's low byte. For example, L"AB" with precision 1 appends "A", and null text appends
// "(null)".
void AppendWide(std::string& out, const WCHAR* text, size_t chars, int precision)
{
    if (text == nullptr) {
        out += "(null)";
        return;
    }
    for (size_t i = 0; i < chars && text[i] != 0 && (precision < 0 || static_cast<int>(i) < precision); ++i)
        out += static_cast<char>(text[i] & 0xFF);
}

// A null string counts as length 0.
size_t WideLength(const WCHAR* text)
{
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

// One conversion directive "%[flags][width][.precision][length]conv" starting at
// format[0] == '%'; appends its text and returns the characters it used.
size_t OneSpec(const char* format, va_list& args, bool wideFormat, std::string& out)
{
    // The directive is rebuilt with widths and precisions given as arguments
    // ("*") written out, so that one value goes to snprintf.
    std::string directive = "%";
    // Index 0 holds the '%'.
    size_t i = 1;
    while (format[i] != 0 && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
        directive += format[i++];
    // A '*' width is taken from the arguments before a '*' precision, in argument order. A
    // negative value such as -5 becomes "%-5…", which left-justifies as in C.
    if (format[i] == '*') {
        directive += std::to_string(va_arg(args, int));
        ++i;
    }
    while (format[i] >= '0' && format[i] <= '9') directive += format[i++];
    // -1 means no precision was given. Otherwise the parsed value is written into the directive
    // and also bounds the wide strings.
    int precision = -1;
    if (format[i] == '.') {
        ++i;
        precision = 0;
        if (format[i] == '*') {
            precision = std::max(va_arg(args, int), 0);
            ++i;
        }
        while (format[i] >= '0' && format[i] <= '9') precision = precision * 10 + (format[i++] - '0');
        directive += "." + std::to_string(precision);
    }
    std::string length;
    while (format[i] != 0 && std::string_view("hlzjtLw").find(format[i]) != std::string_view::npos)
        length += format[i++];
    char conversion = format[i];
    // A format that ends inside a directive appends nothing. The returned index lands on the NUL,
    // so FormatText stops there.
    if (conversion == 0) return i;
    // Only a lone "w" is dropped, because snprintf has no such length modifier.
    directive += (length == "w" ? std::string() : length) + conversion;
    // Uses two snprintf passes: the first measures, and the second writes into n + 1 bytes to
    // leave room for snprintf's NUL. A result of 0 or below appends nothing.
    auto put = [&](auto value) {
        int n = std::snprintf(nullptr, 0, directive.c_str(), value);
        if (n <= 0) return;
        std::string piece(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(piece.data(), piece.size(), directive.c_str(), value);
        out.append(piece.data(), static_cast<size_t>(n));
    };
    if (conversion == '%') {
        out += '%';
    } else if (length == "w" && conversion == 'Z') {
        auto* s = va_arg(args, const UNICODE_STRING*);
        if (s == nullptr)
            out += "(null)";
        else
            AppendWide(out, s->Buffer, s->Length / sizeof(WCHAR), precision);
    } else if ((length == "w" && conversion == 's') || (conversion == 's' && wideFormat && length.empty()) ||
               conversion == 'S') {
        auto* s = va_arg(args, const WCHAR*);
        AppendWide(out, s, WideLength(s), precision);
    } else if (conversion == 's') {
        put(va_arg(args, const char*));
    } else if (conversion == 'c') {
        put(va_arg(args, int));
    } else if (conversion == 'p') {
        put(va_arg(args, void*));
    } else if (std::string_view("fFeEgGaA").find(conversion) != std::string_view::npos) {
        put(va_arg(args, double));
    } else if (length == "ll" || length == "j" || length == "l" || length == "z" || length == "t") {
        put(va_arg(args, long long));
    } else {
        put(va_arg(args, int)); // d i u x X o c, h and hh promoted
    }
    // The count includes the conversion character.
    return i + 1;
}

} // namespace

// The whole formatted text, however long.
void FormatText(std::string& text, const char* format, va_list args, bool wideFormat)
{
    text.clear();
    va_list walk;
    // Walks a copy, so the caller's va_list stays usable.
    va_copy(walk, args);
    for (size_t i = 0; format[i] != 0;) {
        if (format[i] != '%') {
            text += format[i++];
            continue;
        }
        i += OneSpec(format + i, walk, wideFormat, text);
    }
    va_end(walk);
}

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS RtlStringCbVPrintfA(PCHAR destination, size_t bytes, PCSTR format, va_list args)
{
    // Both a zero size and a size above 0x7FFFFFFF are refused.
    if (destination == nullptr || bytes == 0 || bytes > 0x7FFFFFFF || format == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::string text;
    FormatText(text, format, args, false);
    // Copies at most bytes - 1 characters and always writes a NUL. For example, bytes 4 with text
    // "hello" stores "hel" and returns STATUS_BUFFER_OVERFLOW.
    size_t n = std::min(text.size(), bytes - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = 0;
    return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

QVL_KMDF_API NTSTATUS RtlStringCbPrintfA(PCHAR destination, size_t bytes, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS status = RtlStringCbVPrintfA(destination, bytes, format, args);
    va_end(args);
    return status;
}

QVL_KMDF_API NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING destination, PCWSTR format, ...)
{
    if (destination == nullptr || destination->Buffer == nullptr || format == nullptr) return STATUS_INVALID_PARAMETER;
    std::string narrow;
    // The format is narrowed to low bytes before it is parsed.
    for (size_t i = 0; format[i] != 0; ++i) narrow += static_cast<char>(format[i] & 0xFF);
    va_list args;
    va_start(args, format);
    std::string text;
    FormatText(text, narrow.c_str(), args, true);
    va_end(args);
    // Room is counted in characters, with no NUL written. For example, MaximumLength 8 holds 4
    // characters, and Length is set in bytes.
    size_t room = destination->MaximumLength / sizeof(WCHAR);
    size_t n = std::min(text.size(), room);
    for (size_t i = 0; i < n; ++i) destination->Buffer[i] = static_cast<unsigned char>(text[i]);
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}
