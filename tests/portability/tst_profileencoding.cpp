// Profiles in an 8-bit code page: a text the code page cannot hold is stored
// as UTF-8 with a byte-order mark, decided by encoding and decoding it, since
// a Windows code page claims it can encode anything and writes "?".
#include "util/FileFunctions.h"

#include <QTest>
#include <QTextCodec>

namespace {
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// A code page as Windows offers it: Latin-1 here, writing "?" for what it
// cannot hold without counting it as invalid, so canEncode says yes.
class WindowsLikeCodePage : public QTextCodec
{
public:
    QByteArray name() const override { return "x-windows-like-latin1"; }
    int mibEnum() const override { return -4000; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *) const override
    {
        return QString::fromLatin1(in, length);
    }
    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *) const override
    {
        QByteArray out(length, '?');
        for (int i = 0; i < length; ++i) {
            if (in[i].unicode() < 0x100)
                out[i] = static_cast<char>(in[i].unicode());
        }
        return out;
    }
};
}  // namespace

class TestProfileEncoding : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        new WindowsLikeCodePage;  // registered with Qt, which owns it
        QVERIFY(QTextCodec::codecForName("x-windows-like-latin1")->canEncode(QString::fromUtf8("\xC5\x81")));
    }

    void roundTripDecidesTheEncoding_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked");
        const QString lukasz = QString::fromUtf8("C:\\Users\\\xC5\x81ukasz");
        QTest::newRow("folder outside a Western code page") << QByteArray("windows-1252") << lukasz << true;
        QTest::newRow("code page that claims it can hold it")
            << QByteArray("x-windows-like-latin1") << lukasz << true;
        QTest::newRow("same code page, text it holds")
            << QByteArray("x-windows-like-latin1") << QString::fromUtf8("M\xC3\xBCller") << false;
        QTest::newRow("same folder, Central European page") << QByteArray("windows-1250") << lukasz << false;
        QTest::newRow("plain ASCII with a percent sign") << QByteArray("windows-1252") << "Device 50%" << false;
        QTest::newRow("umlaut and euro sign in the page")
            << QByteArray("windows-1252") << QString::fromUtf8("M\xC3\xBCller \xE2\x82\xAC") << false;
        QTest::newRow("euro sign outside Latin-1")
            << QByteArray("ISO-8859-1") << QString::fromUtf8("M\xC3\xBCller \xE2\x82\xAC") << true;
        // Its code-page bytes begin like a byte-order mark and would be misread.
        QTest::newRow("text that encodes as a mark")
            << QByteArray("windows-1252") << QString::fromUtf8("\xC3\xAF\xC2\xBB\xC2\xBF label") << true;
        QTest::newRow("UTF-8 holds everything unmarked")
            << QByteArray("UTF-8") << QString::fromUtf8("\xC5\x81ukasz \xE2\x9C\x93") << false;
    }
    void roundTripDecidesTheEncoding()
    {
        QFETCH(QByteArray, codec);
        QFETCH(QString, text);
        QFETCH(bool, marked);
        QTextCodec *page = QTextCodec::codecForName(codec);
        if (!page)
            QSKIP("This Qt has no such codec");

        const QByteArray bytes = FileFunctions::profileBytes(text, page);
        QCOMPARE(bytes.startsWith(kByteOrderMark), marked);
        QCOMPARE(bytes, marked ? kByteOrderMark + text.toUtf8() : page->fromUnicode(text));
        const std::optional<QString> back = FileFunctions::profileText(bytes, page);
        QVERIFY(back.has_value());
        QCOMPARE(*back, text);
    }

    // A whole profile whose folder the code page cannot hold reads back with
    // that folder, whatever code page the reader's system has.
    void unrepresentableFolderReadsBack()
    {
        QTextCodec *western = QTextCodec::codecForName("windows-1252");
        if (!western)
            QSKIP("This Qt has no windows-1252 codec");
        const QString folder = QString::fromUtf8("C:\\Users\\\xC5\x81ukasz\\Data");
        const QString text = QStringLiteral("[SAVING]\r\nsave_directory = ") + folder + QStringLiteral("\r\n\r\n");

        const FileFunctions::ConfigReadResult read =
            FileFunctions::parseConfigText(FileFunctions::profileBytes(text, western));
        QCOMPARE(read.status, FileFunctions::ConfigReadResult::Status::Ok);
        QCOMPARE(read.sections.value("SAVING").value("save_directory"), folder);
    }

    // Bytes that are not text in the code page are refused, not guessed at.
    void invalidBytesAreRefused()
    {
        QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
        QVERIFY(!FileFunctions::profileText(QByteArray("[SAVING]\r\nsave_directory = \xFF\r\n"), utf8));
        QVERIFY(!FileFunctions::profileText(kByteOrderMark + QByteArray("\xC5"), utf8));
    }
};

QTEST_GUILESS_MAIN(TestProfileEncoding)
#include "tst_profileencoding.moc"
