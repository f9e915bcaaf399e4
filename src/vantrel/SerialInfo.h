// The five fields of the instrument's 48-bit serial number.
#pragma once

#include <QString>

#include <cstdint>

namespace vantrel {

struct SerialInfo
{
    unsigned board_number = 0;  // bits 0-15
    unsigned week = 0;          // bits 16-21
    unsigned year = 0;          // bits 22-29, year minus 2000
    unsigned model = 0;         // bits 30-37
    unsigned product = 0;       // bits 38-47

    static SerialInfo fromBits(std::uint64_t bits);
    // Hexadecimal text as the instrument sends it; surrounding white space is
    // ignored. Throws ConversionError when it is not hexadecimal.
    static SerialInfo fromText(const QString &text);

    bool operator==(const SerialInfo &o) const
    {
        return board_number == o.board_number && week == o.week && year == o.year
            && model == o.model && product == o.product;
    }
};

}  // namespace vantrel
