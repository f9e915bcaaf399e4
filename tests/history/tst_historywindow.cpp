// The History window against a small SQLite history made here: the filter,
// paging, the overlay of runs and pixels with their figures, export of a
// selection, deletion (asked, files kept), "Show Files", and the lab
// database's password, which reaches the server and nothing else.
#include "HistoryCases.h"

#include "history/HistoryExport.h"
#include "history/HistoryLocation.h"
#include "history/HistoryStore.h"
#include "presenters/HistoryPresenter.h"
#include "util/Identity.h"
#include "util/KestovaWidgets.h"
#include "views/HistoryRunModel.h"
#include "views/HistoryView.h"
#include "views/LabDatabaseDialog.h"
#include "views/LegendKeyItem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSqlDatabase>
#include <QTableView>
#include <QSet>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// A history of a few runs, some with their data files on disk.
struct SmallHistory
{
    // Declared before `db`, whose initialiser asks it for a path: members are built in the order
    // they are declared. The directory and everything saved in it goes when the history does.
    QTemporaryDir dir;
    QString db;
    // Kept in the order added, so a test can compare the window with `runs[1]` after `record()`
    // has written it. The window itself lists by date, newest first.
    QVector<RunRecord> runs;

    SmallHistory() : db(dir.filePath(QStringLiteral("Runs.sqlite"))) {}

    // Only builds the run in memory; `record()` puts it in the database. The reference points into
    // `runs`, so change the run through it before the next `add()`, which may move the vector's
    // contents.
    RunRecord &add(const QString &label, const QDate &day, const QString &address, int pixels = 3, int points = 21,
                   bool files = false)
    {
        RunRecord run = HistoryCases::makeRun(label, pixels, points);
        // Half past two in the afternoon, well away from midnight: the "up to a day" filter has to
        // take in the whole day to keep such a run.
        run.started = QDateTime(day, QTime(14, 30));
        run.ended = run.started.addSecs(60);
        run.address = address;
        if (files) {
            const QString folder = dir.filePath(QStringLiteral("saved/") + label);
            QDir().mkpath(folder);
            for (const DataSaver::PixelColumns &pixel : run.pixels) {
                // For "Cell A" and pixel 1 this gives "Cell A Pixel 1.csv", the name the export
                // cases expect to find again in the folder they export to.
                const QString path = folder + QStringLiteral("/%1 Pixel %2.csv").arg(label).arg(pixel.pixel);
                QFile file(path);
                file.open(QIODevice::WriteOnly);
                // The bytes come from the export's own formatter, which lets the export test
                // compare its files with these byte for byte. The file is closed at the end of
                // each pass, before anything reads it.
                file.write(HistoryExport::dataFileBytes(pixel));
                run.files << RunRecord::File{RunRecord::FileKind::Data, pixel.pixel, path, {}};
            }
        }
        runs << run;
        return runs.last();
    }

    // Call after the last `add()` and before a `Window` is made on the history. With no runs added
    // it still opens the store and expects 0 written. A failing check returns from this helper
    // only, not from the test that called it.
    void record()
    {
        HistoryStore store(HistoryLocation::local(db));
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QCOMPARE(store.recordAll(runs), runs.size());
    }

    // The four runs the filter cases choose from.
    void addFour()
    {
        // Added oldest first, the reverse of the order listed. Two labels contain "cell a" in
        // different case, one has quotes and a semicolon, one is not ASCII, and COM3 occurs twice,
        // which leaves three different addresses. Only Cell A has files on disk.
        add(QStringLiteral("Cell A"), QDate(2024, 5, 1), QStringLiteral("COM3"), 3, 21, true);
        add(QStringLiteral("Cell B"), QDate(2024, 6, 10), QStringLiteral("192.168.0.41"));
        add(QStringLiteral("cell a-2; 'quoted'"), QDate(2024, 6, 20), QStringLiteral("COM3"));
        add(QStringLiteral("Zelle \u00fc"), QDate(2024, 7, 1), QStringLiteral("COM7"));
        record();
    }
};

// The window and its presenter on the history, listed once.
struct Window
{
    // The order of these members matters: the presenter is given a pointer to the view and the
    // spies watch the presenter, so each is built after what it uses and destroyed before it.
    HistoryView view;
    HistoryPresenter presenter;
    QSignalSpy listed;
    QSignalSpy overlaid;
    QSignalSpy done;

    explicit Window(const SmallHistory &history)
        : presenter(&view, HistoryLocation::local(history.db), history.db)
        , listed(&presenter, &HistoryPresenter::listed_signal)
        , overlaid(&presenter, &HistoryPresenter::overlaid_signal)
        , done(&presenter, &HistoryPresenter::done_signal)
    {
        // Shown only once the spies are connected, so the first listing cannot be missed.
        presenter.show();
    }

    // Counts only listings that arrive after the call. Use it straight after the step that starts
    // a listing, with no event loop run in between, or it waits ten seconds for a signal that has
    // already come.
    bool waitListed()
    {
        const int before = listed.count();
        return listed.wait(10000) || listed.count() > before;
    }

    QStringList labels() const
    {
        // Reads only the rows the model has loaded so far; with a long history that is fewer than
        // its total.
        QStringList out;
        for (int row = 0; row < view.run_model->rowCount(); ++row)
            out << view.run_model->row(row).label;
        return out;
    }

    // Applies all rows in one selection change instead of one change per row. An empty list clears
    // the selection.
    void select(const QVector<int> &rows)
    {
        // As a click and a Ctrl+click do: never through an empty selection.
        QItemSelection selection;
        // Naming column 0 is enough, as the `Rows` flag below widens the selection to whole rows.
        for (int row : rows)
            selection.select(view.run_model->index(row, 0), view.run_model->index(row, 0));
        view.runs_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect
                                                                 | QItemSelectionModel::Rows);
    }

    // Matches the whole label with its case, and gives -1 if no loaded row has it. Rows shift when
    // a newer run is listed, so ask again after a refresh.
    int rowOf(const QString &label) const { return labels().indexOf(label); }
};

// Answers the next modal box that comes up with `button`, noting what it asked.
struct BoxAnswer
{
    QString title;
    QString text;
    // Stays `NoButton` until a box has been answered.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;

    // Must be called before the click that opens the box: a modal box runs its own event loop
    // inside that click, and the timer fires there. When the click returns, the fields are filled.
    // The timer holds `this`, so the object has to outlive the wait.
    void answerNext(QMessageBox::StandardButton button)
    {
        QTimer::singleShot(20, [this, button] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                // The box is not up yet, or another widget is the modal one: look again in 20 ms.
                answerNext(button);
                return;
            }
            // Read before the click below, which closes the box.
            title = box->windowTitle();
            text = box->text();
            default_button = box->standardButton(box->defaultButton());
            box->button(button)->click();
        });
    }
};

// Stands in for the desktop's file manager. `QDesktopServices` calls its handler by slot name,
// which is why this has to be a `QObject` with a real slot called `open`.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// Enough of a PostgreSQL server to ask for a password in clear text and
// refuse it: what it was sent is kept.
class PasswordServer : public QTcpServer
{
public:
    // One entry for each password message, in order of arrival and over all connections, so its
    // size also tells how often a client tried to log in.
    QStringList passwords;

    // Listens on a free port that the system picks; tests read it from `serverPort()`. Everything
    // is served from the thread that made the object, so a client gets answers only while that
    // thread's event loop runs, as it does inside the `QTRY_` macros.
    PasswordServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
        listen(QHostAddress::LocalHost);
    }

private:
    // The protocol sends its integers most significant byte first: 8 becomes 00 00 00 08.
    static QByteArray be32(quint32 value)
    {
        QByteArray out(4, 0);
        qToBigEndian(value, out.data());
        return out;
    }

    void serve(QTcpSocket *socket)
    {
        // State of this one connection, shared between calls of the lambda below. TCP keeps no
        // message borders, so a message may arrive in pieces or several may arrive at once; the
        // buffer holds what has not been used yet.
        auto buffer = std::make_shared<QByteArray>();
        auto started = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, started] {
            *buffer += socket->readAll();
            // Takes every complete message out of the buffer. An incomplete one is left there, and
            // the next `readyRead` starts again from the top.
            for (;;) {
                if (!*started) {
                    // The opening packet has no type byte: four bytes of length, which count
                    // themselves, then a four-byte code. Both must be there before either is read.
                    if (buffer->size() < 8)
                        return;
                    const quint32 length = qFromBigEndian<quint32>(buffer->constData());
                    if (quint32(buffer->size()) < length)
                        return;
                    const quint32 code = qFromBigEndian<quint32>(buffer->constData() + 4);
                    buffer->remove(0, int(length));
                    if (code == 80877103 || code == 80877104) {  // SSL or GSS encryption: not here
                        // A single byte, not a framed message. The client then sends its real
                        // start packet on the same connection, so `started` stays false and the
                        // loop reads another opening packet.
                        socket->write("N");
                        continue;
                    }
                    *started = true;
                    // The length 8 covers itself and the four-byte code after it, but not the
                    // leading "R".
                    socket->write(QByteArray("R") + be32(8) + be32(3));  // a clear-text password, please
                    continue;
                }
                // From here on each message starts with a type byte, followed by a length that
                // counts itself but not the type. A three-letter password gives 'p', length 8 (4 +
                // 3 + a closing zero) and 9 bytes in all, hence the `length + 1` below.
                if (buffer->size() < 5)
                    return;
                const quint32 length = qFromBigEndian<quint32>(buffer->constData() + 1);
                if (quint32(buffer->size()) < length + 1)
                    return;
                const char type = buffer->at(0);
                // Skips the type and the length, five bytes; the length less its own four is what
                // remains.
                const QByteArray body = buffer->mid(5, int(length) - 4);
                buffer->remove(0, int(length) + 1);
                if (type == 'p') {
                    // The password ends at a zero byte, which is cut off. Decoding as UTF-8 lets a
                    // password with accents be compared as text.
                    passwords << QString::fromUtf8(body.left(body.indexOf('\0')));
                    // Each field is a one-letter code, its text and a zero byte; the last extra
                    // zero ends the list. The zeros are added as single characters because a
                    // string literal would stop at the first one. 28P01 is PostgreSQL's code for a
                    // wrong password.
                    QByteArray fields = QByteArray("SFATAL") + '\0' + "VFATAL" + '\0' + "C28P01" + '\0'
                                        + "Mpassword authentication failed for user \"mireth\"" + '\0' + '\0';
                    socket->write(QByteArray("E") + be32(quint32(fields.size() + 4)) + fields);
                    // Sends the refusal before closing, so the client sees an answer and not just
                    // a lost connection.
                    socket->flush();
                    socket->disconnectFromHost();
                    return;
                }
            }
        });
    }
};

// Global because a Qt message handler is a plain function and cannot carry an object with it.
QStringList g_messages;

// While installed it takes the place of the usual output: messages are kept here and not printed.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

// Every file under `folder` that holds `text`.
QStringList filesHolding(const QString &folder, const QByteArray &text)
{
    // Searches subfolders and hidden files too, and compares raw bytes, so pass the text in the
    // encoding it would be stored in. A file that cannot be opened is passed over.
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            out << file.fileName();
    }
    return out;
}

}  // namespace

// Each case makes its own history in its own temporary directory and its own window, so the cases
// do not depend on their order. What they share is the stored choice of database, which `init()`
// resets.
class TestHistoryWindow : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts with the local history chosen.
    void init() { QVERIFY(HistoryLocation::storeUrl(QString())); }

    void filterListsTheMatchingRunsNewestFirst_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QDate>("since");
        QTest::addColumn<QDate>("until");
        QTest::addColumn<QString>("instrument");
        QTest::addColumn<QStringList>("shown");
        // An invalid date, which tells the test to leave that limit unticked.
        const QDate none;
        QTest::newRow("everything") << "" << none << none << ""
                                    << QStringList{"Zelle \u00fc", "cell a-2; 'quoted'", "Cell B", "Cell A"};
        // Also shows that a part of the label is enough: "CELL A" finds "cell a-2; 'quoted'".
        QTest::newRow("label, case ignored") << "CELL A" << none << none << ""
                                             << QStringList{"cell a-2; 'quoted'", "Cell A"};
        QTest::newRow("label with quote and semicolon") << "; 'q" << none << none << ""
                                                        << QStringList{"cell a-2; 'quoted'"};
        QTest::newRow("label, non-ASCII") << "\u00fc" << none << none << "" << QStringList{"Zelle \u00fc"};
        QTest::newRow("from a day on") << "" << QDate(2024, 6, 10) << none << ""
                                       << QStringList{"Zelle \u00fc", "cell a-2; 'quoted'", "Cell B"};
        // Cell B started at 14:30 on this very day, so a limit taken as the day's first moment
        // would lose it.
        QTest::newRow("up to a day, that day included") << "" << none << QDate(2024, 6, 10) << ""
                                                        << QStringList{"Cell B", "Cell A"};
        QTest::newRow("date range") << "" << QDate(2024, 6, 1) << QDate(2024, 6, 30) << ""
                                    << QStringList{"cell a-2; 'quoted'", "Cell B"};
        QTest::newRow("instrument") << "" << none << none << "com3"
                                    << QStringList{"cell a-2; 'quoted'", "Cell A"};
        // Each condition removes something: "cell" leaves out Zelle, the date leaves out Cell A of
        // May, and "COM" leaves out Cell B, whose address is an IP number.
        QTest::newRow("all three") << "cell" << QDate(2024, 6, 1) << none << "COM"
                                   << QStringList{"cell a-2; 'quoted'"};
        QTest::newRow("nothing matches") << "no such cell" << none << none << "" << QStringList{};
    }

    void filterListsTheMatchingRunsNewestFirst()
    {
        QFETCH(QString, label);
        QFETCH(QDate, since);
        QFETCH(QDate, until);
        QFETCH(QString, instrument);
        QFETCH(QStringList, shown);
        SmallHistory history;
        history.addFour();
        Window window(history);
        QVERIFY(window.waitListed());
        // The full list first, so that a shorter one later is the filter's work and not a listing
        // still under way.
        QCOMPARE(window.labels().size(), 4);
        // Four runs but three addresses, as COM3 is offered once.
        QTRY_COMPARE(window.view.instrument_box->count(), 3);  // the instruments on offer

        window.view.label_edit->setText(label);
        if (since.isValid()) {
            // Set before the box is ticked, so the limit takes effect with the right day at once.
            window.view.since_edit->setDate(since);
            window.view.since_check->setChecked(true);
        }
        if (until.isValid()) {
            window.view.until_edit->setDate(until);
            window.view.until_check->setChecked(true);
        }
        window.view.instrument_box->setEditText(instrument);
        // Typing waits for the next key: the list follows once typing stops.
        QTRY_COMPARE_WITH_TIMEOUT(window.labels(), shown, 10000);
        QTRY_COMPARE(window.view.count_label->text(),
                     shown.size() == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(shown.size()));
    }

    void longListComesAPageAtATime()
    {
        SmallHistory history;
        // One run a day, numbered with leading zeros ("Run 007"), so the highest number is the
        // newest. One pixel of three points keeps 450 runs quick to write.
        for (int n = 0; n < 450; ++n)
            history.add(QStringLiteral("Run %1").arg(n, 3, 10, QLatin1Char('0')), QDate(2024, 1, 1).addDays(n),
                        QStringLiteral("COM3"), 1, 3);
        history.record();
        Window window(history);
        QVERIFY(window.waitListed());
        HistoryRunModel *model = window.view.run_model;
        QCOMPARE(model->rowCount(), HistoryPresenter::kPage);
        // The total counts the matching runs in the database, not the rows loaded, and the label
        // beside the list shows it too.
        QCOMPARE(model->total(), qint64(450));
        QCOMPARE(window.view.count_label->text(), QStringLiteral("450 runs"));
        QVERIFY(model->canFetchMore(QModelIndex()));
        window.view.runs_table->scrollToBottom();  // the table asks for more itself
        QTRY_COMPARE(model->rowCount(), 2 * HistoryPresenter::kPage);
        // Asks as the table would. This one fetch has to bring all that is left, so the case holds
        // for a page of 150 to 225 runs.
        model->fetchMore(QModelIndex());
        QTRY_COMPARE(model->rowCount(), 450);
        QVERIFY(!model->canFetchMore(QModelIndex()));
        // The first and last rows show that the order carries on across page borders.
        QCOMPARE(model->row(0).label, QStringLiteral("Run 449"));
        QCOMPARE(model->row(449).label, QStringLiteral("Run 000"));
    }

    void selectedRunsAndPixelsAreOverlaidWithTheirFigures()
    {
        SmallHistory history;
        history.addFour();
        Window window(history);
        QVERIFY(window.waitListed());
        const int a = window.rowOf(QStringLiteral("Cell A"));
        const int b = window.rowOf(QStringLiteral("Cell B"));
        // Chosen as A then B, yet Cell B comes first in the figures and curves below: the overlay
        // follows the list, newest first, and not the order of selecting.
        window.select({a, b});
        // Two runs of three pixels. The runs arrive from the database later, so the count has to
        // be waited for.
        QTRY_COMPARE(window.view.graph->main_view->curves().size(), 6);
        QCOMPARE(window.view.offeredPixels(), (QVector<int>{1, 2, 3}));
        QCOMPARE(window.view.figures_table->rowCount(), 6);
        QVERIFY(window.view.figures_table->item(0, 0)->text().startsWith(QStringLiteral("Cell B 2024-06-10 14:30")));
        QCOMPARE(window.view.figures_table->item(0, 1)->text(), QStringLiteral("1"));
        QCOMPARE(window.view.graph->legend->itemCount(), 6);

        // The points drawn are the points recorded.
        const RunRecord &cell_b = history.runs[1];
        QCPCurve *first = window.view.graph->main_view->curves().first();
        QCOMPARE(first->name(), QStringLiteral("Cell B, pixel 1"));
        QCOMPARE(first->data()->size(), cell_b.pixels[0].columns[0].size());
        // `QCPCurve` orders its points by their parameter and not by voltage, so point k is the
        // k-th recorded even where a sweep turns back.
        for (int k = 0; k < first->data()->size(); ++k) {
            QCOMPARE(first->data()->at(k)->key, cell_b.pixels[0].columns[0][k]);
            QCOMPARE(first->data()->at(k)->value, cell_b.pixels[0].columns[1][k]);
        }

        // Unticking a pixel takes its curves and figures away.
        window.view.pixel_list->item(1)->setCheckState(Qt::Unchecked);
        // Checked without waiting: the runs are loaded already, so unticking only redraws. Pixel 2
        // of both runs goes, 6 - 2 = 4.
        QCOMPARE(window.view.graph->main_view->curves().size(), 4);
        QCOMPARE(window.view.figures_table->rowCount(), 4);
        for (int row = 0; row < 4; ++row)
            QVERIFY(window.view.figures_table->item(row, 1)->text() != QStringLiteral("2"));

        // Log |I| as on the main plot.
        window.view.log_check->setChecked(true);
        QVERIFY(window.view.graph->logCurrent());

        // One run alone: its pixels are named as on the main plot; nothing
        // selected: nothing drawn.
        window.select({a});
        QTRY_COMPARE(window.view.graph->main_view->curves().size(), 2);  // pixel 2 stays unticked
        QCOMPARE(window.view.graph->main_view->curves().first()->name(), QStringLiteral("Pixel 1"));
        window.select({});
        QTRY_COMPARE(window.view.graph->main_view->curves().size(), 0);
        QCOMPARE(window.view.figures_table->rowCount(), 0);
        QVERIFY(!window.view.export_btn->isEnabled());
    }

    // A campaign's rounds share its label: the list names the round and
    // the campaign, the overlay's legend too.
    void campaignRoundsNamedByRoundAndCampaign()
    {
        SmallHistory history;
        for (int round = 1; round <= 2; ++round) {
            // Changed through the reference while it is still valid, and before `record()` writes
            // the runs.
            RunRecord &run = history.add(QStringLiteral("Cell A"), QDate(2024, 5, round), QStringLiteral("COM3"));
            // Stored as a full path; the labels below show its last part only.
            run.campaign = history.dir.filePath(QStringLiteral("ageing-b"));
            run.campaign_round = round;
        }
        history.record();
        Window window(history);
        QVERIFY(window.waitListed());
        // Round 2 is dated a day later, so it comes first.
        QCOMPARE(window.labels(), (QStringList{QStringLiteral("Cell A, round 2 of campaign ageing-b"),
                                               QStringLiteral("Cell A, round 1 of campaign ageing-b")}));
        window.select({0, 1});
        QTRY_COMPARE(window.view.graph->main_view->curves().size(), 6);
        QVERIFY2(window.view.graph->main_view->curves().first()->name().startsWith(
                     QStringLiteral("Cell A, round 2 of campaign ageing-b")),
                 qPrintable(window.view.graph->main_view->curves().first()->name()));
    }

    // Two runs of twelve pixels: 24 curves, too many to name each, keep a
    // legend a reader can follow: a colour per pixel and a line style per run.
    void overlayOf24CurvesKeepsAReadableLegend()
    {
        SmallHistory history;
        history.add(QStringLiteral("Cell A"), QDate(2024, 5, 1), QStringLiteral("COM3"), 12);
        history.add(QStringLiteral("Cell B"), QDate(2024, 5, 2), QStringLiteral("COM3"), 12);
        history.record();
        Window window(history);
        // The legend's place depends on the plot's size, so the window gets a fixed one and is
        // really shown.
        window.view.resize(1400, 860);
        window.view.show();
        QVERIFY(window.waitListed());
        window.select({0, 1});
        QTRY_COMPARE(window.view.graph->main_view->curves().size(), 24);
        QCPLegend *legend = window.view.graph->legend;
        QVERIFY(legend->visible());
        QVector<LegendKeyItem *> items;  // the legend's grid may hold empty cells
        for (int k = 0; k < legend->itemCount(); ++k) {
            // An item of another kind would enter the list as null and fail the check in the loop
            // further down.
            if (legend->item(k))
                items << qobject_cast<LegendKeyItem *>(legend->item(k));
        }
        // Twelve pixel entries and two run entries stand for 24 curves.
        QCOMPARE(items.size(), 12 + 2);
        QCOMPARE(legend->columnCount(), 2);
        // Every curve told apart by its colour and line style.
        QSet<QString> looks;
        // Colour and pen style joined into one text; 12 colours in 2 styles make 24 different
        // ones, and any two curves that look alike would make the set smaller.
        for (const QCPCurve *curve : window.view.graph->main_view->curves())
            looks.insert(curve->pen().color().name() + QString::number(int(curve->pen().style())));
        QCOMPARE(looks.size(), 24);
        // Each pixel's entry in its curves' colour; each run's in its style.
        QSet<QString> entries;
        for (const LegendKeyItem *item : std::as_const(items)) {
            QVERIFY(item);
            entries.insert(item->text());
        }
        for (int pixel = 1; pixel <= 12; ++pixel)
            QVERIFY(entries.contains(QStringLiteral("Pixel %1").arg(pixel)));
        QVERIFY(entries.contains(QStringLiteral("Cell A")) && entries.contains(QStringLiteral("Cell B")));
        // The run entries follow the twelve pixel entries, so they sit at 12 and 13.
        const LegendKeyItem *run_a = items[12];
        const LegendKeyItem *run_b = items[13];
        QVERIFY(run_a->pen().style() != run_b->pen().style());
        // The legend stays inside the plot.
        window.view.graph->replot();
        // The layout is worked out during a replot, so the legend's rectangle is read after the
        // one above.
        QVERIFY2(window.view.graph->axisRect()->rect().contains(legend->outerRect()),
                 qPrintable(QStringLiteral("%1 x %2").arg(legend->outerRect().width()).arg(legend->outerRect().height())));
    }

    void aRunRecordedMeanwhileJoinsTheListAndKeepsTheSelection()
    {
        SmallHistory history;
        history.addFour();
        Window window(history);
        QVERIFY(window.waitListed());
        window.select({window.rowOf(QStringLiteral("Cell B"))});
        QVERIFY(window.overlaid.wait(10000));
        // Taken once the selection has been drawn, so any later increase comes from the refresh.
        const int overlays = window.overlaid.count();

        // A second store on the same file plays the part of a measurement finishing; the window
        // learns of it through `refresh()`.
        HistoryStore store(HistoryLocation::local(history.db));
        QVERIFY(store.open());
        RunRecord newer = HistoryCases::makeRun(QStringLiteral("Cell C"), 2, 11);
        newer.started = QDateTime(QDate(2024, 8, 1), QTime(9, 0));
        QCOMPARE(store.record(newer), HistoryStore::Written::Inserted);
        window.presenter.refresh();
        QVERIFY(window.waitListed());
        QCOMPARE(window.labels().first(), QStringLiteral("Cell C"));
        // Compared by run id, as the new run at the top moves Cell B from row 2 to row 3.
        QCOMPARE(window.view.selectedRunIds(), QStringList{history.runs[1].run_id});
        // Gives an unwanted second overlay time to show up before the count is compared.
        QTest::qWait(100);
        QCOMPARE(window.overlaid.count(), overlays);  // nothing loaded or drawn again
        QCOMPARE(window.view.graph->main_view->curves().size(), 3);
    }

    void exportWritesTheSelectionsFiles_data()
    {
        QTest::addColumn<QVector<int>>("unticked");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("whole run") << QVector<int>{}
                                   << QStringList{"Cell A Pixel 1.csv", "Cell A Pixel 2.csv", "Cell A Pixel 3.csv"};
        QTest::newRow("pixel 2 unticked") << QVector<int>{2}
                                          << QStringList{"Cell A Pixel 1.csv", "Cell A Pixel 3.csv"};
        QTest::newRow("no pixel ticked: nothing") << QVector<int>{1, 2, 3} << QStringList{};
    }

    void exportWritesTheSelectionsFiles()
    {
        QFETCH(QVector<int>, unticked);
        QFETCH(QStringList, files);
        SmallHistory history;
        history.addFour();
        Window window(history);
        QVERIFY(window.waitListed());
        window.select({window.rowOf(QStringLiteral("Cell A"))});
        QTRY_COMPARE(window.view.offeredPixels().size(), 3);
        // Pixels count from 1 and list rows from 0. The wait above makes sure the rows exist.
        for (int pixel : unticked)
            window.view.pixel_list->item(pixel - 1)->setCheckState(Qt::Unchecked);

        QTemporaryDir out;
        window.presenter.exportSelectionTo(out.path());
        if (files.isEmpty()) {
            // Nothing may be finished here, so the wait is meant to run out; the message tells the
            // user why.
            QVERIFY(!window.done.wait(300));
            QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
            QCOMPARE(window.view.message(), QStringLiteral("No pixel is ticked: nothing exported."));
            return;
        }
        QVERIFY(window.done.wait(10000));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), files);
        for (const QString &name : files) {
            QFile exported(out.filePath(name));
            QFile saved(history.dir.filePath(QStringLiteral("saved/Cell A/") + name));
            // The files written when the history was made serve as the reference, and each
            // exported one must match to the byte.
            QVERIFY(exported.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
            QCOMPARE(exported.readAll(), saved.readAll());
        }
        QVERIFY2(window.view.message().startsWith(QStringLiteral("%1 files exported").arg(files.size())),
                 qPrintable(window.view.message()));
    }

    void deleteAsksAndKeepsTheFiles()
    {
        SmallHistory history;
        history.addFour();
        Window window(history);
        QVERIFY(window.waitListed());
        window.select({window.rowOf(QStringLiteral("Cell A"))});
        QVERIFY(window.view.delete_btn->isEnabled());

        BoxAnswer answer;
        // Set up before the click, which does not return until the box is closed; that is why the
        // answer's fields can be read right after it.
        answer.answerNext(QMessageBox::No);
        window.view.delete_btn->click();
        QCOMPARE(answer.title, QStringLiteral("Delete from History"));
        QVERIFY2(answer.text.contains(QStringLiteral("files stay")), qPrintable(answer.text));
        QCOMPARE(answer.default_button, QMessageBox::No);
        // After No there must be no `done_signal`, and all four runs stay listed.
        QVERIFY(!window.done.wait(300));
        QCOMPARE(window.labels().size(), 4);

        answer.answerNext(QMessageBox::Yes);
        window.view.delete_btn->click();
        QVERIFY(window.done.wait(10000));
        // The list is read anew after the deletion is done, so it may follow a little later.
        QTRY_COMPARE(window.labels(), (QStringList{"Zelle \u00fc", "cell a-2; 'quoted'", "Cell B"}));
        // Asks the database itself, as a row missing from the list would not prove that the run is
        // gone.
        HistoryStore store(HistoryLocation::local(history.db));
        QVERIFY(store.open());
        QVERIFY(!store.contains(history.runs[0].run_id));
        for (const RunRecord::File &file : history.runs[0].files)
            QVERIFY2(QFileInfo::exists(file.path), qPrintable(file.path));
    }

    void showFilesOpensTheRunsFolder()
    {
        SmallHistory history;
        history.addFour();
        Window window(history);
        QVERIFY(window.waitListed());
        UrlCatcher catcher;
        // From here on opening a "file" address calls the catcher and starts no program.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        window.select({window.rowOf(QStringLiteral("Cell A"))});
        window.view.show_files_btn->click();
        QVERIFY(window.done.wait(10000));
        // Taken back before the comparison: if that fails and the test returns, no handler is left
        // pointing at a catcher that no longer exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // One address, although the run has three files: they share a folder and it is opened
        // once.
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(history.dir.filePath(QStringLiteral("saved/Cell A")))});

        // A run saved without files says so instead.
        window.select({window.rowOf(QStringLiteral("Cell B"))});
        window.view.show_files_btn->click();
        QVERIFY(window.done.wait(10000));
        QVERIFY2(window.view.message().contains(QStringLiteral("no files")), qPrintable(window.view.message()));
    }

    void testConnectionReportsAnUnreachableServer()
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt's PostgreSQL driver is not installed (the libqt5sql5-psql package).");
        quint16 dead_port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            // The system gave this port to the probe, which closes at the end of the block. With
            // nobody listening there, a connection is refused quickly.
            dead_port = probe.serverPort();
        }
        SmallHistory history;
        history.record();
        Window window(history);
        window.presenter.showLabDatabase();
        LabDatabaseDialog *dialog = window.presenter.labDialog();
        dialog->setFields(QStringLiteral("127.0.0.1"), dead_port, QStringLiteral("lab"), QStringLiteral("mireth"));
        dialog->test_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->result().startsWith(QStringLiteral("Cannot connect: ")), 15000);
        // The rest of the text comes from the database driver, so either the port or the word
        // "refused" will do.
        QVERIFY2(dialog->result().contains(QString::number(dead_port)) || dialog->result().contains("refused"),
                 qPrintable(dialog->result()));
        // The button can be used again once the result is in.
        QVERIFY(dialog->test_btn->isEnabled());
        QVERIFY(HistoryLocation::storedUrl().isEmpty());  // a test changes nothing
    }

    void passwordReachesTheServerAndNothingElse()
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt's PostgreSQL driver is not installed (the libqt5sql5-psql package).");
        // The accented letter shows that the encoding survives the way to the server. The process
        // id sets this run's password apart from anything an earlier run left on disk, which the
        // file search below would otherwise find.
        const QString secret = QStringLiteral("s3cret-\u00e9-%1").arg(QCoreApplication::applicationPid());
        PasswordServer server;
        QVERIFY(server.isListening());
        g_messages.clear();
        // Installed before the window exists, so messages from its start are kept as well.
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);

        SmallHistory history;
        history.record();
        Window window(history);
        QSignalSpy moved(&window.presenter, &HistoryPresenter::location_signal);
        window.presenter.showLabDatabase();
        LabDatabaseDialog *dialog = window.presenter.labDialog();
        QVERIFY(dialog->isVisible());
        dialog->setFields(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("lab"),
                          QStringLiteral("mireth"));

        // Whenever the password is asked: in password mode, answered.
        int asked = 0;
        // Looks every 20 ms for a password prompt. The prompt is modal and holds up the code that
        // opened it, so the answer has to come from a timer running in the prompt's own event
        // loop.
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!input)
                return;
            ++asked;
            QCOMPARE(input->textEchoMode(), QLineEdit::Password);
            input->setTextValue(secret);
            input->accept();
        });
        answer.start(20);

        dialog->test_btn->click();
        // Refused, not unreachable.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), QStringLiteral("The server refused the password of mireth."), 15000);
        // One prompt and one login attempt for one press of the button.
        QCOMPARE(asked, 1);
        QCOMPARE(server.passwords, QStringList{secret});

        // Chosen: the address is kept, the password only in memory.
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
        // Where the runs recorded so far are: still in the local history.
        QVERIFY2(window.view.message().contains(QStringLiteral("runs recorded before stay in this computer's history")),
                 qPrintable(window.view.message()));
        QTRY_COMPARE(moved.count(), 1);
        // The signal's argument carries the password in memory; the stored address checked below
        // does not.
        const HistoryLocation where = moved.first().first().value<HistoryLocation>();
        QCOMPARE(where.password(), secret);
        // User, host, port and database name only. Comparing the whole address shows that no
        // password was stored with it.
        const QString url = QStringLiteral("postgresql://mireth@127.0.0.1:%1/lab").arg(server.serverPort());
        QCOMPARE(HistoryLocation::storedUrl(), url);
        QTRY_VERIFY_WITH_TIMEOUT(window.view.message().contains(QStringLiteral("refused the password of mireth")), 15000);
        // One from the connection test and at least one from the window opening the chosen
        // database. It may try more than once, so the exact number is left open.
        QTRY_VERIFY(server.passwords.size() >= 2);
        for (const QString &sent : server.passwords)
            QCOMPARE(sent, secret);

        // Back to the file on this computer.
        window.presenter.showLabDatabase();
        dialog->local_btn->click();
        // The second change of location, after the one made with OK.
        QTRY_COMPARE(moved.count(), 2);
        QVERIFY(!moved.last().first().value<HistoryLocation>().isLab());
        QVERIFY(HistoryLocation::storedUrl().isEmpty());
        // The prompts are over. The timer stops and the usual message output returns before the
        // kept messages are searched.
        answer.stop();
        qInstallMessageHandler(previous);

        // Writes any settings still held in memory to disk, so that the search below covers them.
        QSettings(QLatin1String(ORGANISATION_NAME), QLatin1String(APPLICATION_NAME)).sync();
        const QByteArray secret_bytes = secret.toUtf8();
        // Searched as the UTF-8 bytes a file would hold. The temporary folder includes this test's
        // own history, which still exists at this point.
        QCOMPARE(filesHolding(QDir::homePath(), secret_bytes), QStringList());
        QCOMPARE(filesHolding(QDir::tempPath(), secret_bytes), QStringList());
        for (const QString &message : g_messages)
            QVERIFY2(!message.contains(secret), qPrintable(message));
        QVERIFY(!dialog->result().contains(secret) && !window.view.message().contains(secret));
    }
};

// Supplies `main()` with the application object that widgets need. The moc output is included
// below because classes in this source file use `Q_OBJECT`.
QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
