/*
 * Turns a column of doubles into bytes and back by copying bit patterns through a 64-bit integer,
 * whose byte order is fixed as little-endian on any machine.
 */
#include "history/PointBlob.h"

#include <QtEndian>

#include <cstring>

namespace PointBlob {

namespace {
constexpr int kValueBytes = 8;
static_assert(sizeof(double) == kValueBytes, "IEEE 754 double precision");
}  // namespace

QByteArray encode(const QVector<double> &values)
{
    QByteArray bytes(values.size() * kValueBytes, Qt::Uninitialized);
    char *out = bytes.data();
    for (double value : values) {
        // Through memcpy, as reading a double through an integer pointer is undefined in C++. The
        // value 1.0 has the bits 3FF0000000000000 and is stored as 00 00 00 00 00 00 F0 3F.
        quint64 bits;
        std::memcpy(&bits, &value, kValueBytes);
        qToLittleEndian(bits, out);
        out += kValueBytes;
    }
    return bytes;
}

std::optional<QVector<double>> decode(const QByteArray &bytes)
{
    // 24 bytes give three values, 20 bytes leave a remainder of 4 and give nullopt; no bytes give
    // an empty column.
    if (bytes.size() % kValueBytes != 0)
        return std::nullopt;
    QVector<double> values(bytes.size() / kValueBytes);
    const char *in = bytes.constData();
    for (double &value : values) {
        const quint64 bits = qFromLittleEndian<quint64>(in);
        std::memcpy(&value, &bits, kValueBytes);
        in += kValueBytes;
    }
    return values;
}

}  // namespace PointBlob
