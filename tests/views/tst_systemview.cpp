/*
 * Checks the panel with the address list and three choices that are stored as list indices.
 * Addresses come in through setAddresses, which refills the box and picks the previous one if it
 * is still listed; setSettings handles only the three indices and leaves the address alone. The
 * order of the signals during a refill is fixed too, since whoever listens to the box hears each
 * step of it.
 */
#include "util/KestovaWidgets.h"
#include "views/SystemView.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

class TestSystemView : public QObject
{
    Q_OBJECT
private slots:
    void firstRunMatchesRecord();
    void setAddressesSelects_data();
    void setAddressesSelects();
    void setAddressesEmitsInOrder_data();
    void setAddressesEmitsInOrder();
    void setSettingsApplies_data();
    void setSettingsApplies();
};

void TestSystemView::firstRunMatchesRecord()
{
    SystemView view;
    QVERIFY(view.title().isEmpty());
    QVERIFY(!view.address_box->isEditable());
    QCOMPARE(view.getSettings(), SettingsRecord::firstRun().section("SYSTEM"));
    QCOMPARE(view.getSettings().keys(), QStringList({"address", "primary_smu_no", "i_range", "osr"}));
    // The settings hold only the index, so the text the user sees is checked separately.
    QCOMPARE(view.osr_box->currentText(), QString("4096"));
}

void TestSystemView::setAddressesSelects_data()
{
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("selected");
    QTest::newRow("previous listed") << "COM4" << "COM4";
    // An address that is no longer found gives way to the first in the list.
    QTest::newRow("previous gone") << "COM9" << "COM3";
    QTest::newRow("no previous") << "" << "COM3";
    QTest::newRow("case matters") << "com4" << "COM3";
}

void TestSystemView::setAddressesSelects()
{
    QFETCH(QString, previous);
    SystemView view;
    view.setAddresses({"COM3", "COM4"}, previous);
    QTEST(view.address_box->currentText(), "selected");
    // The previous address is only looked up, never added: "COM9" does not become a third entry.
    QCOMPARE(view.address_box->count(), 2);
    QTEST(view.getSettings().toText("address"), "selected");
}

void TestSystemView::setAddressesEmitsInOrder_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QStringList>("emitted");

    // Clearing a box that is already empty changes no text, so there is no empty signal. Adding
    // the first entry selects it.
    QTest::newRow("first search") << QStringList() << QStringList{"COM3", "COM4"} << ""
                                  << QStringList{"COM3"};
    QTest::newRow("refill") << QStringList{"COM3", "COM4"} << QStringList{"COM3", "COM4"} << ""
                            << QStringList{"", "COM3"};
    // Clearing gives "", the first entry added selects itself as COM3, and only then is COM4
    // chosen. Listeners hear COM3 in between.
    QTest::newRow("refill keeping second") << QStringList{"COM3", "COM4"}
                                           << QStringList{"COM3", "COM4"} << "COM4"
                                           << QStringList{"", "COM3", "COM4"};
    // COM3 is already current after the refill, so selecting it again emits nothing.
    QTest::newRow("keeping first") << QStringList{"COM3"} << QStringList{"COM3", "192.168.1.20"}
                                   << "COM3" << QStringList{"", "COM3"};
}

void TestSystemView::setAddressesEmitsInOrder()
{
    QFETCH(QStringList, held);
    QFETCH(QStringList, found);
    QFETCH(QString, previous);
    QFETCH(QStringList, emitted);
    SystemView view;
    // Added before the spy exists, so that filling the box is not recorded.
    view.address_box->addItems(held);
    QSignalSpy texts(view.address_box, &QComboBox::currentTextChanged);
    view.setAddresses(found, previous);
    QStringList seen;
    for (const auto &args : texts)
        seen << args.at(0).toString();
    QCOMPARE(seen, emitted);
}

void TestSystemView::setSettingsApplies_data()
{
    QTest::addColumn<StoredSection>("section");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("smu");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("osr");

    // Starting from SMU 2, "200 μA", "128".
    QTest::newRow("all keys") << StoredSection{{"primary_smu_no", "0"}, {"i_range", "2"}, {"osr", "7"}}
                              << true << 0 << 2 << 7;
    QTest::newRow("all absent") << StoredSection{} << true << 0 << 0 << 5;
    QTest::newRow("address ignored") << StoredSection{{"address", "COM7"}} << true << 0 << 0 << 5;
    // Each index is clamped to its list's last entry: 2 to 1, 6 to 5 and 12 to 8.
    QTest::newRow("indices beyond lists") << StoredSection{{"primary_smu_no", "2"}, {"i_range", "6"}, {"osr", "12"}}
                                          << true << 1 << 5 << 8;
    QTest::newRow("negative index") << StoredSection{{"i_range", "-1"}} << true << 0 << 0 << 5;
    // The first key fails, so the valid range 2 is not applied and all three boxes keep their
    // starting indices.
    QTest::newRow("smu not an integer") << StoredSection{{"primary_smu_no", "SMU 1"}, {"i_range", "2"}}
                                        << false << 1 << 4 << 0;
    QTest::newRow("range 2.0") << StoredSection{{"primary_smu_no", "0"}, {"i_range", "2.0"}, {"osr", "7"}}
                               << false << 0 << 4 << 0;
    // The absent first key has already been set to its default 0, and the range to 3, before osr
    // fails.
    QTest::newRow("osr True") << StoredSection{{"i_range", "3"}, {"osr", "True"}} << false << 0 << 3 << 0;
}

void TestSystemView::setSettingsApplies()
{
    QFETCH(StoredSection, section);
    QFETCH(bool, ok);
    SystemView view;
    view.setAddresses({"COM3", "COM4"}, "COM4");
    // The starting indices 1, 4 and 0 all differ from the defaults 0, 0 and 5, so a box left alone
    // is not mistaken for one that was reset.
    view.smu_box->setCurrentIndex(1);
    view.range_box->setCurrentIndex(4);
    view.osr_box->setCurrentIndex(0);
    QCOMPARE(view.setSettings(section), ok);
    QTEST(view.smu_box->currentIndex(), "smu");
    QTEST(view.range_box->currentIndex(), "range");
    QTEST(view.osr_box->currentIndex(), "osr");
    // Holds for all rows, including the one that stores "COM7".
    QCOMPARE(view.address_box->currentText(), QString("COM4"));
    const SettingsSection s = view.getSettings();
    // Read after failed loads as well: the report then gives the half-applied state the boxes
    // show.
    QTEST(s.toInt("i_range"), "range");
    QTEST(s.toInt("osr"), "osr");
}

QTEST_MAIN(TestSystemView)
#include "tst_systemview.moc"
