/*
 * Checks the text vantrel::textForm gives for doubles, booleans and integers by comparing whole
 * strings. The doubles come from a data table with rows on both sides of each switch between
 * positional and scientific notation: 0.0001 against 1e-05, and 9999999999999998.0 against 1e+16.
 * The text of a real must also read back as its number.
 */
#include "vantrel/TextForm.h"

#include <QtTest>

#include <limits>

class TestTextForm : public QObject
{
    Q_OBJECT

private slots:
    void realForms_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("integral") << 2.0 << "2.0";
        QTest::newRow("half") << -0.5 << "-0.5";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // The sum is a different double from 0.3, so it takes 17 significant digits to tell them
        // apart.
        QTest::newRow("sum of tenths") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("milli") << 0.001 << "0.001";
        QTest::newRow("smallest positional") << 0.0001 << "0.0001";
        QTest::newRow("first scientific") << 1e-05 << "1e-05";
        QTest::newRow("mantissa") << 1.5e-05 << "1.5e-05";
        QTest::newRow("negative scientific") << -2.5e-7 << "-2.5e-07";
        QTest::newRow("largest positional") << 1e15 << "1000000000000000.0";
        // Doubles of this size are 2 apart, so this is the last one below 1e16.
        QTest::newRow("just below 1e16") << 9999999999999998.0 << "9999999999999998.0";
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("three digit exponent") << 1e-300 << "1e-300";
        QTest::newRow("max") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        QTest::newRow("volts") << 10.5 << "10.5";
        QTest::newRow("ampere reading") << 0.0012345 << "0.0012345";
    }
    void realForms()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(vantrel::textForm(value), text);
        // QCOMPARE on doubles is fuzzy and takes -0.0 as equal to 0.0, so the string comparison is
        // what pins the last digits and the sign.
        QCOMPARE(text.toDouble(), value);
    }

    void booleanAndIntegerForms()
    {
        // A bool must not be promoted to int on the way, or this would give "1".
        QCOMPARE(vantrel::textForm(true), QStringLiteral("True"));
        QCOMPARE(vantrel::textForm(false), QStringLiteral("False"));
        QCOMPARE(vantrel::textForm(-3), QStringLiteral("-3"));
        QCOMPARE(vantrel::textForm(0), QStringLiteral("0"));
    }
};

QTEST_APPLESS_MAIN(TestTextForm)
#include "tst_textform.moc"
