/*
 * Keeps the history window in step with a database that is asked through HistoryQueries and
 * answers by signals. Each question returns a serial, and an answer is used only when its serial
 * is still the one remembered, so late answers to replaced questions fall away. Filter changes
 * list the runs, the list settles the selection, the selection loads curves, and the curves fill
 * the pixel list and the plot; ticking pixels redraws from the loaded curves alone. Opening
 * another location starts this chain again. The lab database dialog tests or chooses such a
 * location and shares the password given during the session with it.
 */
#include "presenters/HistoryPresenter.h"

#include "presenters/PlotPresenter.h"
#include "util/KestovaWidgets.h"
#include "views/HistoryRunModel.h"
#include "views/HistoryView.h"
#include "views/LabDatabaseDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// A run of device "A1" in round 3 of a campaign folder ending in "Ageing" reads "A1, round 3 of
// campaign Ageing". displayLabel takes this text back from the table for the plot's legend.
HistoryRunModel::Row rowOf(const RunSummary &run)
{
    HistoryRunModel::Row row;
    row.run_id = run.run_id;
    row.started = run.started;
    // A campaign's rounds share its label: the round and the campaign tell them apart.
    row.label = run.campaign_round ? QStringLiteral("%1, round %2 of campaign %3")
                                         .arg(run.device_label)
                                         .arg(*run.campaign_round)
                                         .arg(QFileInfo(run.campaign).fileName())
                                   : run.device_label;
    row.campaign = run.campaign;
    row.pixels = run.pixel_count;
    row.state = RunStates::text(run.state);
    row.instrument = run.address;
    row.best_efficiency = run.best_efficiency;
    row.unsent = run.unsent;
    return row;
}

QVector<HistoryRunModel::Row> rowsOf(const QVector<RunSummary> &runs)
{
    QVector<HistoryRunModel::Row> rows;
    rows.reserve(runs.size());
    for (const RunSummary &run : runs)
        rows << rowOf(run);
    return rows;
}

// libpq's words when the server wants a password it was not given.
bool wantsPassword(const QString &error)
{
    return error.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

// The server's answer to a wrong password: refused, not unreachable.
bool passwordRefused(const QString &error)
{
    return error.contains(QLatin1String("password authentication failed"), Qt::CaseInsensitive);
}

// The points that hold a reading; a secondary reading missing is a gap.
void readings(const DataSaver::PixelColumns &pixel, HistoryView::Curve *curve)
{
    // Without both a voltage and a current column the curve stays empty; drawSelection still
    // counts it and gives it a colour.
    if (pixel.columns.size() < 2)
        return;
    const QVector<double> &v = pixel.columns[0];
    const QVector<double> &i = pixel.columns[1];
    const bool has_secondary = pixel.columns.size() > 2;
    // Flags count only when there is one for each voltage; a list of another length, such as an
    // empty one, means that all points were read.
    const bool all_read = pixel.primary_read.size() != v.size();
    if (all_read && pixel.secondary_read.size() != v.size()) {
        curve->voltage = v;  // shared, not copied
        curve->current = i;
        if (has_secondary)
            curve->secondary = pixel.columns[2];
        return;
    }
    // A point without a primary reading is dropped, one without a secondary reading keeps its
    // place as NaN, so the three lists stay equally long. With primary flags 1, 0, 1 and secondary
    // flags 1, 1, 0, the first and third points remain and the third has NaN as its secondary.
    for (int k = 0; k < v.size() && k < i.size(); ++k) {
        if (!all_read && !pixel.primary_read[k])
            continue;
        curve->voltage << v[k];
        curve->current << i[k];
        if (has_secondary) {
            const bool read = pixel.secondary_read.size() != v.size() || pixel.secondary_read[k];
            curve->secondary << (read ? pixel.columns[2].value(k) : qQNaN());
        }
    }
}

}  // namespace

HistoryPresenter::HistoryPresenter(HistoryView *view, const HistoryLocation &where, const QString &local_path,
                                   QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_where(where)
    , m_local_path(local_path)
    , m_queries(new HistoryQueries(where, this))
    , m_filter_timer(new QTimer(this))
{
    // Qt must know the type by name before it can carry it as an argument of a queued call.
    qRegisterMetaType<HistoryLocation>();
    m_filter_timer->setSingleShot(true);
    m_filter_timer->setInterval(kFilterDelayMs);
    m_open_serial = 1;  // the constructor's opening is the queries' first question
    connectSignals();
}

HistoryPresenter::~HistoryPresenter()
{
    // The dialog is made at its first use; before that the pointer is null, and deleting null does
    // nothing.
    delete m_lab_dialog.data();
}

LabDatabaseDialog *HistoryPresenter::labDialog() const
{
    return m_lab_dialog.data();
}

void HistoryPresenter::connectSignals()
{
    connect(m_queries, &HistoryQueries::opened_signal, this, &HistoryPresenter::onOpened);
    connect(m_queries, &HistoryQueries::runs_signal, this, &HistoryPresenter::onRuns);
    connect(m_queries, &HistoryQueries::curves_signal, this, &HistoryPresenter::onCurves);
    connect(m_queries, &HistoryQueries::tested_signal, this, &HistoryPresenter::onTested);
    // Only the answer to the latest question fills the box.
    connect(m_queries, &HistoryQueries::instruments_signal, this, [this](int serial, const QStringList &list) {
        if (serial == m_instruments_serial)
            m_view->setInstruments(list);
    });
    connect(m_queries, &HistoryQueries::exported_signal, this,
            [this](int serial, const HistoryQueries::Exported &outcome) {
                // Export, showing files and deleting share m_action_serial, so only the action
                // started last reports its outcome and emits done_signal.
                if (serial != m_action_serial)
                    return;
                if (outcome.problems.isEmpty())
                    m_view->setMessage(QStringLiteral("%1 files exported.").arg(outcome.written.size()));
                else
                    m_view->setMessage(QStringLiteral("%1 files exported; not exported: %2.")
                                           .arg(outcome.written.size())
                                           .arg(outcome.problems.join(QStringLiteral("; "))),
                                       true);
                emit done_signal();
            });
    connect(m_queries, &HistoryQueries::folder_signal, this,
            [this](int serial, const QString &folder, const QString &error) {
                if (serial != m_action_serial)
                    return;
                // The order matters: without a folder the query's error is told, a folder that is
                // gone is told apart from one the desktop cannot open, and only the last test
                // opens it.
                if (folder.isEmpty())
                    m_view->setMessage(QStringLiteral("The run's folder is not known: %1.").arg(error), true);
                else if (!QFileInfo(folder).isDir())
                    m_view->setMessage(QStringLiteral("The folder %1 is no longer there.")
                                           .arg(QDir::toNativeSeparators(folder)),
                                       true);
                else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
                    m_view->setMessage(QStringLiteral("The folder %1 cannot be opened.")
                                           .arg(QDir::toNativeSeparators(folder)),
                                       true);
                else
                    m_view->setMessage(QStringLiteral("Opened %1").arg(QDir::toNativeSeparators(folder)));
                emit done_signal();
            });
    connect(m_queries, &HistoryQueries::removed_signal, this,
            [this](int serial, bool removed, const QString &error) {
                if (serial != m_action_serial)
                    return;
                if (removed)
                    m_view->setMessage(QStringLiteral("Deleted from the history; the files stay where they are."));
                else
                    m_view->setMessage(QStringLiteral("Not deleted: %1.").arg(error), true);
                // Listed again after a failure as well, so that the table shows what the history
                // holds now.
                refresh();
                emit done_signal();
            });

    connect(m_filter_timer, &QTimer::timeout, this, &HistoryPresenter::applyFilter);
    // Every keystroke restarts the single-shot timer, so a list is asked for only once typing has
    // paused for kFilterDelayMs. The overload without an argument keeps the interval set in the
    // constructor.
    connect(m_view->label_edit, &QLineEdit::textChanged, m_filter_timer, qOverload<>(&QTimer::start));
    connect(m_view->instrument_box, &QComboBox::editTextChanged, m_filter_timer, qOverload<>(&QTimer::start));
    connect(m_view->since_check, &QCheckBox::toggled, this, &HistoryPresenter::applyFilter);
    connect(m_view->until_check, &QCheckBox::toggled, this, &HistoryPresenter::applyFilter);
    // A date counts only while its box is ticked; changing it otherwise would repeat the same
    // question.
    connect(m_view->since_edit, &QDateEdit::dateChanged, this, [this] {
        if (m_view->since_check->isChecked())
            applyFilter();
    });
    connect(m_view->until_edit, &QDateEdit::dateChanged, this, [this] {
        if (m_view->until_check->isChecked())
            applyFilter();
    });
    // Further pages use the stored m_filter and not the fields, which may already hold text still
    // waiting for the timer; the pages therefore continue the list on show.
    connect(m_view->run_model, &HistoryRunModel::more_signal, this, [this](int offset) {
        m_page_serial = m_queries->listRuns(m_filter, offset, kPage);
    });
    // This is the selection model the table has now: giving the table another model later would
    // replace it and leave this connection behind.
    connect(m_view->runs_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryPresenter::selectionChanged);
    // Ticking a pixel needs no query, as the curves of all the offered pixels are held in
    // m_curves.
    connect(m_view->pixel_list, &QListWidget::itemChanged, this, &HistoryPresenter::drawSelection);
    connect(m_view->export_btn, &QPushButton::clicked, this, &HistoryPresenter::exportSelection);
    connect(m_view->show_files_btn, &QPushButton::clicked, this, &HistoryPresenter::showFiles);
    connect(m_view->delete_btn, &QPushButton::clicked, this, &HistoryPresenter::deleteSelection);
    connect(m_view->lab_btn, &QPushButton::clicked, this, &HistoryPresenter::showLabDatabase);
}

void HistoryPresenter::show()
{
    // The first showing lists the runs, as does one after a refresh that was put off while the
    // window was hidden. applyFilter is called directly because refresh would only mark the still
    // hidden window again.
    if (!m_listed || m_stale) {
        m_listed = true;
        m_stale = false;
        applyFilter();
    }
    if (!m_view->isVisible())
        m_view->show();
    m_view->raise();
    m_view->activateWindow();
}

void HistoryPresenter::refresh()
{
    // Set before the visibility test, so that the next applyFilter asks for the instruments even
    // when it comes from a later show.
    m_instruments_stale = true;
    if (!m_view->isVisible()) {
        m_stale = true;
        return;
    }
    applyFilter();
}

HistoryFilter HistoryPresenter::filter() const
{
    HistoryFilter filter;
    filter.label = m_view->labelText();
    filter.instrument = m_view->instrumentText();
    const QDate since = m_view->since();
    const QDate until = m_view->until();
    if (since.isValid())
        filter.since = QDateTime(since, QTime(0, 0));
    // The last day counts in full: with 5 March as the end, a run at 18:00 that day is within the
    // limit of 23:59:59.999. An unticked or invalid date leaves its side open.
    if (until.isValid())
        filter.until = QDateTime(until, QTime(23, 59, 59, 999));
    return filter;
}

void HistoryPresenter::applyFilter()
{
    // A change by tick box or date may come while typed text still waits; the fields are read here
    // anyway, so the timer would only list the same again.
    m_filter_timer->stop();
    m_filter = filter();
    m_view->setCountText(QStringLiteral("Loading…"));
    m_list_serial = m_queries->listRuns(m_filter, 0, kPage);
    // A further page of the former list may still be on its way; it must not be appended to the
    // new one.
    m_page_serial = 0;
    // The instruments on offer change with the runs, not with the filter.
    if (m_instruments_stale) {
        m_instruments_stale = false;
        m_instruments_serial = m_queries->listInstruments();
    }
}

void HistoryPresenter::onOpened(int serial, const QString &name, bool read_only, const QString &notice,
                                const QString &error)
{
    // An answer from a location that has been left since must not change the title or the rights.
    if (serial != m_open_serial)
        return;
    m_read_only = read_only;
    // onRuns reads this to keep quiet about a list that fails only because the opening did.
    m_open_failed = !error.isEmpty();
    QString where = (m_where.isLab() ? QStringLiteral("Lab database: ") : QStringLiteral("Local history: "))
                    + QDir::toNativeSeparators(name);
    if (read_only)
        where += QStringLiteral(" (read-only)");
    m_view->setLocationText(where);
    if (!error.isEmpty()) {
        // The user is asked once, not after every failure. A refused password passes this test
        // too, since its text also contains "password". The flag is cleared again by a connection
        // test or by choosing a lab database.
        if (m_where.isLab() && wantsPassword(error) && !m_password_asked) {
            m_password_asked = true;
            if (askPassword(m_where)) {
                // askPassword has put the password into m_where. This opens it under a new serial,
                // so the outcome arrives in a fresh call and no error is shown for the first try.
                openLocation(m_where);
                return;
            }
        }
        // Reached when the prompt was cancelled or had been shown before. A refusal names the user
        // and the way to try again; other errors are shown as they came.
        if (m_where.isLab() && passwordRefused(error))
            m_view->setMessage(QStringLiteral("The lab database %1 refused the password of %2: choose \"Lab Database…\" "
                                              "to give it again.")
                                   .arg(m_where.displayName(), m_where.user()),
                               true);
        else
            m_view->setMessage(QStringLiteral("The history cannot be opened: %1.").arg(error), true);
    } else if (!notice.isEmpty()) {
        m_view->setMessage(notice, true);
    }
}

void HistoryPresenter::onRuns(int serial, int offset, const QVector<RunSummary> &runs, qint64 total,
                              const QString &error)
{
    // Offset 0 begins a list and replaces the rows, a larger offset continues it. Each kind is
    // checked against its own serial; anything else is dropped.
    if (offset == 0 && serial == m_list_serial) {
        // A run recorded while runs are compared keeps them selected.
        const QStringList selected = m_view->selectedRunIds();
        // The selection has to be read before this, as the reset drops it. total counts all the
        // runs that match and not just this page; a failed query leaves an empty list.
        m_view->run_model->reset(rowsOf(runs), error.isEmpty() ? total : 0);
        if (!selected.isEmpty()) {
            QItemSelection keep;
            // Selected runs are found again by id, since new runs shift the rows. Only the rows of
            // this first page are searched, so a selected run further down loses its selection.
            for (int row = 0; row < m_view->run_model->rowCount(); ++row) {
                if (selected.contains(m_view->run_model->row(row).run_id)) {
                    const QModelIndex index = m_view->run_model->index(row, 0);
                    keep.select(index, index);
                }
            }
            // The ranges hold only column 0; the Rows flag widens them to whole rows.
            m_view->runs_table->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect
                                                                   | QItemSelectionModel::Rows);
        }
        m_view->setCountText(!error.isEmpty() ? QStringLiteral("no runs")
                             : total == 1   ? QStringLiteral("1 run")
                                            : QStringLiteral("%1 runs").arg(QLocale().toString(total)));
        // A history that did not open has said so already.
        if (!error.isEmpty() && !m_open_failed)
            m_view->setMessage(QStringLiteral("The runs cannot be listed: %1.").arg(error), true);
        // Called outright, because a model reset can drop the selection without a selectionChanged
        // signal, and the buttons also depend on m_read_only. When the same runs are still drawn
        // it loads nothing.
        selectionChanged();
        emit listed_signal(error.isEmpty() ? total : 0);
    } else if (offset > 0 && serial == m_page_serial) {
        // A failed page adds no rows and shows no message, but append is still called to answer
        // the model's request.
        m_view->run_model->append(error.isEmpty() ? rowsOf(runs) : QVector<HistoryRunModel::Row>());
    }
}

void HistoryPresenter::selectionChanged()
{
    const QStringList ids = m_view->selectedRunIds();
    // The three flags stand for any run selected, exactly one selected, and a history that can be
    // changed.
    m_view->setSelectionActionsEnabled(!ids.isEmpty(), ids.size() == 1, !m_read_only);
    // The same runs as drawn: nothing to load again.
    QStringList drawn;
    for (const HistoryQueries::Curves &run : m_curves)
        drawn << run.run_id;
    // The pending test matters when a selection returns quickly: with A drawn, B is selected and
    // then A again before B's curves come. The drawn ids match A, yet returning here would let B's
    // answer through; asking for A anew gives a new serial that shuts it out.
    if (!ids.isEmpty() && drawn == ids.mid(0, kMaxOverlayRuns) && !m_curves_pending)
        return;
    if (ids.isEmpty()) {
        m_curves_serial = 0;  // an answer on its way is not wanted
        m_curves_pending = false;
        m_curves.clear();
        m_view->setPixels({});
        drawSelection();
        return;
    }
    if (ids.size() > kMaxOverlayRuns)
        m_view->setMessage(QStringLiteral("The first %1 of the %2 selected runs are drawn.")
                               .arg(kMaxOverlayRuns)
                               .arg(ids.size()));
    // The former curves stay in m_curves and on the plot until the answer comes.
    m_curves_serial = m_queries->loadCurves(ids.mid(0, kMaxOverlayRuns), {});
    m_curves_pending = true;
}

void HistoryPresenter::onCurves(int serial, const QVector<HistoryQueries::Curves> &curves, const QString &error)
{
    if (serial != m_curves_serial)
        return;
    m_curves_pending = false;
    // Kept even when there is an error, so that the runs that could be read are drawn beside the
    // message.
    m_curves = curves;
    if (!error.isEmpty())
        m_view->setMessage(QStringLiteral("Some runs cannot be read: %1.").arg(error), true);
    // The list offers each pixel once, whichever of the runs holds it.
    QVector<int> pixels;
    for (const HistoryQueries::Curves &run : curves) {
        for (const DataSaver::PixelColumns &pixel : run.points) {
            if (!pixels.contains(pixel.pixel))
                pixels << pixel.pixel;
        }
    }
    std::sort(pixels.begin(), pixels.end());
    // The list has to be filled first, because drawSelection draws just the pixels ticked in it.
    m_view->setPixels(pixels);
    drawSelection();
}

void HistoryPresenter::drawSelection()
{
    const QVector<int> pixels = m_view->checkedPixels();
    // A first pass counts the curves and the pixels to draw, since both the legend's form and the
    // spread of colours depend on the totals.
    int total = 0;
    QVector<int> drawn_pixels;  // in pixel order, for one colour each
    for (const HistoryQueries::Curves &run : m_curves) {
        for (const DataSaver::PixelColumns &pixel : run.points) {
            if (!pixels.contains(pixel.pixel))
                continue;
            ++total;
            if (!drawn_pixels.contains(pixel.pixel))
                drawn_pixels << pixel.pixel;
        }
    }
    std::sort(drawn_pixels.begin(), drawn_pixels.end());
    // Few curves: each its own colour and legend entry. More: a legend of
    // groups a reader can follow: with a few runs one colour per pixel and
    // one line style per run; with many runs one colour per run.
    const bool grouped = total > HistoryView::kMaxLegendEntries;
    // by_pixel also guarantees a line style for every run, so that kRunLineStyles.at(r) below
    // stays in range. If 3 runs of the same 8 pixels exceed the legend's limit and 3 styles exist,
    // the 24 curves need 8 pixel entries and 3 run entries, 11 in all.
    const bool by_pixel = grouped && m_curves.size() <= kRunLineStyles.size();
    QVector<HistoryView::Curve> curves;
    QVector<HistoryView::FiguresLine> lines;
    QVector<HistoryView::LegendEntry> groups;
    const bool one_run = m_curves.size() == 1;
    // The legend names a run by its label, and by its time too where two
    // runs share a label.
    QStringList labels;
    // All labels are gathered before the loop, as a run can only tell whether its label is shared
    // by looking at the others.
    for (const HistoryQueries::Curves &run : m_curves)
        labels << displayLabel(run.run_id, run.device_label);
    for (int r = 0; r < m_curves.size(); ++r) {
        const HistoryQueries::Curves &run = m_curves.at(r);
        const QString label = labels.at(r);
        const QString name = label + QLatin1Char(' ') + HistoryRunModel::timeText(run.started).left(16);
        // Two runs labelled "A1" both get their time added; a label that occurs once stands alone.
        const QString short_name = labels.count(label) > 1 ? name : label;
        const Qt::PenStyle style = by_pixel ? kRunLineStyles.at(r) : Qt::SolidLine;
        const QColor run_colour = PlotPresenter::curveColour(r, m_curves.size());
        // Where colour stands for the pixel, the run's entry is grey and only its line style tells
        // it apart.
        if (grouped)
            groups << HistoryView::LegendEntry{short_name, by_pixel ? QColor(Qt::darkGray) : run_colour, style};
        for (const DataSaver::PixelColumns &pixel : run.points) {
            if (!pixels.contains(pixel.pixel))
                continue;
            HistoryView::Curve curve;
            curve.name = one_run ? QStringLiteral("Pixel %1").arg(pixel.pixel)
                                 : QStringLiteral("%1, pixel %2").arg(short_name).arg(pixel.pixel);
            // The colour follows the pixel's place among the drawn pixels, so one pixel looks the
            // same in every run. Without groups, the number of curves so far picks the next of
            // total colours.
            if (by_pixel)
                curve.colour = PlotPresenter::curveColour(drawn_pixels.indexOf(pixel.pixel), drawn_pixels.size());
            else if (grouped)
                curve.colour = run_colour;
            else
                curve.colour = PlotPresenter::curveColour(curves.size(), total);
            curve.style = style;
            readings(pixel, &curve);
            curves << curve;
        }
        for (const RunRecord::Figures &figures : run.figures) {
            // The table of figures follows the ticked pixels as the plot does, but its lines
            // always carry the run's time.
            if (pixels.contains(figures.pixel))
                lines << HistoryView::FiguresLine{name, {figures.pixel, figures.sweep, figures.values}};
        }
    }
    if (by_pixel) {
        QVector<HistoryView::LegendEntry> pixel_entries;
        for (int k = 0; k < drawn_pixels.size(); ++k)
            pixel_entries << HistoryView::LegendEntry{QStringLiteral("Pixel %1").arg(drawn_pixels.at(k)),
                                                      PlotPresenter::curveColour(k, drawn_pixels.size()),
                                                      Qt::SolidLine};
        // Pixels come before runs in the legend.
        groups = pixel_entries + groups;
    }
    m_view->showCurves(curves, groups);
    m_view->showFigures(lines);
    emit overlaid_signal(curves.size());
}

QString HistoryPresenter::displayLabel(const QString &run_id, const QString &label) const
{
    const HistoryRunModel *model = m_view->run_model;
    // The table's text is preferred because it names a campaign's round. A run that is not among
    // the rows loaded so far falls back to its device label.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->row(row).run_id == run_id)
            return model->row(row).label;
    }
    return label;
}

void HistoryPresenter::exportSelection()
{
    const QStringList ids = m_view->selectedRunIds();
    // Tested before the folder is asked for; exportSelectionTo reads the selection again, as it
    // can also be called by itself.
    if (ids.isEmpty())
        return;
    const QString folder = m_view->chooseExportFolder();
    if (!folder.isEmpty())
        exportSelectionTo(folder);
}

void HistoryPresenter::exportSelectionTo(const QString &folder)
{
    const QStringList ids = m_view->selectedRunIds();
    if (ids.isEmpty())
        return;
    const QVector<int> checked = m_view->checkedPixels();
    const QVector<int> offered = m_view->offeredPixels();
    // Nothing ticked is refused only when there was something to tick. While no pixels are
    // offered, as before the curves arrive, the export goes ahead without a choice of pixels.
    if (checked.isEmpty() && !offered.isEmpty()) {
        m_view->setMessage(QStringLiteral("No pixel is ticked: nothing exported."), true);
        return;
    }
    // With all 4 of 4 offered pixels ticked an empty list is passed, with 2 of 4 those two. The
    // pixels on offer come from the drawn runs alone, at most kMaxOverlayRuns, while the export
    // takes every selected run.
    const QVector<int> pixels = checked.size() == offered.size() ? QVector<int>() : checked;
    m_view->setMessage(QStringLiteral("Exporting %1 runs…").arg(ids.size()));
    m_action_serial = m_queries->exportRuns(ids, pixels, folder);
}

void HistoryPresenter::showFiles()
{
    const QStringList ids = m_view->selectedRunIds();
    // A folder belongs to one run. The answer comes through folder_signal, which opens it.
    if (ids.size() != 1)
        return;
    m_action_serial = m_queries->findFolder(ids.first());
}

void HistoryPresenter::deleteSelection()
{
    const QStringList ids = m_view->selectedRunIds();
    // The confirmation is asked only when something is selected, and refusing it leaves everything
    // as it was.
    if (ids.isEmpty() || !m_view->confirmDelete(ids.size()))
        return;
    m_action_serial = m_queries->remove(ids);
}

void HistoryPresenter::openLocation(const HistoryLocation &where)
{
    // The instruments on offer belong to the former location, so applyFilter has to ask for them
    // again.
    m_instruments_stale = true;
    m_where = where;
    m_open_serial = m_queries->setLocation(where);
    // Otherwise onRuns would try to keep the former location's runs selected. Clearing a selection
    // also runs selectionChanged, which empties the plot and turns away curves still on their way.
    m_view->runs_table->clearSelection();
    applyFilter();
}

// Lab database dialog.

void HistoryPresenter::showLabDatabase()
{
    // Built and connected once; connecting at every opening would run each action several times
    // per click.
    if (!m_lab_dialog) {
        m_lab_dialog = new LabDatabaseDialog(m_view);
        connect(m_lab_dialog->test_btn, &QPushButton::clicked, this, &HistoryPresenter::testConnection);
        connect(m_lab_dialog->local_btn, &QPushButton::clicked, this, &HistoryPresenter::useLocal);
        connect(m_lab_dialog->button_box, &QDialogButtonBox::accepted, this, &HistoryPresenter::useLab);
    }
    // With the local history in use the fields are left as they are, so an address typed earlier
    // is still there.
    if (m_where.isLab())
        m_lab_dialog->setFields(m_where.host(), m_where.port(), m_where.database(), m_where.user());
    if (!qEnvironmentVariable(HistoryLocation::kDatabaseVariable).trimmed().isEmpty())
        m_lab_dialog->setResult(QStringLiteral("%1 names the database at every start; a choice made here holds "
                                               "until the program ends.")
                                    .arg(QLatin1String(HistoryLocation::kDatabaseVariable)),
                                false);
    else
        m_lab_dialog->setResult(m_where.isLab() ? QString()
                                                : QStringLiteral("The history is the file on this computer."),
                                true);
    // open returns at once; what the user does next arrives through the buttons' signals.
    m_lab_dialog->open();
}

HistoryLocation HistoryPresenter::dialogLocation() const
{
    HistoryLocation where = HistoryLocation::lab(HistoryLocation::labUrl(
        m_lab_dialog->host(), m_lab_dialog->port(), m_lab_dialog->database(), m_lab_dialog->user()));
    // The password given this session for the same server and user.
    if (m_where.isLab() && where.host() == m_where.host() && where.port() == m_where.port()
        && where.user() == m_where.user())
        where.setPassword(m_where.password());
    return where;
}

bool HistoryPresenter::askPassword(const HistoryLocation &where)
{
    QString password;
    // The prompt belongs to the dialog while that is open, so that it appears in front of it and
    // not behind.
    QWidget *parent = m_lab_dialog && m_lab_dialog->isVisible() ? static_cast<QWidget *>(m_lab_dialog) : m_view;
    if (!LabDatabaseDialog::askPassword(parent, where.user(), where.host(), &password))
        return false;
    // The current location takes the password only if it is the same server and user.
    // m_pending_password holds it for the dialog in any case, until useLab or useLocal clears it.
    if (where.host() == m_where.host() && where.port() == m_where.port() && where.user() == m_where.user())
        m_where.setPassword(password);
    m_pending_password = password;
    return true;
}

void HistoryPresenter::testConnection()
{
    HistoryLocation where = dialogLocation();
    // Fields that cannot form a location are told at once, without a connection attempt.
    if (!where.problem().isEmpty()) {
        m_lab_dialog->setResult(QStringLiteral("Cannot connect: %1.").arg(where.problem()), false);
        return;
    }
    if (!m_pending_password.isEmpty() && where.password().isEmpty())
        where.setPassword(m_pending_password);
    m_lab_dialog->setTesting(true);
    // Each test started by the button may ask for a password once.
    m_password_asked = false;
    // Kept because the fields can be edited before the answer; a second try and the messages must
    // refer to what was tested.
    m_tested = where;
    m_test_serial = m_queries->testLocation(where);
}

void HistoryPresenter::onTested(int serial, bool connected, const QString &text)
{
    // The dialog may be gone by the time the answer comes.
    if (serial != m_test_serial || !m_lab_dialog)
        return;
    if (!connected && wantsPassword(text) && !m_password_asked) {
        m_password_asked = true;
        if (askPassword(m_tested)) {
            m_tested.setPassword(m_pending_password);
            // The second try has its own serial, and the dialog stays in its testing state until
            // that answer. If it fails too, m_password_asked prevents another prompt and the
            // failure is shown.
            m_test_serial = m_queries->testLocation(m_tested);
            return;
        }
    }
    m_lab_dialog->setTesting(false);
    if (!connected && passwordRefused(text))
        m_lab_dialog->setResult(QStringLiteral("The server refused the password of %1.").arg(m_tested.user()), false);
    else
        m_lab_dialog->setResult(connected ? text : QStringLiteral("Cannot connect: %1.").arg(text), connected);
}

void HistoryPresenter::useLab()
{
    HistoryLocation where = dialogLocation();
    QString problem = where.problem();
    // storeUrl reports its failure through the same text, so the one test below covers both
    // unusable fields and a choice that could not be stored. In either case the dialog stays open
    // and the current location stays in use.
    if (problem.isEmpty())
        HistoryLocation::storeUrl(where.url(), &problem);
    if (!problem.isEmpty()) {
        m_lab_dialog->setResult(QStringLiteral("Not changed: %1.").arg(problem), false);
        return;
    }
    if (!m_pending_password.isEmpty() && where.password().isEmpty())
        where.setPassword(m_pending_password);
    // Cleared only after it has been handed to the location above.
    m_pending_password.clear();
    // Opening the new location may ask for a password once more.
    m_password_asked = false;
    m_lab_dialog->accept();
    openLocation(where);
    m_view->setMessage(QStringLiteral("Runs are recorded in the lab database %1 from now on. The runs recorded "
                                      "before stay in this computer's history: \"Use Local Database\" shows them.")
                           .arg(where.displayName()));
    // Sent after openLocation, which has set m_where to the new location.
    emit location_signal(m_where);
}

void HistoryPresenter::useLocal()
{
    QString problem;
    // The choice is stored before anything changes: when that fails, the dialog stays open with
    // the reason and the present location remains.
    if (!HistoryLocation::storeUrl(QString(), &problem)) {
        m_lab_dialog->setResult(QStringLiteral("Not changed: %1.").arg(problem), false);
        return;
    }
    m_pending_password.clear();
    m_lab_dialog->accept();
    // The path given to the constructor leads back to this computer's history, whichever lab
    // database was used in between.
    openLocation(HistoryLocation::local(m_local_path));
    m_view->setMessage(QStringLiteral("Runs are recorded on this computer from now on."));
    emit location_signal(m_where);
}
