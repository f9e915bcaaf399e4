// The second SMU channel: held at a fixed voltage during the sweep and,
// optionally, its current measured at every step. Supplies and loads the
// SECONDARY section and enables its inputs only where they have an effect.
//
// The main presenter connects smu_2_on.toggled to enableSecondary and
// measure_2_on.toggled to enableAdvanced; the panel relies on those links.
#pragma once

#include "util/SettingsRecord.h"

#include <QGroupBox>

class OSRComboBox;
class QButtonGroup;
class QRadioButton;
class RangeComboBox;
class VoltSpinBox;

class SecondaryView : public QGroupBox
{
    Q_OBJECT
public:
    explicit SecondaryView(QWidget *parent = nullptr);

    SettingsSection getSettings() const;
    // False at the first key whose text cannot be read; keys applied before
    // it keep their new values.
    bool setSettings(const StoredSection &section);

    // Voltage and "Measure Current" usable only while the source is On;
    // switching it Off also switches measuring Off.
    void enableSecondary(bool enabled);
    // Range and rate usable only while measuring; Off resets them to
    // "200 mA" and "4096".
    void enableAdvanced(bool enabled);
    // The whole panel, for the run; on enabling it reapplies enableSecondary.
    void enableUI(bool enabled);

    QRadioButton *smu_2_on = nullptr;
    QRadioButton *smu_2_off = nullptr;
    QButtonGroup *smu_button_group = nullptr;
    VoltSpinBox *volt_2_spin = nullptr;
    QRadioButton *measure_2_on = nullptr;
    QRadioButton *measure_2_off = nullptr;
    QButtonGroup *measure_button_group = nullptr;
    RangeComboBox *range_box = nullptr;
    OSRComboBox *osr_box = nullptr;
};
