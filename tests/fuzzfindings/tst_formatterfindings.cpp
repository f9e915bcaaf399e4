// Replies the fuzzer found wrongly read by the reply formatters, kept as
// regular cases: Qt reads "nan" and "inf" as numbers, the instrument link
// must not.
#include "vantrel/Errors.h"
#include "vantrel/Formatters.h"

#include <QtTest>

using vantrel::ReplyValue;
Q_DECLARE_METATYPE(vantrel::ReplyValue)

namespace vantrel {
char *toString(const ReplyValue &value)
{
    return qstrdup(qPrintable(value.describe()));
}
}  // namespace vantrel

class tst_FormatterFindings : public QObject
{
    Q_OBJECT

private slots:
    void specialValuesAreNoNumbers_data();
    void specialValuesAreNoNumbers();
    void decimalNumbersStillRead_data();
    void decimalNumbersStillRead();
};

void tst_FormatterFindings::specialValuesAreNoNumbers_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reply");
    QTest::newRow("number nan") << "number" << "nan";
    QTest::newRow("number inf with blanks") << "number" << " -inf \n";
    QTest::newRow("number upper case") << "number" << "INF";
    QTest::newRow("array unclosed inf") << "array" << "[inf";
    QTest::newRow("array nan among numbers") << "array" << "[1;NaN;3]\n";
    QTest::newRow("matrix inf") << "matrix" << "[0.5,+inf]\n";
    QTest::newRow("matrix nan row") << "matrix" << "[1,2;nan,4]";
}

void tst_FormatterFindings::specialValuesAreNoNumbers()
{
    QFETCH(QString, format);
    QFETCH(QString, reply);
    QVERIFY_EXCEPTION_THROWN(vantrel::formatters().value(format)(reply), vantrel::ConversionError);
}

void tst_FormatterFindings::decimalNumbersStillRead_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<ReplyValue>("expected");
    QTest::newRow("number with blanks") << "number" << " -1.5e-3 \n" << ReplyValue(-1.5e-3);
    QTest::newRow("array") << "array" << "[1;2.5;]\n" << ReplyValue(ReplyValue::List{1.0, 2.5});
    QTest::newRow("matrix") << "matrix" << "[0.5,1e-3]\n" << ReplyValue(ReplyValue::Table{{0.5, 1e-3}});
    // Below the smallest normal double the value is still read as written.
    QTest::newRow("array subnormal") << "array" << "[061e-319;851]\n"
                                     << ReplyValue(ReplyValue::List{6.1e-318, 851.0});
    // The "auto" rule never took these for numbers; they stay texts.
    QTest::newRow("auto inf") << "auto" << "inf" << ReplyValue(QStringLiteral("inf"));
    QTest::newRow("auto nan line") << "auto" << "nan\n" << ReplyValue(QStringLiteral("nan"));
}

void tst_FormatterFindings::decimalNumbersStillRead()
{
    QFETCH(QString, format);
    QFETCH(QString, reply);
    QFETCH(ReplyValue, expected);
    QCOMPARE(vantrel::formatters().value(format)(reply), expected);
}

QTEST_GUILESS_MAIN(tst_FormatterFindings)
#include "tst_formatterfindings.moc"
