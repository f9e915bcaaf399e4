/*
 * Tests the panel with the start and abort buttons, the settings buttons and the profile box,
 * building a new ControlView for each case. It pins the place of each widget in the grid, and that
 * locking the panel leaves the abort button usable. It also separates filling the profile box from
 * code, which must stay silent, from a pick by the user, which must emit textActivated.
 */
#include "util/KestovaWidgets.h"
#include "views/ControlView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

class TestControlView : public QObject
{
    Q_OBJECT
private slots:
    void builtWithButtonsInPlace();
    void setEnabledNeverTouchesAbort_data();
    void setEnabledNeverTouchesAbort();
    void setProfileBoxSelectsWithoutLoading_data();
    void setProfileBoxSelectsWithoutLoading();
    void userPickLoadsProfile();
};

void TestControlView::builtWithButtonsInPlace()
{
    ControlView view;
    QVERIFY(view.title().isEmpty());
    QCOMPARE(view.start_btn->text(), QString("Start"));
    QCOMPARE(view.stop_btn->text(), QString("Abort"));
    QCOMPARE(view.save_settings_btn->text(), QString("Save Settings"));
    QCOMPARE(view.delete_btn->toolTip(), QString("Delete the currently selected option"));
    QVERIFY(!view.profile_box->isEditable());
    QCOMPARE(view.profile_box->count(), 0);
    QCOMPARE(view.getProfile(), QString());
    auto *grid = qobject_cast<QGridLayout *>(view.layout());
    QVERIFY(grid);
    // Gives the place as x and y, so column comes first: QPoint(1, 0) is column 1, row 0.
    const auto cell = [grid](QWidget *w) {
        int row, column, rows, columns;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rows, &columns);
        return QPoint(column, row);
    };
    QCOMPARE(cell(view.start_btn), QPoint(1, 0));
    QCOMPARE(cell(view.spacer), QPoint(2, 0));
    QCOMPARE(cell(view.stop_btn), QPoint(1, 1));
    QCOMPARE(cell(view.save_settings_btn), QPoint(1, 2));
    QCOMPARE(cell(view.delete_btn), QPoint(0, 3));
    QCOMPARE(cell(view.profile_box), QPoint(1, 3));
    QCOMPARE(grid->columnStretch(1), 1);
}

// The calls are made in order on one view, and expected is the state after the last of them.
void TestControlView::setEnabledNeverTouchesAbort_data()
{
    QTest::addColumn<QList<bool>>("calls");
    QTest::addColumn<bool>("expected");
    QTest::newRow("run starts") << QList<bool>{false} << false;
    QTest::newRow("run ends") << QList<bool>{false, true} << true;
    QTest::newRow("never locked") << QList<bool>{true} << true;
}

void TestControlView::setEnabledNeverTouchesAbort()
{
    QFETCH(QList<bool>, calls);
    QFETCH(bool, expected);
    ControlView view;
    for (bool enabled : calls)
        view.setEnabled(enabled);
    QCOMPARE(view.start_btn->isEnabled(), expected);
    QCOMPARE(view.save_settings_btn->isEnabled(), expected);
    QCOMPARE(view.delete_btn->isEnabled(), expected);
    QCOMPARE(view.profile_box->isEnabled(), expected);
    QVERIFY(view.stop_btn->isEnabled());
    // The view itself must stay enabled, because Qt disables the children of a disabled widget and
    // Abort would go with them. So setEnabled has to act on the single controls.
    QVERIFY(view.isEnabled());

    // The instrument search decides "Start" alone.
    view.setStartEnabled(!expected);
    QCOMPARE(view.start_btn->isEnabled(), !expected);
    QCOMPARE(view.save_settings_btn->isEnabled(), expected);
    QVERIFY(view.stop_btn->isEnabled());
}

// A name that is not in the list falls back to the first entry; with no entries the shown name is
// empty.
void TestControlView::setProfileBoxSelectsWithoutLoading_data()
{
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    const QStringList three{"Last Used", "Cell A", "Cell B"};
    QTest::newRow("listed") << three << "Cell B" << "Cell B";
    QTest::newRow("not listed") << three << "Cell C" << "Last Used";
    QTest::newRow("empty name") << three << "" << "Last Used";
    QTest::newRow("no profiles") << QStringList() << "Cell B" << "";
}

void TestControlView::setProfileBoxSelectsWithoutLoading()
{
    QFETCH(QStringList, profiles);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    ControlView view;
    // The box starts with other entries, so the count below proves that the second call replaces
    // the list and does not add to it.
    view.setProfileBox({"Old", "Older"}, "Older");
    // QComboBox emits textActivated for a choice by the user and not for a change made in code, so
    // this spy must stay at 0.
    QSignalSpy loads(view.profile_box, &QComboBox::textActivated);
    view.setProfileBox(profiles, name);
    QCOMPARE(view.getProfile(), shown);
    QCOMPARE(view.profile_box->count(), profiles.size());
    for (int i = 0; i < profiles.size(); ++i)
        QCOMPARE(view.profile_box->itemText(i), profiles[i]);
    QCOMPARE(loads.count(), 0);
}

void TestControlView::userPickLoadsProfile()
{
    ControlView view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setProfileBox({"Last Used", "Cell A"}, "Cell A");
    QSignalSpy loads(view.profile_box, &QComboBox::textActivated);
    view.profile_box->setFocus();
    // The selection starts on the second entry, so Up has one entry to move to, and that counts as
    // a choice by the user.
    QTest::keyClick(view.profile_box, Qt::Key_Up);
    QCOMPARE(loads.count(), 1);
    QCOMPARE(loads.at(0).at(0).toString(), QString("Last Used"));
}

QTEST_MAIN(TestControlView)
#include "tst_controlview.moc"
