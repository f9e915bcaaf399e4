// Fuzz target: the readers of stored setting texts. Each reader is checked
// against a reading of its own (the grammar by hand, the value by the C
// library), and every value's text form reads back to the same value.
#include "FuzzInput.h"

#include "util/SettingsRecord.h"
#include "vantrel/TextForm.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// The white space the readers accept around a value: ASCII only.
bool isBlank(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || (u >= 0x09 && u <= 0x0D);
}
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The text between leading and trailing blanks; other white space stays and
// makes the readers refuse the text.
QString core(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<int> expectedInteger(const QString &text)
{
    const QString t = core(text);
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        negative = t.at(i++) == QLatin1Char('-');
    if (i == t.size())
        return std::nullopt;
    long long magnitude = 0;
    for (; i < t.size(); ++i) {
        if (!isDigit(t.at(i)))
            return std::nullopt;
        magnitude = magnitude * 10 + (t.at(i).unicode() - '0');
        if (magnitude > 1LL << 32)
            return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

// [+-]? (digits .? digits* | . digits) ([eE] [+-]? digits)?
bool decimalGrammar(const QString &t)
{
    int i = 0;
    const int n = t.size();
    if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        ++i;
    int intDigits = 0;
    while (i < n && isDigit(t.at(i)))
        ++i, ++intDigits;
    int fracDigits = 0;
    if (i < n && t.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(t.at(i)))
            ++i, ++fracDigits;
    }
    if (intDigits == 0 && fracDigits == 0)
        return false;
    if (i < n && (t.at(i) == QLatin1Char('e') || t.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
            ++i;
        int expDigits = 0;
        while (i < n && isDigit(t.at(i)))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    return i == n;
}

bool sameDouble(double a, double b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

void checkInteger(const QString &text)
{
    const std::optional<int> got = SettingsText::readInteger(text);
    const std::optional<int> want = expectedInteger(text);
    FUZZ_EXPECT(got == want, fuzz::shown(text));
}

void checkDecimal(const QString &text)
{
    const std::optional<double> got = SettingsText::readDecimal(text);
    const QString t = core(text);
    if (!decimalGrammar(t)) {
        FUZZ_EXPECT(!got, QStringLiteral("accepted ") + fuzz::shown(text));
        return;
    }
    const QByteArray ascii = t.toLatin1();
    errno = 0;
    const double libc = std::strtod(ascii.constData(), nullptr);
    const bool inRange = errno != ERANGE && std::isfinite(libc);
    if (inRange) {
        FUZZ_EXPECT(got && sameDouble(*got, libc), fuzz::shown(text) + QStringLiteral(" read as ")
                                                       + (got ? vantrel::textForm(*got) : QStringLiteral("nothing")));
    } else {
        // Overflow is refused; an underflow may be refused or read as the C library reads it.
        FUZZ_EXPECT(!got || (std::fabs(libc) < 1.0 && sameDouble(*got, libc)), fuzz::shown(text));
    }
}

void checkIntegerList(const QString &text)
{
    const std::optional<IntList> got = SettingsText::readIntegerList(text);
    if (!got)
        return;
    // Read back from its own text form, the list is the same.
    const QString again = settingText(*got);
    FUZZ_EXPECT(SettingsText::readIntegerList(again) == got, fuzz::shown(text));
    const QString t = text.trimmed();
    FUZZ_EXPECT(t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')), fuzz::shown(text));
    const int commas = t.count(QLatin1Char(','));
    FUZZ_EXPECT(got->isEmpty() ? commas == 0 : commas == got->size() - 1, fuzz::shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    switch (in.below(5)) {
    case 0: {
        // Reals: the text form is the shortest that reads back exactly.
        const double value = in.raw<double>();
        if (!std::isfinite(value))
            return 0;
        const QString text = vantrel::textForm(value);
        const std::optional<double> back = SettingsText::readDecimal(text);
        FUZZ_EXPECT(back && sameDouble(*back, value), text);
        FUZZ_EXPECT(std::strtod(text.toLatin1().constData(), nullptr) == value, text);
        // Positional from 1e-4 up to 1e16 (integral values with ".0"),
        // scientific with a signed exponent of at least two digits otherwise.
        const double magnitude = std::fabs(value);
        const bool scientific = value != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
        const int e = text.indexOf(QLatin1Char('e'));
        FUZZ_EXPECT((e >= 0) == scientific, text);
        if (scientific) {
            const QString exponent = text.mid(e + 1);
            FUZZ_EXPECT(exponent.size() >= 3 && (exponent.at(0) == QLatin1Char('+') || exponent.at(0) == QLatin1Char('-')),
                        text);
        } else {
            FUZZ_EXPECT(text.contains(QLatin1Char('.')) && !text.endsWith(QLatin1Char('.')), text);
            FUZZ_EXPECT(value != std::trunc(value) || text.endsWith(QLatin1String(".0")), text);
        }
        return 0;
    }
    case 1: {
        const int value = in.raw<int>();
        FUZZ_EXPECT(SettingsText::readInteger(vantrel::textForm(value)) == value, vantrel::textForm(value));
        IntList list;
        while (!in.atEnd() && list.size() < 16)
            list << in.raw<int>();
        FUZZ_EXPECT(SettingsText::readIntegerList(settingText(list)) == list, settingText(list));
        return 0;
    }
    default: {
        static const QVector<QChar> palette = [] {
            QVector<QChar> p;
            for (const char c : QByteArray("0123456789+-.eE [], \t\n\r\vx"))
                p << QChar::fromLatin1(c);
            p << QChar(0xA0) << QChar(0x2028) << QChar(0x3000) << QChar(0xFF11) << QChar(0x0661) << QChar(0);
            return p;
        }();
        const QString text = in.flag() ? in.text(64, palette) : fuzz::utf8(in.rest());
        checkInteger(text);
        checkDecimal(text);
        checkIntegerList(text);
        return 0;
    }
    }
}
