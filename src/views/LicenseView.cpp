/*
 * Finds the licence text on disk, checks that it is valid UTF-8 and shows it in a window. The
 * constructor runs the whole path, from findLicenseFile through readLicenseFile to the text box,
 * and reports a failure at either step by throwing LicenseFileError. Code that opens the window
 * therefore has to be ready to catch it.
 */
#include "views/LicenseView.h"

#include "util/Identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QPushButton>
#include <QTextCodec>
#include <QTextEdit>

namespace {

const char *const kLicenseFileName = "LICENSE.txt";
const char *const kDataFolder = "_internal";
constexpr int kInitialWidth = 550;
constexpr int kInitialHeight = 600;

}  // namespace

LicenseDialog::LicenseDialog(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QLatin1String(ORGANISATION_NAME) + QLatin1Char(' ') + QCoreApplication::applicationName()
                   + QStringLiteral(" License"));
    setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));

    license_box = new QTextEdit(this);
    license_box->setReadOnly(true);
    close_button = new QPushButton(QStringLiteral("Close"), this);

    auto *layout = new QGridLayout(this);
    layout->addWidget(license_box, 0, 0);
    layout->addWidget(close_button, 1, 0, Qt::AlignRight);

    // A throw from here on leaves no window behind: the base class is destroyed and takes the box
    // and the button with it, as they are its children.
    const QString path = findLicenseFile();
    if (path.isEmpty()) {
        throw LicenseFileError(QStringLiteral("No license file \"%1\" in %2, its \"%3\" folder or beside the program")
                                   .arg(QLatin1String(kLicenseFileName), QDir::toNativeSeparators(QDir::currentPath()),
                                        QLatin1String(kDataFolder))
                                   .toStdString());
    }
    license_box->setPlainText(readLicenseFile(path));

    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    resize(kInitialWidth, kInitialHeight);
}

QString LicenseDialog::findLicenseFile()
{
    // The program's folder is known only once an application object exists. Without one the empty
    // string limits the search to the working directory.
    return findLicenseFile(QDir::currentPath(),
                           QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString());
}

// The first match wins, so a licence in the working directory hides the one beside the program.
QString LicenseDialog::findLicenseFile(const QString &working_directory, const QString &program_directory)
{
    const QString name = QLatin1String(kLicenseFileName);
    const QString data = QLatin1String(kDataFolder) + QLatin1Char('/') + name;
    QStringList candidates{QDir(working_directory).filePath(name), QDir(working_directory).filePath(data)};
    // Started from another folder, the installed copy beside the program
    // still counts.
    if (!program_directory.isEmpty())
        candidates << QDir(program_directory).filePath(name) << QDir(program_directory).filePath(data);
    for (const QString &candidate : candidates) {
        // A folder with the right name is passed over. A file that exists but cannot be opened is
        // still chosen, and the failure then comes from readLicenseFile, not from a try at the
        // next candidate.
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

QString LicenseDialog::readLicenseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw LicenseFileError(QStringLiteral("Cannot read the license file %1: %2")
                                   .arg(QDir::toNativeSeparators(path), file.errorString())
                                   .toStdString());
    }
    const QByteArray bytes = file.readAll();
    QTextCodec::ConverterState state;
    // Decoding alone would quietly put replacement characters in place of bad bytes, so the state
    // is checked afterwards. invalidChars counts the bad sequences, and remainingChars is above
    // zero when the file ends in the middle of a character. An empty file passes and gives an
    // empty text.
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        throw LicenseFileError(
            QStringLiteral("The license file %1 is not UTF-8 text").arg(QDir::toNativeSeparators(path)).toStdString());
    }
    return text;
}
