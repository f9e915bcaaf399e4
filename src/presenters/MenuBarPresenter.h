// Turns the menu bar's actions into requests for the main window (search,
// the campaign window, run history, plot export, exit, update check), opens the user manual, owns the About and Licence
// windows and keeps the "Check for updates on startup" setting.
#pragma once

#include <QObject>

class AboutDialog;
class LicenseDialog;
class MenuBar;

class MenuBarPresenter : public QObject
{
    Q_OBJECT
public:
    // Builds the Licence window, then the About window, both hidden. Throws
    // when the licence file cannot be found or read.
    explicit MenuBarPresenter(MenuBar *view, QObject *parent = nullptr);
    ~MenuBarPresenter() override;

    void setUpdateOnStartup(bool checked);
    int getUpdateOnStartup() const;  // 1 when checked, else 0

    // "update_on_startup" in the Qt settings store, group
    // "presenters.MenuBarPresenter". readMenuConfig sets the check mark from
    // the stored value (absent: off) and returns it.
    void writeMenuConfig();
    bool readMenuConfig();

    void openManual();
    void showLicense();
    void showAbout();
    void closeChildWindows();

    MenuBar *view = nullptr;
    LicenseDialog *license_view = nullptr;
    AboutDialog *about_view = nullptr;

signals:
    void search_signal();
    void campaign_signal();
    void spo_signal();
    void exit_signal();
    void update_signal();
    void history_signal();
    void export_plot_signal();

private:
    void connectSignals();
};
