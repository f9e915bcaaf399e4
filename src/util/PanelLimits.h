// What the settings panels allow, in one place: the boxes are built with
// these, a stored profile is held to them when read back, and the campaign's
// hold voltage keeps to the sweep's range.
#pragma once

namespace PanelLimits {

// Voltages of a sweep, of the second channel and of a campaign's hold (V).
constexpr double kVoltLimit = 10.5;
constexpr int kVoltDecimals = 2;
constexpr double kVoltStep = 0.01;
// The sweep's increment takes a finer step than its ends.
constexpr int kIncrementDecimals = 3;
// Settling time before each reading (s).
constexpr double kSettleMaximum = 100.0;
constexpr int kSettleDecimals = 3;
constexpr double kSettleStep = 0.001;
// Pixels: one box each on the switch board; by hand, up to a count.
constexpr int kPixelBoxes = 12;
constexpr int kMinPixelCount = 1;
constexpr int kMaxPixelCount = 200;

}  // namespace PanelLimits
