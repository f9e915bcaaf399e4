// The main window's central widget: the left column of panels (scrolling
// where the screen is too low for it), the plot with the results panel
// under it on a splitter, a campaign's status line above the plot, the
// message box that keeps the running log of status and error lines, the
// reusable prompt to connect the next pixel by hand, and the update-check
// lines. The main presenter and the main window reach everything through
// its members.
#pragma once

#include <QWidget>

#include <memory>

class ColumnScrollArea;
class ControlView;
class DeviceView;
class MessageText;
class PlotView;
class QLabel;
class QMessageBox;
class QSplitter;
class ResultsTableView;
class SaveView;
class SecondaryView;
class SettingsView;
class SystemView;

class MainView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLeftColumnMinimumWidth = 260;
    // Lines of log the message box keeps in view however low the screen.
    static constexpr int kMessageLines = 4;

    explicit MainView(QWidget *parent = nullptr);
    ~MainView() override;

    // One timestamped line; colour "r"/"red", "g"/"green", "b"/"blue", else black.
    void setMessage(const QString &message_str = QString(), const QString &colour = QString());
    void setError(const QString &error_str = QString());
    // Asks for pixel `pixel` and returns once the prompt is closed, however.
    void showSwitchDialog(int pixel);
    void updateAvailable(const QString &version);
    void updateError();
    void setRiserPixels(int riser_id);
    // The line above the plot while a campaign runs; empty hides it.
    void setCampaignStatus(const QString &text);
    // The results panel's height on the splitter as the user dragged it
    // (0: not dragged), kept between sessions.
    int resultsHeight() const;
    void setResultsHeight(int height);

    ControlView *control_widget = nullptr;
    SystemView *system_widget = nullptr;
    SettingsView *settings_widget = nullptr;
    SecondaryView *secondary_widget = nullptr;
    DeviceView *device_widget = nullptr;
    SaveView *save_widget = nullptr;
    PlotView *plot_widget = nullptr;
    // Under the plot; shown once it has results.
    ResultsTableView *results_widget = nullptr;
    MessageText *message_box = nullptr;
    // The left column's panels and the area that scrolls them.
    QWidget *left_column = nullptr;
    ColumnScrollArea *left_scroll = nullptr;
    // The plot above, the results panel below.
    QSplitter *plot_splitter = nullptr;
    QLabel *campaign_label = nullptr;
    // A top-level window of its own; the view owns it.
    QMessageBox *pixel_switch_dialog = nullptr;

private:
    std::unique_ptr<QMessageBox> m_dialog_owner;
};
