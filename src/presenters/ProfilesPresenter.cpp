/*
 * Moves settings between the panels and named profile files and keeps the profile box in step with
 * the files. The panels are reached through two callbacks given at construction: one collects what
 * a save writes, the other applies what a load read. Saving and deleting both end in
 * findSettingsProfiles, which reads the list from disk again instead of editing the box. Failures
 * leave as signals for the owner to show.
 */
#include "presenters/ProfilesPresenter.h"

#include "util/FileDialogs.h"
#include "util/FileFunctions.h"
#include "util/KestovaWidgets.h"
#include "views/ControlView.h"

#include <QComboBox>
#include <QPushButton>

// Both callbacks must be set, since calling an empty std::function throws. Neither is called
// during construction.
ProfilesPresenter::ProfilesPresenter(ControlView *control, QWidget *dialog_parent, const QString &software,
                                     const QString &default_profile, Panels panels, QObject *parent)
    : QObject(parent), m_control(control), m_dialog_parent(dialog_parent), m_software(software),
      m_default(default_profile), m_panels(std::move(panels))
{
    connect(control->save_settings_btn, &QPushButton::clicked, this, &ProfilesPresenter::getProfileName);
    // textActivated fires on a user's choice, not when code changes the selection, so refilling
    // the box does not load a profile.
    connect(control->profile_box, &QComboBox::textActivated, this, &ProfilesPresenter::loadSettings);
    connect(control->delete_btn, &QPushButton::clicked, this, &ProfilesPresenter::deleteProfile);
}

void ProfilesPresenter::getProfileName()
{
    const auto [name, message] = FileFunctions::getProfileName(m_dialog_parent, m_software);
    if (!message.isEmpty()) {
        emit message_signal(message);
        return;
    }
    // The name is optional: without one, nothing is written and the list stays as it is.
    if (name)
        saveSettings(*name);
}

void ProfilesPresenter::saveSettings(const QString &profile_name)
{
    FileFunctions::writeConfigFile(m_software, profile_name, m_panels.profile());
    findSettingsProfiles(profile_name);
}

void ProfilesPresenter::loadSettings(const QString &profile_name)
{
    const FileFunctions::ConfigReadResult read = FileFunctions::readConfigFile(m_software, profile_name);
    if (read.status == FileFunctions::ConfigReadResult::Status::NotFound) {
        emit error_signal(QStringLiteral("Settings profile not found."));
        // Reading the list again drops the missing name from the box.
        findSettingsProfiles(m_default);
    } else if (read.status == FileFunctions::ConfigReadResult::Status::Malformed
               || !m_panels.apply(read.sections)) {
        emit error_signal(QStringLiteral("Error loading settings."));
    }
    // Sent on the failure paths too, so a listener must not take it as proof that the panels
    // changed.
    emit loaded_signal();
}

void ProfilesPresenter::deleteProfile()
{
    const QString name = m_control->getProfile();
    switch (FileFunctions::deleteConfigFile(m_dialog_parent, m_software, name)) {
    case FileFunctions::DeleteResult::PermissionDenied:
        emit error_signal(QStringLiteral("Error deleting profile."));
        break;
    case FileFunctions::DeleteResult::NotFound:
        emit error_signal(QStringLiteral("Settings profile not found."));
        break;
    // Neither outcome needs a message: the file is gone, or the user chose to keep it.
    case FileFunctions::DeleteResult::Deleted:
    case FileFunctions::DeleteResult::Declined:
        break;
    }
    // If the deleted profile was the last one, this call writes the default profile again from
    // what the panels hold now.
    findSettingsProfiles(m_default);
}

void ProfilesPresenter::findSettingsProfiles(const QString &profile_name)
{
    QStringList names = FileFunctions::getConfigList(m_software);
    // Writing "Last Used" refreshes the box through here again; once is enough,
    // also when the folder cannot be written and the list stays empty.
    if (names.isEmpty() && !m_creating_default) {
        m_creating_default = true;
        // This calls back into the present function with the flag set, so the inner call skips
        // this block and fills the box. The list is then read again for the outer call, which
        // fills the box with the name it was asked to select.
        saveSettings(m_default);
        m_creating_default = false;
        names = FileFunctions::getConfigList(m_software);
    }
    // Names read as A, Last Used, B are shown as Last Used, A, B; the others keep their order.
    QStringList ordered;
    if (names.contains(m_default))
        ordered << m_default;
    for (const QString &name : names) {
        if (name != m_default)
            ordered << name;
    }
    m_control->setProfileBox(ordered, profile_name);
}
