// A small program the shell tests start as a subprocess: it opens the log
// file like the application does and writes records, or runs the start-up
// sequence with a main window that fails to build. Modal dialogs are answered
// automatically and their texts printed on standard output.
#include "gui/Gui.h"
#include "gui/LogFile.h"
#include "vantrel/Log.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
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
    if (mode == QLatin1String("terminate")) {
        LogFile::open();
        gui::installFailureHook();
        failInsideNoexcept();
    }
    std::fprintf(stderr, "usage: shell-probe log|window-fails|window-fails-waits|window-closes|terminate ...\n");
    return 2;
}
