#pragma once
// One device on an SMU channel: a solar cell by the single-diode model, a
// short or an open circuit. Currents follow the SMU convention: current into
// the device is positive, so a lit cell gives negative current below Voc.

#include <functional>

namespace smusim {

// A maximum power point: where a device delivers the most power (W, positive).
struct PowerPoint {
    double voltage = 0.0;
    double power = 0.0;
};

struct DiodeParameters {
    double photo_current = 1.0e-3;        // A, under light
    double saturation_current = 1.0e-14;  // A
    double ideality = 1.5;
    double series_resistance = 20.0;      // ohm
    double shunt_resistance = 1.0e5;      // ohm
    double temperature = 298.15;          // K
};

class DiodeModel
{
public:
    enum class Kind { Diode, Short, Open };

    DiodeModel() = default;
    static DiodeModel diode(const DiodeParameters& parameters);
    static DiodeModel shorted(double resistance = kShortResistance);
    static DiodeModel open();

    Kind kind() const { return kind_; }
    const DiodeParameters& parameters() const { return parameters_; }

    // Current into the device at terminal voltage `voltage` (V), in A.
    double current(double voltage, bool light) const;
    // The same with the photocurrent scaled by `illumination` (1: full light,
    // 0: dark), for changing light and ageing.
    double currentUnder(double voltage, double illumination) const;

    // The voltage at which the current is zero (V); 0 for a short or an open
    // circuit and in the dark.
    double openCircuitVoltage(bool light = true) const;
    double openCircuitVoltageUnder(double illumination) const;

    // The device's true maximum power point; zero power when it delivers none.
    PowerPoint maximumPowerPoint(double illumination = 1.0) const;
    // The maximum power point of any current-voltage relation (current into
    // the device, A, at a voltage, V) that delivers power between 0 V and its
    // open-circuit voltage: several devices in parallel, for instance.
    static PowerPoint maximumPowerPointOf(const std::function<double(double)>& current_at);

    // Current at 0 V (A): negative under light.
    double shortCircuitCurrent(bool light = true) const { return current(0.0, light); }

    static double thermalVoltage(double temperature);

    static constexpr double kShortResistance = 2.0;
    static constexpr double kOpenResistance = 1.0e12;

private:
    // g(Vd): the current at the diode's inner junction voltage.
    double junctionCurrent(double junction_voltage, double photo_current) const;

    Kind kind_ = Kind::Open;
    DiodeParameters parameters_;
    double resistance_ = kOpenResistance;
};

} // namespace smusim
