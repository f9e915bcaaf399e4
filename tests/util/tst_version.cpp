/*
 * Checks how version text is parsed, written back and ordered. Each test slot takes its rows from
 * the matching _data slot and goes through Version::parse, which gives an empty optional for text
 * it refuses. The rows are the specification: accepted spellings with their canonical form,
 * refused texts, and pairs listed as older and newer with a flag for equality. The ordering test
 * reads both sides without checking the optional, so its rows must hold text that parses.
 */
#include "util/Version.h"

#include <QtTest>

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void canonicalText_data();
    void canonicalText();
    void refusesTextThatIsNoVersion_data();
    void refusesTextThatIsNoVersion();
    void ordering_data();
    void ordering();
};

void TestVersion::canonicalText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("canonical");

    QTest::newRow("plain") << "4.0.4" << "4.0.4";
    QTest::newRow("leading v") << "v4.0.5" << "4.0.5";
    QTest::newRow("upper-case V") << "V4.0.5" << "4.0.5";
    QTest::newRow("blanks around") << "  4.0.4\r\n" << "4.0.4";
    // Each part loses its own leading zeros: 04, 00 and 010 become 4, 0 and 10.
    QTest::newRow("leading zeros") << "04.00.010" << "4.0.10";
    // The number of parts is kept; the text is not padded to 4.0.0, although the two compare as
    // equal.
    QTest::newRow("two parts") << "4.0" << "4.0";
    QTest::newRow("four parts") << "4.0.5.1" << "4.0.5.1";
    QTest::newRow("rc") << "4.1.0rc1" << "4.1.0rc1";
    QTest::newRow("beta spelled out, dotted") << "4.1.0.beta.2" << "4.1.0b2";
    QTest::newRow("beta with dash") << "4.1.0-beta.2" << "4.1.0b2";
    QTest::newRow("alpha") << "4.1.0alpha1" << "4.1.0a1";
    // c, pre and preview are all other spellings of rc.
    QTest::newRow("c") << "4.1.0c3" << "4.1.0rc3";
    QTest::newRow("pre") << "4.1.0pre3" << "4.1.0rc3";
    QTest::newRow("preview, underscores, upper case") << "4.1.0_PREVIEW_3" << "4.1.0rc3";
    // A tag without a number counts as number 0.
    QTest::newRow("pre-release without number") << "4.1.0b" << "4.1.0b0";
    QTest::newRow("post") << "4.0.4.post2" << "4.0.4.post2";
    QTest::newRow("post without separator") << "4.0.4post2" << "4.0.4.post2";
    // A bare number after a dash is a post-release, not a pre-release or a further part.
    QTest::newRow("post after dash") << "4.0.5-1" << "4.0.5.post1";
    QTest::newRow("dev") << "4.0.4-dev07" << "4.0.4.dev7";
    // Shows the fixed order: epoch, release, pre-release, post-release, dev, local label. Case is
    // lowered, and the dash inside the local label becomes a dot.
    QTest::newRow("everything") << "1!2.0RC1-post3_dev4+Ubuntu-1" << "1!2.0rc1.post3.dev4+ubuntu.1";
    QTest::newRow("zero epoch dropped") << "0!4.0.4" << "4.0.4";
    // The part has 30 digits once its zeros are gone, so it must survive without passing through a
    // 64-bit integer.
    QTest::newRow("numbers beyond 64 bits") << "4.0.000123456789012345678901234567890"
                                            << "4.0.123456789012345678901234567890";
}

void TestVersion::canonicalText()
{
    QFETCH(QString, input);
    QFETCH(QString, canonical);
    const std::optional<Version> v = Version::parse(input);
    // Returns from the slot on a refused text, before the optional is read below.
    QVERIFY2(v, qPrintable(input));
    QCOMPARE(v->text(), canonical);
    // The canonical text reads back to itself.
    QCOMPARE(Version::parse(canonical)->text(), canonical);
}

void TestVersion::refusesTextThatIsNoVersion_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << "   ";
    QTest::newRow("word") << "latest";
    QTest::newRow("v alone") << "v";
    QTest::newRow("trailing dot") << "4.0.";
    QTest::newRow("double dot") << "4..0";
    // Blanks are dropped around the text but not inside it.
    QTest::newRow("blank inside") << "4.0 .4";
    QTest::newRow("unknown tag") << "4.0.4gamma1";
    QTest::newRow("empty local label") << "4.0.4+";
    QTest::newRow("local label with slash") << "4.0.4+a/b";
    QTest::newRow("html page") << "<html><body>Not found</body></html>";
    // Plain ASCII "4.0.4\n" read as UTF-16: what an even-length file becomes.
    const QChar units[] = {QChar(0x2E34), QChar(0x2E30), QChar(0x0A34)};
    // Each unit holds two ASCII bytes, low byte first: 0x2E34 is "4" (0x34) followed by "."
    // (0x2E).
    QTest::newRow("ascii read as utf-16") << QString(units, 3);
}

void TestVersion::refusesTextThatIsNoVersion()
{
    QFETCH(QString, input);
    QVERIFY(!Version::parse(input));
}

void TestVersion::ordering_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<bool>("equal");

    QTest::newRow("patch") << "4.0.4" << "4.0.5" << false;
    // As text, "10" would sort before "9".
    QTest::newRow("numbers, not text") << "4.0.9" << "4.0.10" << false;
    QTest::newRow("4.0.4 above 4.0.3") << "4.0.3" << "4.0.4" << false;
    QTest::newRow("4.0.4 below 4.0.10") << "4.0.4" << "4.0.10" << false;
    // Missing release parts count as zero in comparisons.
    QTest::newRow("padded with zeros") << "4.0" << "4.0.0" << true;
    QTest::newRow("trailing zero part") << "4.0.4" << "4.0.4.0" << true;
    QTest::newRow("leading v and zeros") << "v4.00.04" << "4.0.4" << true;
    QTest::newRow("spellings") << "4.1.0-beta.2" << "4.1.0b2" << true;
    QTest::newRow("extra part") << "4.0.5" << "4.0.5.1" << false;
    QTest::newRow("rc of next minor") << "4.0.4" << "4.1.0rc1" << false;
    QTest::newRow("beta of next minor") << "4.0.4" << "4.1.0b2" << false;
    // A dev version without a pre-release tag comes before the alphas, and not just before the
    // final release.
    QTest::newRow("dev before alpha") << "4.1.0.dev1" << "4.1.0a1" << false;
    QTest::newRow("alpha before beta") << "4.1.0a9" << "4.1.0b1" << false;
    QTest::newRow("beta before rc") << "4.1.0b9" << "4.1.0rc1" << false;
    QTest::newRow("rc before release") << "4.1.0rc9" << "4.1.0" << false;
    QTest::newRow("release before post") << "4.1.0" << "4.1.0.post1" << false;
    QTest::newRow("pre numbers") << "4.1.0a2" << "4.1.0a10" << false;
    QTest::newRow("dev of a pre-release") << "4.1.0a1.dev1" << "4.1.0a1" << false;
    QTest::newRow("dev of a post-release") << "4.1.0.post1.dev1" << "4.1.0.post1" << false;
    // The release numbers decide first: 4.1.0 is below 4.1.1, whatever post or dev tags follow.
    QTest::newRow("post before next patch") << "4.1.0.post9" << "4.1.1.dev0" << false;
    // A higher epoch outranks any release number, so 1!1.0 is above 9.9.9.
    QTest::newRow("epoch first") << "9.9.9" << "1!1.0" << false;
    QTest::newRow("local label after plain") << "4.0.4" << "4.0.4+1" << false;
    QTest::newRow("local: words before numbers") << "4.0.4+abc" << "4.0.4+1" << false;
    QTest::newRow("local: longer after") << "4.0.4+a" << "4.0.4+a.1" << false;
    // The newer number no longer fits in 64 bits, so wrapped integers could reverse the order.
    QTest::newRow("long numbers") << "4.0.9999999999999999999" << "4.0.99999999999999999999" << false;
}

void TestVersion::ordering()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    QFETCH(bool, equal);
    const Version a = *Version::parse(older);
    const Version b = *Version::parse(newer);
    if (equal) {
        QVERIFY(a == b);
        // Equality and ordering must agree, or sorted containers would treat equal versions as
        // different.
        QVERIFY(!(a < b) && !(b < a));
        QVERIFY(a <= b && a >= b);
    } else {
        QVERIFY(a < b);
        QVERIFY(b > a);
        QVERIFY(a != b);
        QVERIFY(!(b < a));
        QVERIFY(a <= b && !(a >= b));
    }
    // Asks for exact negation, not just opposite signs: -1 and 1 pass, -1 and 2 would not.
    QCOMPARE(Version::compare(a, b), -Version::compare(b, a));
}

// Parsing and comparing need no application object or event loop.
QTEST_APPLESS_MAIN(TestVersion)
#include "tst_version.moc"
