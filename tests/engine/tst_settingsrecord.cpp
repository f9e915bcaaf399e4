// The settings record: order of sections and keys, kinds, first-run values,
// stored text forms and reading stored texts back by kind.
#include "util/SettingsRecord.h"

#include <QDir>
#include <QtTest>

// Checks the settings record and its text forms against literal expectations, so that a change of
// order, kind or spelling fails a named row. A slot ending in _data fills a table, and Qt Test
// runs the slot it is named after once for each row, which fetches the columns by name. These
// declarations let the variant and the optionals travel through QVariant as table columns. Writing
// is tested through settingText and reading through the SettingsText readers, where an empty
// optional means that the text was refused. The slots share no state, as each builds the record or
// section it needs.
Q_DECLARE_METATYPE(SettingValue)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<IntList>)

class TestSettingsRecord : public QObject
{
    Q_OBJECT

private slots:
    void firstRunHasSectionsAndKeysInOrder();
    void firstRunStoredTexts_data();
    void firstRunStoredTexts();
    void storedTextByKind_data();
    void storedTextByKind();
    void readInteger_data();
    void readInteger();
    void readDecimal_data();
    void readDecimal();
    void readIntegerList_data();
    void readIntegerList();
    void secondaryKeysAreOffOnlyWhenAbsentOrExactlyFalse_data();
    void secondaryKeysAreOffOnlyWhenAbsentOrExactlyFalse();
    void settingAKeyAgainKeepsItsPlace();
    void recordIsASnapshot();
    void readsRealKeyHeldAsInteger();
};

void TestSettingsRecord::firstRunHasSectionsAndKeysInOrder()
{
    const SettingsRecord record = SettingsRecord::firstRun();
    QCOMPARE(record.sections(), SettingsRecord::sectionOrder());
    // The comparison above would still pass if record and sectionOrder() changed together, so the
    // order is also pinned as literals here.
    QCOMPARE(SettingsRecord::sectionOrder(),
             QStringList({"SYSTEM", "MEASUREMENT", "SECONDARY", "DEVICE", "SAVING"}));
    QCOMPARE(record.section("SYSTEM").keys(),
             QStringList({"address", "primary_smu_no", "i_range", "osr"}));
    QCOMPARE(record.section("MEASUREMENT").keys(),
             QStringList({"start_v", "end_v", "inc_v", "settle_time", "hysteresis"}));
    QCOMPARE(record.section("SECONDARY").keys(),
             QStringList({"secondary_smu", "second_v", "second_i", "second_i_range", "second_osr"}));
    QCOMPARE(record.section("DEVICE").keys(), QStringList({"switching", "pixel_list"}));
    QCOMPARE(record.section("SAVING").keys(),
             QStringList({"auto_save", "save_directory", "device_name"}));
}

void TestSettingsRecord::firstRunStoredTexts_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    // The rows give the alternatives as 0 integer, 1 real, 2 boolean, 3 text and 4 integer list;
    // reordering the alternatives of SettingValue breaks them.
    QTest::addColumn<int>("kind");  // SettingValue::index()
    QTest::addColumn<QString>("text");

    // The expected save directory depends on the machine and user, so it is worked out at run
    // time, with the separators of the platform.
    const QString home = QDir::toNativeSeparators(QDir::homePath());
    const struct { const char *section, *key; int kind; QString text; } rows[] = {
        {"SYSTEM", "address", 3, ""},
        {"SYSTEM", "primary_smu_no", 0, "0"},
        {"SYSTEM", "i_range", 0, "0"},
        {"SYSTEM", "osr", 0, "5"},
        {"MEASUREMENT", "start_v", 1, "0.0"},
        {"MEASUREMENT", "end_v", 1, "1.0"},
        {"MEASUREMENT", "inc_v", 1, "0.1"},
        {"MEASUREMENT", "settle_time", 1, "0.0"},
        {"MEASUREMENT", "hysteresis", 0, "0"},
        {"SECONDARY", "secondary_smu", 2, "False"},
        {"SECONDARY", "second_v", 1, "0.0"},
        {"SECONDARY", "second_i", 2, "False"},
        {"SECONDARY", "second_i_range", 0, "0"},
        {"SECONDARY", "second_osr", 0, "5"},
        {"DEVICE", "switching", 0, "0"},
        {"DEVICE", "pixel_list", 4, "[1, 2, 3, 4]"},
        {"SAVING", "auto_save", 0, "1"},
        {"SAVING", "save_directory", 3, home},
        {"SAVING", "device_name", 3, "Device 1"},
    };
    // The row name is built printf-style, so a failure reports for example "SYSTEM/osr". Streaming
    // a const char pointer stores a QString, which is what the two text columns expect.
    for (const auto &r : rows)
        QTest::addRow("%s/%s", r.section, r.key) << r.section << r.key << r.kind << r.text;
}

void TestSettingsRecord::firstRunStoredTexts()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const SettingValue value = SettingsRecord::firstRun().section(section).value(key);
    // The kind is compared as well as the text because text alone is ambiguous: boolean false and
    // the string "False" would both read "False". The cast is needed since QCOMPARE wants both
    // sides of one type.
    QCOMPARE(int(value.index()), kind);
    QCOMPARE(settingText(value), text);
}

void TestSettingsRecord::storedTextByKind_data()
{
    QTest::addColumn<SettingValue>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << SettingValue(0) << "0";
    QTest::newRow("negative integer") << SettingValue(-12) << "-12";
    // A whole real keeps its ".0", which tells it apart from the integer 1, stored as "1".
    QTest::newRow("integral real") << SettingValue(1.0) << "1.0";
    QTest::newRow("negative real") << SettingValue(-2.5) << "-2.5";
    QTest::newRow("tenth") << SettingValue(0.1) << "0.1";
    QTest::newRow("milli") << SettingValue(0.001) << "0.001";
    // Small reals go to exponent form with at least two exponent digits, while 0.001 above stays
    // in plain decimals.
    QTest::newRow("1e-05") << SettingValue(1e-05) << "1e-05";
    QTest::newRow("negative increment") << SettingValue(-0.1) << "-0.1";
    // The sum is not the double nearest to 0.3, so all 17 significant digits are needed to read
    // the same value back; rounding to 15 would store "0.3".
    QTest::newRow("float sum") << SettingValue(0.1 + 0.2) << "0.30000000000000004";
    QTest::newRow("true") << SettingValue(true) << "True";
    QTest::newRow("false") << SettingValue(false) << "False";
    // Blanks at both ends belong to the text and are stored untrimmed.
    QTest::newRow("text") << SettingValue(QStringLiteral(" Device 1 ")) << " Device 1 ";
    QTest::newRow("empty list") << SettingValue(IntList{}) << "[]";
    QTest::newRow("one element") << SettingValue(IntList{7}) << "[7]";
    QTest::newRow("list") << SettingValue(IntList{10, 12}) << "[10, 12]";
}

void TestSettingsRecord::storedTextByKind()
{
    QFETCH(SettingValue, value);
    QFETCH(QString, text);
    QCOMPARE(settingText(value), text);
}

void TestSettingsRecord::readInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<int>>("expected");

    QTest::newRow("plain") << "5" << std::optional<int>(5);
    QTest::newRow("white space") << " 5 \t" << std::optional<int>(5);
    QTest::newRow("negative") << "-3" << std::optional<int>(-3);
    QTest::newRow("zero") << "0" << std::optional<int>(0);
    // Integer reading is strict: a real is refused even when its value is whole, not truncated to
    // 1.
    QTest::newRow("real text") << "1.0" << std::optional<int>();
    QTest::newRow("boolean text") << "True" << std::optional<int>();
    QTest::newRow("empty") << "" << std::optional<int>();
    QTest::newRow("inner space") << "1 2" << std::optional<int>();
    QTest::newRow("exponent") << "1e3" << std::optional<int>();
    // The value is above 2147483647, the largest 32-bit int, and must be refused, not wrapped or
    // clamped.
    QTest::newRow("too large") << "99999999999" << std::optional<int>();
}

void TestSettingsRecord::readInteger()
{
    QFETCH(QString, text);
    QFETCH(std::optional<int>, expected);
    // Comparing whole optionals keeps a refused text apart from a text that reads as 0.
    QCOMPARE(SettingsText::readInteger(text), expected);
}

void TestSettingsRecord::readDecimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<double>>("expected");

    QTest::newRow("integer") << "1" << std::optional<double>(1.0);
    QTest::newRow("real") << "1.0" << std::optional<double>(1.0);
    QTest::newRow("negative") << "-0.25" << std::optional<double>(-0.25);
    QTest::newRow("exponent") << "1e-3" << std::optional<double>(0.001);
    // This is the text settingText writes for 1e-05, so the stored form is shown to read back.
    QTest::newRow("stored exponent") << "1e-05" << std::optional<double>(1e-05);
    QTest::newRow("white space") << " 2.5 " << std::optional<double>(2.5);
    QTest::newRow("shortest digits") << "0.30000000000000004" << std::optional<double>(0.1 + 0.2);
    QTest::newRow("word") << "abc" << std::optional<double>();
    QTest::newRow("empty") << "" << std::optional<double>();
    // A comma is no decimal separator here, whatever the user's locale would say.
    QTest::newRow("comma") << "0,5" << std::optional<double>();
    QTest::newRow("boolean text") << "True" << std::optional<double>();
    QTest::newRow("infinite") << "inf" << std::optional<double>();
    // 1e400 lies beyond the largest double, about 1.8e308; it is refused so that no infinity
    // enters the settings.
    QTest::newRow("overflow") << "1e400" << std::optional<double>();
    QTest::newRow("leading point") << ".5" << std::optional<double>(0.5);
    QTest::newRow("trailing point") << "+5." << std::optional<double>(5.0);
    QTest::newRow("exponent with sign") << "2.5E+3" << std::optional<double>(2500.0);
    QTest::newRow("point alone") << "." << std::optional<double>();
    QTest::newRow("sign alone") << "-" << std::optional<double>();
    QTest::newRow("exponent without digits") << "1e" << std::optional<double>();
    QTest::newRow("exponent without a number") << "e5" << std::optional<double>();
    QTest::newRow("two signs") << "+-1" << std::optional<double>();
    QTest::newRow("blank inside") << "1 2" << std::optional<double>();
    QTest::newRow("hexadecimal") << "0x10" << std::optional<double>();
    QTest::newRow("not a number") << "nan" << std::optional<double>();
    QTest::newRow("tab and line end around") << "\t3\r\n" << std::optional<double>(3.0);
}

void TestSettingsRecord::readDecimal()
{
    QFETCH(QString, text);
    QFETCH(std::optional<double>, expected);
    // Optionals are compared with their own ==, which is exact, unlike QCOMPARE on two plain
    // doubles, which allows a small relative difference. A reader returning 0.3 for the "shortest
    // digits" row would therefore fail.
    QCOMPARE(SettingsText::readDecimal(text), expected);
}

void TestSettingsRecord::readIntegerList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<IntList>>("expected");

    QTest::newRow("stored form") << "[1, 2, 3, 4]" << std::optional<IntList>(IntList{1, 2, 3, 4});
    QTest::newRow("two") << "[10, 12]" << std::optional<IntList>(IntList{10, 12});
    // An empty list is a valid value, unlike the empty text in the last row, which is refused.
    QTest::newRow("empty") << "[]" << std::optional<IntList>(IntList{});
    QTest::newRow("no spaces") << "[1,2]" << std::optional<IntList>(IntList{1, 2});
    QTest::newRow("one") << "[200]" << std::optional<IntList>(IntList{200});
    QTest::newRow("no brackets") << "1, 2" << std::optional<IntList>();
    QTest::newRow("word element") << "[1, x]" << std::optional<IntList>();
    QTest::newRow("real element") << "[1.0]" << std::optional<IntList>();
    // One bad element refuses the whole list; the blank after the last comma counts as such, so
    // [1, 2] is not returned.
    QTest::newRow("trailing comma") << "[1, 2, ]" << std::optional<IntList>();
    QTest::newRow("empty text") << "" << std::optional<IntList>();
}

void TestSettingsRecord::readIntegerList()
{
    QFETCH(QString, text);
    QFETCH(std::optional<IntList>, expected);
    QCOMPARE(SettingsText::readIntegerList(text), expected);
}

void TestSettingsRecord::secondaryKeysAreOffOnlyWhenAbsentOrExactlyFalse_data()
{
    // Presence needs its own column because an absent key is off while a key present with empty
    // text is on.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("on");

    QTest::newRow("absent") << false << "" << false;
    QTest::newRow("False") << true << "False" << false;
    QTest::newRow("True") << true << "True" << true;
    // The match is case-sensitive, so any spelling other than "False" counts as on, even "0".
    QTest::newRow("lower-case false") << true << "false" << true;
    QTest::newRow("zero") << true << "0" << true;
    QTest::newRow("empty text") << true << "" << true;
}

void TestSettingsRecord::secondaryKeysAreOffOnlyWhenAbsentOrExactlyFalse()
{
    QFETCH(bool, present);
    QFETCH(QString, text);
    QFETCH(bool, on);
    StoredSection section;
    // An unrelated key keeps the section from being empty, so the absent case tests a missing key
    // and not a missing section's worth of keys.
    section.insert("second_v", "0.0");
    if (present)
        section.insert("secondary_smu", text);
    QCOMPARE(SettingsText::readOnUnlessFalse(section, "secondary_smu"), on);
}

void TestSettingsRecord::settingAKeyAgainKeepsItsPlace()
{
    SettingsSection section = SettingsRecord::firstRun().section("MEASUREMENT");
    // Setting an existing key must replace its value in place: start_v stays first and the count
    // stays at five, where an append would give six.
    section.set("start_v", -1.5);
    QCOMPARE(section.keys().first(), QString("start_v"));
    QCOMPARE(section.toDouble("start_v"), -1.5);
    QCOMPARE(section.keys().size(), 5);

    // Order is part of the record: the same keys in another order differ.
    SettingsSection a, b;
    a.set("x", 1);
    a.set("y", 2);
    b.set("y", 2);
    b.set("x", 1);
    // Written with == and a negation, so the equality operator itself is what gets tested.
    QVERIFY(!(a == b));
}

void TestSettingsRecord::recordIsASnapshot()
{
    SettingsRecord record = SettingsRecord::firstRun();
    const SettingsRecord kept = record;
    // This is a copy, so the change to it reaches the record only through setSection below.
    SettingsSection device = record.section("DEVICE");
    device.set("pixel_list", IntList{9});
    record.setSection("DEVICE", device);
    QCOMPARE(kept.section("DEVICE").toIntList("pixel_list"), IntList({1, 2, 3, 4}));
    // Replacing a section must leave it in its place, not move DEVICE behind SAVING.
    QCOMPARE(record.sections(), SettingsRecord::sectionOrder());
    QVERIFY(!(kept == record));
}

void TestSettingsRecord::readsRealKeyHeldAsInteger()
{
    // A real setting that arrives as a whole number reads as that real.
    SettingsSection section;
    // The literal is an int, so the section holds the integer kind under a key that is real at
    // first run.
    section.set("start_v", 2);
    QCOMPARE(section.toDouble("start_v"), 2.0);
}

// The APPLESS main creates no application object, which is enough as nothing here needs an event
// loop.
QTEST_APPLESS_MAIN(TestSettingsRecord)
#include "tst_settingsrecord.moc"
