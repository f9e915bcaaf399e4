/*
 * Checks that the save panel shows what a stored section asks for and reports back what it shows.
 * A load goes in through setSettings, the widgets are read directly, and getSettings is then
 * compared with the same expected columns. The tables also fix what an absent key, an empty text
 * and a failing key do to values already in the panel. Each test function builds its own view, so
 * nothing carries over from one row to the next.
 */
#include "util/KestovaWidgets.h"
#include "views/SaveView.h"

#include <QDir>
#include <QRadioButton>
#include <QTest>

namespace {
// The folder expected when no directory is stored. It is worked out at run time because it differs
// between machines and accounts.
QString home()
{
    return QDir::toNativeSeparators(QDir::homePath());
}
}  // namespace

class TestSaveView : public QObject
{
    Q_OBJECT
private slots:
    void firstRunMatchesRecord();
    void setSettingsApplies_data();
    void setSettingsApplies();
    void directoryAsShown_data();
    void directoryAsShown();
};

void TestSaveView::firstRunMatchesRecord()
{
    SaveView view;
    QVERIFY(view.title().isEmpty());
    QCOMPARE(view.getSettings(), SettingsRecord::firstRun().section("SAVING"));
    // Compared as a list, so the order of the keys counts as well as their names.
    QCOMPARE(view.getSettings().keys(), QStringList({"auto_save", "save_directory", "device_name"}));
    QVERIFY(view.directory_line->open);
    QCOMPARE(view.save_data_btn->text(), QString("Save Data"));
    view.auto_no->setChecked(true);  // the pair excludes itself
    QVERIFY(!view.auto_yes->isChecked());
}

void TestSaveView::setSettingsApplies_data()
{
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("auto_on");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("device");

    // Starting from Off, "/data/old", "Old".
    QTest::newRow("all keys") << StoredSection{{"auto_save", "1"}, {"save_directory", "/data/run"}, {"device_name", "Cell 7"}}
                              << true << true << "/data/run" << "Cell 7";
    // The two missing keys go to their defaults; they do not keep "/data/old" and "Old" from
    // before the load.
    QTest::newRow("auto_save 0") << StoredSection{{"auto_save", "0"}} << true << false << home() << "Device 1";
    QTest::newRow("all absent") << StoredSection{} << true << true << home() << "Device 1";
    // Blanks around the number are accepted, and an integer other than 0 selects On.
    QTest::newRow("non-zero means On") << StoredSection{{"auto_save", " 3 "}} << true << true << home() << "Device 1";
    QTest::newRow("forbidden label shown") << StoredSection{{"device_name", "A:B"}} << true << true << home() << "A:B";
    // A stored empty text is kept as empty. Only an absent key brings up the home folder.
    QTest::newRow("empty directory") << StoredSection{{"save_directory", ""}} << true << true << "" << "Device 1";
    // "True" is not an integer, so the load returns false at the first key. The directory and
    // device are valid but are not applied.
    QTest::newRow("auto_save True fails") << StoredSection{{"auto_save", "True"}, {"save_directory", "/x"}, {"device_name", "X"}}
                                          << false << false << "/data/old" << "Old";
    QTest::newRow("auto_save 1.0 fails") << StoredSection{{"auto_save", "1.0"}} << false << false << "/data/old" << "Old";
}

void TestSaveView::setSettingsApplies()
{
    QFETCH(StoredSection, section);
    QFETCH(bool, ok);
    SaveView view;
    view.auto_no->setChecked(true);
    view.directory_line->setText("/data/old");
    view.device_line->setText("Old");
    QCOMPARE(view.setSettings(section), ok);
    QTEST(view.auto_yes->isChecked(), "auto_on");
    QTEST(view.directory_line->text(), "directory");
    QTEST(view.device_line->text(), "device");
    const SettingsSection s = view.getSettings();
    // On is reported as 1 whatever number was loaded: the row with " 3 " comes back as 1.
    QTEST(s.toInt("auto_save") == 1, "auto_on");
    QTEST(s.toText("save_directory"), "directory");
    QTEST(s.toText("device_name"), "device");
}

void TestSaveView::directoryAsShown_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QChar>("separator");  // the platform's, as Windows and Linux have it
    // Both separators are passed in by hand, so the rules of both platforms are checked on
    // whichever one runs the test: four paths by two separators make eight rows.
    for (const QChar separator : {QLatin1Char('\\'), QLatin1Char('/')}) {
        const QByteArray platform = separator == QLatin1Char('/') ? " (Linux)" : " (Windows)";
        QTest::newRow("POSIX path" + platform) << "/tmp/results" << separator;
        QTest::newRow("chooser's Windows path" + platform) << "C:/Users/name/Data" << separator;
        QTest::newRow("typed with backslashes" + platform) << "C:\\Users\\name\\Data" << separator;
        QTest::newRow("mixed network path" + platform) << "\\\\server\\share/Data" << separator;
    }
}

// Shown exactly as given on every platform: the folder chooser's forward
// slashes are not turned into the platform's separators, nor a typed
// path's backslashes into slashes. Only the home folder shown when none is
// stored is written the platform's way.
void TestSaveView::directoryAsShown()
{
    QFETCH(QString, directory);
    QFETCH(QChar, separator);
    QCOMPARE(SaveView::shownDirectory(directory, QStringLiteral("C:/Users/name"), separator), directory);
    // With nothing stored the given home folder is used, and only here are separators changed:
    // "C:/Users/name" becomes "C:\Users\name" for a backslash and stays as it is for a slash.
    QCOMPARE(SaveView::shownDirectory(std::nullopt, QStringLiteral("C:/Users/name"), separator),
             separator == QLatin1Char('/') ? QStringLiteral("C:/Users/name") : QStringLiteral("C:\\Users\\name"));

    SaveView view;
    view.setDirectory(directory);
    QCOMPARE(view.directory_line->text(), directory);
    QCOMPARE(view.getDirectory(), directory);
    QCOMPARE(view.getSettings().toText("save_directory"), directory);
    QVERIFY(view.setSettings(StoredSection{{"save_directory", directory}}));
    QCOMPARE(view.getDirectory(), directory);
    // A line emptied by hand reports empty text and does not fall back to the home folder.
    view.directory_line->clear();
    QCOMPARE(view.getDirectory(), QString());
    QCOMPARE(view.getSettings().toText("save_directory"), QString());
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSaveView)
#include "tst_saveview.moc"
