/*
 * Puts a journal between the engine and the caller's callbacks. open() creates the journal, wrap()
 * replaces the callbacks with ones that write to it and then pass on, and the returned Scope
 * closes it. Without an open journal the wrapped callbacks only pass on.
 */
#include "models/RunJournalFeed.h"

#include "models/PointLists.h"
#include "util/RunJournal.h"

#include <utility>

namespace {

const QString kJournalNotOpened =
    QStringLiteral("Crash protection is off for this run: the journal cannot be written (%1).");
const QString kJournalFailed =
    QStringLiteral("Crash protection is off from here on: the journal cannot be written (%1).");

}  // namespace

RunJournalFeed::~RunJournalFeed()
{
    close();
}

QString RunJournalFeed::open(const QString &folder, const SettingsRecord &record)
{
    auto journal = std::make_shared<RunJournal>(folder);
    if (!journal->open(record))
        return kJournalNotOpened.arg(journal->errorString());
    // Kept only once it has opened, so that journal() stays null after a failed first open.
    m_journal = journal;
    return QString();
}

RunJournalFeed::Scope RunJournalFeed::wrap(IVMeasurement::NextCallback &next, IVMeasurement::DataCallback &data,
                                           FailureCallback failure)
{
    m_pixel = 0;
    m_failure_told = false;
    // A plain pointer, kept valid by m_journal: open() must not replace the journal while the
    // wrapped callbacks are in use.
    RunJournal *journal = m_journal.get();
    next = [this, journal, pass_on = std::move(next)](const QString &pixel_text) {
        // The pixel before it is complete: on disk before the next one begins.
        if (journal)
            journal->pixelDone();
        // Remembered for the data callback, whose points do not say which pixel they belong to.
        // Text that is no number gives 0.
        m_pixel = pixel_text.toInt();
        if (pass_on)
            pass_on(pixel_text);
    };
    data = [this, journal, pass_on = std::move(data), failure = std::move(failure)](const PointLists &points) {
        // Journaled first: the caller may drop the point (its output gone).
        if (journal) {
            journal->appendLatest(m_pixel, points);
            // A failed journal does not end the run: the points still reach the caller, and the
            // flag keeps the warning to one.
            if (journal->failed() && !m_failure_told) {
                m_failure_told = true;
                if (failure)
                    failure(kJournalFailed.arg(journal->errorString()));
            }
        }
        if (pass_on)
            pass_on(points);
    };
    return Scope(*this);
}

void RunJournalFeed::close()
{
    // The pointer is kept, so that journal() still gives the closed journal. The Scope and the
    // destructor both come through here, so a journal can be closed more than once.
    if (m_journal)
        m_journal->close();
}
