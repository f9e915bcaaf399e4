// The application's entry: log file, unhandled-failure hook, application
// object, stylesheet, splash screen, main window and event loop.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSplashScreen;
class QWidget;
class SplashProgress;

namespace gui {

// The splash window and its progress bar (0 to 12, percentage centred).
struct Splash
{
    QSplashScreen *splash = nullptr;
    SplashProgress *progress = nullptr;

    // One step on. Before the event loop runs nothing would paint a queued
    // update, so the bar is repainted at once.
    void advance() const;
};

// Builds and shows the splash screen. The caller owns the window.
Splash splashScreen();

// The eleven loading stages, in the order the bar advances through them.
QStringList loadingStages();

// The handler of failures that no other code catches: writes the report to
// standard error, logs it as one error record of the root logger and, on the
// user-interface thread of a running application, shows the crash dialog
// modally. stack holds the location lines, outermost call first.
void except_hook(const QString &kind, const QString &value, const QStringList &stack);

// Calls except_hook for the failure being handled (inside a catch block).
// object is the caught exception's address when it is known.
void reportCurrentFailure(const void *object = nullptr);

// Makes std::terminate report through except_hook before the process ends.
void installFailureHook();

// Runs the application with the main window that build_window makes: the
// start-up sequence, then the event loop. Returns the process's exit status:
// the event loop's, or 1 when the window could not be built.
using WindowFactory = std::function<std::unique_ptr<QWidget>()>;
int run(int &argc, char **argv, const WindowFactory &build_window);

// The program entry, with the real main window.
int main(int argc, char *argv[]);

}  // namespace gui
