// The words of a run's progress, the same in the control panel and on
// mireth-cli's progress line.
#pragma once

#include <QString>

namespace ProgressText {

// "Pixel 3 of 12", "Pixel 1 of 2 (pixel 5)": the pixel's number is added
// when it is not its place in the run.
QString pixelText(int pixel_index, int pixel_count, int pixel);
// "0:42 left", "1:02:03 left"; "-:-- left" while not known (negative).
QString timeLeftText(double seconds);

}  // namespace ProgressText
