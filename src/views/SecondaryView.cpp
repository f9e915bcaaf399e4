/*
 * The panel couples three levels of control: the second source enables the voltage and the
 * measuring choice, and measuring enables range and rate. User clicks travel down these levels
 * through the toggled links made outside the panel, while setSettings() also calls the enabling
 * methods itself where no toggle may occur. Range and rate are kept as list positions, so the
 * order of the entries is part of the stored format.
 */
#include "views/SecondaryView.h"

#include "util/KestovaWidgets.h"
#include "views/PanelLayout.h"
#include "views/StoredValues.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

namespace {
constexpr int kPairSpacing = 5;
constexpr int kOffRangeIndex = 1;  // "200 mA"
constexpr int kOffOsrIndex = 5;    // "4096"
// A missing key loads these entries, which differ from the Off entries above: without
// second_i_range the range becomes entry 0 while measuring, but ends at entry 1 when measuring is
// Off.
constexpr int kDefaultRangeIndex = 0;
constexpr int kDefaultOsrIndex = 5;

QGridLayout *radioPair(QRadioButton *on, QRadioButton *off)
{
    auto *pair = new QGridLayout;
    pair->setSpacing(kPairSpacing);
    pair->addWidget(on, 0, 0, Qt::AlignHCenter);
    pair->addWidget(off, 0, 1, Qt::AlignHCenter);
    return pair;
}
}  // namespace

SecondaryView::SecondaryView(QWidget *parent) : QGroupBox(parent)
{
    smu_2_on = new QRadioButton(QStringLiteral("On"));
    smu_2_off = new QRadioButton(QStringLiteral("Off"));
    // Both pairs share a parent, so each needs its own exclusive group.
    smu_button_group = new QButtonGroup(this);
    smu_button_group->addButton(smu_2_on);
    smu_button_group->addButton(smu_2_off);
    // Checked before anything can be connected, so the starting state triggers no enabling rule.
    smu_2_off->setChecked(true);
    volt_2_spin = new VoltSpinBox(0.0);
    measure_2_on = new QRadioButton(QStringLiteral("On"));
    measure_2_off = new QRadioButton(QStringLiteral("Off"));
    measure_button_group = new QButtonGroup(this);
    measure_button_group->addButton(measure_2_on);
    measure_button_group->addButton(measure_2_off);
    measure_2_off->setChecked(true);
    range_box = new RangeComboBox;
    osr_box = new OSRComboBox;

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(new QLabel(QStringLiteral("Second Voltage Source")), 0, 0);
    layout->addLayout(radioPair(smu_2_on, smu_2_off), 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Voltage (V)")), 1, 0);
    layout->addWidget(volt_2_spin, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Measure Current")), 2, 0);
    layout->addLayout(radioPair(measure_2_on, measure_2_off), 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Current Range")), 3, 0);
    layout->addWidget(range_box, 3, 1);
    layout->addWidget(new QLabel(QStringLiteral("Sampling Rate")), 4, 0);
    layout->addWidget(osr_box, 4, 1);

    // The inner rules take effect from the first load or toggle.
    QGroupBox::setEnabled(false);
}

SettingsSection SecondaryView::getSettings() const
{
    SettingsSection section;
    section.set(QStringLiteral("secondary_smu"), smu_2_on->isChecked());
    section.set(QStringLiteral("second_v"), volt_2_spin->value());
    section.set(QStringLiteral("second_i"), measure_2_on->isChecked());
    section.set(QStringLiteral("second_i_range"), range_box->currentIndex());
    section.set(QStringLiteral("second_osr"), osr_box->currentIndex());
    return section;
}

bool SecondaryView::setSettings(const StoredSection &section)
{
    // The keys are applied from source to measuring to range and rate, the order in which they
    // depend on each other.
    if (SettingsText::readOnUnlessFalse(section, QStringLiteral("secondary_smu"))) {
        smu_2_on->setChecked(true);
    } else {
        smu_2_off->setChecked(true);
        // When Off was already checked, setChecked() emits no toggled signal, so the inputs are
        // disabled here directly.
        enableSecondary(false);
    }

    const auto volt = StoredValues::decimal(section, QStringLiteral("second_v"), 0.0);
    if (!volt)
        return false;
    volt_2_spin->setValue(*volt);

    if (SettingsText::readOnUnlessFalse(section, QStringLiteral("second_i")))
        measure_2_on->setChecked(true);
    else
        measure_2_off->setChecked(true);

    const auto range = StoredValues::integer(section, QStringLiteral("second_i_range"),
                                             kDefaultRangeIndex);
    if (!range)
        return false;
    StoredValues::setIndexClamped(range_box, *range);

    const auto osr = StoredValues::integer(section, QStringLiteral("second_osr"), kDefaultOsrIndex);
    if (!osr)
        return false;
    StoredValues::setIndexClamped(osr_box, *osr);

    // This comes after both lists are filled: with measuring Off it replaces the loaded entries by
    // entries 1 and 5, and with it On it makes the loaded ones usable. A return further up skips
    // it.
    enableAdvanced(measure_2_on->isChecked());
    return true;
}

void SecondaryView::enableSecondary(bool enabled)
{
    volt_2_spin->setEnabled(enabled);
    measure_2_on->setEnabled(enabled);
    measure_2_off->setEnabled(enabled);
    // If measuring was On, this makes measure_2_on emit toggled(false), which reaches
    // enableAdvanced(false) through the presenter's link and so resets range and rate too.
    if (!enabled)
        measure_2_off->setChecked(true);
}

void SecondaryView::enableAdvanced(bool enabled)
{
    range_box->setEnabled(enabled);
    osr_box->setEnabled(enabled);
    // The earlier entries are not remembered: after Off and On again the boxes still show the Off
    // entries.
    if (!enabled) {
        range_box->setCurrentIndex(kOffRangeIndex);
        osr_box->setCurrentIndex(kOffOsrIndex);
    }
}

void SecondaryView::enableUI(bool enabled)
{
    // Qt leaves a child that was disabled by itself disabled when its parent is enabled again, so
    // range and rate keep their own state across a run.
    setEnabled(enabled);
    if (enabled)
        enableSecondary(smu_2_on->isChecked());
}
