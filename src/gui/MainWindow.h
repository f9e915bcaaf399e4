// The application's top-level window and composition root: builds the model,
// the central view, the menu bar and the presenters, owns the thread pool the
// measurement runs on, keeps the title with its unsaved-data mark, restores
// and saves its placement, guards closing, runs the instrument searches and
// riser lookups the presenters ask for, checks for a newer release, and
// holds the stability campaign window.
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QString>

class CampaignPresenter;
class CampaignView;
class SpoPresenter;
class SpoView;
class HistoryPresenter;
class HistoryView;
class IVMeasurement;
class MainPresenter;
class MainView;
class MenuBar;
class MenuBarPresenter;
class QCloseEvent;
class QThreadPool;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The size the window opens at, and its minimum, where the screen has
    // room; a smaller screen caps both at its available area.
    static constexpr int kDefaultWidth = 1440;
    static constexpr int kDefaultHeight = 960;

    // Builds everything, shows the window, runs the update check when it is
    // set to run at start-up, then the first instrument search, then recovers
    // the newest run journal left behind by a crash, then offers a campaign
    // left unfinished for resuming.
    MainWindow();
    ~MainWindow() override;

    void initUI();
    void connectSignals();
    // What the main window shows of a running campaign.
    void connectCampaign();
    // A line of the campaign's or the stabilised power output's in the message box.
    void showMessage(const QString &text, bool error);

    MainView *getMainView() const { return main_view; }
    QPoint centreWindow() const;
    // The minimum size for a screen's available area; a window larger than
    // the area is made to fit it.
    void fitToScreen(const QRect &available);

    void writeWindowConfig();
    void readWindowConfig();

    void measurementStarted();
    void measurementFinished();
    void unsavedDataTitle();
    void resetTitle();

    void getDeviceAddresses();
    void getRiserID(const QString &device_address);
    void checkForUpdates();
    // File → "Run History…": the History window, built the first time.
    void showHistory();
    // File → "Export Plot…" for the main plot.
    void exportPlot();

    MainView *main_view = nullptr;
    QThreadPool *thread_pool = nullptr;
    MenuBar *menu_bar = nullptr;
    MenuBarPresenter *menu_bar_presenter = nullptr;
    IVMeasurement *iv_model = nullptr;
    MainPresenter *iv_presenter = nullptr;
    CampaignView *campaign_view = nullptr;
    CampaignPresenter *campaign_presenter = nullptr;
    SpoView *spo_view = nullptr;
    SpoPresenter *spo_presenter = nullptr;
    QString title;
    HistoryView *history_view = nullptr;  // a window of its own, deleted with this one
    HistoryPresenter *history_presenter = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Yes or No, No the default; dismissing the box answers No.
    bool confirm(const QString &question_title, const QString &question);
};
