// The update check against a loopback HTTP server: decoding, the version
// rules, and every way the fetch can fail.
#include "gui/UpdateCheck.h"
#include "util/Identity.h"

#include "HttpStub.h"

#include <QElapsedTimer>
#include <QtTest>

// Serves version files from an HttpStub on a loopback address and compares what UpdateCheck makes
// of them with tables of expected outcomes. The decoding rules are also tested directly on bytes,
// and the request settings on a request that is never sent. Each networked slot builds its own
// stub, so no responses carry over between rows. The metatype declaration lets Outcome travel
// through the test tables as a column type.
Q_DECLARE_METATYPE(UpdateCheck::Outcome)

namespace {

const QHostAddress kServerAddress(QStringLiteral("127.0.0.110"));

QByteArray utf16(const QString &text, bool bom, bool big_endian = false)
{
    QByteArray bytes;
    if (bom)
        bytes += big_endian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    // Goes by 16-bit code units, so a character outside the basic plane arrives as two surrogates
    // and gives four bytes.
    for (const QChar c : text) {
        const char hi = char(c.unicode() >> 8);
        const char lo = char(c.unicode() & 0xFF);
        // The explicit length of 1 keeps zero bytes: the high byte of "4" (0x0034) is 0, and
        // without a length it would be taken as an empty string.
        bytes += big_endian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return bytes;
}

}  // namespace

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void serverFile_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateCheck::Outcome>("outcome");
        QTest::addColumn<QString>("version");

        using O = UpdateCheck::Outcome;
        // The expected outcomes hold while APP_VERSION is at least 4.0.4 and below 4.0.5; a
        // version bump beyond that means moving these rows. The version column stays empty unless
        // an update is offered.
        QTest::newRow("UTF-16 with BOM, v4.0.5") << utf16(QStringLiteral("v4.0.5\r\n"), true) << O::Available << "4.0.5";
        QTest::newRow("UTF-16 big-endian BOM") << utf16(QStringLiteral("4.0.6"), true, true) << O::Available << "4.0.6";
        QTest::newRow("UTF-16 without BOM") << utf16(QStringLiteral("4.0.7"), false) << O::Available << "4.0.7";
        QTest::newRow("same version") << utf16(QStringLiteral("4.0.4"), true) << O::UpToDate << "";
        QTest::newRow("older version") << utf16(QStringLiteral("4.0.3"), true) << O::UpToDate << "";
        QTest::newRow("beta never offered") << utf16(QStringLiteral("4.1.0-beta.2"), true) << O::UpToDate << "";
        QTest::newRow("release candidate offered") << utf16(QStringLiteral("4.1.0rc1"), true) << O::Available << "4.1.0rc1";
        QTest::newRow("dash read as dot") << utf16(QStringLiteral("4.0.5-1"), true) << O::Available << "4.0.5.1";
        // Parts compare as numbers: 10 is above 4, although as text "4.0.10" sorts before "4.0.4".
        QTest::newRow("4.0.10 beats 4.0.4") << utf16(QStringLiteral("4.0.10"), true) << O::Available << "4.0.10";
        QTest::newRow("not a version") << utf16(QStringLiteral("<html>moved</html>"), true) << O::Failed << "";
        QTest::newRow("empty file") << QByteArray() << O::Failed << "";
        QTest::newRow("odd ASCII reads as UTF-8") << QByteArray("4.0.5") << O::Available << "4.0.5";
        // Six bytes pair up into three valid but unrelated UTF-16 characters, so decoding succeeds
        // and the version rules reject the text. The row above has five bytes, which cannot be
        // UTF-16.
        QTest::newRow("even ASCII reads as UTF-16") << QByteArray("4.0.5\n") << O::Failed << "";
        // The bytes 00 D8 form a high surrogate with no low one after it, and D8 followed by "4"
        // is not valid UTF-8 either. The literal is split because "4" would otherwise be read as
        // part of the hex escape.
        QTest::newRow("broken surrogate, UTF-8 fallback")
            << QByteArray("\x00\xD8" "4.", 4) << O::Failed << "";
        QTest::newRow("valid in neither") << QByteArray("\xFF\xFE\x00", 3) << O::Failed << "";
    }

    void serverFile()
    {
        QFETCH(QByteArray, body);
        QFETCH(UpdateCheck::Outcome, outcome);
        QFETCH(QString, version);

        HttpStub server(kServerAddress);
        QVERIFY(server.isListening());
        server.setResponse(QStringLiteral("/latest.txt"), {200, body, {}, false});
        const UpdateCheck::Result result =
            UpdateCheck::check(QUrl(server.url(QStringLiteral("/latest.txt"))), APP_VERSION, 20000);
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.version, version);
    }

    void decodeRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");

        QTest::newRow("BOM dropped") << utf16(QStringLiteral("4.0.5"), true) << true << "4.0.5";
        QTest::newRow("surrogate pair kept") << utf16(QString::fromUtf16(u"\U0001F600"), true) << true
                                             << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("lone low surrogate: UTF-8 fails too") << QByteArray("\x00\xDC", 2) << false << "";
        // Nine bytes, an odd count, go to UTF-8; the newlines stay, so trimming is not the
        // decoder's job.
        QTest::newRow("odd length UTF-8") << QByteArray("v4.0.5\n\n\n") << true << "v4.0.5\n\n\n";
        QTest::newRow("invalid UTF-8, odd") << QByteArray("\xC3\x28\x41", 3) << false << "";
    }

    void decodeRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        const std::optional<QString> decoded = UpdateCheck::decode(body);
        QCOMPARE(decoded.has_value(), valid);
        // A failed decode holds no value, and reading it would be undefined.
        if (valid)
            QCOMPARE(*decoded, text);
    }

    void fetchFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("HTTP error status") << "/missing";
        QTest::newRow("server error") << "/broken";
        QTest::newRow("no answer within the limit") << "/silent";
    }

    void fetchFailures()
    {
        QFETCH(QString, path);
        HttpStub server(kServerAddress);
        QVERIFY(server.isListening());
        // The body names a newer version, so this row fails the check through the status alone.
        server.setResponse(QStringLiteral("/broken"), {500, "4.0.5", {}, false});
        server.setResponse(QStringLiteral("/silent"), {200, {}, {}, true});
        QElapsedTimer clock;
        clock.start();
        const UpdateCheck::Result result = UpdateCheck::check(QUrl(server.url(path)), APP_VERSION, 1000);
        QCOMPARE(result.outcome, UpdateCheck::Outcome::Failed);
        // The limit given is 1000 ms; the far looser bound proves that the call returns without
        // tripping on a slow machine.
        QVERIFY(clock.elapsed() < 15000);
    }

    void unreachableServerFails()
    {
        // Take a free port, then close it: nothing listens there.
        quint16 port = 0;
        {
            // Port 0 lets the system choose a free port. The inner scope ends the probe's life,
            // and with it the listening, before the check runs.
            QTcpServer probe;
            QVERIFY(probe.listen(kServerAddress, 0));
            port = probe.serverPort();
        }
        const QUrl url(QStringLiteral("http://127.0.0.110:%1/latest.txt").arg(port));
        QCOMPARE(UpdateCheck::check(url, APP_VERSION, 5000).outcome, UpdateCheck::Outcome::Failed);
        QCOMPARE(UpdateCheck::check(QUrl(QString()), APP_VERSION, 5000).outcome, UpdateCheck::Outcome::Failed);
    }

    void redirectIsFollowed()
    {
        HttpStub server(kServerAddress);
        QVERIFY(server.isListening());
        server.setResponse(QStringLiteral("/old"), {302, {}, "Location: /new\r\n", false});
        server.setResponse(QStringLiteral("/new"), {200, "4.0.9", {}, false});
        const UpdateCheck::Result result = UpdateCheck::check(QUrl(server.url(QStringLiteral("/old"))), APP_VERSION, 20000);
        QCOMPARE(result.outcome, UpdateCheck::Outcome::Available);
        QCOMPARE(result.version, QStringLiteral("4.0.9"));
        // One request for /old and one for /new: the version came by way of the redirect.
        QCOMPARE(server.requests, 2);
    }

    void requestNeverDowngradesToPlainHttp()
    {
        const QNetworkRequest request = UpdateCheck::request(QUrl(QStringLiteral("https://downloads.kestova.example/x")));
        // This policy lets a redirect go from http to https or stay on the same scheme, but
        // refuses https to http.
        QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                 int(QNetworkRequest::NoLessSafeRedirectPolicy));
        QVERIFY(request.maximumRedirectsAllowed() > 0);
        // For a client connection AutoVerifyPeer means that the server's certificate must verify.
        QCOMPARE(request.sslConfiguration().peerVerifyMode(), QSslSocket::AutoVerifyPeer);
    }
};

QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
