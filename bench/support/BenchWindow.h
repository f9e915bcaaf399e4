// What the window benchmarks share: a home of their own with the discovery
// kept on loopback, a run set up in the panels as a user would (twelve pixels
// switched by hand with the second channel measured, a fixed current range,
// no settle time, saved automatically), the pixel prompt answered at once,
// and the process's resident memory.
#pragma once

#include "gui/MainWindow.h"
#include "util/KestovaWidgets.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace bench {

constexpr int kPixels = 12;
constexpr int kManualSwitching = 1;  // index in the switching list
constexpr int kAnswerMs = 5;         // how soon the pixel prompt is answered
constexpr double kStartV = -1.0;
constexpr double kStepV = 0.001;

// Points the user's environment to folders of a temporary home, so that
// profiles, settings and data of the user stay untouched, and keeps the
// discovery on `broadcast` (a loopback address) with no serial port yet.
inline void useHome(const QTemporaryDir &home, const char *broadcast)
{
    for (const char *name : {"HOME", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        const QString path = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    }
    qputenv("MIRETH_BROADCAST_ADDRESS", broadcast);
    qputenv("MIRETH_UPDATE_URL", "http://127.0.0.1:9/none");
    qputenv("MIRETH_SERIAL_PORTS", "");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline bool choose(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    return true;
}

// Sets the panels up for a run of `points` points per pixel on the
// instrument at `address`, saving into `folder`; false with a reason on
// standard error when the window does not offer what the run needs.
inline bool setUpRun(MainWindow *window, const QString &address, int points, const QString &folder)
{
    MainView *view = window->main_view;
    if (!choose(view->system_widget->address_box, address)) {
        std::fprintf(stderr, "the window did not find the instrument at %s\n", qPrintable(address));
        return false;
    }
    if (!choose(view->system_widget->range_box, QStringLiteral("20 mA"))) {
        std::fputs("no fixed current range to choose\n", stderr);
        return false;
    }
    view->settings_widget->start_v_spin->setValue(kStartV);
    view->settings_widget->end_v_spin->setValue(kStartV + kStepV * (points - 1));
    view->settings_widget->inc_v_spin->setValue(kStepV);
    view->settings_widget->settle_spin->setValue(0.0);
    view->settings_widget->hysteresis_no->setChecked(true);
    // The second channel is measured with manual switching only.
    view->device_widget->switch_box->setCurrentIndex(kManualSwitching);
    view->device_widget->pixel_spin->setValue(kPixels);
    view->secondary_widget->smu_2_on->click();
    view->secondary_widget->measure_2_on->click();
    if (!view->secondary_widget->getSettings().toBool(QStringLiteral("second_i"))) {
        std::fputs("the second channel cannot be measured\n", stderr);
        return false;
    }
    QDir().mkpath(folder);
    view->save_widget->auto_yes->setChecked(true);
    view->save_widget->directory_line->setText(folder);
    view->save_widget->device_line->setText(QStringLiteral("Bench"));
    return true;
}

// Answers the pixel prompt as soon as it shows, for as long as it lives.
inline QTimer *answerPixelPrompts(MainWindow *window)
{
    auto *timer = new QTimer(window);
    MainView *view = window->main_view;
    QObject::connect(timer, &QTimer::timeout, view, [view] {
        if (view->pixel_switch_dialog->isVisible())
            view->pixel_switch_dialog->done(QMessageBox::Ok);
    });
    timer->start(kAnswerMs);
    return timer;
}

// Resident memory of this process, in MiB; 0 where it cannot be read.
inline double residentMiB()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0.0;
    return counters.WorkingSetSize / (1024.0 * 1024.0);
#else
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0.0;
    return fields.at(1).toDouble() * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
#endif
}

}  // namespace bench
