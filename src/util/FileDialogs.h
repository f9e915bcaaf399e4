// The dialogs of the file utilities: the profile-name prompt, the confirmation
// before a profile is deleted, the folder chooser of the save panel and a
// save-file chooser. Modal over parent; used by the main presenter.
#pragma once

#include "util/FileFunctions.h"

#include <QMap>
#include <QString>

#include <optional>
#include <utility>

class QWidget;

namespace FileFunctions {

// Asks for a new profile name. Returns the name, or none with a message for
// the user ("No profile name given.", a validSaveCheck message), or none and
// an empty message when cancelled or when overwriting was declined.
std::pair<std::optional<QString>, QString> getProfileName(QWidget *parent, const QString &software);

// Asks "Delete Profile?" (No by default) and on Yes deletes the profile:
// Deleted, Declined, NotFound or PermissionDenied.
DeleteResult deleteConfigFile(QWidget *parent, const QString &software, const QString &file_name);

// Folder chooser titled "Select Directory"; empty when cancelled.
QString directoryFromDialog(QWidget *parent, const QString &init_directory);

// Save-file chooser titled "Save Data" for CSV files: "filepath" (the folder)
// and "filename" (without ".csv"), or an empty map when cancelled.
QMap<QString, QString> pathFromDialog(QWidget *parent);

}  // namespace FileFunctions
