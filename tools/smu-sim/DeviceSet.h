#pragma once
// The devices the instrument sees: twelve pixels on the substrate (solar
// cells with seeded pixel-to-pixel variation, some optionally shorted or
// open) and the reference photodiode on the other channel.

#include "DiodeModel.h"
#include "SimOptions.h"

#include <QVector>

namespace smusim {

class DeviceSet
{
public:
    static constexpr int kPixelCount = 12;

    explicit DeviceSet(const SimOptions& options);

    // Pixel 1 to 12; an out-of-range number gives an open circuit.
    const DiodeModel& pixel(int number) const;
    const DiodeModel& reference() const { return reference_; }

private:
    QVector<DiodeModel> pixels_;
    DiodeModel reference_;
    DiodeModel open_ = DiodeModel::open();
};

} // namespace smusim
