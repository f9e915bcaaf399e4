// The saving panel: save automatically after a measurement or not, the save
// directory, the device label used in file names, and "Save Data" for the
// last result. Supplies and loads the SAVING section.
#pragma once

#include "util/SettingsRecord.h"

#include <QDir>
#include <QGroupBox>

#include <optional>

class BlueButton;
class DirectoryLineEdit;
class QRadioButton;
class SaveLineEdit;

class SaveView : public QGroupBox
{
    Q_OBJECT
public:
    explicit SaveView(QWidget *parent = nullptr);

    // Texts as shown, unchecked: saving checks them.
    SettingsSection getSettings() const;
    // False when auto_save is not an integer; directory and label then keep
    // their previous texts.
    bool setSettings(const StoredSection &section);

    QString getDirectory() const;
    void setDirectory(const QString &directory_path);

    // The save folder as the line shows it: a stored or chosen folder exactly
    // as given, whatever the platform (the folder chooser's forward slashes,
    // a typed path's backslashes); with none, `home` written with
    // `separator`, the platform's own.
    static QString shownDirectory(const std::optional<QString> &stored, const QString &home = QDir::homePath(),
                                  QChar separator = QDir::separator());

    QRadioButton *auto_yes = nullptr;
    QRadioButton *auto_no = nullptr;
    DirectoryLineEdit *directory_line = nullptr;
    SaveLineEdit *device_line = nullptr;
    BlueButton *save_data_btn = nullptr;
};
