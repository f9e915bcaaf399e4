// The campaign's fields read into its settings, named as each front end names
// them (the shared table of mistakes, and what is taken when nothing is
// wrong), and a stored campaign made ready to resume where it is now.
#include "CampaignFieldCases.h"

#include "models/CampaignFiles.h"
#include "models/CampaignRequest.h"
#include "util/FileFunctions.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// How the window and mireth-cli name a field in a refusal.
QString windowName(const QString &field)
{
    // Keyed by the names fieldsWith() passes in. A field that isn't listed yields an empty value,
    // so the result is then just a pair of quotes.
    static const QMap<QString, QString> names{
        {"every", "Sweep every"},   {"dwell", "Dwell per pixel"}, {"sample", "Sample every"},
        {"outage", "Outage limit"}, {"duration", "Duration"},     {"until", "Stop below"},
        {"hold", "Hold"},           {"tracker", "Tracker"}};
    return QLatin1Char('"') + names.value(field) + QLatin1Char('"');
}

QString cliName(const QString &field)
{
    // The replacement is made in a temporary copy because replace() changes the string in place:
    // reference_pixel becomes --reference-pixel.
    return QStringLiteral("--") + QString(field).replace(QLatin1Char('_'), QLatin1Char('-'));
}

// Gives the one named field the text and leaves the others not given. An empty field name matches
// none of the keys, so everything is left to the defaults.
CampaignRequest::Fields fieldsWith(const QString &field, const QString &text, QString (*name)(const QString &))
{
    const auto make = [&](const char *key) {
        const QString k = QLatin1String(key);
        // The name is filled in even for a field without a value. An empty text still counts as
        // given, which is not the same as std::nullopt.
        return CampaignRequest::Field{name(k), k == field ? std::optional<QString>(text) : std::nullopt};
    };
    // The initialisers go by position, so their order has to follow the members of Fields.
    CampaignRequest::Fields fields{make("every"),    make("dwell"), make("sample"), make("outage"),
                                   make("duration"), make("until"), make("hold"),   make("tracker"), {}};
    // The conditions are plain texts without a name of their own, so make() can't set them. The
    // condition itself is a list and gets the text as its one entry.
    if (field == QLatin1String("protocol"))
        fields.conditions.protocol = text;
    else if (field == QLatin1String("condition"))
        fields.conditions.conditions << text;
    else if (field == QLatin1String("reference_pixel"))
        fields.conditions.reference_pixel = text;
    else if (field == QLatin1String("reference_isc"))
        fields.conditions.reference_isc = text;
    return fields;
}

}  // namespace

class TestCampaignRequest : public QObject
{
    Q_OBJECT

private slots:
    void sameMistakeSameWords_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("window");
        // Two rows per shared case, one for each front end's naming, so both are held to the same
        // words.
        for (const CampaignFieldCase &c : campaignFieldCases()) {
            for (const bool window : {true, false})
                QTest::addRow("%s, %s", c.row, window ? "window" : "mireth-cli")
                    << QString::fromUtf8(c.field) << QString::fromUtf8(c.text) << window;
        }
    }
    void sameMistakeSameWords()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, window);
        const auto name = window ? &windowName : &cliName;
        QString refusal;
        QVERIFY(!CampaignRequest::settingsOf(fieldsWith(field, text, name), &refusal));
        // The row carries only strings, so the case is found again by field and text. It is always
        // there, as the rows are built from this table, but two cases with the same field and text
        // would both be checked against the first.
        const auto c = std::find_if(campaignFieldCases().cbegin(), campaignFieldCases().cend(),
                                    [&](const CampaignFieldCase &k) { return field == k.field && text == k.text; });
        const QString expected = campaignFieldRefusal(*c, name(field));
        // The expected words need only occur somewhere in the refusal, which may say more around
        // them.
        QVERIFY2(refusal.contains(expected), qPrintable(refusal + QStringLiteral(" / ") + expected));
        QVERIFY(!refusal.contains(QLatin1Char('\n')));
    }

    void acceptedFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // Written in the form that acceptedFields() builds from the settings. A row names only the
        // parts it is about.
        QTest::addColumn<QString>("taken");  // the settings' value, as text
        QTest::newRow("nothing given: the defaults") << "" << "" << "every 600 hold mpp";
        QTest::newRow("every in minutes") << "every" << "10m" << "every 600";
        // 2.5 h of 3600 s each are 9000 s.
        QTest::newRow("every in hours") << "every" << "2.5h" << "every 9000";
        QTest::newRow("open circuit") << "hold" << "voc" << "hold voc";
        QTest::newRow("short circuit") << "hold" << "0" << "hold 0";
        QTest::newRow("a negative hold voltage") << "hold" << "-0.25" << "hold -0.25";
        QTest::newRow("the widest hold voltage") << "hold" << "10.5" << "hold 10.5";
        QTest::newRow("stop below a share") << "until" << "0.8" << "until 0.8";
        QTest::newRow("a day") << "duration" << "1d" << "duration 86400";
    }
    void acceptedFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, taken);
        QString refusal;
        const std::optional<CampaignSettings> settings =
            CampaignRequest::settingsOf(fieldsWith(field, text, &cliName), &refusal);
        QVERIFY2(settings, qPrintable(refusal));
        // An accepted set of fields must leave the refusal untouched as well as return settings.
        QVERIFY(refusal.isEmpty());
        // A limit that isn't set shows as "-", so it can't be taken for a number.
        const QString shown = QStringLiteral("every %1 hold %2 until %3 duration %4")
                                  .arg(settings->every)
                                  .arg(settings->holdText())
                                  .arg(settings->until ? QString::number(*settings->until) : QStringLiteral("-"))
                                  .arg(settings->duration ? QString::number(*settings->duration) : QStringLiteral("-"));
        // Cuts the expected text before "hold" so that each part is looked for by itself: "every
        // 600 hold mpp" gives "every 600" and "hold mpp". A text that starts with "hold" stays
        // whole.
        for (const QString &part : taken.split(QStringLiteral(" hold ")).join(QStringLiteral("|hold ")).split('|'))
            QVERIFY2(shown.contains(part), qPrintable(shown + QStringLiteral(" / ") + part));
    }

    void resumeTakesTheFolderWhereItIsNow_data()
    {
        QTest::addColumn<QString>("stored_address");
        // A mark is needed for "none given" because the empty string is a case of its own, in the
        // last row.
        QTest::addColumn<QString>("given");  // "-": none given
        QTest::addColumn<QString>("address");  // empty: refused
        QTest::newRow("as stored") << "127.0.0.73" << "-" << "127.0.0.73";
        // The spaces around the given address have to be gone from the record.
        QTest::newRow("a new address") << "127.0.0.73" << " /dev/pts/9 " << "/dev/pts/9";
        QTest::newRow("none stored, one given") << "" << "127.0.0.74" << "127.0.0.74";
        QTest::newRow("none stored, none given") << "" << "-" << "";
        // An empty address that is given does not fall back on the stored one; the resume is
        // refused.
        QTest::newRow("an empty one given") << "127.0.0.73" << "" << "";
    }
    void resumeTakesTheFolderWhereItIsNow()
    {
        QFETCH(QString, stored_address);
        QFETCH(QString, given);
        QFETCH(QString, address);
        QTemporaryDir root;
        const QString first = root.filePath(QStringLiteral("first"));
        SettingsRecord record = SettingsRecord::firstRun();
        // The section is changed in a local variable and takes effect in the record through
        // setSection().
        SettingsSection system = record.section(QStringLiteral("SYSTEM"));
        system.set(QStringLiteral("address"), stored_address);
        record.setSection(QStringLiteral("SYSTEM"), system);
        SettingsSection saving = record.section(QStringLiteral("SAVING"));
        saving.set(QStringLiteral("save_directory"), first);
        saving.set(QStringLiteral("device_name"), QStringLiteral("Cell"));
        record.setSection(QStringLiteral("SAVING"), saving);
        const QDateTime started = QDateTime::currentDateTime();
        {
            // Lives in its own block so that it is destroyed before the folder is renamed.
            CampaignFiles files(first, QStringLiteral("Cell"));
            SettingsRecord stored = record;
            stored.setSection(FileFunctions::kAnalysisSection, FileFunctions::analysisDefaults());
            // The start time goes in with the campaign's section; the last check reads it back
            // from there.
            stored.setSection(CampaignSettings::kSection, CampaignSettings().toSection(started));
            QVERIFY2(files.create(stored), qPrintable(files.errorString()));
        }
        // Moved since it was started.
        const QString moved = root.filePath(QStringLiteral("moved"));
        // The stored save_directory still names the old folder, which no longer exists after this.
        QVERIFY(QDir().rename(first, moved));

        const CampaignRequest::Resume resume =
            CampaignRequest::resume(moved, given == QLatin1String("-") ? std::nullopt : std::optional<QString>(given));
        // The flag tells a missing address apart from other reasons to refuse, and must be off
        // when there is one.
        QCOMPARE(resume.no_address, address.isEmpty());
        if (address.isEmpty()) {
            QCOMPARE(resume.refusal,
                     QStringLiteral("The campaign in %1 names no instrument.").arg(QDir::toNativeSeparators(moved)));
            return;
        }
        QVERIFY2(resume.refusal.isEmpty(), qPrintable(resume.refusal));
        QCOMPARE(resume.record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address")), address);
        // The folder that was opened wins over the path stored in it, while the device name is
        // kept as stored.
        QCOMPARE(resume.record.section(QStringLiteral("SAVING")).toText(QStringLiteral("save_directory")), moved);
        QCOMPARE(resume.record.section(QStringLiteral("SAVING")).toText(QStringLiteral("device_name")),
                 QStringLiteral("Cell"));
        // Compared in whole seconds, so a fraction lost in storing the time doesn't matter.
        QCOMPARE(resume.started.toSecsSinceEpoch(), started.toSecsSinceEpoch());
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCampaignRequest)
#include "tst_campaignrequest.moc"
