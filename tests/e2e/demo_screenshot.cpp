// Starts the application as a user does, measures all twelve pixels of the
// instrument it finds first, and saves a picture of the window once the run
// has finished and its curves are drawn; with a second picture's name, also
// one with the currents on the "Log |I|" scale. scripts/screenshot.sh runs it
// in a virtual display against the simulated instrument for the user guide.
//
//   mireth-screenshot OUTPUT.png SAVE_FOLDER [LOG_OUTPUT.png]
#include "gui/Gui.h"
#include "gui/MainWindow.h"
#include "presenters/MainPresenter.h"
#include "util/KestovaWidgets.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MainView.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"
#include "views/SaveView.h"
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

#include <cstdio>
#include <memory>

namespace {

// Time for the last queued replot and the search after the run to show.
constexpr int kSettleMs = 1500;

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

bool grab(QWidget *window, const QString &output)
{
    const bool saved = window->screen()->grabWindow(window->winId()).save(output);
    if (!saved)
        std::fprintf(stderr, "mireth-screenshot: cannot write %s\n", qPrintable(output));
    return saved;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: mireth-screenshot OUTPUT.png SAVE_FOLDER [LOG_OUTPUT.png]\n", stderr);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString log_output = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();

    return gui::run(argc, argv, [output, folder, log_output]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<MainWindow>();
        MainWindow *w = window.get();
        if (w->main_view->system_widget->address_box->count() == 0) {
            std::fputs("mireth-screenshot: no instrument found\n", stderr);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
            return window;
        }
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
