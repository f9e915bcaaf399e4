// The instrument panel: the address of the instrument to use (from the
// instrument search), the sweeping SMU channel, its current range and its
// sampling rate. Supplies and loads the SYSTEM section.
#pragma once

#include "util/SettingsRecord.h"

#include <QGroupBox>
#include <QStringList>

class OSRComboBox;
class QComboBox;
class RangeComboBox;
class RefreshButton;
class SMUComboBox;

class SystemView : public QGroupBox
{
    Q_OBJECT
public:
    explicit SystemView(QWidget *parent = nullptr);

    SettingsSection getSettings() const;
    // False at the first value that is not an integer. A stored address is
    // ignored: the list always comes from the instrument search.
    bool setSettings(const StoredSection &section);
    // Replaces the address list and selects previous_text when it is listed.
    void setAddresses(const QStringList &device_list, const QString &previous_text);

    RefreshButton *refresh_btn = nullptr;
    QComboBox *address_box = nullptr;
    SMUComboBox *smu_box = nullptr;
    RangeComboBox *range_box = nullptr;
    OSRComboBox *osr_box = nullptr;
};
