// The licence window: the text of "LICENSE.txt" in a read-only box. The file
// is read once, when the window is built; building fails when no licence file
// can be found or read.
#pragma once

#include <QString>
#include <QWidget>

#include <stdexcept>

class QPushButton;
class QTextEdit;

// Building the licence window failed: no readable UTF-8 "LICENSE.txt".
class LicenseFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class LicenseDialog : public QWidget
{
    Q_OBJECT
public:
    explicit LicenseDialog(QWidget *parent = nullptr);

    // The licence file to show: "LICENSE.txt" in the working directory, then
    // in its "_internal" folder, then beside the executable and in the
    // executable's "_internal" folder. Empty when there is none.
    static QString findLicenseFile();
    static QString findLicenseFile(const QString &working_directory, const QString &program_directory);

    // The file's text; throws LicenseFileError when it cannot be read or is
    // not UTF-8.
    static QString readLicenseFile(const QString &path);

    QTextEdit *license_box = nullptr;
    QPushButton *close_button = nullptr;
};
