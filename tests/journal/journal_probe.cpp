// The application's main window in a process of its own, for the crash test:
//   journal-probe run       starts a run of pixels 1 to 3 (fixed range, 0 V to
//                           1 V in steps of 0.1 V) and measures until killed;
//                           prints "started <journal path>"
//   journal-probe recover DIR LABEL
//                           builds the window (which recovers), prints its
//                           title and messages, saves with "Save Data" to DIR
//                           under LABEL, prints them again and the journals left
#include "gui/MainWindow.h"
#include "presenters/MainPresenter.h"
#include "util/Identity.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"
#include "util/RunJournal.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/SaveView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTextEdit>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

void sayState(MainWindow &window, const QString &prefix)
{
    say(prefix + QStringLiteral("title: ") + window.windowTitle());
    // Each line of the message box begins with the time, "hh:mm: ".
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d: "));
    for (QString line : window.main_view->message_box->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.isEmpty())
            say(prefix + QStringLiteral("message: ") + line.remove(time));
    }
}

int run(MainWindow &window)
{
    MainView *view = window.main_view;
    view->system_widget->range_box->setCurrentIndex(1);  // 200 mA: two readings a step
    view->settings_widget->start_v_spin->setValue(0.0);
    view->settings_widget->end_v_spin->setValue(1.0);
    view->settings_widget->inc_v_spin->setValue(0.1);
    view->settings_widget->settle_spin->setValue(0.0);
    view->settings_widget->hysteresis_no->setChecked(true);
    for (QCheckBox *box : view->device_widget->pixelBoxes())
        box->setChecked(box->text().toInt() <= 3);
    view->save_widget->auto_no->setChecked(true);
    if (!view->control_widget->start_btn->isEnabled()) {
        sayState(window, QString());
        say(QStringLiteral("error: no instrument found"));
        return 2;
    }
    view->control_widget->start_btn->click();
    say(QStringLiteral("started ") + window.iv_presenter->journalPath());
    return qApp->exec();
}

int recover(MainWindow &window, const QString &directory, const QString &label)
{
    sayState(window, QString());
    window.main_view->save_widget->setDirectory(directory);
    window.main_view->save_widget->device_line->setText(label);
    window.main_view->save_widget->save_data_btn->click();
    sayState(window, QStringLiteral("saved "));
    const QStringList left = QDir(RunJournal::folder(QStringLiteral("Mireth")))
                                 .entryList({QStringLiteral("*.journal")}, QDir::Files);
    say(QStringLiteral("journals: ") + QString::number(left.size()));
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applyIdentity(app);
    KestovaRC::qInitResources();
    const QStringList args = app.arguments().mid(1);
    MainWindow window;
    if (args.value(0) == QLatin1String("run"))
        return run(window);
    if (args.value(0) == QLatin1String("recover") && args.size() == 3)
        return recover(window, args.at(1), args.at(2));
    say(QStringLiteral("usage: journal-probe run | recover DIR LABEL"));
    return 2;
}
