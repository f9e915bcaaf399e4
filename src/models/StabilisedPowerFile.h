// One pixel's readings of a stabilised power output on disk:
// "LABEL Pixel N Stabilised.csv", numbered " (2)", " (3)" ... instead of
// overwriting, with the heading "Time (s),V (V),I (A),P (W)" and one line
// per reading, each written as it comes (AppendFile) so that a crash loses
// at most the line being written. Written on the measurement's thread.
#pragma once

#include "util/AppendFile.h"

#include <QString>

#include <memory>

class StabilisedPowerFile
{
public:
    static QString fileName(const QString &device_name, int pixel);
    static const char *const kHeading;

    // Makes the folder when missing and writes the heading. False, with
    // errorString(), when it cannot.
    bool open(const QString &save_directory, const QString &device_name, int pixel);
    bool isOpen() const { return m_file && m_file->isOpen(); }
    // False, with errorString(), once a line could not be written; later
    // lines are not tried.
    bool write(double time, double voltage, double current, double power);
    void close();
    QString path() const { return m_file ? m_file->path() : QString(); }
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<AppendFile> m_file;
    QString m_error;
};
