// Replays every seed and saved finding of the fuzz targets through the checks
// the fuzzers run: the harnesses keep building with the normal compiler, and
// no input that once broke a parser can break it again unnoticed.
#include "FuzzInput.h"
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QtTest>

#include <functional>

#define FUZZ_TARGET(name) extern "C" int fuzzOne_##name(const std::uint8_t *data, std::size_t size);
FUZZ_TARGET(formatters)
FUZZ_TARGET(serialinfo)
FUZZ_TARGET(profile)
FUZZ_TARGET(profile_roundtrip)
FUZZ_TARGET(settingstext)
FUZZ_TARGET(version)
FUZZ_TARGET(csv)
#undef FUZZ_TARGET

namespace {

using Target = int (*)(const std::uint8_t *, std::size_t);

const QMap<QString, Target> &targets()
{
    static const QMap<QString, Target> table{
        {QStringLiteral("formatters"), fuzzOne_formatters},
        {QStringLiteral("serialinfo"), fuzzOne_serialinfo},
        {QStringLiteral("profile"), fuzzOne_profile},
        {QStringLiteral("profile_roundtrip"), fuzzOne_profile_roundtrip},
        {QStringLiteral("settingstext"), fuzzOne_settingstext},
        {QStringLiteral("version"), fuzzOne_version},
        {QStringLiteral("csv"), fuzzOne_csv},
    };
    return table;
}

const QString kFuzzDir = QStringLiteral(MIRETH_SOURCE_DIR "/fuzz");

}  // namespace

class tst_FuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void everyTargetIsReplayedWithSeeds();
    void replay_data();
    void replay();
};

void tst_FuzzCorpus::everyTargetIsReplayedWithSeeds()
{
    QStringList names;
    for (const QString &source : QDir(kFuzzDir).entryList({QStringLiteral("*.cpp")}, QDir::Files, QDir::Name))
        names << source.chopped(4);
    QCOMPARE(names, targets().keys());
    for (const QString &name : names)
        QVERIFY2(!QDir(kFuzzDir + QStringLiteral("/corpus/") + name).entryList(QDir::Files).isEmpty(),
                 qPrintable(name));
}

void tst_FuzzCorpus::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    for (const QString &name : targets().keys()) {
        const QDir corpus(kFuzzDir + QStringLiteral("/corpus/") + name);
        for (const QString &file : corpus.entryList(QDir::Files, QDir::Name))
            QTest::addRow("%s/%s", qPrintable(name), qPrintable(file)) << name << corpus.filePath(file);
    }
}

void tst_FuzzCorpus::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = file.readAll();
    try {
        targets().value(target)(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                std::size_t(bytes.size()));
    } catch (const fuzz::PropertyFailure &failure) {
        QFAIL(failure.what());
    }
}

QTEST_GUILESS_MAIN(tst_FuzzCorpus)
#include "tst_fuzzcorpus.moc"
