/*
 * Lets the user pick pixels either by tick boxes (automated) or as a plain count (manual), and
 * turns both into the same two settings, "switching" and "pixel_list". The switching box leads: a
 * change of its index runs changeSwitchingType(), which swaps the visible form and emits
 * switch_signal. Loading settings and choosing a riser go through the same widgets, so their
 * changes send the same signals as a user's. Entry i of m_pixel_boxes stands for pixel i + 1
 * throughout.
 */
#include "views/DeviceView.h"

#include "util/KestovaWidgets.h"
#include "util/Pixgatev2.h"
#include "views/PanelLayout.h"
#include "views/StoredValues.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

namespace {
// These are the positions of the entries in switch_box and also the numbers written to the
// settings, so reordering the entries would change what stored settings mean.
constexpr int kAutomated = 0;
constexpr int kManual = 1;
constexpr int kBoxesPerRow = 4;
constexpr int kInitiallyTicked = 4;

}  // namespace

DeviceView::DeviceView(QWidget *parent) : QGroupBox(parent)
{
    switch_box = new QComboBox;
    switch_box->addItems({QStringLiteral("Automated"), QStringLiteral("Manual")});
    pixel_auto_label = new QLabel(QStringLiteral("Pixels to Test"));
    pixel_man_label = new QLabel(QStringLiteral("Number of Pixels"));
    pixel_spin = new MinOneSpinBox(1);

    // Pointers to the named members, in pixel order, let one loop create the boxes and fill the
    // members too.
    QCheckBox **members[kPixelCount] = {
        &pixel_1_check, &pixel_2_check, &pixel_3_check,  &pixel_4_check,
        &pixel_5_check, &pixel_6_check, &pixel_7_check,  &pixel_8_check,
        &pixel_9_check, &pixel_10_check, &pixel_11_check, &pixel_12_check,
    };
    auto *boxes = new QGridLayout;
    boxes->setSpacing(0);
    for (int i = 0; i < kPixelCount; ++i) {
        auto *box = new QCheckBox(QString::number(i + 1));
        box->setChecked(i < kInitiallyTicked);
        *members[i] = box;
        m_pixel_boxes.append(box);
        // Four boxes to a row: pixel 5 (i = 4) starts the second row.
        boxes->addWidget(box, i / kBoxesPerRow, i % kBoxesPerRow);
    }

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(new QLabel(QStringLiteral("Pixel Switching")), 0, 0);
    layout->addWidget(switch_box, 0, 1);
    layout->addWidget(pixel_auto_label, 1, 0);
    layout->addLayout(boxes, 1, 1);
    // The manual label and spin box share their grid cells with the automated form; showForms()
    // keeps one of the two visible.
    layout->addWidget(pixel_man_label, 1, 0);
    layout->addWidget(pixel_spin, 1, 1);

    showForms(true);

    // Connected last, so that adding the entries and ticking the first boxes above emits no
    // signals.
    connect(switch_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DeviceView::changeSwitchingType);
    for (QCheckBox *box : std::as_const(m_pixel_boxes))
        connect(box, &QCheckBox::stateChanged, this, &DeviceView::pixelBoxClicked);
}

void DeviceView::showForms(bool automated)
{
    pixel_man_label->setVisible(!automated);
    pixel_spin->setVisible(!automated);
    pixel_auto_label->setVisible(automated);
    for (QCheckBox *box : std::as_const(m_pixel_boxes))
        box->setVisible(automated);
}

SettingsSection DeviceView::getSettings() const
{
    SettingsSection section;
    const int switching = switch_box->currentIndex();
    section.set(QStringLiteral("switching"), switching);
    if (switching == kManual) {
        IntList pixels;
        // A manual count stands for the pixels from 1 up: 3 is stored as 1, 2, 3.
        for (int n = 1; n <= pixel_spin->value(); ++n)
            pixels.append(n);
        section.set(QStringLiteral("pixel_list"), pixels);
    } else {
        section.set(QStringLiteral("pixel_list"), getPixelSelection());
    }
    return section;
}

// Returns false at the first entry that is missing or cannot be read; a stored list is applied
// only once it has been read as a whole.
bool DeviceView::setSettings(const StoredSection &section)
{
    const auto switching = section.constFind(QStringLiteral("switching"));
    if (switching == section.constEnd())
        return false;
    const auto index = SettingsText::readInteger(*switching);
    if (!index)
        return false;
    StoredValues::setIndexClamped(switch_box, *index);

    const auto stored = section.constFind(QStringLiteral("pixel_list"));
    if (stored == section.constEnd())
        return false;
    const auto pixels = SettingsText::readIntegerList(*stored);
    if (!pixels)
        return false;
    // Disabled boxes are ticked too: the next riser lookup decides what stays.
    for (int i = 0; i < m_pixel_boxes.size(); ++i)
        m_pixel_boxes[i]->setChecked(pixels->contains(i + 1));
    // The manual form needs only the length of the list, which reverses getSettings(): 1, 2, 3
    // gives 3.
    pixel_spin->setValue(pixels->size());
    return true;
}

IntList DeviceView::getPixelSelection() const
{
    IntList pixels;
    for (int i = 0; i < m_pixel_boxes.size(); ++i) {
        if (m_pixel_boxes[i]->isChecked())
            pixels.append(i + 1);
    }
    return pixels;
}

// Runs for each box that changes, by code as well as by hand. Going from 1, 2, 3, 4 to 2, 5 in
// setSettings() emits four times, with 2, 3, 4, then 2, 4, then 2, and at last 2, 5.
void DeviceView::pixelBoxClicked()
{
    emit pixel_signal(getPixelSelection());
}

void DeviceView::changeSwitchingType(int switch_type)
{
    if (switch_type == kAutomated)
        showForms(true);
    else if (switch_type == kManual)
        showForms(false);
    emit switch_signal(switch_type);
}

// Riser 0 switches to the manual form and leaves the ticks alone. Any other riser switches to
// automated and enables as many boxes as it has pixels.
void DeviceView::setRiserPixels(int riser_id)
{
    if (riser_id == 0) {
        switch_box->setCurrentIndex(kManual);
        return;
    }
    switch_box->setCurrentIndex(kAutomated);
    const int available = Pixgatev2::pixelsOnRiser(riser_id);
    for (int i = 0; i < m_pixel_boxes.size(); ++i) {
        QCheckBox *box = m_pixel_boxes[i];
        if (i < available) {
            box->setEnabled(true);
        } else {
            // getPixelSelection() looks at ticks only, not at whether a box is enabled, so a box
            // beyond the riser's pixels must lose its tick too. It stays unticked when a later
            // riser enables it again.
            box->setChecked(false);
            box->setEnabled(false);
        }
    }
}
