// The colour of the k-th of `total` curves, hues evenly round the circle:
// the main plot's pixels, the campaign window's and the campaign report's,
// so that a pixel has one colour wherever it is drawn.
#pragma once

#include <QColor>

namespace CurveColours {

// Brightness (HSV value) of every curve colour.
constexpr int kBrightness = 200;

QColor of(int k, int total);

}  // namespace CurveColours
