// The control panel at the top of the left column: start and abort a
// measurement, save the settings as a profile, choose or delete a profile.
// The main presenter connects to its buttons and profile box.
#pragma once

#include <QGroupBox>
#include <QStringList>

class DeleteButton;
class BlueButton;
class GreenButton;
class RedButton;
class QComboBox;
class QLabel;

class ControlView : public QGroupBox
{
    Q_OBJECT
public:
    explicit ControlView(QWidget *parent = nullptr);

    // Locks or unlocks everything but "Abort", which stays usable at all
    // times. Callers use this instead of the group box's own enabled state.
    void setEnabled(bool enabled);
    void setStartEnabled(bool enabled);

    // The chosen profile's name; empty when the box is empty.
    QString getProfile() const;
    // Refills the profile box without loading a profile: only a user's pick
    // (textActivated) loads one.
    void setProfileBox(const QStringList &profile_list, const QString &profile_name);

    GreenButton *start_btn = nullptr;
    QLabel *spacer = nullptr;
    RedButton *stop_btn = nullptr;
    BlueButton *save_settings_btn = nullptr;
    DeleteButton *delete_btn = nullptr;
    QComboBox *profile_box = nullptr;
};
