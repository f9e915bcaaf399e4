// The result types: key order of a pixel's point lists, pixel order of the
// result record, and snapshots that do not change when the lists grow.
#include "models/PointLists.h"
#include "models/ResultRecord.h"

#include <QtTest>

class TestPointLists : public QObject
{
    Q_OBJECT

private slots:
    void keysInColumnOrder_data();
    void keysInColumnOrder();
    void snapshotStaysAsTaken();
    void resultKeepsMeasuringOrder();
};

void TestPointLists::keysInColumnOrder_data()
{
    QTest::addColumn<bool>("secondary");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("primary only") << false << QStringList{"voltage", "primary_current"};
    QTest::newRow("with secondary") << true << QStringList{"voltage", "primary_current", "secondary_current"};
}

void TestPointLists::keysInColumnOrder()
{
    QFETCH(bool, secondary);
    QFETCH(QStringList, keys);
    PointLists points(secondary);
    points.append(0.1, 1e-3, 2e-6);
    points.append(0.2, 2e-3, 3e-6);
    QCOMPARE(points.keys(), keys);
    for (const QString &key : keys)
        QCOMPARE(points.value(key).size(), 2);
    QCOMPARE(points.contains("secondary_current"), secondary);
    QCOMPARE(points.value("secondary_current").size(), secondary ? 2 : 0);
    QCOMPARE(points.value("voltage"), (QVector<double>{0.1, 0.2}));
    QVERIFY(points.value("unknown").isEmpty());
}

void TestPointLists::snapshotStaysAsTaken()
{
    PointLists points(true);
    points.append(0.0, 0.0, 0.0);
    const PointLists snapshot = points;
    // Sharing, not copying, until the lists grow.
    QVERIFY(snapshot.voltage().constData() == points.voltage().constData());
    points.append(0.1, 1e-3, 1e-6);
    QCOMPARE(snapshot.size(), 1);
    QCOMPARE(snapshot.secondaryCurrent().size(), 1);
    QCOMPARE(points.size(), 2);
}

void TestPointLists::resultKeepsMeasuringOrder()
{
    ResultRecord result;
    PointLists a, b;
    a.append(0.0, 1.0);
    b.append(0.0, 2.0);
    result.set(5, a);
    result.set(2, b);
    QCOMPARE(result.pixels(), (QVector<int>{5, 2}));
    // A pixel measured again keeps its place and takes the new lists.
    result.set(5, b);
    QCOMPARE(result.pixels(), (QVector<int>{5, 2}));
    QCOMPARE(result.value(5), b);
    QVERIFY(!result.contains(1));
    QVERIFY(result.value(1).isEmpty());
}

QTEST_APPLESS_MAIN(TestPointLists)
#include "tst_pointlists.moc"
