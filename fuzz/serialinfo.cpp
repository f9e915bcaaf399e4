// Fuzz target: the serial-number reply decoder. Text that is hexadecimal
// (after surrounding white space, with an optional "0x") must decode to the
// fields cut from its value; anything else must fail with a conversion error.
#include "FuzzInput.h"

#include "vantrel/Errors.h"
#include "vantrel/SerialInfo.h"

using vantrel::SerialInfo;

namespace {

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Independent reading: optional 0x / 0X, then 1 to 16 hexadecimal digits.
std::optional<quint64> hexValue(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && digits.size() > 2)
        digits = digits.mid(2);
    if (digits.isEmpty() || digits.size() > 16)
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | quint64(d);
    }
    return value;
}

quint64 bitsOf(const SerialInfo &info)
{
    return quint64(info.board_number) | (quint64(info.week) << 16) | (quint64(info.year) << 22)
        | (quint64(info.model) << 30) | (quint64(info.product) << 38);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const bool structured = in.flag();
    QString text;
    if (structured) {
        // Mostly hexadecimal digits with white space and prefixes around them.
        static const QVector<QChar> palette = [] {
            QVector<QChar> p;
            for (const char c : QByteArray("0123456789abcdefABCDEFxX \t\r\n+-g"))
                p << QChar::fromLatin1(c);
            p << QChar(0xA0) << QChar(0x2028) << QChar(0xFF10) << QChar(0x0660);
            return p;
        }();
        text = in.text(40, palette);
    } else {
        text = fuzz::utf8(in.rest());
    }

    const std::optional<quint64> expected = hexValue(text);
    try {
        const SerialInfo info = SerialInfo::fromText(text);
        FUZZ_EXPECT(expected, QStringLiteral("accepted ") + fuzz::shown(text));
        FUZZ_EXPECT(info == SerialInfo::fromBits(*expected), QStringLiteral("fields of ") + fuzz::shown(text));
        FUZZ_EXPECT(bitsOf(info) == (*expected & 0xFFFFFFFFFFFFull), QStringLiteral("bits of ") + fuzz::shown(text));
        FUZZ_EXPECT(info.week < 64 && info.year < 256 && info.model < 256 && info.product < 1024
                        && info.board_number < 65536,
                    fuzz::shown(text));
    } catch (const vantrel::ConversionError &) {
        FUZZ_EXPECT(!expected, QStringLiteral("refused ") + fuzz::shown(text));
    }

    // The bit table both ways on a raw 64-bit value.
    const quint64 bits = in.raw<quint64>();
    FUZZ_EXPECT(bitsOf(SerialInfo::fromBits(bits)) == (bits & 0xFFFFFFFFFFFFull), QString::number(bits, 16));
    return 0;
}
