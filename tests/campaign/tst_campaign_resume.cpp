// mireth-cli campaign when things go wrong: killed in the middle of a round
// and resumed with every line written before unchanged and time going on,
// and a disk that fills up, ending the campaign cleanly with the outputs off
// and every complete line intact.
#include "CampaignCli.h"

#include <QtTest>

using namespace CampaignCli;

namespace {

// A small file system of its own, where the disk can fill up.
class SmallDisk
{
public:
    SmallDisk(const QString &path, const QString &size) : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                                QStringLiteral("-o"), QStringLiteral("size=") + size,
                                                                QStringLiteral("tmpfs"), path})
                    == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

}  // namespace

class TestCampaignResume : public QObject
{
    Q_OBJECT

private slots:
    void killedMidRoundThenResumed()
    {
        CliHome home;
        auto sim = startSim(QStringLiteral("127.0.0.235"));
        QVERIFY(sim);
        const QString folder = home.filePath(QStringLiteral("campaign"));
        const QString settings = writeSettings(home, campaignRecord(sim->ptyPath(), folder));
        const QProcessEnvironment env = home.environment(sim->ptyPath());
        QProcess process;
        process.setProcessEnvironment(env);
        // A round lasts a few seconds, a loaded machine's twice as long: the
        // time between rounds leaves room for a hold after it.
        process.start(kCli, {"campaign", "--settings", settings, "--out", folder, "--every", "14s", "--dwell", "1s",
                             "--sample", "0.05s", "--duration", "28s"});
        QVERIFY(process.waitForStarted(kWaitMs));
        QByteArray out;
        // Round 2's first pixel is in: its second pixel is being set up or
        // swept. Round 1 was followed by a hold, tracking pixel 1 first.
        QVERIFY(waitForLines(process, out, 4));
        process.kill();
        QVERIFY(process.waitForFinished(kWaitMs));

        QMap<QString, QByteArray> before = filesUnder(folder);
        QVERIFY(before.contains(QStringLiteral("Cell Trends.csv")));
        QVERIFY(before.contains(QStringLiteral("Cell Pixel 1 Tracking.csv")));
        // And a crash in the middle of a line.
        {
            QFile trends(QDir(folder).filePath(QStringLiteral("Cell Trends.csv")));
            QVERIFY(trends.open(QIODevice::Append));
            trends.write("12.75,2024-05-01T03:1");
        }
        const QList<CampaignTrendRow> old_rows = [&] {
            QList<CampaignTrendRow> rows;
            for (const QByteArray &line : before.value(QStringLiteral("Cell Trends.csv")).split('\n'))
                if (const auto row = CampaignTrendRow::fromLine(line))
                    rows << *row;
            return rows;
        }();
        QVERIFY(!old_rows.isEmpty());

        const Run resumed = runCli({"campaign", "--resume", folder}, env);
        QVERIFY(resumed.normal_exit);
        QVERIFY2(resumed.code == 0, resumed.err.constData());
        const QMap<QString, QByteArray> after = filesUnder(folder);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.key().endsWith(QLatin1String(" Lifetimes.csv"))) {
                // Rewritten whole after every round: the same heading, and
                // the resumed campaign's lifetimes under it.
                const QByteArray heading = it.value().left(it.value().indexOf('\n') + 1);
                QVERIFY(!heading.isEmpty());
                QVERIFY2(after.value(it.key()).startsWith(heading), qPrintable(it.key() + " lost its heading"));
                continue;
            }
            QVERIFY2(after.value(it.key()).startsWith(it.value()), qPrintable(it.key() + " changed"));
        }
        QString why;
        QVERIFY2(wholeLines(folder, &why), qPrintable(why));

        // Time goes on from the first start, the rounds on from the last.
        QList<CampaignTrendRow> new_rows;
        const QList<QByteArray> streamed = resumed.out.split('\n');
        QCOMPARE(QString::fromUtf8(streamed.first()), CampaignTrendRow::headings().join(QLatin1Char(',')));
        for (const QByteArray &line : streamed.mid(1))
            if (const auto row = CampaignTrendRow::fromLine(line))
                new_rows << *row;
        QVERIFY(!new_rows.isEmpty());
        QVERIFY(new_rows.first().time > old_rows.last().time);
        QVERIFY(new_rows.first().round > old_rows.last().round);
        QVERIFY(new_rows.last().time >= 28.0 - 14.0);
        const QByteArray events = after.value(QStringLiteral("Cell Events.csv"));
        QVERIFY(events.contains("Resumed after a gap of "));
        QVERIFY(events.contains("Removed the unfinished last line of Cell Trends.csv"));
        QVERIFY(events.contains("Ended: the duration of 28s is over"));
        QVERIFY(outputsLeftOff(*sim));
    }

    void aFullDiskEndsItCleanly()
    {
        CliHome home;
        const QString folder = home.filePath(QStringLiteral("disk"));
        SmallDisk disk(folder, QStringLiteral("96k"));
        if (!disk.mounted())
            QSKIP("mounting a small tmpfs needs root (the CI runs as root)");
        auto sim = startSim(QStringLiteral("127.0.0.236"));
        QVERIFY(sim);
        const QString settings = writeSettings(home, campaignRecord(sim->ptyPath(), folder));
        // Tracking as fast as the instrument answers fills it within seconds.
        const Run run = runCli({"campaign", "--settings", settings, "--out", folder, "--dwell", "30s", "--sample", "0s",
                                "--duration", "5m"},
                               home.environment(sim->ptyPath()));
        QVERIFY(run.normal_exit);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("the files cannot be written"), run.err.constData());
        QVERIFY(outputsLeftOff(*sim));
        QVERIFY(sim->connectedPixels().isEmpty());
        QString why;
        QVERIFY2(wholeLines(folder, &why), qPrintable(why));
        QVERIFY(filesUnder(folder).value(QStringLiteral("Cell Pixel 1 Tracking.csv")).count("\r\n") > 100);
    }
};

QTEST_GUILESS_MAIN(TestCampaignResume)
#include "tst_campaign_resume.moc"
