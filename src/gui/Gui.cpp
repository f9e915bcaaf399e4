/*
 * Starts the program, runs its event loop and reports failures that reach the top. run() opens the
 * log and installs the terminate hook before it creates the application, so that early failures
 * are reported too; then come the splash, the window and the loop. Exceptions caught in run() and
 * those that end in std::terminate both arrive at except_hook(), which writes to standard error,
 * then the log, then shows a dialog.
 */
#include "gui/Gui.h"

#include "gui/FailureReport.h"
#include "gui/LogFile.h"
#include "gui/MainWindow.h"
#include "gui/MirethApplication.h"
#include "util/Identity.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"

#include <QFile>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

// LogFile counts this name as one of the program's own loggers, so the crash record goes to the
// log file.
Q_LOGGING_CATEGORY(lcRoot, "root")

namespace gui {

namespace {

// Eleven loading stages and one step for the finished window; a change to loadingStages() has to
// be matched here.
constexpr int kSplashSteps = 12;

// The handler that was active before ours; onTerminate() passes control on to it after the report.
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void onTerminate()
{
    static std::atomic<bool> reported{false};
    // Only the first entry reports. A second thread, or a report that itself ends in
    // std::terminate, goes straight on to the previous handler.
    if (!reported.exchange(true)) {
        try {
            // Null when std::terminate was called without an exception, for instance by destroying
            // a thread that is still joinable.
            if (std::current_exception())
                reportCurrentFailure();
            else {
                const FailureReport report =
                    FailureReport::fromHere(QStringLiteral("std::terminate"),
                                            QStringLiteral("the program was terminated without a failure in flight"));
                except_hook(report.kind, report.message, report.stack);
            }
        } catch (...) {
        }
    }
    // The previous handler is expected to end the process; std::abort() covers the case where
    // there is none or it returns.
    if (g_previous_terminate)
        g_previous_terminate();
    std::abort();
}

void applyStylesheet(QApplication &app)
{
    QFile file(QStringLiteral(":/kestova-stylesheet"));
    if (!file.open(QIODevice::ReadOnly))
        return;  // unstyled rather than not at all
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    file.close();
}

}  // namespace

void Splash::advance() const
{
    // The bar itself holds the position; Splash keeps no counter of its own.
    progress->setValue(progress->value() + 1);
    progress->repaint();
}

Splash splashScreen()
{
    Splash parts;
    parts.splash = new QSplashScreen(QPixmap(QStringLiteral(":/kestova-logo-tagline")));
    parts.progress = new SplashProgress(parts.splash);
    parts.progress->setRange(0, kSplashSteps);
    parts.progress->setValue(0);
    parts.progress->setAlignment(Qt::AlignCenter);
    auto *layout = new QGridLayout(parts.splash);
    layout->addWidget(parts.progress, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
    parts.splash->show();
    return parts;
}

QStringList loadingStages()
{
    return {QStringLiteral("array library"), QStringLiteral("version-number library"), QStringLiteral("Qt Core"),
            QStringLiteral("Qt GUI"),        QStringLiteral("Qt Widgets"),             QStringLiteral("plotting library"),
            QStringLiteral("serial-port library"), QStringLiteral("models"),          QStringLiteral("presenters"),
            QStringLiteral("views"),         QStringLiteral("utilities")};
}

// The text is flushed to standard error and logged before the dialog opens, since the dialog
// blocks until it is closed.
void except_hook(const QString &kind, const QString &value, const QStringList &stack)
{
    FailureReport report;
    report.kind = kind;
    report.message = value;
    report.stack = stack;
    const QStringList lines = report.lines();
    const QString text = lines.join(QString());

    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    QString record = text;
    // The log adds its own line end to each record, so keeping this one would leave a blank line.
    if (record.endsWith(QLatin1Char('\n')))
        record.chop(1);
    qCCritical(lcRoot).noquote() << record;

    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Widgets may be used only on the application's thread, so a failure on a worker ends with the
    // log record.
    if (!app || QThread::currentThread() != app->thread())
        return;
    ErrorDialog dialog(QString::fromLatin1(DISPLAY_NAME), lines, LogFile::path());
    dialog.exec();
}

void reportCurrentFailure(const void *object)
{
    // Reporting must never throw out of a catch block in the event dispatch.
    try {
        const FailureReport report = FailureReport::fromCurrentException(object);
        except_hook(report.kind, report.message, report.stack);
    } catch (...) {
        // A fixed text, because building one could fail for the same reason as the report, such as
        // lack of memory.
        std::fputs("The unhandled-failure report itself failed.\n", stderr);
    }
}

void installFailureHook()
{
    // On a repeated call the previous handler is onTerminate() itself; storing it would make that
    // function call itself without end.
    std::terminate_handler previous = std::set_terminate(onTerminate);
    if (previous != onTerminate)
        g_previous_terminate = previous;
}

int run(int &argc, char **argv, const WindowFactory &build_window)
{
    // The stylesheet and the splash picture are read from these resources further down.
    KestovaRC::qInitResources();
    LogFile::open();
    installFailureHook();

    // The window draws with the raster engine: the window system's OpenGL
    // stack (some 50 MiB resident) is loaded only when the environment asks.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Qt reads the variable above while the application object is built, so it has to be set by
    // now.
    MirethApplication app(argc, argv);
    applyIdentity(app);
    applyStylesheet(app);

    const Splash splash = splashScreen();
    // Declared after app, and so destroyed before it, as widgets must be; the same holds for
    // window.
    std::unique_ptr<QSplashScreen> splash_owner(splash.splash);
    // Let the window system map the splash before the first direct repaint.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Takes the bar from 0 to 11; the twelfth step follows once the window is built.
    for (int i = 0; i < loadingStages().size(); ++i)
        splash.advance();

    std::unique_ptr<QWidget> window;
    try {
        window = build_window();
    } catch (const std::exception &e) {
        reportCurrentFailure(&e);
        return 1;
    } catch (...) {
        reportCurrentFailure();
        return 1;
    }
    splash.advance();
    // Closes the splash once the window is shown, but does not delete it; splash_owner does that.
    splash.splash->finish(window.get());

    int status = 0;
    try {
        // An exception that gets out of the loop ends it: it is reported and the program leaves
        // with status 1.
        status = app.exec();
    } catch (const std::exception &e) {
        reportCurrentFailure(&e);
        status = 1;
    } catch (...) {
        reportCurrentFailure();
        status = 1;
    }
    return status;
}

int main(int argc, char *argv[])
{
    return run(argc, argv, [] { return std::make_unique<MainWindow>(); });
}

}  // namespace gui
