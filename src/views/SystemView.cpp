/*
 * Builds the instrument controls and moves their state to and from a settings section. The three
 * choices are stored as list positions and loaded through one table of key, default and box. The
 * address takes another path: it is saved as text, but only setAddresses() changes the list or its
 * selection from code.
 */
#include "views/SystemView.h"

#include "util/KestovaWidgets.h"
#include "views/PanelLayout.h"
#include "views/StoredValues.h"

#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>

namespace {
constexpr int kDefaultSmuIndex = 0;
constexpr int kDefaultRangeIndex = 0;
constexpr int kDefaultOsrIndex = 5;
}  // namespace

SystemView::SystemView(QWidget *parent) : QGroupBox(parent)
{
    refresh_btn = new RefreshButton;
    // The tooltip spells out the platform's own refresh key, such as F5 on Windows.
    refresh_btn->setToolTip(QStringLiteral("Search for Source Measure Units (%1)")
                                .arg(QKeySequence(QKeySequence::Refresh).toString(QKeySequence::NativeText)));
    address_box = new QComboBox;
    address_box->setEditable(false);
    // A long address (a device path) must not widen the box over its label.
    address_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Together with the size policy, this bases the width on about twelve characters instead of
    // the longest entry.
    address_box->setMinimumContentsLength(12);
    smu_box = new SMUComboBox;
    range_box = new RangeComboBox;
    osr_box = new OSRComboBox;

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    auto *address_label = new QLabel(QStringLiteral("System Address"));
    layout->addWidget(address_label, 0, 0);
    // Right-aligned in the cell that the label already occupies, so the two sit at opposite ends.
    layout->addWidget(refresh_btn, 0, 0, Qt::AlignRight);
    // The label and the refresh button share a cell: keep room for both.
    layout->setColumnMinimumWidth(0, address_label->sizeHint().width() + refresh_btn->sizeHint().width() + 8);
    layout->addWidget(address_box, 0, 1);
    layout->addWidget(new QLabel(QStringLiteral("Voltage Source")), 1, 0);
    layout->addWidget(smu_box, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("Current Range")), 2, 0);
    layout->addWidget(range_box, 2, 1);
    layout->addWidget(new QLabel(QStringLiteral("Sampling Rate")), 3, 0);
    layout->addWidget(osr_box, 3, 1);
}

SettingsSection SystemView::getSettings() const
{
    SettingsSection section;
    section.set(QStringLiteral("address"), address_box->currentText());
    // Positions rather than texts are saved, so reordering a box's entries would change what
    // stored profiles mean.
    section.set(QStringLiteral("primary_smu_no"), smu_box->currentIndex());
    section.set(QStringLiteral("i_range"), range_box->currentIndex());
    section.set(QStringLiteral("osr"), osr_box->currentIndex());
    return section;
}

bool SystemView::setSettings(const StoredSection &section)
{
    const struct
    {
        const char *key;
        int absent;
        QComboBox *box;
    } fields[] = {
        {"primary_smu_no", kDefaultSmuIndex, smu_box},
        {"i_range", kDefaultRangeIndex, range_box},
        {"osr", kDefaultOsrIndex, osr_box},
    };
    // Keys are applied in table order. If i_range is unreadable, primary_smu_no has already been
    // applied and osr keeps its previous entry.
    for (const auto &field : fields) {
        const auto index = StoredValues::integer(section, QLatin1String(field.key), field.absent);
        if (!index)
            return false;
        // A number outside the list still counts as success and selects the nearest entry.
        StoredValues::setIndexClamped(field.box, *index);
    }
    return true;
}

void SystemView::setAddresses(const QStringList &device_list, const QString &previous_text)
{
    // Clearing also loses the current selection, which is why the earlier address has to be passed
    // in.
    address_box->clear();
    address_box->addItems(device_list);
    if (previous_text.isEmpty())
        return;
    // findText() compares whole texts and case by default. When the address is no longer listed it
    // returns -1, and the box stays on the first entry, which Qt selects when an empty box is
    // filled.
    const int index = address_box->findText(previous_text);
    if (index >= 0)
        address_box->setCurrentIndex(index);
}
