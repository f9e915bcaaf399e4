/*
 * Passes menu actions on as signals and handles the manual, the two windows and the startup check
 * mark itself. The constructor builds both windows before it connects anything, because one
 * connection starts at a button inside the About window. The windows are then shown and closed on
 * demand until the destructor deletes them. The startup setting lives in the menu action's check
 * mark: reading and writing the store both go through that mark, so there is no second copy to
 * keep in step.
 */
#include "presenters/MenuBarPresenter.h"

#include "util/Defaults.h"
#include "views/AboutView.h"
#include "views/LicenseView.h"
#include "views/MenuBarView.h"

#include <QAction>
#include <QDesktopServices>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <memory>

namespace {

const char *const kSettingsGroup = "presenters.MenuBarPresenter";
const char *const kUpdateOnStartupKey = "update_on_startup";

// The window comes to the front when shown again; it is never rebuilt.
void present(QWidget *window)
{
    if (!window->isVisible())
        window->show();
    // An open window may lie behind others, so raising and activating happen whether or not it had
    // to be shown.
    window->raise();
    window->activateWindow();
}

}  // namespace

MenuBarPresenter::MenuBarPresenter(MenuBar *view, QObject *parent)
    : QObject(parent)
    , view(view)
{
    // Top-level windows without a parent widget; this presenter deletes them.
    auto license = std::make_unique<LicenseDialog>();
    // Until the release below, a smart pointer holds the Licence window and frees it if building
    // the About window throws; the destructor does not run when the constructor fails.
    about_view = new AboutDialog;
    license_view = license.release();
    connectSignals();
}

MenuBarPresenter::~MenuBarPresenter()
{
    delete about_view;
    delete license_view;
}

void MenuBarPresenter::connectSignals()
{
    connect(view->search_action, &QAction::triggered, this, &MenuBarPresenter::search_signal);
    connect(view->campaign_action, &QAction::triggered, this, &MenuBarPresenter::campaign_signal);
    connect(view->spo_action, &QAction::triggered, this, &MenuBarPresenter::spo_signal);
    connect(view->history_action, &QAction::triggered, this, &MenuBarPresenter::history_signal);
    connect(view->export_plot_action, &QAction::triggered, this, &MenuBarPresenter::export_plot_signal);
    connect(view->exit_action, &QAction::triggered, this, &MenuBarPresenter::exit_signal);
    connect(view->manual_action, &QAction::triggered, this, &MenuBarPresenter::openManual);
    connect(view->update_action, &QAction::triggered, this, &MenuBarPresenter::update_signal);
    connect(view->license_action, &QAction::triggered, this, &MenuBarPresenter::showLicense);
    connect(view->about_action, &QAction::triggered, this, &MenuBarPresenter::showAbout);
    connect(about_view->license_button, &QPushButton::clicked, this, &MenuBarPresenter::showLicense);
}

void MenuBarPresenter::setUpdateOnStartup(bool checked)
{
    // setChecked does not emit triggered, so restoring the mark does not count as a click.
    view->start_up_action->setChecked(checked);
}

int MenuBarPresenter::getUpdateOnStartup() const
{
    return view->start_up_action->isChecked() ? 1 : 0;
}

void MenuBarPresenter::writeMenuConfig()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QLatin1String(kUpdateOnStartupKey), getUpdateOnStartup());
    settings.endGroup();
}

bool MenuBarPresenter::readMenuConfig()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // Stored text that is not a number also converts to 0 and so reads as off.
    const bool on = settings.value(QLatin1String(kUpdateOnStartupKey), 0).toInt() != 0;
    settings.endGroup();
    setUpdateOnStartup(on);
    return on;
}

void MenuBarPresenter::openManual()
{
    QDesktopServices::openUrl(QUrl(QLatin1String(MANUAL_PAGE)));
}

void MenuBarPresenter::showLicense()
{
    present(license_view);
}

void MenuBarPresenter::showAbout()
{
    present(about_view);
}

// Neither window has a parent that would close it along with the main window. They must not delete
// themselves on closing, since the destructor deletes both.
void MenuBarPresenter::closeChildWindows()
{
    license_view->close();
    about_view->close();
}
