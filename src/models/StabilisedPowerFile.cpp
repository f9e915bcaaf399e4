/*
 * Writes one pixel's readings to a file of its own, line by line. open() must succeed before
 * write() does anything; m_file exists only while the file is usable, so a failure at any step
 * drops it and leaves the reason in m_error.
 */
#include "models/StabilisedPowerFile.h"

#include "util/FilePathCheck.h"
#include "vantrel/TextForm.h"

#include <QDir>

const char *const StabilisedPowerFile::kHeading = "Time (s),V (V),I (A),P (W)";

QString StabilisedPowerFile::fileName(const QString &device_name, int pixel)
{
    return QStringLiteral("%1 Pixel %2 Stabilised.csv").arg(device_name).arg(pixel);
}

bool StabilisedPowerFile::open(const QString &save_directory, const QString &device_name, int pixel)
{
    // One object can serve pixel after pixel: a file still open from the previous one is finished
    // first.
    close();
    if (!QDir().mkpath(save_directory)) {
        m_error = QStringLiteral("The folder %1 cannot be made.").arg(QDir::toNativeSeparators(save_directory));
        return false;
    }
    const QString path = FilePathCheck::checkExisting(QDir(save_directory).filePath(fileName(device_name, pixel)));
    // Readings come several times a second: forced to disk at intervals.
    m_file = std::make_unique<AppendFile>(path, AppendFile::Sync::Interval);
    if (!m_file->open() || !m_file->writeLine(kHeading)) {
        m_error = m_file->errorString();
        m_file.reset();
        return false;
    }
    return true;
}

bool StabilisedPowerFile::write(double time, double voltage, double current, double power)
{
    if (!isOpen())
        return false;
    const QString line = vantrel::textForm(time) + QLatin1Char(',') + vantrel::textForm(voltage) + QLatin1Char(',')
                         + vantrel::textForm(current) + QLatin1Char(',') + vantrel::textForm(power);
    if (m_file->writeLine(line.toUtf8()))
        return true;
    // The message is copied before the reset destroys the object that holds it. With m_file gone,
    // isOpen() turns false and later calls return at the top, leaving this first error in place.
    m_error = m_file->errorString();
    m_file->close();
    m_file.reset();
    return false;
}

void StabilisedPowerFile::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}
