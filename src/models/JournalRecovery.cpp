/*
 * Turns a measurement journal left in a folder back into a result record with lines of text for
 * the user, and later settles what becomes of that journal. recover() hands out the journal
 * together with the data rebuilt from it and leaves the file in place; release() then deletes it
 * or moves it aside, and finish() chooses between release() and keeping it. Failures on these
 * paths come back as lines, each with a flag, and an empty list means there is nothing to tell.
 */
#include "models/JournalRecovery.h"

#include "models/PointLists.h"

#include <QDir>
#include <QFileInfo>

namespace {

// "1 pixel", "3 pixels"
QString counted(int n, const QString &one, const QString &many)
{
    // Only exactly 1 takes the singular, so zero reads "0 points".
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Needs recovery.journal to be set, since the text for a partly read journal takes its path;
// recover() calls this only after that check.
JournalRecovery::Line recoveryLine(const RunJournal::Recovery &recovery, const ResultRecord &result)
{
    const RunJournal::Contents &run = recovery.contents;
    QString text = QStringLiteral("Recovered unsaved data of the measurement started %1: %2 of %3.")
                       .arg(run.started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                            counted(run.points, QStringLiteral("point"), QStringLiteral("points")),
                            counted(result.size(), QStringLiteral("pixel"), QStringLiteral("pixels")));
    // Skipped lines are told once: as a reason in the brackets when the journal was not read in
    // full, otherwise in a sentence of their own. With 2 skipped lines and an oversized journal
    // the brackets hold both reasons, parted by a semicolon.
    if (!run.readInFull()) {
        QStringList why;
        if (run.skipped_lines > 0)
            why << counted(run.skipped_lines, QStringLiteral("line was left out"), QStringLiteral("lines were left out"));
        if (run.oversized)
            why << QStringLiteral("it is longer than its run could have written and was read that far only");
        text += QStringLiteral(" The journal %1 could not be read completely (%2); it is kept.")
                    .arg(shown(recovery.journal->path()), why.join(QStringLiteral("; ")));
    } else if (run.skipped_lines > 0) {
        text += QStringLiteral(" The journal was damaged: %1 left out.")
                    .arg(counted(run.skipped_lines, QStringLiteral("incomplete line was"),
                                 QStringLiteral("incomplete lines were")));
    }
    if (recovery.remaining > 0)
        text += QStringLiteral(" %1 at later starts.")
                    .arg(counted(recovery.remaining, QStringLiteral("older unsaved measurement remains and is offered"),
                                 QStringLiteral("older unsaved measurements remain and are offered")));
    // Older measurements still waiting do not raise the flag; only skipped lines or an incomplete
    // read do.
    return {text, run.skipped_lines > 0 || !run.readInFull()};
}

}  // namespace

ResultRecord JournalRecovery::resultOf(const RunJournal::Contents &run)
{
    const bool with_secondary = run.settings.secondaryCurrent();
    ResultRecord recovered;
    for (const DataSaver::PixelColumns &pixel : run.pixels) {
        PointLists lists(with_secondary);
        const QVector<double> &voltage = pixel.columns.at(0);
        const QVector<double> &primary = pixel.columns.at(1);
        // The voltage column sets the number of points, so the current columns must be at least as
        // long. The read flags may be shorter: a point without one counts as read. Column 2 is
        // touched only when the settings have a secondary current.
        for (int i = 0; i < voltage.size(); ++i)
            lists.append(voltage.at(i), primary.at(i), with_secondary ? pixel.columns.at(2).at(i) : 0.0,
                         pixel.primary_read.value(i, true), pixel.secondary_read.value(i, true));
        recovered.set(pixel.pixel, lists);
    }
    return recovered;
}

JournalRecovery::Recovered JournalRecovery::recover(const QString &folder)
{
    const RunJournal::Recovery recovery = RunJournal::recover(folder);
    Recovered out;
    for (const QString &path : recovery.unreadable)
        out.lines << Line{QStringLiteral("A measurement journal cannot be read and is kept as it is: %1").arg(shown(path)),
                          true};
    for (const QString &path : recovery.set_aside)
        out.lines << Line{
            QStringLiteral("A measurement journal holds no point that can be read and is kept as %1").arg(shown(path)),
            true};
    // The lines on unreadable and set-aside journals are already in the result, so they reach the
    // user even when no journal can be offered.
    if (!recovery.journal)
        return out;
    out.journal = recovery.journal;
    out.settings = recovery.contents.settings;
    out.started = recovery.contents.started;
    out.result = resultOf(recovery.contents);
    out.lines << recoveryLine(recovery, out.result);
    return out;
}

QVector<JournalRecovery::Line> JournalRecovery::release(const std::shared_ptr<RunJournal> &journal)
{
    if (!journal)
        return {};
    // A journal read only in part is never deleted here, because it may hold data that the
    // recovered result lacks.
    if (journal->readInPart()) {
        // What could not be read stays with the user, out of later starts' way.
        const QString kept = journal->setAside();
        // An empty path means the move failed, so the line names the old path; after a move it
        // names the new one.
        if (kept.isEmpty())
            return {{QStringLiteral("The measurement journal %1 cannot be moved aside and stays where it is.")
                         .arg(shown(journal->path())),
                     true}};
        return {{QStringLiteral("The measurement journal that could not be read completely is kept as %1").arg(shown(kept)),
                 false}};
    }
    if (!journal->remove())
        return {{QStringLiteral("The measurement journal %1 cannot be deleted.").arg(shown(journal->path())), true}};
    return {};
}

QVector<JournalRecovery::Line> JournalRecovery::finish(const std::shared_ptr<RunJournal> &journal, bool keep)
{
    if (!journal)
        return {};
    if (!keep)
        return release(journal);
    journal->close();  // a run that never began has not closed it
    // With no file on disk there is nothing to offer later, so no line promises it.
    if (!QFileInfo::exists(journal->path()))
        return {};
    const QString path = shown(journal->path());
    // A journal that failed during the run holds only the points up to then, so its text promises
    // less than the one below.
    if (journal->failed())
        return {{QStringLiteral("The data is not saved; the journal %1 keeps the points measured before it failed, "
                                "and Kestova Mireth offers them at its next start.")
                     .arg(path),
                 true}};
    return {{QStringLiteral("The data is not saved; the journal %1 keeps it, and Kestova Mireth offers it at its next "
                            "start.")
                 .arg(path),
             true}};
}
