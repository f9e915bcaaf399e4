// What the end-to-end tests share besides the simulator and the stand-in
// user: the few ways a user touches the widgets (click, type, pick from a
// list), what the user reads (message lines, files), and the test program's
// set-up. Every wait is on a condition with a generous limit, so the tests
// hold on a loaded machine.
#pragma once

#include "SimProcess.h"
#include "TestUser.h"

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
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

namespace e2e {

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

// Clicks the button a line edit shows for one of its actions.
inline void clickAction(QLineEdit *edit, QAction *action)
{
    for (QToolButton *button : edit->findChildren<QToolButton *>()) {
        if (button->defaultAction() == action) {
            click(button);
            return;
        }
    }
    QFAIL("the field shows no button for that action");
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
inline void useInstrument(const SimProcess &sim)
{
    qputenv("MIRETH_BROADCAST_ADDRESS", sim.address().toLatin1());
    qputenv("MIRETH_SERIAL_PORTS", QFile::encodeName(sim.ptyLink()));
}

// Waits until the line is in the message box; the text says what came instead.
#define E2E_WAIT_FOR_MESSAGE(window, line, timeout)                                                       \
    QTRY_VERIFY2_WITH_TIMEOUT(e2e::messageLines(window).contains(QStringLiteral(line)),                   \
                              qPrintable(e2e::messages(window)), timeout)

// Profiles, journals and the settings store in a folder of the test's own,
// and the instrument search kept on loopback, also when the program is run
// by hand outside CTest: the tests clear these on every start.
inline void isolate(const QString &folder)
{
    qputenv("LOCALAPPDATA", QFile::encodeName(folder + QStringLiteral("/localappdata")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + QStringLiteral("/data")));
    qputenv("MIRETH_BROADCAST_ADDRESS", "127.0.0.1");
    qputenv("MIRETH_SERIAL_PORTS", "");
    qputenv("MIRETH_UPDATE_URL", "http://127.0.0.1:9/none");
}

}  // namespace e2e

// The test program: the application object, names and stylesheet of the real
// start-up; windows are closed by the tests, not by the end of an event loop.
#define E2E_MAIN(TestClass)                                                       \
    int main(int argc, char *argv[])                                              \
    {                                                                             \
        QTemporaryDir home;                                                       \
        e2e::isolate(home.path());                                                \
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
