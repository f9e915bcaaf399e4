/*
 * Turns a serial number into its fields by shifting and masking; hexadecimal text is checked,
 * parsed and then unpacked by the same bit routine.
 */
#include "vantrel/SerialInfo.h"

#include "vantrel/Errors.h"

#include <QRegularExpression>

namespace vantrel {

SerialInfo SerialInfo::fromBits(std::uint64_t bits)
{
    SerialInfo info;
    info.board_number = static_cast<unsigned>(bits & 0xFFFF);
    // For 0xC50007 the board number is 7, the week 0xC5 & 0x3F = 5, and the year field 3.
    info.week = static_cast<unsigned>((bits >> 16) & 0x3F);
    info.year = static_cast<unsigned>((bits >> 22) & 0xFF);
    info.model = static_cast<unsigned>((bits >> 30) & 0xFF);
    info.product = static_cast<unsigned>((bits >> 38) & 0x3FF);
    return info;
}

SerialInfo SerialInfo::fromText(const QString &text)
{
    // Sixteen digits fill 64 bits exactly, so the parse below cannot overflow.
    static const QRegularExpression hex(QStringLiteral("\\A(0[xX])?[0-9A-Fa-f]{1,16}\\z"));
    const QString trimmed = text.trimmed();
    if (!hex.match(trimmed).hasMatch())
        throw ConversionError(QStringLiteral("The instrument's serial number \"%1\" is not hexadecimal.")
                                  .arg(trimmed.left(40)));
    bool ok = false;
    const std::uint64_t bits = trimmed.toULongLong(&ok, 16);
    if (!ok)
        throw ConversionError(QStringLiteral("The instrument's serial number \"%1\" is not hexadecimal.")
                                  .arg(trimmed.left(40)));
    return fromBits(bits);
}

}  // namespace vantrel
