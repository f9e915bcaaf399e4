// The characters that file and profile names may not hold: the nine listed in
// every message and tooltip, in their order, and the control characters, which
// no message lists because they cannot be seen. One list for the whole
// application.
#pragma once

#include <QString>

// backslash, slash, colon, asterisk, question mark, double quote, less-than,
// greater-than, vertical bar
inline constexpr char kForbiddenNameChars[] = "\\/:*?\"<>|";

// The list as users read it: the nine characters separated by single blanks
// ("\ / : * ? \" < > |", 17 characters).
inline QString forbiddenNameCharsListed()
{
    QString listed;
    for (const char *c = kForbiddenNameChars; *c; ++c) {
        if (!listed.isEmpty())
            listed += QLatin1Char(' ');
        listed += QLatin1Char(*c);
    }
    return listed;
}

// C0 (NUL to unit separator, tab and line breaks among them), DEL and C1. A
// NUL ends a name where the operating system reads it, a line break splits a
// line-based file, and none of them can be seen in a field.
inline bool isControlChar(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

inline bool containsControlChar(const QString &text)
{
    for (QChar c : text) {
        if (isControlChar(c))
            return true;
    }
    return false;
}

// True when text holds one of the nine characters or a control character.
inline bool containsForbiddenNameChar(const QString &text)
{
    for (const char *c = kForbiddenNameChars; *c; ++c) {
        if (text.contains(QLatin1Char(*c)))
            return true;
    }
    return containsControlChar(text);
}
