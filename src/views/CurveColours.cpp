#include "views/CurveColours.h"

namespace {
constexpr int kFullCircle = 360;
constexpr int kSaturation = 255;
constexpr int kOpaque = 255;
}  // namespace

QColor CurveColours::of(int k, int total)
{
    // floor(k * 360 / total) for the non-negative numbers used here.
    const int hue = total > 0 ? (k * kFullCircle / total) % kFullCircle : 0;
    return QColor::fromHsv(hue, kSaturation, kBrightness, kOpaque);
}
