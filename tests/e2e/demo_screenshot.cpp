// Starts the application as a user does, measures all twelve pixels of the
// instrument it finds first, and saves a picture of the window once the run
// has finished and its curves are drawn; with a second picture's name, also
// one with the currents on the "Log |I|" scale. With --campaign it runs a
// stability campaign of the twelve pixels instead and pictures the campaign
// window a few seconds after the last of ROUNDS rounds begins to track its
// last pixel (the next round may have begun by then), and the main window
// then too when a second picture's name is given.
// scripts/screenshot.sh runs it in a virtual display against the simulated
// instrument for the user guide.
//
//   mireth-screenshot OUTPUT.png SAVE_FOLDER [LOG_OUTPUT.png]
//   mireth-screenshot --campaign OUTPUT.png SAVE_FOLDER ROUNDS [MAIN_OUTPUT.png]
#include "gui/Gui.h"
#include "gui/MainWindow.h"
#include "presenters/CampaignPresenter.h"
#include "presenters/MainPresenter.h"
#include "util/KestovaWidgets.h"
#include "views/CampaignView.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"
#include "views/SaveView.h"
#include "views/ScreenFit.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Time for the last queued replot and the search after the run to show.
constexpr int kSettleMs = 1500;
// How often the campaign picture looks at the window's status line.
constexpr int kStatusPollMs = 250;

void setUpRun(MainWindow *window, const QString &folder)
{
    MainView *view = window->main_view;
    view->settings_widget->start_v_spin->setValue(-0.2);
    view->settings_widget->end_v_spin->setValue(1.1);
    view->settings_widget->inc_v_spin->setValue(0.02);
    view->settings_widget->hysteresis_no->setChecked(true);
    for (QCheckBox *box : view->device_widget->pixelBoxes())
        box->setChecked(box->isEnabled());
    view->save_widget->auto_yes->setChecked(true);
    view->save_widget->directory_line->setText(folder);
    view->save_widget->device_line->setText(QStringLiteral("Device 1"));
    view->results_widget->area_spin->setValue(0.1);
}

// A campaign as a user would set one up for a quick look at ageing: a short
// sweep there and back, tracking in between.
void setUpCampaign(MainWindow *window, const QString &folder)
{
    MainView *view = window->main_view;
    view->settings_widget->start_v_spin->setValue(0.0);
    view->settings_widget->end_v_spin->setValue(1.05);
    view->settings_widget->inc_v_spin->setValue(0.05);
    view->settings_widget->hysteresis_yes->setChecked(true);
    for (QCheckBox *box : view->device_widget->pixelBoxes())
        box->setChecked(box->isEnabled());
    view->save_widget->directory_line->setText(folder);
    view->save_widget->device_line->setText(QStringLiteral("Cell"));
    view->results_widget->area_spin->setValue(0.1);

    CampaignView::Fields fields;
    fields.every = QStringLiteral("90s");
    fields.hold = QStringLiteral("mpp");
    fields.dwell = QStringLiteral("4s");
    fields.sample = QStringLiteral("0.2s");
    fields.duration = QStringLiteral("2h");
    fields.until = QStringLiteral("0.6");
    fields.outage = QStringLiteral("1h");
    window->campaign_presenter->showWindow();
    window->campaign_view->setFields(fields);
    window->campaign_view->move(0, 0);
    // As large as the screen allows, up to the window's default size.
    ScreenFit::fit(window->campaign_view, QSize(1440, 900), false);
}

// False, and the program ends with 1 once its loop runs, when the window's
// search found no instrument.
bool foundInstrument(MainWindow *window)
{
    if (window->main_view->system_widget->address_box->count() > 0)
        return true;
    std::fputs("mireth-screenshot: no instrument found\n", stderr);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    return false;
}

bool grab(QWidget *window, const QString &output)
{
    const bool saved = window->screen()->grabWindow(window->winId()).save(output);
    if (!saved)
        std::fprintf(stderr, "mireth-screenshot: cannot write %s\n", qPrintable(output));
    return saved;
}

}  // namespace

int campaignPicture(int argc, char *argv[])
{
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const int rounds = std::max(1, std::atoi(argv[4]));
    // The main window meanwhile: its status line, the round's curves and figures.
    const QString main_output = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    return gui::run(argc, argv, [output, folder, rounds, main_output]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<MainWindow>();
        MainWindow *w = window.get();
        if (!foundInstrument(w))
            return window;
        const QString wanted = QStringLiteral("Round %1, Tracking pixel 12,").arg(rounds);
        auto *poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, poll, output, wanted, main_output] {
            if (!w->campaign_view->status().startsWith(wanted))
                return;
            poll->stop();
            // A few readings of the last pixel on the tracking plot.
            QTimer::singleShot(2 * kSettleMs, w, [w, output, main_output] {
                bool saved = grab(w->campaign_view, output);
                // Drawn by itself: the campaign window lies over it on the screen.
                if (!main_output.isEmpty() && !w->grab().save(main_output)) {
                    std::fprintf(stderr, "mireth-screenshot: cannot write %s\n", qPrintable(main_output));
                    saved = false;
                }
                w->campaign_presenter->stopAndWait();
                w->campaign_view->close();
                w->close();
                QCoreApplication::exit(saved ? 0 : 1);
            });
        });
        QObject::connect(w->campaign_presenter, &CampaignPresenter::finished_signal, w, [w, poll] {
            if (!poll->isActive())
                return;
            std::fprintf(stderr, "mireth-screenshot: the campaign ended early: %s\n",
                         qPrintable(w->campaign_view->status()));
            w->close();
            QCoreApplication::exit(1);
        });
        QTimer::singleShot(0, w, [w, folder, poll] {
            setUpCampaign(w, folder);
            if (!w->campaign_presenter->startCampaign()) {
                std::fprintf(stderr, "mireth-screenshot: %s\n", qPrintable(w->campaign_view->refusal()));
                QCoreApplication::exit(1);
                return;
            }
            poll->start(kStatusPollMs);
        });
        return window;
    });
}

int main(int argc, char *argv[])
{
    if ((argc == 5 || argc == 6) && qstrcmp(argv[1], "--campaign") == 0)
        return campaignPicture(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fputs("usage: mireth-screenshot OUTPUT.png SAVE_FOLDER [LOG_OUTPUT.png]\n"
                   "       mireth-screenshot --campaign OUTPUT.png SAVE_FOLDER ROUNDS [MAIN_OUTPUT.png]\n",
                   stderr);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString log_output = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();

    return gui::run(argc, argv, [output, folder, log_output]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<MainWindow>();
        MainWindow *w = window.get();
        if (!foundInstrument(w))
            return window;
        QObject::connect(w->iv_presenter, &MainPresenter::finish_signal, w, [w, output, log_output] {
            QTimer::singleShot(kSettleMs, w, [w, output, log_output] {
                const bool saved = grab(w, output);
                if (!saved || log_output.isEmpty()) {
                    w->close();
                    QCoreApplication::exit(saved ? 0 : 1);
                    return;
                }
                w->main_view->plot_widget->log_check->setChecked(true);
                QTimer::singleShot(kSettleMs, w, [w, log_output] {
                    const bool log_saved = grab(w, log_output);
                    w->main_view->plot_widget->log_check->setChecked(false);  // leave the setting as found
                    w->close();
                    QCoreApplication::exit(log_saved ? 0 : 1);
                });
            });
        });
        QTimer::singleShot(0, w, [w, folder] {
            setUpRun(w, folder);
            w->main_view->control_widget->start_btn->click();
        });
        return window;
    });
}
