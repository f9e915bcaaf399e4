/*
 * Puts Qt's dialogs in front of the profile storage and the choice of a save path. getProfileName
 * only settles a name: it checks it and asks about overwriting but writes nothing, so saving is
 * left to the caller. deleteConfigFile is the one function here that changes the disk, through
 * removeConfigFile and only after a Yes.
 */
#include "util/FileDialogs.h"

#include "util/FilePathCheck.h"
#include "util/ForbiddenChars.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

namespace FileFunctions {

std::pair<std::optional<QString>, QString> getProfileName(QWidget *parent, const QString &software)
{
    const QString label = QStringLiteral("Settings profile name (cannot contain ")
                          + forbiddenNameCharsListed() + QStringLiteral("):");
    // getText returns an empty string for Cancel as well as for an empty entry; this flag tells
    // them apart, so only the second gets a message.
    bool accepted = false;
    const QString name = QInputDialog::getText(parent, QStringLiteral("Set Profile Name"), label,
                                               QLineEdit::Normal, QString(), &accepted);
    if (!accepted)
        return {std::nullopt, QString()};
    if (name.isEmpty())
        return {std::nullopt, QStringLiteral("No profile name given.")};

    // Checked before the overwrite question, so nobody agrees to replace a profile under a name
    // that is then refused.
    const auto [valid, message] = FilePathCheck::validSaveCheck(configFolder(software), name);
    if (!valid)
        return {std::nullopt, message};

    if (QFileInfo::exists(configFilePath(software, name))) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            parent, QStringLiteral("Overwrite Profile?"),
            QStringLiteral("Settings profile with this name already exist, do you want to overwrite "
                           "the existing profile?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return {std::nullopt, QString()};
    }
    return {name, QString()};
}

DeleteResult deleteConfigFile(QWidget *parent, const QString &software, const QString &file_name)
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        parent, QStringLiteral("Delete Profile?"),
        QStringLiteral("Are you sure you want to delete the settings profile: ") + file_name,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return DeleteResult::Declined;
    // The profile can vanish while the question is open, in which case this gives NotFound despite
    // the Yes.
    return removeConfigFile(software, file_name);
}

QString directoryFromDialog(QWidget *parent, const QString &init_directory)
{
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Directory"), init_directory);
}

QMap<QString, QString> pathFromDialog(QWidget *parent)
{
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save Data"), QDir::homePath(),
                                                      QStringLiteral("CSV (Comma delimited) (*.csv)"));
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    // For /data/run.1.CSV the map holds /data and run.1. Taking Qt's base name instead would
    // shorten a typed run.1 to run.
    QString name = info.fileName();
    // A name typed without the extension keeps all of its characters.
    if (name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        name.chop(4);
    return {{QStringLiteral("filepath"), info.path()}, {QStringLiteral("filename"), name}};
}

}  // namespace FileFunctions
