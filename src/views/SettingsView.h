// The sweep panel: start, end and increment voltage, settle time and the
// hysteresis choice. Supplies and loads the MEASUREMENT section of the
// settings record.
#pragma once

#include "util/SettingsRecord.h"

#include <QGroupBox>

class QDoubleSpinBox;
class QRadioButton;
class VoltSpinBox;

class SettingsView : public QGroupBox
{
    Q_OBJECT
public:
    explicit SettingsView(QWidget *parent = nullptr);

    SettingsSection getSettings() const;
    // False at the first key that cannot be read (or a missing hysteresis);
    // keys applied before it keep their new values.
    bool setSettings(const StoredSection &section);

    VoltSpinBox *start_v_spin = nullptr;
    VoltSpinBox *end_v_spin = nullptr;
    VoltSpinBox *inc_v_spin = nullptr;
    QDoubleSpinBox *settle_spin = nullptr;
    QRadioButton *hysteresis_yes = nullptr;
    QRadioButton *hysteresis_no = nullptr;
};
