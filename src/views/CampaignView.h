// The "Stability Campaign" window: a short summary of what the main window's
// panels will measure, the campaign's own fields, "Start Campaign", "Stop
// Campaign", "Resume Campaign…" and "Open Campaign…", one red line for a refusal, the status
// line with its progress bar, the trend plot with its figure chooser, the
// tracking plot and the lifetime table. A window of its own, not modal; the
// campaign presenter fills it and reacts to it.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <optional>

class CampaignLifetimeTable;
class CampaignTrackingPlot;
class CampaignTrendPlot;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QFormLayout;

class CampaignView : public QWidget
{
    Q_OBJECT
public:
    // The campaign's fields as typed: durations as "10m", "90s"; an empty
    // duration or fraction means none.
    struct Fields
    {
        QString every;
        QString hold;  // "mpp", "voc" or "voltage"
        double hold_voltage = 0.0;
        QString dwell;
        QString sample;
        QString duration;
        QString until;
        QString outage;
        // What puts the results on record: a protocol's name, the
        // conditions as KEY=VALUE (empty values left out), the reference
        // pixel ("" or "0": none) and its current at 1000 W/m².
        QString protocol;
        QStringList conditions;
        QString reference_pixel;
        QString reference_isc;
    };

    explicit CampaignView(QWidget *parent = nullptr);

    Fields fields() const;
    void setFields(const Fields &fields);
    // The protocols offered, and one field per condition (key and title).
    void setProtocols(const QStringList &names);
    void setConditionFields(const QStringList &keys, const QStringList &titles);

    void setSummary(const QString &text);
    // While a campaign runs its fields and Start are locked, Stop is not.
    void setRunning(bool running);
    // One red line under the buttons; empty hides it.
    void setRefusal(const QString &text);
    QString refusal() const;
    // The status line; a share of the duration done shows the progress bar.
    void setStatus(const QString &text, std::optional<double> done = std::nullopt);
    QString status() const;

    QLabel *summary_label = nullptr;
    QLineEdit *every_edit = nullptr;
    QComboBox *hold_box = nullptr;
    QDoubleSpinBox *hold_voltage_spin = nullptr;
    QLineEdit *dwell_edit = nullptr;
    QLineEdit *sample_edit = nullptr;
    QLineEdit *duration_edit = nullptr;
    QLineEdit *until_edit = nullptr;
    QLineEdit *outage_edit = nullptr;
    QPushButton *start_btn = nullptr;
    QPushButton *stop_btn = nullptr;
    QPushButton *open_btn = nullptr;
    QPushButton *resume_btn = nullptr;
    QPushButton *report_btn = nullptr;
    QComboBox *protocol_box = nullptr;
    QSpinBox *reference_spin = nullptr;
    QLineEdit *reference_isc_edit = nullptr;
    QVector<QLineEdit *> condition_edits;  // in the order of setConditionFields
    QLabel *refusal_label = nullptr;
    QLabel *status_label = nullptr;
    QProgressBar *progress_bar = nullptr;
    QComboBox *figure_box = nullptr;
    QPushButton *reset_btn = nullptr;
    CampaignTrendPlot *trend_plot = nullptr;
    CampaignTrackingPlot *tracking_plot = nullptr;
    CampaignLifetimeTable *lifetime_table = nullptr;

private:
    void holdChanged();

    QFormLayout *m_conditions_form = nullptr;
    QStringList m_condition_keys;
};
