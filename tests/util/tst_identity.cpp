/*
 * Checks the names, version and online addresses built into the program, and that the names reach
 * Qt's application object and the default settings store. The version constants are held against
 * the project version macros, as text and in their ordering. No application object exists while
 * most of these tests run; the one test that needs it creates its own.
 */
#include "util/Defaults.h"
#include "util/Identity.h"

#include <QCoreApplication>
#include <QSettings>
#include <QtTest>

class TestIdentity : public QObject
{
    Q_OBJECT

private slots:
    void namesAndVersion();
    void runningVersionOrdersAgainstNeighbours();
    void identityReachesApplicationAndSettingsStore();
    void onlineAddressesAreHttps();
    void updateUrlHonoursOverride();
};

void TestIdentity::namesAndVersion()
{
    QCOMPARE(QLatin1String(ORGANISATION_NAME), QLatin1String("Kestova"));
    QCOMPARE(QLatin1String(APPLICATION_NAME), QLatin1String("Mireth"));
    QCOMPARE(QLatin1String(DISPLAY_NAME), QLatin1String("Kestova Mireth"));
    QCOMPARE(QLatin1String(APP_VERSION_TEXT), QLatin1String(MIRETH_PROJECT_VERSION));
    QCOMPARE(APP_VERSION.text(), QStringLiteral(MIRETH_PROJECT_VERSION));
}

void TestIdentity::runningVersionOrdersAgainstNeighbours()
{
    const QString major = QString::number(MIRETH_PROJECT_VERSION_MAJOR);
    const QString minor = QString::number(MIRETH_PROJECT_VERSION_MINOR);
    const int patch = MIRETH_PROJECT_VERSION_PATCH;
    const auto version = [&](const QString &prefix, int patchNumber) {
        return *Version::parse(prefix + major + '.' + minor + '.' + QString::number(patchNumber));
    };
    QVERIFY(APP_VERSION < version({}, patch + 1));
    // Catches a comparison made as text: with patch 3, the later 13 would sort before 3.
    QVERIFY(APP_VERSION < version({}, patch + 10));
    // Patch 0 has no lower neighbour to compare with.
    if (patch > 0)
        QVERIFY(APP_VERSION > version({}, patch - 1));
    QVERIFY(APP_VERSION == version(QStringLiteral("v"), patch));
}

void TestIdentity::identityReachesApplicationAndSettingsStore()
{
    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "tst_identity";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Has to come before the QSettings below, whose default constructor takes its names from the
    // application.
    applyIdentity(app);
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Kestova"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Mireth"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("kestova.example"));

    // The default store is the user-scope native one named after the identity.
    QSettings store;
    QCOMPARE(store.organizationName(), QStringLiteral("Kestova"));
    QCOMPARE(store.applicationName(), QStringLiteral("Mireth"));
    QCOMPARE(store.scope(), QSettings::UserScope);
    QCOMPARE(store.format(), QSettings::NativeFormat);
}

void TestIdentity::onlineAddressesAreHttps()
{
    for (const char *address : {REMOTE_UPDATE_URL, DOWNLOAD_PAGE, MANUAL_PAGE}) {
        const QUrl url(QString::fromLatin1(address));
        QVERIFY2(url.isValid(), address);
        // A relative address can also be a valid QUrl, so the scheme is checked separately.
        QCOMPARE(url.scheme(), QStringLiteral("https"));
    }
    QVERIFY(!QUrl(QString::fromLatin1(DOWNLOAD_PAGE)).fragment().isEmpty());
    QVERIFY(QString::fromLatin1(MANUAL_PAGE).endsWith(QLatin1String(".pdf")));
}

void TestIdentity::updateUrlHonoursOverride()
{
    const QByteArray saved = qgetenv(UPDATE_URL_VARIABLE);
    // qgetenv gives an empty result for both an unset and an empty variable; this flag tells them
    // apart for the restore at the end.
    const bool wasSet = qEnvironmentVariableIsSet(UPDATE_URL_VARIABLE);

    qputenv(UPDATE_URL_VARIABLE, "http://127.0.0.1:9/latest.txt");
    QCOMPARE(updateUrl(), QStringLiteral("http://127.0.0.1:9/latest.txt"));

    // Set but empty still replaces the real address: the check fails safely.
    qputenv(UPDATE_URL_VARIABLE, "");
    QCOMPARE(updateUrl(), QString());

    qunsetenv(UPDATE_URL_VARIABLE);
    QCOMPARE(updateUrl(), QString::fromLatin1(REMOTE_UPDATE_URL));

    // A variable that was not set before needs nothing here, as it has just been unset.
    if (wasSet)
        qputenv(UPDATE_URL_VARIABLE, saved);
}

// Creates no application object, because Qt allows only one at a time and a test above builds its
// own.
QTEST_APPLESS_MAIN(TestIdentity)
#include "tst_identity.moc"
