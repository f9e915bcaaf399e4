// What the end-to-end tests share: the simulated instrument as a separate
// process, a stand-in user who answers modal dialogs, and the few ways a user
// touches the widgets (click, type, pick from a list). Every wait is on a
// condition with a generous limit, so the tests hold on a loaded machine.
#pragma once

#include "gui/MainWindow.h"
#include "gui/MirethApplication.h"
#include "util/FileFunctions.h"
#include "util/Identity.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/SaveView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace e2e {

// Generous limits: a loaded two-core machine runs several suites at once.
constexpr int kStartTimeoutMs = 30000;
constexpr int kRunTimeoutMs = 120000;

inline QString simBinary()
{
    return QStringLiteral(MIRETH_BIN_DIR "/smu-sim");
}

// A child that ends with the test program, also when a hung test is killed:
// a simulator left behind would hold its address for the next run.
class ChildProcess : public QProcess
{
protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
#endif
};

// smu-sim as a process of its own, on one loopback address, with a
// pseudo-terminal linked into the test's folder and its JSON command log.
class SimProcess
{
public:
    SimProcess(const QString &address, const QString &folder)
        : m_address(address), m_folder(folder)
    {
    }
    ~SimProcess() { stop(); }

    bool start(const QStringList &extra = {})
    {
        stop();
        m_output.clear();
        m_process = std::make_unique<ChildProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{QStringLiteral("--address"), m_address,  QStringLiteral("--pty-link"), ptyLink(),
                         QStringLiteral("--log"),     logPath()};
        m_log_mark = 0;
        QFile::remove(logPath());
        m_process->start(simBinary(), args + extra);
        if (!m_process->waitForStarted(kStartTimeoutMs))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!m_output.contains("ready") && clock.elapsed() < kStartTimeoutMs) {
            if (m_process->state() != QProcess::Running)
                break;
            m_process->waitForReadyRead(200);
            m_output += m_process->readAllStandardOutput();
        }
        if (!m_output.contains("ready")) {
            qWarning("smu-sim did not start: %s", m_process->readAllStandardError().constData());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(kStartTimeoutMs)) {
                m_process->kill();
                m_process->waitForFinished(kStartTimeoutMs);
            }
        }
        m_process.reset();
    }

    QString address() const { return m_address; }
    QString ptyLink() const { return m_folder + QStringLiteral("/smu-usb"); }
    QString logPath() const { return m_folder + QStringLiteral("/sim-log.jsonl"); }

    // Every command the instrument received since the last mark, in arrival
    // order; a line still being written is left for the next look.
    QVector<QJsonObject> log() const
    {
        QVector<QJsonObject> entries;
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_log_mark))
            return entries;
        QByteArray text = file.readAll();
        text.truncate(text.lastIndexOf('\n') + 1);
        for (const QByteArray &line : text.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument entry = QJsonDocument::fromJson(line, &error);
            if (error.error != QJsonParseError::NoError)
                qFatal("unreadable command log line: %s", line.constData());
            entries << entry.object();
        }
        return entries;
    }

    // From here on, log() shows only what follows.
    void markLog() { m_log_mark = QFileInfo(logPath()).size(); }

private:
    QString m_address;
    QString m_folder;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    qint64 m_log_mark = 0;
};

inline QString command(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("cmd")).toString();
}

inline bool isReading(const QJsonObject &entry, const QString &channel = QStringLiteral("smu1"))
{
    return command(entry).startsWith(channel + QStringLiteral(" oneshot "));
}

inline int readingCount(const QVector<QJsonObject> &log)
{
    int n = 0;
    for (const QJsonObject &entry : log)
        n += isReading(entry) ? 1 : 0;
    return n;
}

// "[0.4997232,-0.0009871]\n" as its two numbers; empty when it is no pair.
inline QVector<double> replyNumbers(const QJsonObject &entry)
{
    QString reply = entry.value(QStringLiteral("reply")).toString().trimmed();
    if (!reply.startsWith(QLatin1Char('[')) || !reply.endsWith(QLatin1Char(']')))
        return {};
    reply = reply.mid(1, reply.size() - 2);
    QVector<double> numbers;
    for (const QString &part : reply.split(QLatin1Char(','), Qt::SkipEmptyParts))
        numbers << part.toDouble();
    return numbers;
}

// Whether both channels were switched off after the last reading, and no
// output was switched on again.
inline bool outputsOffAfterLastReading(const QVector<QJsonObject> &log, QString *why)
{
    int last_reading = -1;
    for (int i = 0; i < log.size(); ++i) {
        if (isReading(log[i], QStringLiteral("smu1")) || isReading(log[i], QStringLiteral("smu2")))
            last_reading = i;
    }
    bool off[2] = {false, false};
    for (int i = last_reading + 1; i < log.size(); ++i) {
        if (log[i].value(QStringLiteral("dropped")).toBool())
            continue;
        const QString cmd = command(log[i]);
        for (int channel = 0; channel < 2; ++channel) {
            const QString prefix = QStringLiteral("smu%1 set enabled ").arg(channel + 1);
            if (cmd.startsWith(prefix)) {
                const QString value = cmd.mid(prefix.size()).trimmed();
                off[channel] = value == QLatin1String("0") || value == QLatin1String("False");
            }
        }
    }
    if (!off[0] || !off[1]) {
        QStringList tail;
        for (int i = qMax(0, last_reading); i < log.size(); ++i)
            tail << command(log[i]);
        *why = QStringLiteral("after the last reading: ") + tail.join(QStringLiteral(" | "));
        return false;
    }
    return true;
}

// A user at the screen: answers each modal dialog that opens with the next
// planned answer, and notes every dialog it saw. A dialog nobody planned for
// is noted and dismissed, so a failing test fails instead of hanging.
class User : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
    };
    using Answer = std::function<void(QWidget *dialog)>;

    User()
    {
        connect(&m_timer, &QTimer::timeout, this, &User::look);
        m_timer.start(15);
    }

    void plan(const QString &title, Answer answer) { m_plans.append({title, std::move(answer)}); }
    int pending() const { return m_plans.size(); }

    QList<Seen> seen;
    QStringList unexpected;

    // Plain answers.
    static Answer press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY2(box, "not a message box");
            QPushButton *b = qobject_cast<QPushButton *>(box->button(button));
            QVERIFY2(b, "the box has no such button");
            QTest::mouseClick(b, Qt::LeftButton);
        };
    }
    static Answer escape()
    {
        return [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
    }
    static Answer closeWindow()
    {
        return [](QWidget *dialog) { dialog->close(); };
    }
    // Types into the dialog's line edit and presses Enter.
    static Answer type(const QString &text)
    {
        return [text](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            QVERIFY2(edit, "no line edit in the dialog");
            edit->selectAll();
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    }

private:
    struct Plan
    {
        QString title;
        Answer answer;
    };

    void look()
    {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) {
            m_handled.clear();
            return;
        }
        if (m_handled == dialog)
            return;  // still closing
        m_handled = dialog;
        auto *box = qobject_cast<QMessageBox *>(dialog);
        seen.append({dialog->windowTitle(), box ? box->text() : QString()});
        if (m_plans.isEmpty() || m_plans.first().title != dialog->windowTitle()) {
            unexpected << dialog->windowTitle() + QStringLiteral(": ") + (box ? box->text() : QString());
            if (auto *d = qobject_cast<QDialog *>(dialog))
                d->reject();
            else
                dialog->close();
            return;
        }
        const Plan plan = m_plans.takeFirst();
        plan.answer(dialog);
        // The same box may open again at once (the pixel prompt is reused).
        if (m_handled && !m_handled->isVisible())
            m_handled.clear();
    }

    QTimer m_timer;
    QList<Plan> m_plans;
    QPointer<QWidget> m_handled;
};

// ---- The widgets, as a user works them -------------------------------------------

inline void click(QWidget *widget)
{
    QVERIFY2(widget->isVisible(), qPrintable(widget->metaObject()->className()));
    QVERIFY2(widget->isEnabled(), qPrintable(widget->metaObject()->className()));
    // A check or radio box reacts on its indicator and label, which sit at its
    // left end when the layout gives it more room than it needs.
    QPoint where = widget->rect().center();
    if (qobject_cast<QCheckBox *>(widget) || qobject_cast<QRadioButton *>(widget))
        where.setX(qMin(8, widget->width() / 2));
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, where);
}

// Selects all of a field's text and types over it.
inline void typeInto(QWidget *field, const QString &text)
{
    field->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Tab);
}

// Opens the list and clicks the entry, as a user picks one (also the one
// already shown, which a user may pick again).
inline bool pick(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    if (index < 0)
        return false;
    box->showPopup();
    QAbstractItemView *view = box->view();
    if (!QTest::qWaitForWindowExposed(view->window(), 5000))
        return false;
    const QRect item = view->visualRect(view->model()->index(index, box->modelColumn()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    return box->currentText() == text && !view->isVisible();
}

inline QStringList entries(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A short run as a user sets it up in the panels.
struct RunSetUp
{
    QString address;
    QString folder;
    QString end_v;
    QString increment;
    bool hysteresis = false;
    QList<int> pixels;  // ticked; with Manual switching their count
    QString label = QStringLiteral("Cell 7");
};

inline void setUpRun(MainWindow &window, const RunSetUp &run)
{
    MainView *view = window.main_view;
    QVERIFY(pick(view->system_widget->address_box, run.address));
    // A fixed range: two readings per step, so the log maps onto the data.
    QVERIFY(pick(view->system_widget->range_box, QStringLiteral("20 mA")));
    typeInto(view->settings_widget->start_v_spin, QStringLiteral("0"));
    typeInto(view->settings_widget->end_v_spin, run.end_v);
    typeInto(view->settings_widget->inc_v_spin, run.increment);
    click(run.hysteresis ? view->settings_widget->hysteresis_yes : view->settings_widget->hysteresis_no);
    DeviceView *device = view->device_widget;
    if (device->switch_box->currentIndex() == 0) {
        const QVector<QCheckBox *> &boxes = device->pixelBoxes();
        for (int i = 0; i < boxes.size(); ++i) {
            if (boxes[i]->isChecked() != run.pixels.contains(i + 1))
                click(boxes[i]);
        }
    } else {
        typeInto(device->pixel_spin, QString::number(run.pixels.size()));
    }
    const IntList selected = device->getSettings().toIntList(QStringLiteral("pixel_list"));
    QCOMPARE(QList<int>(selected.begin(), selected.end()), run.pixels);
    typeInto(view->save_widget->directory_line, run.folder);
    typeInto(view->save_widget->device_line, run.label);
    QVERIFY(view->save_widget->auto_yes->isChecked());
}

// The main reading of each step, in order: a step is read twice around its
// settle time, and the second reading is the point.
inline QVector<QJsonObject> pointReadings(const QVector<QJsonObject> &log)
{
    QVector<QJsonObject> found;
    for (const QJsonObject &entry : log) {
        if (isReading(entry))
            found << entry;
    }
    QVector<QJsonObject> points;
    for (int i = 1; i < found.size(); i += 2)
        points << found[i];
    return points;
}

// Whether the data lines (heading first) hold exactly the voltages and
// currents the instrument replied, in order.
inline bool linesMatchReadings(const QStringList &lines, const QVector<QJsonObject> &points, QString *why)
{
    if (lines.size() - 1 != points.size()) {
        *why = QStringLiteral("%1 data lines, %2 readings").arg(lines.size() - 1).arg(points.size());
        return false;
    }
    for (int i = 0; i < points.size(); ++i) {
        const QVector<double> reply = replyNumbers(points[i]);
        const QStringList values = lines[i + 1].split(QLatin1Char(','));
        if (reply.size() != 2 || values.size() != 2 || values[0].toDouble() != reply[0]
            || values[1].toDouble() != reply[1]) {
            *why = QStringLiteral("line %1 \"%2\" against the reply %3")
                       .arg(i + 2)
                       .arg(lines[i + 1], points[i].value(QStringLiteral("reply")).toString().trimmed());
            return false;
        }
    }
    return true;
}

// ---- What the user reads -------------------------------------------------------

inline QString messages(const MainWindow &window)
{
    return window.main_view->message_box->toPlainText();
}

// The message lines without their "hh:mm: " stamp.
inline QString withoutStamp(QString line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d: ?"));
    return line.remove(stamp);
}

inline QStringList messageLines(const MainWindow &window)
{
    QStringList lines;
    const QStringList raw = messages(window).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : raw)
        lines << withoutStamp(line);
    return lines;
}

// The lines shown in the error red.
inline QStringList errorLines(const MainWindow &window)
{
    QStringList lines;
    QTextDocument *document = window.main_view->message_box->document();
    const QColor red(0xAC, 0x1B, 0x2C);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QString red_text;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().foreground().color() == red)
                red_text += fragment.text();
        }
        red_text = withoutStamp(red_text);
        if (!red_text.isEmpty())
            lines << red_text;
    }
    return lines;
}

inline QString windowTitle(const MainWindow &window)
{
    return window.windowTitle();
}

inline QStringList readCsvLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Files (relative paths) under a folder, sorted.
inline QStringList filesUnder(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// ---- Each test starts as a first start on a clean machine ------------------------

inline void forgetEverything()
{
    QSettings().clear();
    QSettings().sync();
    QDir(QFileInfo(FileFunctions::configFolder(QStringLiteral("Mireth"))).absolutePath()).removeRecursively();
}

// Points the application at the simulator only: its network address and its
// pseudo-terminal. Must come before the window is built.
inline void useInstrument(const SimProcess &sim, bool with_usb = true)
{
    qputenv("MIRETH_BROADCAST_ADDRESS", sim.address().toLatin1());
    qputenv("MIRETH_SERIAL_PORTS", with_usb ? QFile::encodeName(sim.ptyLink()) : QByteArray());
}

// Waits until the line is in the message box; the text says what came instead.
#define E2E_WAIT_FOR_MESSAGE(window, line, timeout)                                                       \
    QTRY_VERIFY2_WITH_TIMEOUT(e2e::messageLines(window).contains(QStringLiteral(line)),                   \
                              qPrintable(e2e::messages(window)), timeout)

}  // namespace e2e

// The test program: the application object, names and stylesheet of the real
// start-up; windows are closed by the tests, not by the end of an event loop.
#define E2E_MAIN(TestClass)                                                       \
    int main(int argc, char *argv[])                                              \
    {                                                                             \
        KestovaRC::qInitResources();                                              \
        MirethApplication app(argc, argv);                                        \
        applyIdentity(app);                                                       \
        QFile style(QStringLiteral(":/kestova-stylesheet"));                      \
        if (style.open(QIODevice::ReadOnly))                                      \
            app.setStyleSheet(QString::fromUtf8(style.readAll()));                \
        app.setQuitOnLastWindowClosed(false);                                     \
        TestClass test;                                                           \
        return QTest::qExec(&test, argc, argv);                                   \
    }
