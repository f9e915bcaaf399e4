// The main window with its campaign window against the simulated instrument
// in-process: the simulator on a loopback address of the test's own, found
// over its pseudo-terminal as a user's search finds it, and the main
// window's panels loaded from a profile that names it. Also answers the
// question boxes the window asks, as a user would.
#pragma once

#include "InProcessSim.h"
#include "SmuSimulator.h"

#include "gui/MainWindow.h"
#include "models/CampaignFiles.h"
#include "models/CampaignLifetime.h"
#include "presenters/CampaignFieldsConfig.h"
#include "presenters/CampaignPresenter.h"
#include "presenters/MainPresenter.h"
#include "util/FileFunctions.h"
#include "views/CampaignView.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

class QuestionAnswerer : public QObject
{
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton answer) : answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            // A box that only tells (OK) is closed; a question gets the answer.
            if (box->button(this->answer)) {
                default_button = box->standardButton(box->defaultButton());
                box->button(this->answer)->click();
            } else {
                told << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start(10);
    }
    QMessageBox::StandardButton answer;
    QStringList texts;
    QStringList told;  // of texts, those of boxes that only tell
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;

private:
    QTimer m_timer;
};

class CampaignWindowRig
{
public:
    static constexpr int kTimeoutMs = 90000;

    // `root`: where the simulator's link and the campaign's folder go.
    CampaignWindowRig(const QString &address, const QString &root, double ageing = 0.0)
    {
        options.address = address;
        options.udp = false;
        options.tcp = false;
        options.pty_link = root + QStringLiteral("/smu");
        options.ageing = ageing;
        folder = root + QStringLiteral("/campaign");
    }

    bool startSim()
    {
        sim = startInProcessSim(options);
        if (!sim)
            return false;
        qputenv("MIRETH_SERIAL_PORTS", options.pty_link.toUtf8());
        return true;
    }

    // The profile the main window loads at its start: a quick sweep of the
    // pixels through the board, saved under the label "Cell" in `folder`.
    void writeProfile(const IntList &pixels, int switching = 0, bool hysteresis = true) const
    {
        SettingsRecord r = SettingsRecord::firstRun();
        const auto set = [&r](const char *section, const char *key, const SettingValue &value) {
            SettingsSection s = r.section(QLatin1String(section));
            s.set(QLatin1String(key), value);
            r.setSection(QLatin1String(section), s);
        };
        set("SYSTEM", "address", options.pty_link);
        set("SYSTEM", "i_range", 3);
        set("MEASUREMENT", "start_v", 0.0);
        set("MEASUREMENT", "end_v", 1.05);
        set("MEASUREMENT", "inc_v", 0.05);
        set("MEASUREMENT", "hysteresis", hysteresis ? 1 : 0);
        set("DEVICE", "switching", switching);
        set("DEVICE", "pixel_list", pixels);
        set("SAVING", "save_directory", folder);
        set("SAVING", "device_name", QStringLiteral("Cell"));
        SettingsSection analysis = FileFunctions::analysisDefaults();
        analysis.set(QStringLiteral("pixel_area"), 0.1);
        r.setSection(FileFunctions::kAnalysisSection, analysis);
        FileFunctions::writeConfigFile(QStringLiteral("Mireth"), QStringLiteral("Last Used"), r);
    }

    // Quick campaign fields: a round every 2 s, each pixel tracked for 1 s.
    static CampaignView::Fields quickFields()
    {
        CampaignView::Fields f;
        f.every = QStringLiteral("2s");
        f.hold = QStringLiteral("mpp");
        f.dwell = QStringLiteral("1s");
        f.sample = QStringLiteral("0.1s");
        f.outage = QStringLiteral("1h");
        return f;
    }

    // The window, its panels showing the simulator.
    bool openWindow()
    {
        window = std::make_unique<MainWindow>();
        const bool found = QTest::qWaitFor(
            [this] {
                return window->iv_presenter->collectSettings().section(QStringLiteral("SYSTEM")).toText(
                           QStringLiteral("address"))
                       == options.pty_link;
            },
            kTimeoutMs);
        if (!found)
            qWarning("the main window does not show the simulator");
        return found;
    }

    CampaignPresenter *presenter() const { return window->campaign_presenter; }
    CampaignView *view() const { return window->campaign_view; }

    QByteArray file(const QString &name) const
    {
        QFile f(QDir(folder).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    CampaignLifetime fileLifetime(int *rows = nullptr) const
    {
        CampaignLifetime lifetime;
        int count = 0;
        CampaignFiles::readTrends(folder, QStringLiteral("Cell"), [&](QVector<CampaignTrendRow> &sweep) {
            count += sweep.size();
            lifetime.addSweep(sweep);
        });
        if (rows)
            *rows = count;
        return lifetime;
    }
    int trendRows() const
    {
        int rows = 0;
        fileLifetime(&rows);
        return rows;
    }

    smusim::SimOptions options;
    QString folder;
    std::unique_ptr<smusim::SmuSimulator> sim;
    std::unique_ptr<MainWindow> window;
};
