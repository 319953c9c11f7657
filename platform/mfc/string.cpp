// CString over std::string.
#include "mfcsub.h"

#include <cstdio>
#include <cstring>
#include <vector>

// The first pass only measures. It works on a copy because vsnprintf consumes the va_list, and the
// second pass needs args intact.
void CString::FormatV(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int const n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error empties the string.
    if (n < 0) {
        m_text.clear();
        return;
    }
    // One extra byte for the terminator vsnprintf writes; only n characters are kept.
    std::vector<char> buffer((size_t)n + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    m_text.assign(buffer.data(), (size_t)n);
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

char* CString::GetBuffer(int minLength)
{
    // Only grows, zero-filled, and never shrinks. The pointer is valid until the next change to
    // the string.
    if (minLength > 0 && (size_t)minLength > m_text.size()) m_text.resize((size_t)minLength, '\0');
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength)
{
    // -1 takes the length up to the first NUL. For example, after GetBuffer(10) and writing "abc",
    // the length is 3. A length beyond the size is ignored, since this only shrinks.
    size_t const length = newLength < 0 ? strnlen(m_text.data(), m_text.size()) : (size_t)newLength;
    if (length < m_text.size()) m_text.resize(length);
}

// A negative n gives empty; an n past the end is clamped by substr.
CString CString::Left(int n) const { return CString(m_text.substr(0, n < 0 ? 0 : (size_t)n)); }

CString CString::Right(int n) const
{
    if (n <= 0) return CString();
    // Clamped so asking for more than the length returns the whole string.
    size_t const k = (size_t)n < m_text.size() ? (size_t)n : m_text.size();
    return CString(m_text.substr(m_text.size() - k));
}

CString CString::Mid(int first, int n) const
{
    if (first < 0) first = 0;
    // Checked before substr, which would throw for a start past the end; such a start gives empty.
    if ((size_t)first >= m_text.size()) return CString();
    return CString(m_text.substr((size_t)first, n < 0 ? std::string::npos : (size_t)n));
}

int CString::Find(char c, int start) const
{
    // A negative start searches from 0, and a start past the end gives -1.
    size_t const at = m_text.find(c, start < 0 ? 0 : (size_t)start);
    return at == std::string::npos ? -1 : (int)at;
}

int CString::Find(const char* sub, int start) const
{
    // A null sub searches for the empty string, which matches at start whenever start is within
    // the string.
    size_t const at = m_text.find(sub ? sub : "", start < 0 ? 0 : (size_t)start);
    return at == std::string::npos ? -1 : (int)at;
}

int CString::ReverseFind(char c) const
{
    size_t const at = m_text.rfind(c);
    return at == std::string::npos ? -1 : (int)at;
}

CString& CString::operator=(const char* text)
{
    m_text = text ? text : "";
    return *this;
}

CString& CString::operator+=(const char* text)
{
    m_text += text ? text : "";
    return *this;
}

CString& CString::operator+=(char c)
{
    m_text += c;
    return *this;
}

CString operator+(const CString& a, const char* b) { return CString(a.m_text + (b ? b : "")); }
CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_text); }
CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
