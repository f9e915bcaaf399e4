// Not a test: a picture of the History window for the user guide. Records a
// few generated runs (three batches on two instruments) in a history of its
// own in a temporary folder, opens the window on it, selects three runs and
// saves the window as a PNG.
//   history-screenshot OUTPUT.png [LAB_DIALOG.png]
#include "HistoryCases.h"

#include "history/HistoryStore.h"
#include "presenters/HistoryPresenter.h"
#include "util/KestovaRC.h"
#include "views/HistoryRunModel.h"
#include "views/HistoryView.h"
#include "views/LabDatabaseDialog.h"

#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (app.arguments().size() < 2 || app.arguments().size() > 3) {
        std::fprintf(stderr, "usage: history-screenshot OUTPUT.png [LAB_DIALOG.png]\n");
        return 2;
    }
    KestovaRC::qInitResources();
    QFile style(QStringLiteral(":/kestova-stylesheet"));
    if (style.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(style.readAll()));

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("Runs.sqlite"));
    {
        HistoryStore store(HistoryLocation::local(db));
        if (!store.open())
            return 1;
        QVector<RunRecord> runs;
        const QStringList batches{QStringLiteral("Perovskite B7"), QStringLiteral("Perovskite B8"),
                                  QStringLiteral("Tandem T2")};
        for (int n = 0; n < 9; ++n) {
            RunRecord run = HistoryCases::makeRun(batches[n % 3] + QStringLiteral(" substrate %1").arg(n / 3 + 1), 6, 101);
            run.started = QDateTime(QDate(2026, 11, 2).addDays(n * 3), QTime(9 + n % 5, 15 + n));
            run.ended = run.started.addSecs(140);
            run.address = n % 2 ? QStringLiteral("COM3") : QStringLiteral("127.0.0.1");
            if (n == 4)
                run.state = RunState::Stopped;
            // Each substrate a little different: lighter or darker, leakier or not.
            for (DataSaver::PixelColumns &pixel : run.pixels) {
                for (double &i : pixel.columns[1])
                    i *= 0.1 * (0.8 + 0.05 * n + 0.02 * pixel.pixel);
            }
            FiguresOfMerit::Conditions conditions;
            conditions.pixel_area = run.pixel_area;
            run.figures = RunRecord::figuresOf(run.pixels, false, conditions);
            runs << run;
        }
        store.recordAll(runs);
    }

    HistoryView view;
    HistoryPresenter presenter(&view, HistoryLocation::local(db), db);
    QEventLoop wait;
    QObject::connect(&presenter, &HistoryPresenter::listed_signal, &wait, &QEventLoop::quit);
    presenter.show();
    wait.exec();
    QObject::connect(&presenter, &HistoryPresenter::overlaid_signal, &wait, &QEventLoop::quit);
    QItemSelection selection;
    // Three runs of six pixels: more curves than the legend names one by one.
    for (int row : {1, 4, 7})
        selection.select(view.run_model->index(row, 0), view.run_model->index(row, 0));
    view.runs_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    wait.exec();
    view.resize(1400, 860);
    for (int i = 0; i < 10; ++i)
        app.processEvents();
    view.graph->replotPending();
    if (!view.grab().save(app.arguments().at(1)))
        return 1;
    if (app.arguments().size() == 3) {
        presenter.showLabDatabase();
        LabDatabaseDialog *dialog = presenter.labDialog();
        dialog->setFields(QStringLiteral("labserver"), 5432, QStringLiteral("mireth"), QStringLiteral("rig2"));
        for (int i = 0; i < 10; ++i)
            app.processEvents();
        if (!dialog->grab().save(app.arguments().at(2)))
            return 1;
    }
    return 0;
}
