#include "util/FilePathCheck.h"

#include "util/ForbiddenChars.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kNotValid = QStringLiteral("Save directory or file name not valid");

int lastSeparator(const QString &path)
{
#ifdef Q_OS_WIN
    return qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}

// Folder part (empty when there is none) and last component.
std::pair<QString, QString> splitLast(const QString &path)
{
    const int i = lastSeparator(path);
    if (i < 0)
        return {QString(), path};
    QString folder = path.left(i);
    // "/name" lies in the root; "C:/name" in the root of drive C.
    static const QRegularExpression driveOnly(QStringLiteral("^[A-Za-z]:$"));
    if (folder.isEmpty() || driveOnly.match(folder).hasMatch())
        folder = path.left(i + 1);
    return {folder, path.mid(i + 1)};
}

// Anything in the way, a dangling link included: writing through a link that
// points nowhere would create a file somewhere else.
bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

}  // namespace

namespace FilePathCheck {

QString forbiddenCharMessage()
{
    return QStringLiteral("File name not valid, cannot contain ") + forbiddenNameCharsListed();
}

bool keepsItsName(const QString &text)
{
#ifdef Q_OS_WIN
    // Names go to the system as UTF-16.
    return text.isValidUtf16();
#else
    return QFile::decodeName(QFile::encodeName(text)) == text;
#endif
}

QString nameTextProblem(const QString &text)
{
    if (containsControlChar(text))
        return forbiddenCharMessage();
    if (!keepsItsName(text))
        return kNotValid;
    return QString();
}

std::pair<bool, QString> validSaveCheck(const QString &file_path, const QString &file_name)
{
    if (file_path.isEmpty() || QDir::cleanPath(file_path) == QLatin1String("."))
        return {false, QStringLiteral("No save directory entered")};
    // Before looking the folder up: the system would read it only up to a NUL.
    const QString folder_problem = nameTextProblem(file_path);
    if (!folder_problem.isEmpty())
        return {false, folder_problem};
    if (!QFileInfo(file_path).isDir())
        return {false, QStringLiteral("Save directory does not exist")};
    if (file_name.isEmpty())
        return {false, QStringLiteral("No file name entered")};
    if (containsForbiddenNameChar(file_name))
        return {false, forbiddenCharMessage()};
    if (!keepsItsName(file_name))
        return {false, kNotValid};
    const QString target = file_path + QLatin1Char('/') + file_name + QStringLiteral(".csv");
    if (!pathCreatable(target))
        return {false, kNotValid};
    return {true, QString()};
}

std::pair<bool, QString> validFullPathCheck(const QString &full_path)
{
    auto [folder, name] = splitLast(full_path);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    return validSaveCheck(folder, name);
}

QString checkExisting(const QString &file_path)
{
    if (!taken(file_path))
        return file_path;

    const QString name = splitLast(file_path).second;
    const QString prefix = file_path.left(file_path.size() - name.size());
    // The last extension with its dot; a leading or trailing dot is no extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasSuffix = dot > 0 && dot < name.size() - 1;
    const QString stem = hasSuffix ? name.left(dot) : name;
    const QString suffix = hasSuffix ? name.mid(dot) : QString();

    for (qint64 k = 2;; ++k) {
        const QString candidate = prefix + stem + QStringLiteral(" (") + QString::number(k)
                                  + QLatin1Char(')') + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

bool pathCreatable(const QString &pathname)
{
    QString folder = splitLast(pathname).first;
    if (folder.isEmpty())
        folder = QDir::currentPath();
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
#ifdef Q_OS_WIN
    return info.isWritable();
#else
    // Creating an entry needs search permission on the folder as well.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#endif
}

bool pathnameValid(const QString &pathname)
{
    if (pathname.isEmpty() || pathname.contains(QChar(0)))
        return false;

#ifdef Q_OS_WIN
    QString rest = QDir::fromNativeSeparators(pathname);
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]:|//[^/]+/[^/]+)"));
    rest.remove(drive);
    QString root = qEnvironmentVariable("HOMEDRIVE", QStringLiteral("C:"));
#else
    const QString rest = pathname;
    QString root = QStringLiteral("/");
#endif
    // Without an existing root no component can be probed.
    if (!QFileInfo(root).isDir())
        return false;
    while (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\')))
        root.chop(1);
    root += QDir::separator();

    // Each component is probed on its own directly under the root: only its
    // syntax matters, not whether the folders before it exist.
#ifdef Q_OS_WIN
    for (const QString &component : rest.split(QLatin1Char('/'))) {
        const std::wstring probe = (root + component).toStdWString();
        if (GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES
            && GetLastError() == ERROR_INVALID_NAME)
            return false;
    }
#else
    for (const QString &component : rest.split(QLatin1Char('/'))) {
        struct stat st;
        const QByteArray probe = QFile::encodeName(root + component);
        if (::lstat(probe.constData(), &st) != 0 && (errno == ENAMETOOLONG || errno == ERANGE))
            return false;
    }
#endif
    return true;
}

bool pathExistsOrCreatable(const QString &pathname)
{
    if (!pathnameValid(pathname))
        return false;
    return taken(pathname) || pathCreatable(pathname);
}

QString nameLengthProblem(const QString &folder, const QStringList &names)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The limits are those of the nearest folder that exists.
    QString existing = absolute;
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
#ifdef Q_OS_WIN
    // Without the long-path prefix the system takes paths of MAX_PATH less
    // the terminating zero; names are counted in UTF-16 units.
    constexpr qint64 kNameMax = 255;
    constexpr qint64 kPathMax = 259;
    const auto length = [](const QString &text) { return qint64(text.size()); };
    const QString native_absolute = QDir::toNativeSeparators(absolute);
    const auto full = [&](const QString &name) { return native_absolute + QLatin1Char('\\') + name; };
    const QString unit = QStringLiteral("characters");
#else
    const QByteArray probe = QFile::encodeName(existing);
    long name_max = ::pathconf(probe.constData(), _PC_NAME_MAX);
    long path_max = ::pathconf(probe.constData(), _PC_PATH_MAX);
    const qint64 kNameMax = name_max > 0 ? name_max : 255;
    // The limit counts the terminating zero.
    const qint64 kPathMax = (path_max > 0 ? path_max : 4096) - 1;
    const auto length = [](const QString &text) { return qint64(QFile::encodeName(text).size()); };
    const auto full = [&](const QString &name) { return absolute + QLatin1Char('/') + name; };
    const QString unit = QStringLiteral("bytes");
#endif
    for (const QString &name : names) {
        for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (length(part) > kNameMax)
                return QStringLiteral("The file name \"%1\" would be too long: %2 %3 where names in %4 may have at "
                                      "most %5. Choose a shorter label.")
                    .arg(part)
                    .arg(length(part))
                    .arg(unit, QDir::toNativeSeparators(existing))
                    .arg(kNameMax);
        }
        const QString path = full(name);
        if (length(path) > kPathMax)
            return QStringLiteral("The path %1 would be too long: %2 %3 where at most %4 are possible. Choose a "
                                  "shorter label or a folder nearer the top.")
                .arg(QDir::toNativeSeparators(path))
                .arg(length(path))
                .arg(unit)
                .arg(kPathMax);
    }
    return QString();
}

}  // namespace FilePathCheck
