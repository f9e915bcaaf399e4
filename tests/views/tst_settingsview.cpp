/*
 * Checks the panel of sweep voltages, settle time and hysteresis switch against stored sections,
 * good and bad. setKnownState first fills the panel with marker values, then a section is loaded,
 * and shown() reads the widgets back, so a default, a loaded value and an untouched one can be
 * told apart. Keys are applied in a fixed order and a load stops at the first that fails, leaving
 * the earlier ones changed. Numbers out of range are clamped, while text that is no finite number
 * fails.
 */
#include "util/KestovaWidgets.h"
#include "views/SettingsView.h"

#include <QRadioButton>
#include <QTest>

namespace {
// The panel's visible state, in key order.
struct Shown
{
    // shown() fills these by position. All four are doubles, so a swapped pair would still
    // compile.
    double start_v, end_v, inc_v, settle_time;
    bool hysteresis;
};

Shown shown(const SettingsView &view)
{
    return {view.start_v_spin->value(), view.end_v_spin->value(), view.inc_v_spin->value(),
            view.settle_spin->value(), view.hysteresis_yes->isChecked()};
}

// A state no load in the tables produces, to see which keys a load reached.
void setKnownState(SettingsView &view)
{
    // The markers fit the boxes' limits and decimals, so they are held exactly and can be compared
    // afterwards.
    view.start_v_spin->setValue(-3.0);
    view.end_v_spin->setValue(3.0);
    view.inc_v_spin->setValue(0.25);
    view.settle_spin->setValue(7.0);
    view.hysteresis_yes->setChecked(true);
}
}  // namespace

class TestSettingsView : public QObject
{
    Q_OBJECT
private slots:
    void firstRunMatchesRecord();
    void boxesAsBuilt();
    void setSettingsApplies_data();
    void setSettingsApplies();
    void setSettingsStopsAtFirstFailure_data();
    void setSettingsStopsAtFirstFailure();
};

void TestSettingsView::firstRunMatchesRecord()
{
    SettingsView view;
    QCOMPARE(view.getSettings(), SettingsRecord::firstRun().section("MEASUREMENT"));
    QCOMPARE(view.getSettings().keys(),
             QStringList({"start_v", "end_v", "inc_v", "settle_time", "hysteresis"}));
}

void TestSettingsView::boxesAsBuilt()
{
    SettingsView view;
    QVERIFY(view.title().isEmpty());
    // One decimal more than the start voltage has, so that increments finer than 0.01 can be
    // entered.
    QCOMPARE(view.inc_v_spin->decimals(), 3);
    QCOMPARE(view.inc_v_spin->singleStep(), 0.01);
    QCOMPARE(view.start_v_spin->decimals(), 2);
    QCOMPARE(view.settle_spin->minimum(), 0.0);
    QCOMPARE(view.settle_spin->maximum(), 100.0);
    QCOMPARE(view.settle_spin->decimals(), 3);
    QCOMPARE(view.settle_spin->singleStep(), 0.001);
    QVERIFY(view.hysteresis_no->isChecked());
    view.hysteresis_yes->setChecked(true);  // the pair excludes itself
    QVERIFY(!view.hysteresis_no->isChecked());
}

void TestSettingsView::setSettingsApplies_data()
{
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<double>("start_v");
    QTest::addColumn<double>("end_v");
    QTest::addColumn<double>("inc_v");
    QTest::addColumn<double>("settle_time");
    QTest::addColumn<bool>("hysteresis");

    QTest::newRow("all keys") << StoredSection{{"start_v", "-1.5"}, {"end_v", "2.0"}, {"inc_v", "0.05"},
                                               {"settle_time", "0.5"}, {"hysteresis", "1"}}
                              << -1.5 << 2.0 << 0.05 << 0.5 << true;
    // The four absent numbers go to their defaults 0, 1, 0.01 and 0, not to the markers. All rows
    // here carry hysteresis, because it has no default and a section without it fails.
    QTest::newRow("hysteresis 0 selects Off") << StoredSection{{"hysteresis", "0"}}
                                              << 0.0 << 1.0 << 0.01 << 0.0 << false;
    QTest::newRow("hysteresis 2 selects On") << StoredSection{{"hysteresis", "2"}}
                                             << 0.0 << 1.0 << 0.01 << 0.0 << true;
    // Surrounding blanks are accepted, and a negative number is non-zero and so means On.
    QTest::newRow("hysteresis with blanks") << StoredSection{{"hysteresis", " -1 "}}
                                            << 0.0 << 1.0 << 0.01 << 0.0 << true;
    QTest::newRow("start clamped up") << StoredSection{{"start_v", "12"}, {"hysteresis", "0"}}
                                      << 10.5 << 1.0 << 0.01 << 0.0 << false;
    // Exponents are understood: -1e3 is read as -1000 and then clamped to -10.5.
    QTest::newRow("start clamped down") << StoredSection{{"start_v", "-1e3"}, {"hysteresis", "0"}}
                                        << -10.5 << 1.0 << 0.01 << 0.0 << false;
    QTest::newRow("settle clamped") << StoredSection{{"settle_time", "250"}, {"hysteresis", "0"}}
                                    << 0.0 << 1.0 << 0.01 << 100.0 << false;
    QTest::newRow("negative settle") << StoredSection{{"settle_time", "-1"}, {"hysteresis", "0"}}
                                     << 0.0 << 1.0 << 0.01 << 0.0 << false;
    QTest::newRow("start rounded") << StoredSection{{"start_v", "0.126"}, {"hysteresis", "0"}}
                                   << 0.13 << 1.0 << 0.01 << 0.0 << false;
    // 0.0125 becomes 0.013 with three decimals, while the end voltage 1e-3 becomes 0.00, as that
    // box has only two.
    QTest::newRow("increment keeps 3 decimals")
        << StoredSection{{"inc_v", "0.0125"}, {"end_v", "1e-3"}, {"hysteresis", "0"}}
        << 0.0 << 0.0 << 0.013 << 0.0 << false;
    // Less than half of the smallest step 0.001, so it rounds to 0.
    QTest::newRow("settle rounded") << StoredSection{{"settle_time", "0.0004"}, {"hysteresis", "0"}}
                                    << 0.0 << 1.0 << 0.01 << 0.0 << false;
}

void TestSettingsView::setSettingsApplies()
{
    QFETCH(StoredSection, section);
    SettingsView view;
    setKnownState(view);
    QVERIFY(view.setSettings(section));
    const Shown s = shown(view);
    QTEST(s.start_v, "start_v");
    QTEST(s.end_v, "end_v");
    QTEST(s.inc_v, "inc_v");
    QTEST(s.settle_time, "settle_time");
    QTEST(s.hysteresis, "hysteresis");
    // What the panel shows is what it reports.
    const SettingsSection reported = view.getSettings();
    QCOMPARE(reported.toDouble("start_v"), s.start_v);
    QCOMPARE(reported.toDouble("inc_v"), s.inc_v);
    // On is reported as 1, so the loaded "2" and " -1 " both come back as 1.
    QCOMPARE(reported.toInt("hysteresis"), s.hysteresis ? 1 : 0);
}

void TestSettingsView::setSettingsStopsAtFirstFailure_data()
{
    // Keys before the failing one take the loaded value, later ones keep the
    // known state (-3, 3, 0.25, 7, On).
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<int>("applied");  // how many of the four numbers were applied

    // Four valid numbers and no hysteresis, so this serves unchanged as the row where that key is
    // missing.
    const StoredSection numbers{{"start_v", "1"}, {"end_v", "2"}, {"inc_v", "0.5"}, {"settle_time", "3"}};
    // Returns a copy of the numbers with one key replaced. The valid hysteresis goes in first so
    // that the last insert can overwrite it when that is the key under test.
    auto with = [&numbers](const QString &key, const QString &text) {
        StoredSection s = numbers;
        s.insert("hysteresis", "0");
        s.insert(key, text);
        return s;
    };
    // All four numbers are already applied when the missing hysteresis fails the load.
    QTest::newRow("hysteresis missing") << numbers << 4;
    QTest::newRow("hysteresis 1.0") << with("hysteresis", "1.0") << 4;
    QTest::newRow("hysteresis yes") << with("hysteresis", "yes") << 4;
    QTest::newRow("hysteresis True") << with("hysteresis", "True") << 4;
    QTest::newRow("start not a number") << with("start_v", "abc") << 0;
    // Text that is present but empty fails; it does not count as absent and so does not give the
    // default 1.
    QTest::newRow("end empty") << with("end_v", "") << 1;
    QTest::newRow("increment infinite") << with("inc_v", "inf") << 2;
    // 1e400 is larger than a double can hold. It fails like "inf" and is not clamped to the box's
    // maximum.
    QTest::newRow("increment overflows") << with("inc_v", "1e400") << 2;
    QTest::newRow("settle not a number") << with("settle_time", "nan") << 3;
    // The whole text has to be a number; a leading 3 is not enough.
    QTest::newRow("settle with unit") << with("settle_time", "3 s") << 3;
}

void TestSettingsView::setSettingsStopsAtFirstFailure()
{
    QFETCH(StoredSection, section);
    QFETCH(int, applied);
    SettingsView view;
    setKnownState(view);
    QVERIFY(!view.setSettings(section));
    const Shown s = shown(view);
    // With applied at 2, start and end show the loaded 1 and 2, while increment and settle time
    // keep 0.25 and 7.
    QCOMPARE(s.start_v, applied > 0 ? 1.0 : -3.0);
    QCOMPARE(s.end_v, applied > 1 ? 2.0 : 3.0);
    QCOMPARE(s.inc_v, applied > 2 ? 0.5 : 0.25);
    QCOMPARE(s.settle_time, applied > 3 ? 3.0 : 7.0);
    // The rows that fail on a number carry hysteresis "0", so Off here would mean that the load
    // had gone on after the failure.
    QVERIFY(s.hysteresis);  // never reached
}

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
