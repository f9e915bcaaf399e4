// The settings profiles of the main window's control panel: saving what the
// panels hold under a name ("Last Used" after every Start), loading a profile
// into the panels, deleting one, and the list of profiles with "Last Used"
// first. What a profile holds and how it goes into the panels is the
// caller's: this class knows the files and the control panel only.
#pragma once

#include "util/SettingsRecord.h"

#include <QObject>
#include <QString>

#include <functional>

class ControlView;
class QWidget;

class ProfilesPresenter : public QObject
{
    Q_OBJECT
public:
    struct Panels
    {
        // What a profile of the panels holds now.
        std::function<SettingsRecord()> profile;
        // Puts a profile read back into the panels; false when a section is
        // missing or refused.
        std::function<bool(const StoredProfile &)> apply;
    };

    ProfilesPresenter(ControlView *control, QWidget *dialog_parent, const QString &software,
                      const QString &default_profile, Panels panels, QObject *parent = nullptr);

    void saveSettings(const QString &profile_name);
    void loadSettings(const QString &profile_name);
    // Asks for a name, then saves under it.
    void getProfileName();
    void deleteProfile();
    // Lists the profiles with `profile_name` chosen; writes "Last Used" when
    // there are none.
    void findSettingsProfiles(const QString &profile_name);

signals:
    void message_signal(const QString &text);
    void error_signal(const QString &text);
    // After each load, whether it succeeded or not.
    void loaded_signal();

private:
    ControlView *m_control;
    QWidget *m_dialog_parent;
    const QString m_software;
    const QString m_default;
    Panels m_panels;
    bool m_creating_default = false;
};
