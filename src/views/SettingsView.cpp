/*
 * The sweep values live in the widgets themselves: getSettings() reads them out and setSettings()
 * writes them back under the same keys. Loading goes key by key in a fixed order and stops at the
 * first failure, without undoing what it has already applied. The four decimals fall back to a
 * default when their key is absent, but hysteresis must be present.
 */
#include "views/SettingsView.h"

#include "util/KestovaWidgets.h"
#include "util/PanelLimits.h"
#include "views/PanelLayout.h"
#include "views/StoredValues.h"

#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

using namespace PanelLimits;

SettingsView::SettingsView(QWidget *parent) : QGroupBox(parent)
{
    start_v_spin = new VoltSpinBox(0.0);
    end_v_spin = new VoltSpinBox(1.0);
    inc_v_spin = new VoltSpinBox;
    // Decimals are set before the value because the box rounds a value to the decimals in force
    // when it is set.
    inc_v_spin->setDecimals(kIncrementDecimals);
    inc_v_spin->setValue(0.1);
    settle_spin = new QDoubleSpinBox;
    // Range and decimals again come before the value, since setValue() clamps to the one and
    // rounds to the other.
    settle_spin->setRange(0.0, kSettleMaximum);
    settle_spin->setDecimals(kSettleDecimals);
    settle_spin->setSingleStep(kSettleStep);
    settle_spin->setValue(0.0);
    hysteresis_yes = new QRadioButton(QStringLiteral("On"));
    hysteresis_no = new QRadioButton(QStringLiteral("Off"));
    hysteresis_no->setChecked(true);

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(new QLabel(QStringLiteral("Start Voltage (V)")), 0, 0);
    layout->addWidget(start_v_spin, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("End Voltage (V)")), 1, 0);
    layout->addWidget(end_v_spin, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Voltage Increment (V)")), 2, 0);
    layout->addWidget(inc_v_spin, 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Voltage Settle Time (s)")), 3, 0);
    layout->addWidget(settle_spin, 3, 1);
    layout->addWidget(new QLabel(QStringLiteral("Hysteresis I-V")), 4, 0);
    auto *pair = new QGridLayout;
    pair->addWidget(hysteresis_yes, 0, 0, Qt::AlignHCenter);
    pair->addWidget(hysteresis_no, 0, 1, Qt::AlignHCenter);
    layout->addLayout(pair, 4, 1);
}

SettingsSection SettingsView::getSettings() const
{
    SettingsSection section;
    section.set(QStringLiteral("start_v"), start_v_spin->value());
    section.set(QStringLiteral("end_v"), end_v_spin->value());
    section.set(QStringLiteral("inc_v"), inc_v_spin->value());
    section.set(QStringLiteral("settle_time"), settle_spin->value());
    // Written as 1 or 0 because setSettings() reads this key as an integer.
    section.set(QStringLiteral("hysteresis"), hysteresis_yes->isChecked() ? 1 : 0);
    return section;
}

bool SettingsView::setSettings(const StoredSection &section)
{
    // Each value passes through its box, which clamps and rounds it.
    const struct
    {
        const char *key;
        // Used when the key is missing from the section. These need not match the values a new
        // panel starts with: inc_v falls back to 0.01 here, while the constructor sets 0.1.
        double absent;
        QDoubleSpinBox *box;
    } decimals[] = {
        {"start_v", 0.0, start_v_spin},
        {"end_v", 1.0, end_v_spin},
        {"inc_v", 0.01, inc_v_spin},
        {"settle_time", 0.0, settle_spin},
    };
    // An unreadable inc_v, for example, leaves the new start_v and end_v in place, does not touch
    // settle_time or hysteresis, and returns false.
    for (const auto &field : decimals) {
        const auto value = StoredValues::decimal(section, QLatin1String(field.key), field.absent);
        if (!value)
            return false;
        field.box->setValue(*value);
    }

    // Looked up directly, as StoredValues::integer() would replace a missing key by a default and
    // the load would then succeed.
    const auto hysteresis = section.constFind(QStringLiteral("hysteresis"));
    if (hysteresis == section.constEnd())
        return false;
    // Zero selects Off and every other integer On, so a stored 2 loads as On.
    const auto on = SettingsText::readInteger(*hysteresis);
    if (!on)
        return false;
    (*on != 0 ? hysteresis_yes : hysteresis_no)->setChecked(true);
    return true;
}
