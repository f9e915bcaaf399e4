// A small program the shell tests start as a subprocess: it opens the log
// file like the application does and writes records, or runs the start-up
// sequence with a main window that fails to build, or with the real main
// window whose instrument link fails in a way nothing expects. Modal dialogs
// are answered automatically and their texts printed on standard output.
#include "gui/Gui.h"
#include "gui/LogFile.h"
#include "gui/MainWindow.h"
#include "util/KestovaWidgets.h"
#include "views/ControlView.h"
#include "views/MainView.h"
#include "views/SystemView.h"
#include "vantrel/Device.h"
#include "vantrel/Log.h"
#include "vantrel/SerialConnection.h"
#include "vantrel/SocketConnection.h"

#include "SmuSimulator.h"

#include <QApplication>
#include <QComboBox>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcProbeRoot, "root")

namespace {

void answerDialogs()
{
    auto *timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        std::printf("dialog-title: %s\ndialog-text: %s\n", qUtf8Printable(box->windowTitle()),
                    qUtf8Printable(box->text()));
        std::fflush(stdout);
        box->accept();
    });
    timer->start(20);
}

[[gnu::noinline]] void failDeeper()
{
    throw std::logic_error("escaped a noexcept function");
}

// A failure that leaves a noexcept function ends the process through
// std::terminate.
[[gnu::noinline]] void failInsideNoexcept() noexcept
{
    failDeeper();
}

// The real transport, except that a command starting with `prefix` fails
// with a failure of no kind the instrument link knows.
class FailingConnection : public vantrel::Connection
{
public:
    FailingConnection(std::unique_ptr<vantrel::Connection> inner, const QByteArray &prefix)
        : m_inner(std::move(inner)), m_prefix(prefix)
    {
    }
    using vantrel::Connection::write;
    std::optional<QString> read(bool wait) override { return m_inner->read(wait); }
    void write(const QByteArray &command) override
    {
        if (command.startsWith(m_prefix))
            throw std::runtime_error("unexpected failure on \"" + command.toStdString() + '"');
        m_inner->write(command);
    }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<vantrel::Connection> m_inner;
    QByteArray m_prefix;
};

// The main window against the simulator at `address`, with `prefix`'s
// commands failing; once the event loop runs, the window's state is printed
// and the window closed.
int runWithFailingCommand(int &argc, char **argv, const QString &address, const QByteArray &prefix)
{
    vantrel::Device::setTransportFactory(
        [prefix](const QString &addr, int port, double serial_timeout,
                 double write_timeout) -> std::unique_ptr<vantrel::Connection> {
            std::unique_ptr<vantrel::Connection> inner;
            if (port != 0)
                inner = std::make_unique<vantrel::SocketConnection>(addr, port);
            else
                inner = std::make_unique<vantrel::SerialConnection>(addr, serial_timeout, write_timeout);
            return std::make_unique<FailingConnection>(std::move(inner), prefix);
        });
    return gui::run(argc, argv, [address]() -> std::unique_ptr<QWidget> {
        answerDialogs();
        // Started once the application object exists; it goes with the window.
        smusim::SimOptions options;
        options.address = address;
        options.pty = false;
        auto *sim = new smusim::SmuSimulator(options);
        QString why;
        if (!sim->start(&why))
            throw std::runtime_error("simulator: " + why.toStdString());
        auto window = std::make_unique<MainWindow>();
        sim->setParent(window.get());
        auto *timer = new QTimer(window.get());
        QObject::connect(timer, &QTimer::timeout, window.get(), [timer, w = window.get()] {
            if (QThread::currentThread()->loopLevel() == 0 || QApplication::activeModalWidget())
                return;
            timer->stop();
            std::printf("window: visible=%d address=%s start=%d\n", int(w->isVisible()),
                        qUtf8Printable(w->main_view->system_widget->address_box->currentText()),
                        int(w->main_view->control_widget->start_btn->isEnabled()));
            std::fflush(stdout);
            w->close();
        });
        timer->start(20);
        return window;
    });
}

}  // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("log")) {
        // Records named on the command line: "<logger>:<level>:<message>".
        LogFile::open();
        for (int i = 2; i < argc; ++i) {
            const QString spec = QString::fromLocal8Bit(argv[i]);
            const QString logger = spec.section(QLatin1Char(':'), 0, 0);
            const QString level = spec.section(QLatin1Char(':'), 1, 1);
            const QString message = spec.section(QLatin1Char(':'), 2).replace(QLatin1String("\\n"), QLatin1String("\n"));
            const QLoggingCategory &category = logger == QLatin1String("Vantrel") ? vantrel::lcVantrel() : lcProbeRoot();
            if (level == QLatin1String("debug"))
                qCDebug(category).noquote() << message;
            else if (level == QLatin1String("info"))
                qCInfo(category).noquote() << message;
            else if (level == QLatin1String("warning"))
                qCWarning(category).noquote() << message;
            else
                qCCritical(category).noquote() << message;
        }
        std::printf("log: %s\n", qUtf8Printable(LogFile::path()));
        return 0;
    }
    if (mode == QLatin1String("window-fails") || mode == QLatin1String("window-fails-waits")) {
        // "-waits" leaves the crash dialog to a person (or a screenshot).
        const bool answer = mode == QLatin1String("window-fails");
        return gui::run(argc, argv, [answer]() -> std::unique_ptr<QWidget> {
            if (answer)
                answerDialogs();
            throw std::runtime_error("the main window could not be built");
        });
    }
    if (mode == QLatin1String("window-closes")) {
        return gui::run(argc, argv, []() -> std::unique_ptr<QWidget> {
            auto window = std::make_unique<QWidget>();
            window->show();
            // Close once the event loop runs: a close before it would be lost.
            auto *timer = new QTimer(window.get());
            QObject::connect(timer, &QTimer::timeout, window.get(), [w = window.get()] {
                if (QThread::currentThread()->loopLevel() > 0)
                    w->close();
            });
            timer->start(20);
            return window;
        });
    }
    if (mode == QLatin1String("command-fails") && argc > 3) {
        // command-fails ADDRESS PREFIX
        const QString address = QString::fromLocal8Bit(argv[2]);
        const QByteArray prefix(argv[3]);
        return runWithFailingCommand(argc, argv, address, prefix);
    }
    if (mode == QLatin1String("terminate")) {
        LogFile::open();
        gui::installFailureHook();
        failInsideNoexcept();
    }
    std::fprintf(stderr, "usage: shell-probe log|window-fails|window-fails-waits|window-closes|command-fails|terminate ...\n");
    return 2;
}
