// A column of doubles as the history stores it: eight little-endian bytes
// per value, so that every value (negative zero, infinities, not-a-number
// with its payload) reads back bit for bit and costs no formatting.
#pragma once

#include <QByteArray>
#include <QVector>

#include <optional>

namespace PointBlob {

QByteArray encode(const QVector<double> &values);
// nullopt when the bytes are not a whole number of values.
std::optional<QVector<double>> decode(const QByteArray &bytes);

}  // namespace PointBlob
