// The lock per instrument address: one holder at a time, in this process,
// across processes and across user accounts, whatever the spelling of the
// address; released with its object, and by the system when its holder
// dies, which the next holder learns. The other process is this test
// program started again as a holder (see main), as another user too.
#include "util/InstrumentLock.h"

#include <QtTest>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char kHoldVariable[] = "MIRETH_TEST_HOLD_LOCK";
const char kUserVariable[] = "MIRETH_TEST_HOLD_AS";  // the holder's user id
const char kFolderVariable[] = "MIRETH_LOCK_FOLDER";
#ifndef _WIN32
constexpr uid_t kUnprivileged = 65534;  // "nobody"
#endif

// Points the locks at another folder for as long as it lives.
class LockFolder
{
public:
    explicit LockFolder(const QString &folder) : m_before(qgetenv(kFolderVariable))
    {
        qputenv(kFolderVariable, QFile::encodeName(folder));
    }
    ~LockFolder() { qputenv(kFolderVariable, m_before); }

private:
    QByteArray m_before;
};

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
    explicit Holder(const QString &address, std::optional<int> user = std::nullopt)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHoldVariable), address);
        if (user)
            env.insert(QString::fromLatin1(kUserVariable), QString::number(*user));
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
    QString said() const { return m_said; }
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

    // A shared folder anyone may write without the sticky bit would let
    // anyone remove a held lock's file, and a second holder lock a new one.
    void aFolderOthersCouldEmptyIsNotUsed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("open to all, not sticky") << "open" << "lacks the sticky bit";
        QTest::newRow("a link to a folder") << "link" << "is not a folder";
    }
    void aFolderOthersCouldEmptyIsNotUsed()
    {
#ifdef Q_OS_WIN
        QSKIP("the folder's permissions are the system's access lists there");
#else
        QFETCH(QString, kind);
        QFETCH(QString, says);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("locks"));
        if (kind == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else {
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), folder));
        }
        const LockFolder chosen(folder);
        const InstrumentLock lock(QStringLiteral("127.0.0.35"));
        QVERIFY(!lock.held());
        QVERIFY(!lock.busy());
        QVERIFY2(lock.error().contains(says), qPrintable(lock.error()));
#endif
    }

    // Made for every user: the folder sticky and open to all, each lock file
    // open to all (another user's run opens it to lock it).
    void theFolderAndItsFilesAreForEveryUser()
    {
#ifdef Q_OS_WIN
        QSKIP("the folder's permissions are the system's access lists there");
#else
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("locks"));
        const LockFolder chosen(folder);
        const mode_t mask = ::umask(022);
        const InstrumentLock lock(QStringLiteral("127.0.0.36"));
        ::umask(mask);
        QVERIFY2(lock.held(), qPrintable(lock.error()));
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 01777);
        QVERIFY(::stat(QFile::encodeName(InstrumentLock::lockFilePath(QStringLiteral("127.0.0.36"))).constData(),
                       &info) == 0);
        QCOMPARE(int(info.st_mode & 0777), 0666);
#endif
    }

    // Two user accounts on one computer: whichever holds the lock keeps the
    // other out, and the refusal names the holder.
    void heldAcrossUserAccounts()
    {
#ifdef Q_OS_WIN
        QSKIP("a second user account cannot be had in this test on Windows");
#else
        if (::geteuid() != 0)
            QSKIP("running a holder as a second, unprivileged user needs root (the CI runs as root)");
        // The unprivileged user must reach this program.
        for (QString path = QCoreApplication::applicationFilePath(); path != QLatin1String("/");
             path = QFileInfo(path).absolutePath()) {
            struct stat info;
            if (::stat(QFile::encodeName(path).constData(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                QSKIP(qPrintable(QStringLiteral("%1 is closed to other users").arg(path)));
        }
        // Open to all as /run/lock is: the first to lock makes the folder.
        QTemporaryDir shared(QStringLiteral("/tmp/mireth-locks-XXXXXX"));
        QVERIFY(shared.isValid());
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        const LockFolder chosen(shared.filePath(QStringLiteral("locks")));
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

        const QString theirs = QStringLiteral("127.0.0.37");
        {
            Holder other_user(theirs, int(kUnprivileged));
            QVERIFY2(other_user.holds(), qPrintable(other_user.said()));
            const InstrumentLock refused(theirs);
            QVERIFY(refused.busy());
            QCOMPARE(refused.error(), QStringLiteral("The instrument at %1 is in use by a measurement in %2 (process %3).")
                                          .arg(theirs, program)
                                          .arg(other_user.pid()));
        }
        const QString ours = QStringLiteral("127.0.0.38");
        const InstrumentLock held(ours);
        QVERIFY2(held.held(), qPrintable(held.error()));
        Holder other_user(ours, int(kUnprivileged));
        QVERIFY(!other_user.holds());
        QCOMPARE(other_user.said(), QStringLiteral("The instrument at %1 is in use by a measurement in %2 (process %3).")
                                        .arg(ours, program)
                                        .arg(QCoreApplication::applicationPid()));
#endif
    }

    // A run whose program died holding the lock may have left an output on:
    // the next holder learns it, and a search in between does not hide it.
    void aHolderThatDiedIsToldToTheNext_data()
    {
        QTest::addColumn<bool>("crashes");
        QTest::addColumn<bool>("search_between");
        QTest::addColumn<QString>("address");
        QTest::newRow("ended properly") << false << false << "127.0.0.39";
        QTest::newRow("killed") << true << false << "127.0.0.40";
        QTest::newRow("killed, then a search") << true << true << "127.0.0.41";
    }
    void aHolderThatDiedIsToldToTheNext()
    {
        QFETCH(bool, crashes);
        QFETCH(bool, search_between);
        QFETCH(QString, address);
        {
            Holder holder(address);
            QVERIFY(holder.holds());
            if (crashes)
                holder.crash();
        }
        if (search_between) {
            const InstrumentLock search(address, InstrumentLock::kSearch, InstrumentLock::Missing::Free);
            QVERIFY(search.held());
            QVERIFY(search.leftByCrash());
        }
        {
            const InstrumentLock next(address);
            QVERIFY2(next.held(), qPrintable(next.error()));
            QCOMPARE(next.leftByCrash(), crashes);
        }
        // Let go properly: the one after it is told nothing.
        const InstrumentLock after(address);
        QVERIFY(!after.leftByCrash());
    }
};

int main(int argc, char *argv[])
{
#ifndef _WIN32
    if (qEnvironmentVariableIsSet(kUserVariable)) {
        // Another user from here on, for good.
        const uid_t user = uid_t(qEnvironmentVariableIntValue(kUserVariable));
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0) {
            std::printf("cannot become user %u\n", unsigned(user));
            return 1;
        }
    }
#endif
    if (qEnvironmentVariableIsSet(kHoldVariable)) {
        QCoreApplication app(argc, argv);
        return holdLock(qEnvironmentVariable(kHoldVariable));
    }
    QCoreApplication app(argc, argv);
    TestInstrumentLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instrumentlock.moc"
