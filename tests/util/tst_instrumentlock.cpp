// The lock per instrument address: one holder at a time, in this process and
// across processes, whatever the spelling of the address; released with its
// object, and by the system when its holder dies. The other process is this
// test program started again as a holder (see main).
#include "util/InstrumentLock.h"

#include <QtTest>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char kHoldVariable[] = "MIRETH_TEST_HOLD_LOCK";

// The holder: takes the lock of the address in the variable, says so, and
// keeps it until standard input ends or the process is killed.
int holdLock(const QString &address)
{
    const InstrumentLock lock(address, InstrumentLock::kMeasurement);
    std::printf("%s\n", lock.held() ? "held" : qPrintable(lock.error()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return lock.held() ? 0 : 1;
}

class Holder
{
public:
    explicit Holder(const QString &address)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHoldVariable), address);
        m_process.setProcessEnvironment(env);
        m_process.start(QCoreApplication::applicationFilePath(), QStringList());
        if (m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000))
            m_said = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~Holder()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool holds() const { return m_said == QLatin1String("held"); }
    qint64 pid() const { return m_process.processId(); }
    // Ends without a word, as a crashed program does.
    void crash()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QString m_said;
};

}  // namespace

class TestInstrumentLock : public QObject
{
    Q_OBJECT

private slots:
    void keyNamesOneInstrumentOneWay_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::newRow("port name") << "COM3" << "COM3";
        QTest::newRow("lower case") << "com3" << "COM3";
        QTest::newRow("device namespace") << "\\\\.\\COM12" << "COM12";
        QTest::newRow("surrounding blanks") << " COM3 " << "COM3";
        QTest::newRow("device path") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
        QTest::newRow("device path, doubled slash") << "/dev//ttyUSB0" << "/dev/ttyUSB0";
        QTest::newRow("network address") << "192.168.1.20" << "192.168.1.20";
        QTest::newRow("host name") << "SMU-Lab.local" << "smu-lab.local";
        QTest::newRow("not a port: COM in a name") << "mycom3" << "mycom3";
    }
    void keyNamesOneInstrumentOneWay()
    {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QCOMPARE(InstrumentLock::key(address), key);
        QCOMPARE(InstrumentLock::lockFilePath(address), InstrumentLock::lockFilePath(key));
        QVERIFY(InstrumentLock::lockFilePath(address).startsWith(InstrumentLock::folder() + QLatin1Char('/')));
    }

    void lockFilesOfDifferentAddressesDiffer()
    {
        // The readable part of the names is the same; the files are not.
        QVERIFY(InstrumentLock::lockFilePath(QStringLiteral("/dev/a_b"))
                != InstrumentLock::lockFilePath(QStringLiteral("/dev/a/b")));
        QVERIFY(InstrumentLock::lockFilePath(QStringLiteral("127.0.0.1"))
                != InstrumentLock::lockFilePath(QStringLiteral("127.0.0.2")));
    }

    // Two holders in one process, as two runs of the window or a run and the
    // search: the second is refused, whatever the spelling, until the first
    // lets go.
    void secondHolderInThisProcessIsRefused_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("same");
        QTest::newRow("same address") << "127.0.0.31" << "127.0.0.31" << true;
        QTest::newRow("port in two spellings") << "COM7" << "com7" << true;
        QTest::newRow("other address") << "127.0.0.31" << "127.0.0.32" << false;
    }
    void secondHolderInThisProcessIsRefused()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, same);
        InstrumentLock held(first);
        QVERIFY2(held.held(), qPrintable(held.error()));
        {
            const InstrumentLock again(second, InstrumentLock::kSearch);
            QCOMPARE(again.held(), !same);
            QCOMPARE(again.busy(), same);
            if (same)
                QCOMPARE(again.error(),
                         QStringLiteral("The instrument at %1 is in use by a measurement in this program.").arg(second));
            else
                QCOMPARE(again.error(), QString());
        }
        held.release();
        QVERIFY(!held.held());
        const InstrumentLock after(second);
        QVERIFY(after.held());
    }

    void lockMovesWithItsObject()
    {
        const QString address = QStringLiteral("127.0.0.33");
        InstrumentLock moved;
        QVERIFY(!moved.held());
        {
            InstrumentLock taken(address);
            QVERIFY(taken.held());
            moved = std::move(taken);
        }
        QVERIFY(moved.held());
        QVERIFY(InstrumentLock(address).busy());
        moved = InstrumentLock();
        QVERIFY(InstrumentLock(address).held());
    }

    // What is in use is what this program's runs hold, as long as they hold
    // it, whatever becomes of the objects; a search is no run.
    void inUseIsWhatRunsHoldNow()
    {
        const QString run = QStringLiteral("127.0.0.34");
        const QString campaign = QStringLiteral("127.0.0.35");
        const QString searched = QStringLiteral("127.0.0.36");
        QVERIFY(InstrumentLock::inUseHere().isEmpty());
        InstrumentLock moved;
        {
            InstrumentLock taken(run, InstrumentLock::kMeasurement);
            QVERIFY(taken.held());
            moved = std::move(taken);
        }
        const InstrumentLock held_campaign(campaign, QStringLiteral("a campaign"));
        InstrumentLock(searched).release();  // a lock file, as a run leaves one
        const InstrumentLock search(searched, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
        QVERIFY(search.held());
        QStringList in_use = InstrumentLock::inUseHere();
        in_use.sort();
        QCOMPARE(in_use, (QStringList{run, campaign}));
        QVERIFY(!InstrumentLock(run).held());  // refused: not taken, nothing added
        QCOMPARE(InstrumentLock::inUseHere().size(), 2);
        moved.release();
        QCOMPARE(InstrumentLock::inUseHere(), QStringList{campaign});
    }

    // The search leaves no lock file for an address no run has used: an
    // address without one is free. Once a run has used it, the search takes
    // its lock like anyone else.
    void searchTakesOnlyLocksThatRunsHaveMade()
    {
        const QString address = QStringLiteral("COM200");
        const QString path = InstrumentLock::lockFilePath(address);
        QFile::remove(path);
        {
            const InstrumentLock search(address, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
            QVERIFY(!search.held());
            QVERIFY(!search.busy());
            QCOMPARE(search.error(), QString());
        }
        QVERIFY(!QFileInfo::exists(path));
        {
            const InstrumentLock run(address);
            QVERIFY(run.held());
            const InstrumentLock search(address, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
            QVERIFY(search.busy());
        }
        const InstrumentLock search(address, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
        QVERIFY(search.held());
        QVERIFY(InstrumentLock(address).busy());
    }

    // Another program holds it: refused with who holds it; once that program
    // ends, however it ends, the lock is free.
    void otherProcessHoldsTheLockUntilItEnds_data()
    {
        QTest::addColumn<bool>("crashes");
        QTest::newRow("holder ends") << false;
        QTest::newRow("holder killed") << true;
    }
    void otherProcessHoldsTheLockUntilItEnds()
    {
        QFETCH(bool, crashes);
        const QString address = QStringLiteral("127.0.0.34");
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        {
            Holder holder(address);
            QVERIFY(holder.holds());
            const InstrumentLock refused(address);
            QVERIFY(!refused.held());
            QVERIFY(refused.busy());
            QCOMPARE(refused.error(), QStringLiteral("The instrument at %1 is in use by a measurement in %2 (process %3).")
                                          .arg(address, program)
                                          .arg(holder.pid()));
            if (crashes)
                holder.crash();
        }
        const InstrumentLock after(address);
        QVERIFY2(after.held(), qPrintable(after.error()));
    }

    void ourHoldKeepsAnotherProcessOut()
    {
        const QString address = QStringLiteral("COM9");
        const InstrumentLock held(QStringLiteral("com9"));
        QVERIFY(held.held());
        Holder other(address);
        QVERIFY(!other.holds());
    }

    void folderThatIsNotOursIsNotUsed()
    {
#ifdef Q_OS_WIN
        QSKIP("the folder is in the user's own temporary folder");
#else
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QDir().mkpath(InstrumentLock::folder());
        QFile::setPermissions(InstrumentLock::folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::WriteOther | QFile::ReadOther | QFile::ExeOther);
        const InstrumentLock lock(QStringLiteral("127.0.0.35"));
        qputenv("XDG_RUNTIME_DIR", before);
        QVERIFY(!lock.held());
        QVERIFY(!lock.busy());
        QVERIFY2(lock.error().endsWith(QStringLiteral("its folder is not this user's own.")), qPrintable(lock.error()));
#endif
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(kHoldVariable)) {
        QCoreApplication app(argc, argv);
        return holdLock(qEnvironmentVariable(kHoldVariable));
    }
    QCoreApplication app(argc, argv);
    TestInstrumentLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instrumentlock.moc"
