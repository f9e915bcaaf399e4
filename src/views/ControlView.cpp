/*
 * Builds the panel's buttons, profile box and progress line, and offers the calls that lock them,
 * refill the profiles and show a run's progress. The widgets are created once in the constructor;
 * the other methods only change their state. The progress line starts hidden, appears with
 * showProgress() and is emptied again by hideProgress().
 */
#include "views/ControlView.h"

#include "util/KestovaWidgets.h"
#include "util/ProgressText.h"
#include "views/PanelLayout.h"

#include <QComboBox>
#include <QKeySequence>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kProgressRow = 4;
constexpr int kBarHeight = 10;
// The %1 in both tips takes the abort key's text, so a changed shortcut shows up in the tip by
// itself.
const char *const kAbortTip = "Stop the measurement and switch the outputs off (%1)";
const char *const kCampaignAbortTip =
    "Stop the stability campaign and switch its outputs off, after asking (%1); "
    "the Stability Campaign window shows it";

QString keyText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}
}  // namespace

ControlView::ControlView(QWidget *parent) : QGroupBox(parent)
{
    start_btn = new GreenButton(QStringLiteral("Start"));
    spacer = new QLabel(QString());
    start_btn->setShortcut(kStartKeys);
    start_btn->setToolTip(QStringLiteral("Start the measurement (%1)").arg(keyText(kStartKeys)));
    stop_btn = new RedButton(QStringLiteral("Abort"));
    stop_btn->setShortcut(kAbortKeys);
    // Sets the first tip of the abort button, so it has to come after the button is created.
    setCampaignRunning(false);
    save_settings_btn = new BlueButton(QStringLiteral("Save Settings"));
    delete_btn = new DeleteButton;
    profile_box = new QComboBox;
    profile_box->setEditable(false);

    auto *layout = new QGridLayout(this);
    PanelLayout::compact(layout);
    layout->addWidget(start_btn, 0, 1);
    layout->addWidget(spacer, 0, 2);
    layout->addWidget(stop_btn, 1, 1);
    layout->addWidget(save_settings_btn, 2, 1);
    layout->addWidget(delete_btn, 3, 0, Qt::AlignRight);
    layout->addWidget(profile_box, 3, 1);
    layout->setColumnStretch(1, 1);

    // One line: the pixel, the bar, the time left. The bar carries no text of
    // its own: the labels beside it stay readable however far it is filled.
    progress_bar = new QProgressBar;
    progress_bar->setTextVisible(false);
    progress_bar->setFixedHeight(kBarHeight);
    pixel_label = new QLabel;
    time_left_label = new QLabel;
    time_left_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A widget of its own around the line lets one setVisible() call show or hide label, bar and
    // time together.
    progress_widget = new QWidget;
    auto *progress = new QGridLayout(progress_widget);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setHorizontalSpacing(PanelLayout::kColumnSpacing);
    progress->addWidget(pixel_label, 0, 0);
    progress->addWidget(progress_bar, 0, 1);
    progress->addWidget(time_left_label, 0, 2);
    progress->setColumnStretch(1, 1);
    layout->addWidget(progress_widget, kProgressRow, 0, 1, 3);
    progress_widget->setVisible(false);
}

// QWidget::setEnabled() is not virtual, so this one merely hides it: a call through a QWidget or
// QGroupBox pointer would disable the whole group, the abort button included.
void ControlView::setEnabled(bool enabled)
{
    setStartEnabled(enabled);
    save_settings_btn->setEnabled(enabled);
    delete_btn->setEnabled(enabled);
    profile_box->setEnabled(enabled);
}

void ControlView::setCampaignRunning(bool running)
{
    stop_btn->setToolTip(QString::fromLatin1(running ? kCampaignAbortTip : kAbortTip).arg(keyText(kAbortKeys)));
}

void ControlView::setStartEnabled(bool enabled)
{
    start_btn->setEnabled(enabled);
}

QString ControlView::getProfile() const
{
    return profile_box->currentText();
}

// A name that is not in the list leaves the first profile selected, since a box filled from empty
// selects its first item. currentIndexChanged may fire on the way, so a listener that loads
// profiles must not hang on that signal.
void ControlView::setProfileBox(const QStringList &profile_list, const QString &profile_name)
{
    profile_box->clear();
    profile_box->addItems(profile_list);
    const int index = profile_box->findText(profile_name);
    if (index >= 0)
        profile_box->setCurrentIndex(index);
}

void ControlView::showProgress(int done, int total, int pixel_index, int pixel_count, int pixel,
                               double seconds_left)
{
    // The maximum is at least 1 because a range of 0 to 0 turns a QProgressBar into a busy
    // indicator.
    progress_bar->setRange(0, std::max(1, total));
    // QProgressBar ignores values outside its range, so they are clamped: 7 of 5 steps shows a
    // full bar instead of keeping the old value.
    progress_bar->setValue(std::clamp(done, 0, std::max(1, total)));
    // A pixel index of 0 or less means no pixel is under way and leaves the label empty.
    pixel_label->setText(pixel_index > 0 ? pixelText(pixel_index, pixel_count, pixel) : QString());
    time_left_label->setText(timeLeftText(seconds_left));
    progress_widget->setVisible(true);
}

void ControlView::hideProgress()
{
    progress_widget->setVisible(false);
    progress_bar->reset();
    pixel_label->clear();
    time_left_label->clear();
}

QString ControlView::pixelText(int pixel_index, int pixel_count, int pixel)
{
    return ProgressText::pixelText(pixel_index, pixel_count, pixel);
}

QString ControlView::timeLeftText(double seconds)
{
    return ProgressText::timeLeftText(seconds);
}
