// The crash report names the kind of the failure: from the C++ runtime's
// record of the exception in flight, and on Microsoft's runtime from the
// throw information of the exception record, whose layout is built here.
#include "gui/ExceptionKind.h"
#include "gui/FailureReport.h"

#include <QTest>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace outer::inner {
// Not derived from std::exception, so a thrown Fault lands in the catch (...) branch and has no
// what() text. The 3 stored in it does not show in the expected report line, which is the bare
// kind.
struct Fault
{
    int code;
};
}  // namespace outer::inner

// Its row is caught as std::exception, yet the expected kind is DeviceGone: the test tells the
// type thrown from the type named in the handler.
class DeviceGone : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using Thrower = std::function<void()>;
// Test columns carry their values through Qt's meta-type system, so the std::function must be
// declared to it before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Thrower)

class TestExceptionKind : public QObject
{
    Q_OBJECT
private slots:
    void kindOfTheExceptionInFlight_data()
    {
        QTest::addColumn<Thrower>("thrower");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("last_line");
        // An exception with a what() text gives kind, colon and text. The last two rows have no
        // such text and expect the kind alone.
        QTest::newRow("standard") << Thrower([] { throw std::runtime_error("boom"); }) << "std::runtime_error"
                                  << "std::runtime_error: boom\n";
        QTest::newRow("derived, caught as its base")
            << Thrower([] { throw DeviceGone("gone"); }) << "DeviceGone" << "DeviceGone: gone\n";
        QTest::newRow("struct in nested namespaces")
            << Thrower([] { throw outer::inner::Fault{3}; }) << "outer::inner::Fault" << "outer::inner::Fault\n";
        QTest::newRow("int") << Thrower([] { throw 42; }) << "int" << "int\n";
    }
    void kindOfTheExceptionInFlight()
    {
        QFETCH(Thrower, thrower);
        QFETCH(QString, kind);
        QFETCH(QString, last_line);
#if !defined(__GLIBCXX__) && !defined(_LIBCPP_VERSION) && !defined(_MSC_VER)
        // QSKIP leaves the function, so nothing is thrown on such a runtime.
        QSKIP("This C++ runtime does not tell the exception's type");
#endif
        QString seen;
        FailureReport report;
        try {
            thrower();
        } catch (const std::exception &) {
            // Both calls belong inside the handler, since the exception stops being the current
            // one when the handler ends. The results go to variables declared outside and are
            // compared afterwards.
            seen = ExceptionKind::current();
            report = FailureReport::fromCurrentException();
        } catch (...) {
            seen = ExceptionKind::current();
            report = FailureReport::fromCurrentException();
        }
        QCOMPARE(seen, kind);
        QCOMPARE(report.kind, kind);
        QCOMPARE(report.lines().last(), last_line);
    }

    void nothingInFlightIsUnknown()
    {
        QCOMPARE(ExceptionKind::current(), QStringLiteral("unknown exception"));
    }

    void decoratedNames_data()
    {
        QTest::addColumn<QByteArray>("decorated");
        QTest::addColumn<QString>("kind");
        // Scopes are written innermost first, each closed by @, with one more @ at the end:
        // runtime_error@std@@ turns round into std::runtime_error.
        QTest::newRow("class") << QByteArray(".?AVruntime_error@std@@") << "std::runtime_error";
        QTest::newRow("struct, two scopes") << QByteArray(".?AUFault@inner@outer@@") << "outer::inner::Fault";
        QTest::newRow("global class") << QByteArray(".?AVDeviceGone@@") << "DeviceGone";
        QTest::newRow("enum") << QByteArray(".?AW4Kind@vantrel@@") << "vantrel::Kind";
        QTest::newRow("int") << QByteArray(".H") << "int";
        QTest::newRow("bool") << QByteArray("._N") << "bool";
        // P is a pointer, E marks it as 64-bit, B is const and D is char. The 32-bit row below has
        // no E, and its A stands for a target that is not const.
        QTest::newRow("const char pointer, 64-bit") << QByteArray(".PEBD") << "const char *";
        QTest::newRow("char pointer, 32-bit") << QByteArray(".PAD") << "char *";
        QTest::newRow("class pointer") << QByteArray(".PEAVDevice@vantrel@@") << "vantrel::Device *";
        QTest::newRow("template kept as it is")
            << QByteArray(".?AV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@")
            << ".?AV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@";
        // The scope std lacks its closing @ signs, so the whole input comes back, leading dot
        // included.
        QTest::newRow("unterminated scope kept") << QByteArray(".?AVbroken@std") << ".?AVbroken@std";
        // H alone is int, but the X left over makes the result the unchanged input and not "int".
        QTest::newRow("trailing rest kept") << QByteArray(".HX") << ".HX";
        QTest::newRow("not decorated") << QByteArray("std::runtime_error") << "std::runtime_error";
    }
    void decoratedNames()
    {
        QFETCH(QByteArray, decorated);
        QFETCH(QString, kind);
        QCOMPARE(ExceptionKind::fromDecoratedName(decorated.constData()), kind);
    }

    // The 64-bit layout: 32-bit offsets from the module base lead from the
    // throw information to the list of catchable types, whose first entry
    // is the thrown type, to its type descriptor and its decorated name.
    void thrownTypeFromThrowInformation_data()
    {
        QTest::addColumn<int>("catchable_types");  // offset of the list; 0 for none
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("name");        // empty: none expected
        QTest::newRow("thrown type and a base") << 64 << 2 << QByteArray(".?AVDeviceGone@@");
        QTest::newRow("no catchable types") << 64 << 0 << QByteArray();
        QTest::newRow("no list") << 0 << 2 << QByteArray();
    }
    void thrownTypeFromThrowInformation()
    {
        QFETCH(int, catchable_types);
        QFETCH(int, count);
        QFETCH(QByteArray, name);
        // Zero filling leaves the fields not set below at 0. With 8-byte pointers the names start
        // at 272 and 400 and end before 384 and 512, so the records do not overlap.
        alignas(16) unsigned char module[512] = {};
        const auto put = [&module](int offset, std::int32_t value) {
            std::memcpy(module + offset, &value, sizeof value);
        };
        constexpr int kThrown = 128, kBase = 192, kDescriptor = 256, kBaseDescriptor = 384;
        put(12, catchable_types);          // ThrowInfo: attributes, unwind, forward compat, list
        put(64, count);                    // the list: count, then the entries
        put(68, kThrown);
        put(72, kBase);
        put(kThrown + 4, kDescriptor);     // CatchableType: properties, descriptor, ...
        put(kBase + 4, kBaseDescriptor);
        // TypeDescriptor: vftable and spare pointers, then the name.
        std::strcpy(reinterpret_cast<char *>(module + kDescriptor + 2 * sizeof(void *)), ".?AVDeviceGone@@");
        std::strcpy(reinterpret_cast<char *>(module + kBaseDescriptor + 2 * sizeof(void *)),
                    ".?AVruntime_error@std@@");

        // The buffer serves as both the throw information, at offset 0, and the module base, so
        // the offsets stored in it count from its own start.
        const char *found = ExceptionKind::thrownTypeName(module, reinterpret_cast<std::uintptr_t>(module));
        if (name.isEmpty()) {
            QVERIFY(!found);
        } else {
            QVERIFY(found);
            QCOMPARE(QByteArray(found), name);
        }
        QVERIFY(!ExceptionKind::thrownTypeName(nullptr, 0));
    }
};

QTEST_GUILESS_MAIN(TestExceptionKind)
#include "tst_exceptionkind.moc"
