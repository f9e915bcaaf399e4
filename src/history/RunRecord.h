// Everything the run history keeps of one saved result: when and how the run
// ended, the instrument, the settings record as its profile text, the points
// of every pixel exactly as measured, the figures of merit per pixel and
// sweep, and the files that were written. Built by SavedRun from a save, by
// HistoryImport from old files, and read back by HistoryStore.
#pragma once

#include "util/DataSaver.h"
#include "util/FiguresOfMerit.h"
#include "util/FileFunctions.h"
#include "util/SettingsRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <optional>

enum class RunState {
    Completed,
    Stopped,  // the user or a signal stopped it
    Failed,   // the run ended with a failure, or the program ended during it
    Unknown,  // imported from files that do not say
};

namespace RunStates {
QString text(RunState state);                        // "completed", "stopped", "failed", "unknown"
std::optional<RunState> fromText(const QString &text);
// How a run ended: completed, else failed, else stopped.
RunState ofEnd(bool completed, bool failed);
}  // namespace RunStates

// The five fields of the instrument's serial number, when it was read.
struct InstrumentSerial
{
    int board_number = 0;
    int week = 0;
    int year = 0;  // minus 2000
    int model = 0;
    int product = 0;
    bool operator==(const InstrumentSerial &o) const
    {
        return board_number == o.board_number && week == o.week && year == o.year && model == o.model
            && product == o.product;
    }
    bool operator!=(const InstrumentSerial &o) const { return !(*this == o); }
};

class RunRecord
{
public:
    // Figures of merit of one branch of a pixel's curve.
    struct Figures
    {
        int pixel = 0;
        FiguresOfMerit::Sweep sweep = FiguresOfMerit::Sweep::Forward;
        FiguresOfMerit values;
    };

    enum class FileKind { Data, Results, Settings };
    // A file the save wrote. `content` holds its bytes when they cannot be
    // made again from the points (the results and settings files, and an
    // imported data file whose text is not the one the points give); a data
    // file with empty content is made again from its pixel's points.
    struct File
    {
        FileKind kind = FileKind::Data;
        int pixel = 0;  // data files only
        QString path;
        QByteArray content;
        bool operator==(const File &o) const
        {
            return kind == o.kind && pixel == o.pixel && path == o.path && content == o.content;
        }
    };

    QString run_id;  // a UUID without braces
    QDateTime started;  // local time with its offset; invalid when unknown
    QDateTime ended;
    RunState state = RunState::Unknown;
    QString address;  // the instrument
    std::optional<InstrumentSerial> serial;
    std::optional<int> riser_id;
    QString device_label;
    QString settings;  // the run's settings record as profile text
    double pixel_area = 0.0;  // cm², 0 when not entered
    double irradiance = FiguresOfMerit::kDefaultIrradiance;  // mW/cm²
    DataSaver::ResultColumns pixels;  // measuring order; columns in data-file order
    QVector<Figures> figures;
    QVector<File> files;
    QString campaign;  // the campaign the run is a round of; empty when none
    std::optional<int> campaign_round;

    static QString newRunId();
    // A settings record as the text of a profile file; empty when the record
    // cannot be written as one (a line break in a value).
    static QString profileText(const SettingsRecord &record);
    // The settings as a profile reads back (sections of key and text), to be
    // loaded like a profile.
    FileFunctions::ConfigReadResult storedSettings() const;
    // A digest of the points of every pixel, in pixel order: the same
    // measurement gives the same digest, whatever its files are called.
    static QString pointsDigest(const DataSaver::ResultColumns &pixels);
    // The best efficiency among the figures (%), when any has one.
    std::optional<double> bestEfficiency() const;
    // The figures of every branch of the pixels' curves, worked out as the
    // results file does; `hysteresis` splits a curve into its two sweeps.
    static QVector<Figures> figuresOf(const DataSaver::ResultColumns &pixels, bool hysteresis,
                                      const FiguresOfMerit::Conditions &conditions);
};

// The whole point of a history: what is read back is what was written, double
// for double, bit for bit.
bool sameBits(const QVector<double> &a, const QVector<double> &b);
bool samePoints(const DataSaver::ResultColumns &a, const DataSaver::ResultColumns &b);

Q_DECLARE_METATYPE(RunRecord)
