// The nine characters that file and profile names may not hold, in the order
// every message and tooltip lists them. One list for the whole application.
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

// True when text holds one of the nine characters.
inline bool containsForbiddenNameChar(const QString &text)
{
    for (const char *c = kForbiddenNameChars; *c; ++c) {
        if (text.contains(QLatin1Char(*c)))
            return true;
    }
    return false;
}
