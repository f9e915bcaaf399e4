// The control panel at the top of the left column: start and abort a
// measurement, save the settings as a profile, choose or delete a profile,
// and while a run measures its progress and the time it still takes. The
// main presenter connects to its buttons and profile box; the progress
// presenter feeds the progress.
#pragma once

#include <QGroupBox>
#include <QKeySequence>
#include <QStringList>

class DeleteButton;
class BlueButton;
class GreenButton;
class RedButton;
class QComboBox;
class QLabel;
class QProgressBar;

class ControlView : public QGroupBox
{
    Q_OBJECT
public:
    // Ctrl+R runs, as in most measurement and build tools; Esc stops.
    inline static const QKeySequence kStartKeys{Qt::CTRL | Qt::Key_R};
    inline static const QKeySequence kAbortKeys{Qt::Key_Escape};

    explicit ControlView(QWidget *parent = nullptr);

    // Locks or unlocks everything but "Abort", which stays usable at all
    // times. Callers use this instead of the group box's own enabled state.
    void setEnabled(bool enabled);
    void setStartEnabled(bool enabled);
    // "Abort" stops a campaign while one runs (after asking): its tip says so.
    void setCampaignRunning(bool running);

    // The chosen profile's name; empty when the box is empty.
    QString getProfile() const;
    // Refills the profile box without loading a profile: only a user's pick
    // (textActivated) loads one.
    void setProfileBox(const QStringList &profile_list, const QString &profile_name);

    // Shows the run's progress: `done` of `total` steps, the pixel under way
    // as the `pixel_index`-th of `pixel_count` (its number `pixel` added when
    // it differs) and the time left; a negative time is not known yet.
    void showProgress(int done, int total, int pixel_index, int pixel_count, int pixel, double seconds_left);
    void hideProgress();
    // "Pixel 3 of 12", "Pixel 1 of 2 (pixel 5)"
    static QString pixelText(int pixel_index, int pixel_count, int pixel);
    // "0:42 left", "1:02:03 left"; "-:-- left" while not known.
    static QString timeLeftText(double seconds);

    GreenButton *start_btn = nullptr;
    QLabel *spacer = nullptr;
    RedButton *stop_btn = nullptr;
    BlueButton *save_settings_btn = nullptr;
    DeleteButton *delete_btn = nullptr;
    QComboBox *profile_box = nullptr;
    // Hidden when no run is going on.
    QWidget *progress_widget = nullptr;
    QProgressBar *progress_bar = nullptr;
    QLabel *pixel_label = nullptr;
    QLabel *time_left_label = nullptr;
};
