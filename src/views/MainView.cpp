/*
 * Assembles the window's panels and passes calls on to them. The constructor stacks the control
 * panels and the message log in a scrolling left column, and puts the plot and the results panel
 * on a vertical splitter beside it. Status, error and update texts all end up in the log. The
 * results height runs both ways: a drag of the splitter is recorded in the results panel, and a
 * height set from outside is recorded there first and then applied to the splitter.
 */
#include "views/MainView.h"

#include "util/Defaults.h"
#include "util/KestovaWidgets.h"
#include "views/ColumnScrollArea.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/PanelLayout.h"
#include "views/PlotView.h"
#include "views/ResultsTableView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>

#include <algorithm>

MainView::MainView(QWidget *parent) : QWidget(parent)
{
    control_widget = new ControlView;
    system_widget = new SystemView;
    settings_widget = new SettingsView;
    secondary_widget = new SecondaryView;
    device_widget = new DeviceView;
    save_widget = new SaveView;
    plot_widget = new PlotView;
    results_widget = new ResultsTableView;
    message_box = new MessageText;

    left_column = new QWidget;
    auto *left = new QGridLayout(left_column);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(control_widget, 0, 0);
    left->addWidget(system_widget, 1, 0);
    left->addWidget(settings_widget, 2, 0);
    left->addWidget(secondary_widget, 3, 0);
    left->addWidget(device_widget, 4, 0);
    left->addWidget(save_widget, 5, 0);
    left->addWidget(message_box, 6, 0);
    // The log's row takes all the spare height, so the panels above it stay at their natural size.
    left->setRowStretch(6, 1);
    left->setColumnMinimumWidth(0, kLeftColumnMinimumWidth);
    // Text lines plus the frame at top and bottom: with a line spacing of 15 and a frame of 1 this
    // gives 4 * 15 + 2 = 62 pixels.
    message_box->setMinimumHeight(kMessageLines * message_box->fontMetrics().lineSpacing()
                                  + 2 * message_box->frameWidth());
    left_scroll = new ColumnScrollArea;
    left_scroll->setWidget(left_column);

    campaign_label = new QLabel;
    campaign_label->setObjectName(QStringLiteral("campaign_status"));
    campaign_label->setWordWrap(true);
    campaign_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    campaign_label->setVisible(false);

    plot_splitter = new QSplitter(Qt::Vertical);
    plot_splitter->setChildrenCollapsible(false);
    plot_splitter->addWidget(plot_widget);
    plot_splitter->addWidget(results_widget);
    // When the window grows, the plot takes the extra height and the results panel keeps its own.
    plot_splitter->setStretchFactor(0, 1);
    plot_splitter->setStretchFactor(1, 0);
    // The visibility check keeps the height of a hidden panel from being recorded as the user's
    // choice.
    connect(plot_splitter, &QSplitter::splitterMoved, this, [this] {
        if (results_widget->isVisible())
            results_widget->setPreferredHeight(results_widget->height());
    });

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(PanelLayout::kMargin, PanelLayout::kMargin, PanelLayout::kMargin,
                               PanelLayout::kMargin);
    // Spans both rows, so showing the campaign line shortens the plot and leaves the left column
    // alone.
    layout->addWidget(left_scroll, 0, 0, 2, 1);
    layout->addWidget(campaign_label, 0, 1);
    layout->addWidget(plot_splitter, 1, 1);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);

    // Built without a parent, so the unique_ptr is what deletes it; the public raw pointer is just
    // for access.
    m_dialog_owner = std::make_unique<QMessageBox>();
    pixel_switch_dialog = m_dialog_owner.get();
    pixel_switch_dialog->setIcon(QMessageBox::Information);
    pixel_switch_dialog->setWindowTitle(QStringLiteral("Change Pixel"));
    pixel_switch_dialog->setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));
    pixel_switch_dialog->setStandardButtons(QMessageBox::Ok);
}

// Defined here because deleting the QMessageBox needs its full type, which the header only
// forward-declares.
MainView::~MainView() = default;

void MainView::setMessage(const QString &message_str, const QString &colour)
{
    message_box->addText(message_str, colour);
}

void MainView::setError(const QString &error_str)
{
    setMessage(error_str, QStringLiteral("r"));
}

void MainView::showSwitchDialog(int pixel)
{
    pixel_switch_dialog->setText(QStringLiteral("Connect to pixel %1").arg(pixel));
    // exec() runs its own event loop, so timers and signals are still handled while the caller
    // waits here.
    pixel_switch_dialog->exec();
}

void MainView::updateAvailable(const QString &version)
{
    // The version comes from the update server: shown as text, never as markup.
    const QString link =
        QStringLiteral("<a href=\"%1\">Version %2 available, click to visit the downloads page</a>.")
            .arg(QString::fromLatin1(DOWNLOAD_PAGE), version.toHtmlEscaped());
    message_box->addText(link);
}

void MainView::updateError()
{
    message_box->addText(QStringLiteral("Error: Unable to check if software update is available"));
}

void MainView::setRiserPixels(int riser_id)
{
    device_widget->setRiserPixels(riser_id);
}

void MainView::setCampaignStatus(const QString &text)
{
    campaign_label->setText(text);
    campaign_label->setVisible(!text.isEmpty());
}

int MainView::resultsHeight() const
{
    return results_widget->chosenHeight();
}

void MainView::setResultsHeight(int height)
{
    // Stored even while the panel is hidden; the splitter is only touched when the panel is on
    // show.
    results_widget->setPreferredHeight(height);
    if (results_widget->isVisible()) {
        const int total = plot_splitter->height();
        // With a total of 700 and a preferred height of 200 the plot gets 500; a preferred height
        // above the total gives 0, not a negative size.
        plot_splitter->setSizes({std::max(0, total - results_widget->preferredHeight()),
                                 results_widget->preferredHeight()});
    }
}
