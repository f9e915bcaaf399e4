/*
 * Holds the choice of saving after a measurement, the directory and the device label, and carries
 * the save button. getSettings and setSettings use the same three keys, so a key changed in one
 * must change in the other. Both the initial directory and later ones pass through shownDirectory,
 * which decides between a given text and the default.
 */
#include "views/SaveView.h"

#include "util/KestovaWidgets.h"
#include "views/PanelLayout.h"
#include "views/StoredValues.h"

#include <QDir>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QRadioButton>

namespace {
constexpr int kChoiceSpacing = 25;
constexpr int kDefaultAutoSave = 1;
const char kDefaultDeviceName[] = "Device 1";
}  // namespace

SaveView::SaveView(QWidget *parent) : QGroupBox(parent)
{
    auto_yes = new QRadioButton(QStringLiteral("On"));
    auto_no = new QRadioButton(QStringLiteral("Off"));
    // Radio buttons with the same parent exclude each other once the layout has placed them, so
    // checking one clears the other and getSettings needs to read only this one.
    auto_yes->setChecked(true);
    directory_line = new DirectoryLineEdit(shownDirectory(std::nullopt));
    device_line = new SaveLineEdit(QString::fromLatin1(kDefaultDeviceName));
    save_data_btn = new BlueButton(QStringLiteral("Save Data"));
    save_data_btn->setShortcut(QKeySequence::Save);
    // The tip takes its key name from the same standard sequence as the shortcut, so the two agree
    // on each platform.
    save_data_btn->setToolTip(QStringLiteral("Save the last measurement's data files (%1)")
                                  .arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));

    auto *choice = new QGridLayout;
    choice->setSpacing(kChoiceSpacing);
    choice->addWidget(new QLabel(QStringLiteral("Save After Measurement")), 0, 0, Qt::AlignLeft);
    choice->addWidget(auto_yes, 0, 1, Qt::AlignHCenter);
    choice->addWidget(auto_no, 0, 2, Qt::AlignHCenter);

    auto *fields = new QGridLayout;
    fields->setVerticalSpacing(PanelLayout::kRowSpacing);
    fields->setHorizontalSpacing(PanelLayout::kColumnSpacing);
    fields->addWidget(new QLabel(QStringLiteral("Save Directory")), 0, 0);
    fields->addWidget(directory_line, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Device Label")), 2, 0);
    fields->addWidget(device_line, 2, 1);

    auto *button = new QGridLayout;
    button->addWidget(save_data_btn, 0, 0);

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addLayout(choice, 0, 0);
    layout->addLayout(fields, 1, 0);
    layout->addLayout(button, 2, 0);
}

SettingsSection SaveView::getSettings() const
{
    SettingsSection section;
    section.set(QStringLiteral("auto_save"), auto_yes->isChecked() ? 1 : 0);
    section.set(QStringLiteral("save_directory"), directory_line->text());
    section.set(QStringLiteral("device_name"), device_line->text());
    return section;
}

bool SaveView::setSettings(const StoredSection &section)
{
    const auto auto_save = StoredValues::integer(section, QStringLiteral("auto_save"),
                                                 kDefaultAutoSave);
    // Tested before any input is touched, so a refused section leaves the panel as it was.
    if (!auto_save)
        return false;
    (*auto_save != 0 ? auto_yes : auto_no)->setChecked(true);
    // Stored texts are shown as they are; a forbidden character in the label
    // is caught when saving.
    const auto stored = section.constFind(QStringLiteral("save_directory"));
    // A missing key and an empty text differ: without the key the default directory appears, while
    // a stored empty text is shown empty.
    directory_line->setText(shownDirectory(stored == section.constEnd() ? std::nullopt : std::optional<QString>(*stored)));
    device_line->setText(
        section.value(QStringLiteral("device_name"), QString::fromLatin1(kDefaultDeviceName)));
    return true;
}

QString SaveView::getDirectory() const
{
    return directory_line->text();
}

void SaveView::setDirectory(const QString &directory_path)
{
    // A text is always passed here, so it is shown unchanged and the default is not used.
    directory_line->setText(shownDirectory(directory_path));
}

QString SaveView::shownDirectory(const std::optional<QString> &stored, const QString &home, QChar separator)
{
    if (stored)
        return *stored;
    // Only the default has its slashes replaced: with a backslash as separator, "C:/Data" becomes
    // "C:\Data". The copy is needed because replace works in place and home is const.
    return QString(home).replace(QLatin1Char('/'), separator);
}
