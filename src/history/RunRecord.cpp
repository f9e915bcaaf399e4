/*
 * Turns the parts of a run into forms that can be stored or compared, and some of them back again:
 * a word for its state, profile text for its settings, a digest for its points. Settings pass
 * through profileText on the way out and storedSettings on the way back. The digest finds the same
 * measurement again, samePoints compares two sets bit for bit, and bestEfficiency picks from
 * figures such as figuresOf works out. Nothing here keeps state between calls.
 */
#include "history/RunRecord.h"

#include "history/PointBlob.h"

#include <QCryptographicHash>
#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <QUuid>

#include <cstring>

namespace RunStates {

QString text(RunState state)
{
    switch (state) {
    case RunState::Completed:
        return QStringLiteral("completed");
    case RunState::Stopped:
        return QStringLiteral("stopped");
    case RunState::Failed:
        return QStringLiteral("failed");
    case RunState::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Tries each state's own word from text(), so the two directions cannot drift apart. A new state
// must be added to this list too, or its word is written but not read back. The match is
// case-sensitive.
std::optional<RunState> fromText(const QString &text)
{
    for (RunState state : {RunState::Completed, RunState::Stopped, RunState::Failed, RunState::Unknown}) {
        if (RunStates::text(state) == text)
            return state;
    }
    return std::nullopt;
}

// Completed wins even when `failed` is also true; with neither set the run counts as stopped.
RunState ofEnd(bool completed, bool failed)
{
    return completed ? RunState::Completed : failed ? RunState::Failed : RunState::Stopped;
}

}  // namespace RunStates

QString RunRecord::newRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {
const QByteArray kUtf8Bom("\xEF\xBB\xBF");
}  // namespace

QString RunRecord::profileText(const SettingsRecord &record)
{
    const std::optional<QByteArray> bytes = FileFunctions::configText(record);
    if (!bytes)
        return QString();
    // The profile encoding: UTF-8 marked with a byte-order mark, or on
    // Windows the system code page.
    if (bytes->startsWith(kUtf8Bom))
        return QString::fromUtf8(bytes->mid(kUtf8Bom.size()));
#ifdef Q_OS_WIN
    return QTextCodec::codecForLocale()->toUnicode(*bytes);
#else
    return QString::fromUtf8(*bytes);
#endif
}

FileFunctions::ConfigReadResult RunRecord::storedSettings() const
{
    // A byte-order mark makes the text UTF-8 on every system.
    return FileFunctions::parseConfigText(kUtf8Bom + settings.toUtf8());
}

QString RunRecord::pointsDigest(const DataSaver::ResultColumns &pixels)
{
    // Sorting pointers leaves the caller's measuring order alone and copies no columns.
    QVector<const DataSaver::PixelColumns *> order;
    for (const DataSaver::PixelColumns &pixel : pixels)
        order << &pixel;
    std::sort(order.begin(), order.end(), [](auto a, auto b) { return a->pixel < b->pixel; });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The byte order is fixed so that the digest is the same on every machine.
    const auto number = [&hash](qint32 n) {
        char bytes[4];
        qToLittleEndian(n, bytes);
        hash.addData(bytes, sizeof bytes);
    };
    for (const DataSaver::PixelColumns *pixel : order) {
        number(pixel->pixel);
        // Counts go in ahead of the values, so the grouping matters: columns {1, 2} and {3} give a
        // different digest from {1} and {2, 3}.
        number(pixel->columns.size());
        for (const QVector<double> &column : pixel->columns) {
            number(column.size());
            hash.addData(PointBlob::encode(column));
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<double> RunRecord::bestEfficiency() const
{
    std::optional<double> best;
    for (const Figures &f : figures) {
        if (f.values.efficiency && (!best || *f.values.efficiency > *best))
            best = f.values.efficiency;
    }
    return best;
}

QVector<RunRecord::Figures> RunRecord::figuresOf(const DataSaver::ResultColumns &pixels, bool hysteresis,
                                                 const FiguresOfMerit::Conditions &conditions)
{
    QVector<Figures> out;
    for (const DataSaver::PixelColumns &pixel : pixels) {
        // Figures need the first two columns; a pixel with fewer adds no rows, and a third column
        // is not used.
        if (pixel.columns.size() < 2)
            continue;
        for (const FiguresOfMerit::Row &row :
             FiguresOfMerit::rowsOf(pixel.pixel, pixel.columns.at(0), pixel.columns.at(1), hysteresis,
                                     pixel.primary_read))
            out << Figures{row.pixel, row.sweep, row.figures(conditions)};
    }
    return out;
}

// Compares bytes, not numbers: 0.0 and -0.0 differ, while a NaN equals a NaN of the same bits.
bool sameBits(const QVector<double> &a, const QVector<double> &b)
{
    return a.size() == b.size()
        && (a.isEmpty() || std::memcmp(a.constData(), b.constData(), sizeof(double) * std::size_t(a.size())) == 0);
}

// The order of pixels counts here, unlike in pointsDigest: pixels 2, 1 and 1, 2 share a digest but
// are not the same points.
bool samePoints(const DataSaver::ResultColumns &a, const DataSaver::ResultColumns &b)
{
    if (a.size() != b.size())
        return false;
    for (int p = 0; p < a.size(); ++p) {
        if (a.at(p).pixel != b.at(p).pixel || a.at(p).columns.size() != b.at(p).columns.size())
            return false;
        for (int c = 0; c < a.at(p).columns.size(); ++c) {
            if (!sameBits(a.at(p).columns.at(c), b.at(p).columns.at(c)))
                return false;
        }
    }
    return true;
}
