/*
 * Tests the panel that chooses pixels in one of two forms: twelve tick boxes when Automated, a
 * plain count when Manual. Stored settings go in through setSettings and come back through
 * getSettings, which reads the boxes or the count depending on the mode. setRiserPixels changes
 * the mode or limits which boxes are enabled. Signal spies check that each real change is
 * announced and that nothing else is; they are created after the setup, so that its signals do not
 * count.
 */
#include "util/KestovaWidgets.h"
#include "views/DeviceView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {
// Both ends are included: range(1, 4) gives 1, 2, 3, 4. If from is above to, the list is empty.
IntList range(int from, int to)
{
    IntList list;
    for (int n = from; n <= to; ++n)
        list << n;
    return list;
}

// Lists pixel numbers, which are box indexes plus one. isEnabledTo leaves out the state of the
// view itself, so a box counts by its own setting even while the whole panel is disabled.
IntList enabledBoxes(const DeviceView &view)
{
    IntList list;
    for (int i = 0; i < DeviceView::kPixelCount; ++i) {
        if (view.pixelBoxes()[i]->isEnabledTo(const_cast<DeviceView *>(&view)))
            list << i + 1;
    }
    return list;
}

// Sets all the boxes, so those not in the list lose their tick.
void tick(DeviceView &view, const IntList &pixels)
{
    for (int i = 0; i < DeviceView::kPixelCount; ++i)
        view.pixelBoxes()[i]->setChecked(pixels.contains(i + 1));
}

// Writes the stored form of a list: 1 and 2 give "[1, 2]", and no pixels give "[]".
QString listText(const IntList &pixels)
{
    QStringList parts;
    for (int n : pixels)
        parts << QString::number(n);
    return "[" + parts.join(", ") + "]";
}
}  // namespace

class TestDeviceView : public QObject
{
    Q_OBJECT
private slots:
    void builtInAutomatedForm();
    void setSettingsTicksAndCounts_data();
    void setSettingsTicksAndCounts();
    void setSettingsFailures_data();
    void setSettingsFailures();
    void getSettingsFollowsMode_data();
    void getSettingsFollowsMode();
    void riserTable_data();
    void riserTable();
    void switchSignalAfterFormsSwitched();
    void pixelSignalOnEveryTickChange();
    void disabledBoxesStayDisabledAfterPanelReenabled();
};

void TestDeviceView::builtInAutomatedForm()
{
    DeviceView view;
    view.show();
    // isVisible() is true only once the window is shown, so the checks on the two forms need this.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.title().isEmpty());
    QCOMPARE(view.switch_box->count(), 2);
    QCOMPARE(view.switch_box->itemText(0), QString("Automated"));
    QCOMPARE(view.switch_box->itemText(1), QString("Manual"));
    QCOMPARE(view.switch_box->currentIndex(), 0);
    QVERIFY(view.pixel_auto_label->isVisible());
    QVERIFY(!view.pixel_man_label->isVisible());
    QVERIFY(!view.pixel_spin->isVisible());
    QCOMPARE(view.pixel_auto_label->text(), QString("Pixels to Test"));
    QCOMPARE(view.pixel_man_label->text(), QString("Number of Pixels"));
    QCOMPARE(view.pixel_spin->value(), 1);
    // The number is written out here, so a changed kPixelCount makes this test fail.
    QCOMPARE(view.pixelBoxes().size(), 12);
    QCOMPARE(view.pixelBoxes().first(), view.pixel_1_check);
    QCOMPARE(view.pixelBoxes().last(), view.pixel_12_check);
    for (int i = 0; i < 12; ++i) {
        QCheckBox *box = view.pixelBoxes()[i];
        QCOMPARE(box->text(), QString::number(i + 1));
        QVERIFY(box->isVisible());
        QVERIFY(box->isEnabled());
    }
    // Rows of four: 1 2 3 4 / 5 6 7 8 / 9 10 11 12.
    QVERIFY(view.pixel_2_check->x() > view.pixel_1_check->x());
    QCOMPARE(view.pixel_5_check->x(), view.pixel_1_check->x());
    QVERIFY(view.pixel_5_check->y() > view.pixel_4_check->y());
    // An untouched view must report the same section as the first-run settings, so the two sets of
    // defaults have to be changed together.
    QCOMPARE(view.getSettings(), SettingsRecord::firstRun().section("DEVICE"));
}

void TestDeviceView::setSettingsTicksAndCounts_data()
{
    QTest::addColumn<int>("riser");  // applied first; -1 for none
    QTest::addColumn<QString>("stored");
    QTest::addColumn<IntList>("ticked");
    // The value of pixel_spin, which follows the number of elements stored and not the number of
    // boxes ticked.
    QTest::addColumn<int>("count");

    QTest::newRow("last three") << -1 << "[10, 11, 12]" << IntList{10, 11, 12} << 3;
    QTest::newRow("gaps") << -1 << "[10, 12]" << IntList{10, 12} << 2;
    // No elements would be 0, but the count does not go below 1.
    QTest::newRow("empty") << -1 << "[]" << IntList{} << 1;
    // Only twelve boxes exist, and the count stops at 200 although 250 elements are stored.
    QTest::newRow("250 elements") << -1 << listText(range(1, 250)) << range(1, 12) << 200;
    // Riser 69 leaves boxes 1 to 4 enabled, yet the stored list also ticks 5 to 8. A disabled box
    // can hold a tick until the riser is applied again.
    QTest::newRow("disabled boxes ticked too") << 69 << "[1, 2, 3, 4, 5, 6, 7, 8]" << range(1, 8) << 8;
    // None of the three numbers has a box, so nothing is ticked, but all three count.
    QTest::newRow("numbers off the board") << -1 << "[0, 13, -2]" << IntList{} << 3;
    QTest::newRow("repeats") << -1 << "[3, 3]" << IntList{3} << 2;
    QTest::newRow("blanks") << -1 << " [ 2 ,5 ] " << IntList{2, 5} << 2;
}

void TestDeviceView::setSettingsTicksAndCounts()
{
    QFETCH(int, riser);
    QFETCH(QString, stored);
    QFETCH(IntList, ticked);
    QFETCH(int, count);
    DeviceView view;
    if (riser >= 0)
        view.setRiserPixels(riser);
    // Kept to show that setSettings changes ticks only and leaves it to the riser which boxes are
    // enabled.
    const IntList enabled_before = enabledBoxes(view);
    QVERIFY(view.setSettings({{"switching", "0"}, {"pixel_list", stored}}));
    QCOMPARE(view.getPixelSelection(), ticked);
    QCOMPARE(view.pixel_spin->value(), count);
    QCOMPARE(enabledBoxes(view), enabled_before);
    QCOMPARE(view.getSettings().toIntList("pixel_list"), ticked);
    if (riser >= 0) {
        // The next riser lookup takes away what the riser does not carry.
        view.setRiserPixels(riser);
        // The four pixels belong to riser 69, the only one used in the table. A row with another
        // riser would need its own expected list.
        QCOMPARE(view.getPixelSelection(), range(1, 4));
    }
}

// The mode is applied before the pixel list is read. With a valid "switching" of 1 and a bad list,
// setSettings returns false but the panel has already gone to Manual; with a bad "switching"
// nothing changes at all.
void TestDeviceView::setSettingsFailures_data()
{
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<int>("mode");  // expected afterwards; boxes and spin always unchanged

    QTest::newRow("switching missing") << StoredSection{{"pixel_list", "[1]"}} << 0;
    QTest::newRow("switching 1.0") << StoredSection{{"switching", "1.0"}, {"pixel_list", "[1]"}} << 0;
    QTest::newRow("switching Manual") << StoredSection{{"switching", "Manual"}, {"pixel_list", "[1]"}} << 0;
    QTest::newRow("pixel_list missing") << StoredSection{{"switching", "1"}} << 1;
    QTest::newRow("pixel_list unbracketed") << StoredSection{{"switching", "1"}, {"pixel_list", "1, 2"}} << 1;
    QTest::newRow("pixel_list with a word") << StoredSection{{"switching", "1"}, {"pixel_list", "[1, a]"}} << 1;
    QTest::newRow("pixel_list of reals") << StoredSection{{"switching", "1"}, {"pixel_list", "[1.0]"}} << 1;
}

void TestDeviceView::setSettingsFailures()
{
    QFETCH(StoredSection, section);
    QFETCH(int, mode);
    DeviceView view;
    // These values differ from the defaults, so a failed call that reset the boxes or the count
    // would show.
    tick(view, {2, 7});
    view.pixel_spin->setValue(9);
    QSignalSpy switches(&view, &DeviceView::switch_signal);
    QSignalSpy pixels(&view, &DeviceView::pixel_signal);
    QVERIFY(!view.setSettings(section));
    QCOMPARE(view.switch_box->currentIndex(), mode);
    QCOMPARE(switches.count(), mode == 1 ? 1 : 0);
    QCOMPARE(view.getPixelSelection(), (IntList{2, 7}));
    QCOMPARE(view.pixel_spin->value(), 9);
    QCOMPARE(pixels.count(), 0);
}

void TestDeviceView::getSettingsFollowsMode_data()
{
    QTest::addColumn<QString>("switching");
    QTest::addColumn<int>("spin");
    QTest::addColumn<int>("mode");
    QTest::addColumn<IntList>("reported");

    QTest::newRow("manual counts from 1") << "1" << 5 << 1 << range(1, 5);
    QTest::newRow("automated reports ticks") << "0" << 5 << 0 << IntList{3, 9};
    // An index outside the two modes moves to the nearer end: 7 becomes 1 and -3 becomes 0. It is
    // not treated as a failure.
    QTest::newRow("index beyond list clamped to Manual") << "7" << 2 << 1 << range(1, 2);
    QTest::newRow("negative index clamped to Automated") << "-3" << 2 << 0 << IntList{3, 9};
}

void TestDeviceView::getSettingsFollowsMode()
{
    QFETCH(QString, switching);
    QFETCH(int, spin);
    QFETCH(int, mode);
    DeviceView view;
    QVERIFY(view.setSettings({{"switching", switching}, {"pixel_list", "[3, 9]"}}));
    // Set after setSettings, which has just put the count at 2, the length of the list.
    view.pixel_spin->setValue(spin);
    const SettingsSection s = view.getSettings();
    QCOMPARE(s.toInt("switching"), mode);
    // QTEST fetches the "reported" column itself, so it has no QFETCH above.
    QTEST(s.toIntList("pixel_list"), "reported");
}

// The risers are applied one after the other to the same view, and the expected values describe
// the end state. switch_signals counts the mode changes they cause, not the switch to start_mode.
void TestDeviceView::riserTable_data()
{
    QTest::addColumn<int>("start_mode");
    QTest::addColumn<QList<int>>("risers");
    QTest::addColumn<int>("mode");
    QTest::addColumn<IntList>("enabled");
    QTest::addColumn<IntList>("ticked");
    QTest::addColumn<int>("switch_signals");

    // All twelve boxes ticked before the lookups.
    const IntList all = range(1, 12);
    // A riser other than 0 selects Automated, so starting from Manual gives one signal.
    QTest::newRow("65") << 1 << QList<int>{65} << 0 << range(1, 6) << range(1, 6) << 1;
    QTest::newRow("67") << 0 << QList<int>{67} << 0 << range(1, 6) << range(1, 6) << 0;
    QTest::newRow("69") << 0 << QList<int>{69} << 0 << range(1, 4) << range(1, 4) << 0;
    QTest::newRow("70") << 0 << QList<int>{70} << 0 << all << all << 0;
    QTest::newRow("71") << 0 << QList<int>{71} << 0 << all << all << 0;
    // A riser that is not in the table leaves the first eight pixels.
    QTest::newRow("66 unknown") << 0 << QList<int>{66} << 0 << range(1, 8) << range(1, 8) << 0;
    QTest::newRow("negative unknown") << 0 << QList<int>{-5} << 0 << range(1, 8) << range(1, 8) << 0;
    QTest::newRow("0 selects Manual") << 0 << QList<int>{0} << 1 << all << all << 1;
    QTest::newRow("0 while Manual") << 1 << QList<int>{0} << 1 << all << all << 0;
    // Riser 70 enables all the boxes again, but the ticks that 69 removed from 5 to 12 do not come
    // back.
    QTest::newRow("69 then 70") << 0 << QList<int>{69, 70} << 0 << all << range(1, 4) << 0;
    QTest::newRow("69, 0 keeps boxes") << 0 << QList<int>{69, 0} << 1 << range(1, 4) << range(1, 4) << 1;
    // 69 cuts the ticks to 1 to 4, 0 goes to Manual with the first signal, and 65 goes back to
    // Automated with the second. 65 enables 5 and 6 without ticking them.
    QTest::newRow("69, 0, 65 back to Automated") << 0 << QList<int>{69, 0, 65} << 0 << range(1, 6) << range(1, 4) << 2;
}

void TestDeviceView::riserTable()
{
    QFETCH(int, start_mode);
    QFETCH(QList<int>, risers);
    QFETCH(int, mode);
    QFETCH(int, switch_signals);
    DeviceView view;
    tick(view, range(1, 12));
    view.switch_box->setCurrentIndex(start_mode);
    QSignalSpy switches(&view, &DeviceView::switch_signal);
    QSignalSpy pixels(&view, &DeviceView::pixel_signal);
    const IntList before = view.getPixelSelection();
    for (int riser : risers)
        view.setRiserPixels(riser);
    QCOMPARE(view.switch_box->currentIndex(), mode);
    QTEST(enabledBoxes(view), "enabled");
    QTEST(view.getPixelSelection(), "ticked");
    QCOMPARE(switches.count(), switch_signals);
    for (const auto &args : switches)
        QVERIFY(args.at(0).toInt() == 0 || args.at(0).toInt() == 1);
    // One pixel_signal per box that lost its tick.
    QCOMPARE(pixels.count(), before.size() - view.getPixelSelection().size());
}

void TestDeviceView::switchSignalAfterFormsSwitched()
{
    DeviceView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Visibility is recorded inside the slot, so the expected pairs prove that the forms have
    // already changed when the signal arrives.
    QList<QPair<int, bool>> seen;  // type, spin shown at the time
    connect(&view, &DeviceView::switch_signal, this,
            [&](int type) { seen.append({type, view.pixel_spin->isVisible()}); });
    view.switch_box->setCurrentIndex(1);
    // The index is already 1, so nothing is emitted and the list below has no second entry for
    // Manual.
    view.switch_box->setCurrentIndex(1);
    view.switch_box->setCurrentIndex(0);
    view.changeSwitchingType(5);  // unknown type: forms stay, still announced
    QCOMPARE(seen, (QList<QPair<int, bool>>{{1, true}, {0, false}, {5, false}}));
    QVERIFY(view.pixel_1_check->isVisible());
    QVERIFY(view.pixel_auto_label->isVisible());
}

void TestDeviceView::pixelSignalOnEveryTickChange()
{
    DeviceView view;  // 1 to 4 ticked
    QSignalSpy pixels(&view, &DeviceView::pixel_signal);
    QVERIFY(view.setSettings({{"switching", "0"}, {"pixel_list", "[2, 6]"}}));
    // 1, 3 and 4 lose their tick, 6 gains one; 2 does not change.
    QCOMPARE(pixels.count(), 4);
    // The boxes change one by one in ascending order, and each signal carries the selection at
    // that moment. The first comes when only 1 has lost its tick, the last when 6 has gained one.
    QCOMPARE(pixels.first().at(0).value<IntList>(), (IntList{2, 3, 4}));
    QCOMPARE(pixels.last().at(0).value<IntList>(), (IntList{2, 6}));
    view.pixel_9_check->click();
    QCOMPARE(pixels.last().at(0).value<IntList>(), (IntList{2, 6, 9}));
}

void TestDeviceView::disabledBoxesStayDisabledAfterPanelReenabled()
{
    DeviceView view;
    view.setRiserPixels(65);
    view.setEnabled(false);
    view.setEnabled(true);
    QCOMPARE(enabledBoxes(view), range(1, 6));
    // isEnabled() also takes the parents into account, so this shows that box 6 is really usable
    // again, while 7 stays off because the riser had disabled it by itself.
    QVERIFY(view.pixel_6_check->isEnabled());
    QVERIFY(!view.pixel_7_check->isEnabled());
}

QTEST_MAIN(TestDeviceView)
#include "tst_deviceview.moc"
