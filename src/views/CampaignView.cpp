/*
 * Builds the campaign window and carries text and states between its widgets and the code that
 * drives it; it neither checks the settings nor measures. fields() and setFields() are each
 * other's counterpart, with the entries passed mostly as typed. The condition rows are made at run
 * time by setConditionFields(), which has to come before setFields() for their values to find a
 * place, as has setProtocols() for the protocol. setRunning() locks the settings, and the start
 * button's enabled state then tells holdChanged() whether the hold voltage may be edited.
 */
#include "views/CampaignView.h"

#include "util/KestovaWidgets.h"
#include "util/PanelLimits.h"
#include "views/CampaignLifetimeTable.h"
#include "views/CampaignTrackingPlot.h"
#include "views/CampaignTrendPlot.h"
#include "views/PlotExport.h"
#include "views/ScreenFit.h"
#include "views/TableCopy.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kLeftColumnWidth = 340;
constexpr int kDefaultWidth = 1440;
constexpr int kDefaultHeight = 900;
// A thousand steps move the bar by 0.1 % of the duration at a time.
constexpr int kProgressSteps = 1000;
// A thin bar without a number, as the control panel's: the status line
// beside it says the time left, and the stylesheet's white figures would
// not show on the bar's empty part.
constexpr int kProgressBarHeight = 10;
constexpr int kProgressBarWidth = 160;
// The plots' share of the window at its default size.
constexpr int kTrendHeight = 430;
constexpr int kLowerHeight = 420;
constexpr int kTrackingWidth = 290;
constexpr int kLifetimeWidth = 760;
const char *const kRefusalStyle = "color: #AC1B2C;";
const char *const kDurationTip = "A number and a unit: s, m, h or d (90s, 10m, 2.5h, 1d).";

// Only placeholder and tip tell the user the format; the text is not checked here. The edit has no
// parent until a form layout takes it in.
QLineEdit *durationEdit(const QString &placeholder, const QString &tip)
{
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(tip + QLatin1Char(' ') + QLatin1String(kDurationTip));
    return edit;
}
}  // namespace

// Qt::Window makes this a window of its own even when it has a parent. Widgets are created without
// parents and get one when their layout, tab or splitter takes them in. The order matters at the
// end: holdChanged() reads the start button, so it is connected only once that exists.
CampaignView::CampaignView(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Stability Campaign"));
    ScreenFit::fit(this, QSize(kDefaultWidth, kDefaultHeight));

    auto *summary_group = new QGroupBox(QStringLiteral("Measurement"));
    summary_label = new QLabel;
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_label->setToolTip(QStringLiteral("From the main window's panels; change them there."));
    auto *summary_layout = new QVBoxLayout(summary_group);
    summary_layout->addWidget(summary_label);

    auto *settings_group = new QGroupBox(QStringLiteral("Schedule and hold"));
    every_edit = durationEdit(QStringLiteral("10m"), QStringLiteral("From the start of one round of sweeps to the next."));
    hold_box = new QComboBox;
    // The second string is the key that fields() returns and setFields() looks up, so the visible
    // text can change freely. "voltage" is also compared in setRunning() and holdChanged().
    hold_box->addItem(QStringLiteral("Maximum power point"), QStringLiteral("mpp"));
    hold_box->addItem(QStringLiteral("Open circuit"), QStringLiteral("voc"));
    hold_box->addItem(QStringLiteral("Fixed voltage"), QStringLiteral("voltage"));
    hold_box->setToolTip(QStringLiteral("Between rounds: each pixel in turn at its maximum power point; every pixel "
                                        "open, outputs off; or all pixels at a voltage (0 V: short circuit)."));
    hold_voltage_spin = new QDoubleSpinBox;
    // The spin box clamps to this range, also for values set by setFields().
    hold_voltage_spin->setRange(-PanelLimits::kVoltLimit, PanelLimits::kVoltLimit);
    hold_voltage_spin->setDecimals(3);
    hold_voltage_spin->setSingleStep(0.1);
    hold_voltage_spin->setSuffix(QStringLiteral(" V"));
    dwell_edit = durationEdit(QStringLiteral("60s"), QStringLiteral("How long each pixel is tracked in turn."));
    sample_edit = durationEdit(QStringLiteral("1s"), QStringLiteral("Between two tracker readings; 0s: as fast as "
                                                                    "the instrument answers."));
    duration_edit = durationEdit(QStringLiteral("no limit"), QStringLiteral("End this long after the start."));
    until_edit = new QLineEdit;
    until_edit->setPlaceholderText(QStringLiteral("never (a share of the first Pmax: 0.8)"));
    until_edit->setToolTip(QStringLiteral("End when every pixel's Pmax is below this fraction of its first (0.8)."));
    outage_edit = durationEdit(QStringLiteral("1h"), QStringLiteral("End when the instrument has been unreachable "
                                                                    "this long; shorter outages are ridden out."));
    auto *form = new QFormLayout(settings_group);
    // Without this, some platform styles leave the fields at their preferred width instead of
    // filling the column.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QStringLiteral("Sweep every"), every_edit);
    form->addRow(QStringLiteral("Hold"), hold_box);
    form->addRow(QStringLiteral("Hold voltage"), hold_voltage_spin);
    form->addRow(QStringLiteral("Dwell per pixel"), dwell_edit);
    form->addRow(QStringLiteral("Sample every"), sample_edit);
    form->addRow(QStringLiteral("Duration"), duration_edit);
    form->addRow(QStringLiteral("Stop below"), until_edit);
    form->addRow(QStringLiteral("Outage limit"), outage_edit);

    auto *conditions_group = new QGroupBox(QStringLiteral("Conditions and reference cell"));
    protocol_box = new QComboBox;
    protocol_box->setToolTip(QStringLiteral("The ageing protocol of the consensus family: it fills the conditions "
                                            "left empty, and a hold it does not allow is refused."));
    reference_spin = new QSpinBox;
    // 0 is the lowest value and is shown as "none", so it stands for no reference cell.
    reference_spin->setRange(0, PanelLimits::kPixelBoxes);
    reference_spin->setSpecialValueText(QStringLiteral("none"));
    reference_spin->setToolTip(QStringLiteral("The pixel of a stable reference cell: swept first in every round and "
                                              "never held; its current gives each round's light, and the figures "
                                              "are normalised to the first round's light."));
    reference_isc_edit = new QLineEdit;
    reference_isc_edit->setPlaceholderText(QStringLiteral("not calibrated"));
    reference_isc_edit->setToolTip(QStringLiteral("The reference cell's short-circuit current at 1000 W/m², in "
                                                  "amperes (0.012): the light is then also given in W/m²."));
    // Kept as a member because setConditionFields() adds and removes rows in it later.
    m_conditions_form = new QFormLayout(conditions_group);
    m_conditions_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // The protocol must stay in row 0: the condition rows are inserted right below it.
    m_conditions_form->addRow(QStringLiteral("Protocol"), protocol_box);
    m_conditions_form->addRow(QStringLiteral("Reference pixel"), reference_spin);
    m_conditions_form->addRow(QStringLiteral("Reference Isc (A)"), reference_isc_edit);
    // The two forms would not fit the window's height one above the other.
    auto *settings_tabs = new QTabWidget;
    settings_tabs->addTab(settings_group, QStringLiteral("Campaign"));
    settings_tabs->addTab(conditions_group, QStringLiteral("Conditions"));

    start_btn = new GreenButton(QStringLiteral("Start Campaign"));
    stop_btn = new RedButton(QStringLiteral("Stop Campaign"));
    open_btn = new BlueButton(QStringLiteral("Open Campaign…"));
    open_btn->setToolTip(QStringLiteral("Show a campaign folder's trends and lifetimes without measuring."));
    resume_btn = new BlueButton(QStringLiteral("Resume Campaign…"));
    resume_btn->setToolTip(QStringLiteral("Go on with a campaign that did not finish, in its folder, with the "
                                          "settings it was started with."));
    report_btn = new BlueButton(QStringLiteral("Report…"));
    report_btn->setToolTip(QStringLiteral("Write the shown campaign's report (LABEL Report.pdf in its folder)."));
    // setRunning() does not touch this button, so starting or stopping a campaign leaves its state
    // as it was.
    report_btn->setEnabled(false);
    refusal_label = new QLabel;
    refusal_label->setWordWrap(true);
    refusal_label->setStyleSheet(QLatin1String(kRefusalStyle));
    // Hidden, it takes no room in the column; setRefusal() shows it when there is text.
    refusal_label->setVisible(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(start_btn);
    buttons->addWidget(stop_btn);

    auto *left = new QVBoxLayout;
    left->addWidget(summary_group);
    left->addWidget(settings_tabs);
    left->addLayout(buttons);
    auto *folder_buttons = new QHBoxLayout;
    folder_buttons->addWidget(resume_btn);
    folder_buttons->addWidget(open_btn);
    left->addLayout(folder_buttons);
    left->addWidget(report_btn);
    left->addWidget(refusal_label);
    // The stretch takes the spare height and keeps the groups and buttons at the top.
    left->addStretch(1);
    auto *left_widget = new QWidget;
    left_widget->setLayout(left);
    // All extra window width goes to the plots and the table.
    left_widget->setFixedWidth(kLeftColumnWidth);

    status_label = new QLabel(QStringLiteral("No campaign running."));
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_bar = new QProgressBar;
    progress_bar->setRange(0, kProgressSteps);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedSize(kProgressBarWidth, kProgressBarHeight);
    // Shown only once setStatus() is given a share done.
    progress_bar->setVisible(false);
    auto *status_row = new QHBoxLayout;
    status_row->addWidget(status_label, 1);
    status_row->addWidget(progress_bar);

    auto *trend_group = new QGroupBox(QStringLiteral("Trends"));
    figure_box = new QComboBox;
    reset_btn = new BlueButton(QStringLiteral("Reset View"));
    trend_plot = new CampaignTrendPlot;
    // Only a failure needs a word here: the chosen file is the answer.
    PlotExport::addContextMenu(trend_plot, [this](const QString &text, bool error) {
        if (error)
            setRefusal(text);
    });
    auto *trend_head = new QHBoxLayout;
    trend_head->addWidget(new QLabel(QStringLiteral("Figure")));
    trend_head->addWidget(figure_box);
    trend_head->addStretch(1);
    trend_head->addWidget(reset_btn);
    auto *trend_layout = new QVBoxLayout(trend_group);
    trend_layout->addLayout(trend_head);
    trend_layout->addWidget(trend_plot, 1);

    auto *tracking_group = new QGroupBox(QStringLiteral("Tracking, last 10 minutes"));
    tracking_plot = new CampaignTrackingPlot;
    auto *tracking_layout = new QVBoxLayout(tracking_group);
    tracking_layout->addWidget(tracking_plot);

    auto *lifetime_group = new QGroupBox(QStringLiteral("Lifetimes"));
    lifetime_table = new CampaignLifetimeTable;
    TableCopy::enableCopy(lifetime_table);
    auto *lifetime_layout = new QVBoxLayout(lifetime_group);
    lifetime_layout->addWidget(lifetime_table);

    auto *lower = new QSplitter(Qt::Horizontal);
    lower->addWidget(tracking_group);
    lower->addWidget(lifetime_group);
    lower->setStretchFactor(0, 2);
    lower->setStretchFactor(1, 3);
    // The sizes set the start, 290 to 760, so tracking gets about 28 % of the width; the stretch
    // factors weigh how later changes of the window's size are shared.
    lower->setSizes({kTrackingWidth, kLifetimeWidth});
    auto *right_split = new QSplitter(Qt::Vertical);
    right_split->addWidget(trend_group);
    right_split->addWidget(lower);
    right_split->setStretchFactor(0, 3);
    right_split->setStretchFactor(1, 2);
    // The two halves start nearly equal, 430 to 420, while the stretch factors favour the trends
    // when the window grows.
    right_split->setSizes({kTrendHeight, kLowerHeight});

    auto *right = new QVBoxLayout;
    right->addLayout(status_row);
    right->addWidget(right_split, 1);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(left_widget);
    layout->addLayout(right, 1);

    // Connected after the entries were added: the first entry changes the current index and would
    // have called holdChanged() before there was a start button. The call below makes up for it.
    connect(hold_box, qOverload<int>(&QComboBox::currentIndexChanged), this, &CampaignView::holdChanged);
    holdChanged();
    setRunning(false);
}

// Collects the entries without parsing them: durations, limits and currents stay text, trimmed of
// outer spaces, so a mistake such as "10x" is passed on as typed.
CampaignView::Fields CampaignView::fields() const
{
    Fields f;
    f.every = every_edit->text().trimmed();
    // The entry's key, such as "mpp", not its visible text.
    f.hold = hold_box->currentData().toString();
    f.hold_voltage = hold_voltage_spin->value();
    f.dwell = dwell_edit->text().trimmed();
    f.sample = sample_edit->text().trimmed();
    f.duration = duration_edit->text().trimmed();
    f.until = until_edit->text().trimmed();
    f.outage = outage_edit->text().trimmed();
    f.protocol = protocol_box->currentText();
    // condition_edits and m_condition_keys run in parallel: edit k belongs to key k.
    for (int k = 0; k < condition_edits.size(); ++k) {
        const QString value = condition_edits.at(k)->text().trimmed();
        // Empty conditions are left out, so the list holds only what was filled in, each as
        // key=value.
        if (!value.isEmpty())
            f.conditions << m_condition_keys.at(k) + QLatin1Char('=') + value;
    }
    // "0" when no reference pixel is chosen; setFields() turns it back into "none".
    f.reference_pixel = QString::number(reference_spin->value());
    f.reference_isc = reference_isc_edit->text().trimmed();
    return f;
}

// Replaces the list, which makes the first name current; an earlier choice is lost.
void CampaignView::setProtocols(const QStringList &names)
{
    protocol_box->clear();
    protocol_box->addItems(names);
}

// Replaces the condition rows, and whatever was typed in them goes too. Keys and titles are
// matched by position, and a key without a title gets an empty label.
void CampaignView::setConditionFields(const QStringList &keys, const QStringList &titles)
{
    for (QLineEdit *edit : condition_edits)
        m_conditions_form->removeRow(edit);
    // removeRow() has deleted the edits, so these pointers must go before anything uses the list
    // again.
    condition_edits.clear();
    m_condition_keys = keys;
    for (int k = 0; k < keys.size(); ++k) {
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(QStringLiteral("not recorded"));
        // Row 0 is the protocol, so key 0 goes to row 1, key 1 to row 2 and so on; the reference
        // rows move down.
        m_conditions_form->insertRow(k + 1, titles.value(k), edit);
        condition_edits << edit;
    }
}

// Fills the window from a set of entries, for instance one taken with fields(). Changing the hold
// also runs holdChanged(), which sets whether the hold voltage can be edited.
void CampaignView::setFields(const Fields &f)
{
    every_edit->setText(f.every);
    const int hold = hold_box->findData(f.hold);
    // An unknown key falls back to the first entry, the maximum power point.
    hold_box->setCurrentIndex(hold >= 0 ? hold : 0);
    hold_voltage_spin->setValue(f.hold_voltage);
    dwell_edit->setText(f.dwell);
    sample_edit->setText(f.sample);
    duration_edit->setText(f.duration);
    until_edit->setText(f.until);
    outage_edit->setText(f.outage);
    const int protocol = protocol_box->findText(f.protocol);
    protocol_box->setCurrentIndex(protocol >= 0 ? protocol : 0);
    // Emptied first, so that a condition not in the new set does not keep its old value.
    for (QLineEdit *edit : condition_edits)
        edit->clear();
    for (const QString &pair : f.conditions) {
        // Split at the first equals sign, so a value may contain more of them: "a=b=c" gives key
        // "a" and value "b=c".
        const int equals = pair.indexOf(QLatin1Char('='));
        const int k = m_condition_keys.indexOf(pair.left(equals));
        // Without an equals sign left(-1) returns the whole string, which might match a key; the
        // test for a position above 0 drops such a pair, as well as one with an empty key. Unknown
        // keys are skipped.
        if (equals > 0 && k >= 0)
            condition_edits.at(k)->setText(pair.mid(equals + 1));
    }
    // Text that is not a number becomes 0, shown as "none".
    reference_spin->setValue(f.reference_pixel.toInt());
    reference_isc_edit->setText(f.reference_isc);
}

void CampaignView::setSummary(const QString &text)
{
    summary_label->setText(text);
}

// Locks every setting while a campaign runs, along with starting, opening and resuming; only
// stopping is then possible from these buttons. A widget that must not change during a run has to
// be added to this list.
void CampaignView::setRunning(bool running)
{
    for (QWidget *field : std::initializer_list<QWidget *>{every_edit, hold_box, dwell_edit, sample_edit,
                                                          duration_edit, until_edit, outage_edit, start_btn, open_btn,
                                                          resume_btn, protocol_box, reference_spin,
                                                          reference_isc_edit})
        field->setEnabled(!running);
    for (QLineEdit *edit : condition_edits)
        edit->setEnabled(!running);
    // Not in the list above, since it also depends on the hold: it stays off when idle unless a
    // fixed voltage is chosen.
    hold_voltage_spin->setEnabled(!running && hold_box->currentData().toString() == QLatin1String("voltage"));
    stop_btn->setEnabled(running);
}

void CampaignView::setRefusal(const QString &text)
{
    refusal_label->setText(text);
    // An empty text removes the message and gives its room back.
    refusal_label->setVisible(!text.isEmpty());
}

QString CampaignView::refusal() const
{
    return refusal_label->text();
}

// Without a share the bar is hidden and keeps its last value, which suits a campaign that has no
// end to count towards.
void CampaignView::setStatus(const QString &text, std::optional<double> done)
{
    status_label->setText(text);
    progress_bar->setVisible(done.has_value());
    if (done) {
        // Clamped, so a campaign that runs past its duration stays at a full bar.
        const double share = std::clamp(*done, 0.0, 1.0);
        // Rounded down, as is the tip: a share of 0.4567 sets step 456 of 1000 and reads 45 %, so
        // 100 % appears only when the duration is over.
        progress_bar->setValue(static_cast<int>(share * kProgressSteps));
        progress_bar->setToolTip(QStringLiteral("%1 % of the duration done").arg(std::floor(share * 100.0)));
    }
}

QString CampaignView::status() const
{
    return status_label->text();
}

void CampaignView::holdChanged()
{
    // The start button is enabled exactly when setRunning() was last given false, so it serves as
    // the record that no campaign is running. Without that test, a hold set by setFields() during
    // a run would unlock the voltage.
    hold_voltage_spin->setEnabled(start_btn->isEnabled()
                                  && hold_box->currentData().toString() == QLatin1String("voltage"));
}
