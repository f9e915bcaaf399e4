/*
 * Checks how the secondary panel's two On/Off pairs decide which of its inputs can be used and
 * what they hold. Wired connects the On buttons to the view's own rules, so loads and clicks both
 * run through them; state() then takes a snapshot that COMPARE_STATE holds against the expected
 * one. The tables cover loads that succeed, loads that stop part way and sequences of clicks. The
 * last test locks and unlocks the whole panel to show that the inner rules survive it.
 */
#include "util/KestovaWidgets.h"
#include "views/SecondaryView.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QTest>

namespace {
// The panel wired as the main presenter wires it, and enabled as Manual
// switching leaves it.
struct Wired
{
    SecondaryView view;
    Wired()
    {
        // toggled also fires when the button is unchecked, and hands the new state to the slot.
        // One connection per pair therefore covers both directions, and the Off buttons need none
        // of their own.
        QObject::connect(view.smu_2_on, &QRadioButton::toggled, &view, &SecondaryView::enableSecondary);
        QObject::connect(view.measure_2_on, &QRadioButton::toggled, &view, &SecondaryView::enableAdvanced);
    }
};

// Which inputs can be used once the panel itself is enabled, and what they hold.
struct State
{
    bool source_on, measure_on;
    int range, osr;
    // These flags leave the panel's own enabled state out, so a snapshot means the same whether
    // the panel is locked or not.
    bool volt_usable, measure_usable, range_usable, osr_usable;
    bool operator==(const State &o) const
    {
        return source_on == o.source_on && measure_on == o.measure_on && range == o.range && osr == o.osr &&
               volt_usable == o.volt_usable && measure_usable == o.measure_usable &&
               range_usable == o.range_usable && osr_usable == o.osr_usable;
    }
};

State state(SecondaryView &v)
{
    // isEnabledTo(&v) asks whether the widget would be usable if the panel were enabled, where
    // isEnabled() would be false for all of them in a disabled panel. The values go by position
    // and must stay in the order of State's fields.
    return {v.smu_2_on->isChecked(),
            v.measure_2_on->isChecked(),
            v.range_box->currentIndex(),
            v.osr_box->currentIndex(),
            v.volt_2_spin->isEnabledTo(&v),
            v.measure_2_on->isEnabledTo(&v) && v.measure_2_off->isEnabledTo(&v),
            v.range_box->isEnabledTo(&v),
            v.osr_box->isEnabledTo(&v)};
}

QByteArray describe(const State &s)
{
    // Follows the field order of State, with flags as 0 or 1. kAllOff reads "source 0 measure 0
    // range 1 osr 5 usable v0 m0 r0 o0".
    return QString("source %1 measure %2 range %3 osr %4 usable v%5 m%6 r%7 o%8")
                                  .arg(int(s.source_on)).arg(int(s.measure_on)).arg(s.range).arg(s.osr)
                                  .arg(int(s.volt_usable)).arg(int(s.measure_usable))
                                  .arg(int(s.range_usable)).arg(int(s.osr_usable)).toUtf8();
}

// A macro and not a function, because QVERIFY2 leaves the function it stands in, and that has to
// be the test itself. The arguments are expanded more than once, so they should have no side
// effects.
#define COMPARE_STATE(actual, expected) \
    QVERIFY2((actual) == (expected), (describe(actual) + " != " + describe(expected)).constData())

// What an empty section leads to, and also what remains after the source is switched Off: range 1
// and osr 5, with none of the four inputs usable.
const State kAllOff{false, false, 1, 5, false, false, false, false};
}  // namespace

// Needed for State to travel through the test table, which stores its values as QVariant. It has
// to stand outside the namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(State)

class TestSecondaryView : public QObject
{
    Q_OBJECT
private slots:
    void builtDisabledWithFirstRunValues();
    void setSettingsState_data();
    void setSettingsState();
    void setSettingsStopsAtFirstFailure_data();
    void setSettingsStopsAtFirstFailure();
    void togglesFollowRules_data();
    void togglesFollowRules();
    void enableUIKeepsInnerRules();
};

void TestSecondaryView::builtDisabledWithFirstRunValues()
{
    Wired w;
    // The panel starts locked; a caller has to enable it before the user can do anything.
    QVERIFY(!w.view.isEnabled());
    QVERIFY(w.view.title().isEmpty());
    QCOMPARE(w.view.getSettings(), SettingsRecord::firstRun().section("SECONDARY"));
    QCOMPARE(w.view.getSettings().keys(),
             QStringList({"secondary_smu", "second_v", "second_i", "second_i_range", "second_osr"}));
    // The two pairs share a parent but exclude only within themselves.
    QVERIFY(w.view.smu_button_group->exclusive());
    QCOMPARE(w.view.smu_button_group->buttons().size(), 2);
    // Radio buttons with a common parent exclude one another unless they are grouped. Without
    // separate groups this would uncheck the source's Off button.
    w.view.measure_2_on->setChecked(true);
    QVERIFY(w.view.smu_2_off->isChecked());
}

void TestSecondaryView::setSettingsState_data()
{
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<State>("expected");
    QTest::addColumn<double>("volt");

    // The stored range 3 is dropped because measuring is Off, which puts the range at 1. The
    // absent osr becomes 5.
    QTest::newRow("source on, measure off drops range")
        << StoredSection{{"secondary_smu", "True"}, {"second_v", "0.5"}, {"second_i", "False"}, {"second_i_range", "3"}}
        << State{true, false, 1, 5, true, true, false, false} << 0.5;
    QTest::newRow("both on keep indices")
        << StoredSection{{"secondary_smu", "True"}, {"second_i", "True"}, {"second_i_range", "3"}, {"second_osr", "7"}}
        << State{true, true, 3, 7, true, true, true, true} << 0.0;
    // Only the exact text "False" or an absent key gives Off in these rows. Other text, even "0",
    // gives On.
    QTest::newRow("0 means On") << StoredSection{{"secondary_smu", "0"}}
                                << State{true, false, 1, 5, true, true, false, false} << 0.0;
    // With measuring On and no range stored the range is 0, not the 1 that goes with measuring
    // Off.
    QTest::newRow("lower-case false means On") << StoredSection{{"secondary_smu", "false"}, {"second_i", "false"}}
                                               << State{true, true, 0, 5, true, true, true, true} << 0.0;
    QTest::newRow("empty text means On") << StoredSection{{"secondary_smu", ""}}
                                         << State{true, false, 1, 5, true, true, false, false} << 0.0;
    QTest::newRow("both absent") << StoredSection{} << kAllOff << 0.0;
    QTest::newRow("both False") << StoredSection{{"secondary_smu", "False"}, {"second_i", "False"}, {"second_osr", "2"}}
                                << kAllOff << 0.0;
    // Indices past the end are no failure: 9 becomes 5 and 12 becomes 8, the last entry of each
    // list.
    QTest::newRow("range beyond list clamped")
        << StoredSection{{"secondary_smu", "True"}, {"second_i", "True"}, {"second_i_range", "9"}, {"second_osr", "12"}}
        << State{true, true, 5, 8, true, true, true, true} << 0.0;
    QTest::newRow("negative indices clamped")
        << StoredSection{{"secondary_smu", "True"}, {"second_i", "True"}, {"second_i_range", "-1"}, {"second_osr", "-4"}}
        << State{true, true, 0, 0, true, true, true, true} << 0.0;
    QTest::newRow("voltage clamped and rounded") << StoredSection{{"second_v", "-11"}} << kAllOff << -10.5;
    // Two decimals are kept. The trailing 1 lifts the value clear of 1.005, which as a double lies
    // slightly below the halfway point and could round to 1.00.
    QTest::newRow("voltage rounded") << StoredSection{{"second_v", "1.005001"}} << kAllOff << 1.01;
}

void TestSecondaryView::setSettingsState()
{
    QFETCH(StoredSection, section);
    QFETCH(State, expected);
    QFETCH(double, volt);
    // From a state with everything On, and again from everything Off.
    for (bool start_on : {true, false}) {
        Wired w;
        w.view.enableUI(true);
        w.view.smu_2_on->setChecked(start_on);
        w.view.measure_2_on->setChecked(start_on);
        // No row expects range 4, so a load that left the range untouched would be noticed.
        w.view.range_box->setCurrentIndex(4);
        QVERIFY(w.view.setSettings(section));
        COMPARE_STATE(state(w.view), expected);
        QCOMPARE(w.view.volt_2_spin->value(), volt);
        // The report has to follow the widgets, not the stored text: the first row loads range 3
        // but reports 1.
        const SettingsSection s = w.view.getSettings();
        QCOMPARE(s.toBool("secondary_smu"), expected.source_on);
        QCOMPARE(s.toBool("second_i"), expected.measure_on);
        QCOMPARE(s.toInt("second_i_range"), expected.range);
        QCOMPARE(s.toInt("second_osr"), expected.osr);
        QCOMPARE(s.toDouble("second_v"), volt);
    }
}

void TestSecondaryView::setSettingsStopsAtFirstFailure_data()
{
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<bool>("source_on");
    QTest::addColumn<double>("volt");
    QTest::addColumn<bool>("measure_on");
    QTest::addColumn<int>("range");

    // Start: source Off, 2.5 V, measure Off, range 1, osr 5.
    QTest::newRow("voltage not a number")
        << StoredSection{{"secondary_smu", "True"}, {"second_v", "1 V"}, {"second_i", "True"}} << true << 2.5 << false << 1;
    // An infinite voltage fails the load, unlike -11 in the other table, which is finite and is
    // clamped to -10.5.
    QTest::newRow("voltage infinite")
        << StoredSection{{"secondary_smu", "True"}, {"second_v", "-inf"}} << true << 2.5 << false << 1;
    // By now the source, the voltage and measuring have been applied, and they stay so. The order
    // is source, voltage, measuring, range, osr, and a failure undoes nothing.
    QTest::newRow("range not an integer")
        << StoredSection{{"secondary_smu", "True"}, {"second_v", "1"}, {"second_i", "True"}, {"second_i_range", "1.5"}}
        << true << 1.0 << true << 1;
    // The last key fails, so range 3 is already in place while osr keeps its 5.
    QTest::newRow("rate not an integer")
        << StoredSection{{"secondary_smu", "True"}, {"second_v", "1"}, {"second_i", "True"}, {"second_i_range", "3"},
                         {"second_osr", "True"}}
        << true << 1.0 << true << 3;
}

void TestSecondaryView::setSettingsStopsAtFirstFailure()
{
    QFETCH(StoredSection, section);
    Wired w;
    w.view.enableUI(true);
    w.view.volt_2_spin->setValue(2.5);
    // Called directly because measuring is already Off: setting an unchanged button would emit no
    // toggled signal and the rule would not run.
    w.view.enableAdvanced(false);
    QVERIFY(!w.view.setSettings(section));
    QTEST(w.view.smu_2_on->isChecked(), "source_on");
    QTEST(w.view.volt_2_spin->value(), "volt");
    QTEST(w.view.measure_2_on->isChecked(), "measure_on");
    QTEST(w.view.range_box->currentIndex(), "range");
    // The same in all rows, since osr is the last key and none of them gets past it.
    QCOMPARE(w.view.osr_box->currentIndex(), 5);
}

void TestSecondaryView::togglesFollowRules_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<State>("expected");

    QTest::newRow("source on") << QStringList{"smu_on"} << State{true, false, 1, 5, true, true, false, false};
    QTest::newRow("measure on") << QStringList{"smu_on", "measure_on"} << State{true, true, 1, 5, true, true, true, true};
    // The range chosen while measuring is not kept: 3 goes back to 1.
    QTest::newRow("measure off resets range")
        << QStringList{"smu_on", "measure_on", "range 3", "measure_off"} << State{true, false, 1, 5, true, true, false, false};
    // Switching the source Off takes measuring Off with it.
    QTest::newRow("source off while measuring")
        << QStringList{"smu_on", "measure_on", "range 3", "smu_off"} << kAllOff;
    // Measuring is not remembered: after the source comes back On it has to be switched On again.
    QTest::newRow("source back on keeps measure off")
        << QStringList{"smu_on", "measure_on", "smu_off", "smu_on"} << State{true, false, 1, 5, true, true, false, false};
}

void TestSecondaryView::togglesFollowRules()
{
    QFETCH(QStringList, clicks);
    QFETCH(State, expected);
    Wired w;
    w.view.show();
    // The clicks are real mouse events, so the window has to be on screen before they are sent.
    QVERIFY(QTest::qWaitForWindowExposed(&w.view));
    QVERIFY(w.view.setSettings({}));
    // Has to come before the clicks, as a disabled button ignores the mouse.
    w.view.enableUI(true);
    // Any entry other than the four button names is taken as a range choice: for "range 3" the
    // part after the blank gives index 3.
    for (const QString &click : clicks) {
        if (click == "smu_on")
            QTest::mouseClick(w.view.smu_2_on, Qt::LeftButton);
        else if (click == "smu_off")
            QTest::mouseClick(w.view.smu_2_off, Qt::LeftButton);
        else if (click == "measure_on")
            QTest::mouseClick(w.view.measure_2_on, Qt::LeftButton);
        else if (click == "measure_off")
            QTest::mouseClick(w.view.measure_2_off, Qt::LeftButton);
        else
            w.view.range_box->setCurrentIndex(click.section(' ', 1).toInt());
    }
    COMPARE_STATE(state(w.view), expected);
}

void TestSecondaryView::enableUIKeepsInnerRules()
{
    Wired w;
    // Loaded while the panel is still locked: the inner rules are set all the same and show once
    // it is enabled.
    QVERIFY(w.view.setSettings({{"secondary_smu", "True"}, {"second_i", "False"}}));
    w.view.enableUI(true);
    QVERIFY(w.view.volt_2_spin->isEnabled());
    QVERIFY(!w.view.range_box->isEnabled());

    // A run locks the whole panel; the inner rules come back after it.
    w.view.enableUI(false);
    QVERIFY(!w.view.isEnabled());
    // The voltage box is disabled only through its parent here. Its own setting is untouched,
    // which is why it returns below.
    QVERIFY(!w.view.volt_2_spin->isEnabled());
    w.view.enableUI(true);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    COMPARE_STATE(state(w.view), (State{true, false, 1, 5, true, true, false, false}));
    QVERIFY(w.view.volt_2_spin->isEnabled());
    QVERIFY(!w.view.range_box->isEnabled());

    // Automated switching: source Off and the panel disabled; Manual enables it again.
    w.view.smu_2_off->setChecked(true);
    // Goes through QWidget's own setEnabled and not enableUI. Neither call may bring back inputs
    // that the source's Off has disabled.
    w.view.setEnabled(false);
    w.view.setEnabled(true);
    COMPARE_STATE(state(w.view), kAllOff);
}

QTEST_MAIN(TestSecondaryView)
#include "tst_secondaryview.moc"
