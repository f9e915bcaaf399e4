// Stored profile sections and the section a panel reports after loading
// each, shared by the widget-free conversion test and the test that holds
// the conversion against the panels themselves.
#pragma once

#include "util/SettingsRecord.h"

#include <QDir>
#include <QStringList>
#include <QtTest>

#include <optional>

namespace ProfileCases {

// "key = text" lines into a stored section, as the profile reader gives it.
inline StoredSection stored(const QString &lines)
{
    // Keys are unique in the section, and blank lines are skipped, so empty text gives an empty
    // section: the rows with "" use this to stand for a section with every key absent.
    StoredSection section;
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first equals sign splits, so a value may hold more of them. Each line must have
        // one: without it the index is -1, and the whole line would become both key and value.
        const int equals = line.indexOf(QLatin1Char('='));
        // The key is lowered but the value keeps its case, which the rows telling "False" from
        // "false" depend on. "osr =  4 " is stored as osr with the value "4".
        section.insert(line.left(equals).trimmed().toLower(), line.mid(equals + 1).trimmed());
    }
    return section;
}

// "key=text; key=text" in key order; reals and integers told apart by their text.
inline QString render(const std::optional<SettingsSection> &section)
{
    // A failed load becomes plain text, so a row can expect it in the same column as a section.
    if (!section)
        return QStringLiteral("FAIL");
    QStringList parts;
    // settingText keeps the value's type visible: a real zero shows as 0.0 and an integer zero as
    // 0, so a value of the wrong type fails the comparison.
    for (const QString &key : section->keys())
        parts << key + QLatin1Char('=') + settingText(section->value(key));
    return parts.join(QStringLiteral("; "));
}

// Columns: section, lines (its stored "key = text" lines), expected (the
// section as "key=text; ..." in key order, or FAIL where the load stops).
inline void addRows()
{
    // The rows below stream their values in this column order.
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("expected");

    // The expected save directory when none is stored; it depends on the machine, so it is worked
    // out here.
    const QString home = QDir::toNativeSeparators(QDir::homePath());

    QTest::newRow("system: address never applied")
        << "SYSTEM" << "address = 127.0.0.9\nprimary_smu_no = 1\ni_range = 3\nosr = 2"
        << "address=; primary_smu_no=1; i_range=3; osr=2";
    QTest::newRow("system: absent keys take defaults") << "SYSTEM" << ""
                                                        << "address=; primary_smu_no=0; i_range=0; osr=5";
    // Each index moves to the nearest end of its range: 7 to 1, -2 to 0 and 12 to 8.
    QTest::newRow("system: indices outside the boxes clamp")
        << "SYSTEM" << "primary_smu_no = 7\ni_range = -2\nosr = 12" << "address=; primary_smu_no=1; i_range=0; osr=8";
    QTest::newRow("system: white space around an integer") << "SYSTEM" << "osr =  4 "
                                                            << "address=; primary_smu_no=0; i_range=0; osr=4";
    QTest::newRow("system: 1.0 is not an integer") << "SYSTEM" << "i_range = 1.0" << "FAIL";
    QTest::newRow("system: True is not an integer") << "SYSTEM" << "osr = True" << "FAIL";

    QTest::newRow("measurement: values as stored")
        << "MEASUREMENT" << "start_v = -0.5\nend_v = 1.5\ninc_v = -0.1\nsettle_time = 0.25\nhysteresis = 1"
        << "start_v=-0.5; end_v=1.5; inc_v=-0.1; settle_time=0.25; hysteresis=1";
    // Hysteresis is given because the load fails without it; the other four keys may be absent.
    QTest::newRow("measurement: absent increment is 0.01")
        << "MEASUREMENT" << "hysteresis = 0"
        << "start_v=0.0; end_v=1.0; inc_v=0.01; settle_time=0.0; hysteresis=0";
    QTest::newRow("measurement: clamped to the boxes' ranges")
        << "MEASUREMENT" << "start_v = -20\nend_v = 1e3\ninc_v = 11\nsettle_time = -1\nhysteresis = 0"
        << "start_v=-10.5; end_v=10.5; inc_v=10.5; settle_time=0.0; hysteresis=0";
    // Voltages keep two decimals and the settle time three, so 0.123 gives 0.12 and 0.0126 gives
    // 0.013. As a double, 1.005 lies just below the half and gives 1.0. An increment rounded to
    // zero stays 0.0 and does not fall back to the default 0.01.
    QTest::newRow("measurement: rounded to the boxes' decimals")
        << "MEASUREMENT" << "start_v = 0.123\nend_v = 1.005\ninc_v = 0.0004\nsettle_time = 0.0126\nhysteresis = 0"
        << "start_v=0.12; end_v=1.0; inc_v=0.0; settle_time=0.013; hysteresis=0";
    QTest::newRow("measurement: non-zero hysteresis is On") << "MEASUREMENT" << "hysteresis = -3"
                                                             << "start_v=0.0; end_v=1.0; inc_v=0.01; settle_time=0.0; hysteresis=1";
    QTest::newRow("measurement: hysteresis required") << "MEASUREMENT" << "start_v = 0" << "FAIL";
    // Hysteresis is valid here and in the next row, so the failure can only come from end_v.
    QTest::newRow("measurement: unreadable decimal") << "MEASUREMENT" << "end_v = one\nhysteresis = 0" << "FAIL";
    QTest::newRow("measurement: not a number refused") << "MEASUREMENT" << "end_v = nan\nhysteresis = 0" << "FAIL";

    QTest::newRow("secondary: on, measured, as stored")
        << "SECONDARY" << "secondary_smu = True\nsecond_v = 0.5\nsecond_i = True\nsecond_i_range = 3\nsecond_osr = 7"
        << "secondary_smu=True; second_v=0.5; second_i=True; second_i_range=3; second_osr=7";
    // With second_i off, the stored 3 and 7 are dropped for 1 and 5, while secondary_smu stays on.
    QTest::newRow("secondary: not measured resets range and sampling")
        << "SECONDARY" << "secondary_smu = True\nsecond_i = False\nsecond_i_range = 3\nsecond_osr = 7"
        << "secondary_smu=True; second_v=0.0; second_i=False; second_i_range=1; second_osr=5";
    // Neither "false" nor "0" is the exact text "False", so both switches read as on. Since the
    // current is then measured, the absent range defaults to 0, not to the 1 of an unmeasured one.
    QTest::newRow("secondary: only exactly False is Off")
        << "SECONDARY" << "secondary_smu = false\nsecond_i = 0"
        << "secondary_smu=True; second_v=0.0; second_i=True; second_i_range=0; second_osr=5";
    QTest::newRow("secondary: absent keys are Off") << "SECONDARY" << ""
                                                     << "secondary_smu=False; second_v=0.0; second_i=False; second_i_range=1; second_osr=5";
    // The two switches are independent: second_i stays on and its indices clamp, 9 to 5 and -1 to
    // 0, though secondary_smu is absent and so off.
    QTest::newRow("secondary: measured indices clamp")
        << "SECONDARY" << "second_i = True\nsecond_i_range = 9\nsecond_osr = -1"
        << "secondary_smu=False; second_v=0.0; second_i=True; second_i_range=5; second_osr=0";
    // The range must be readable even though its value would be replaced by 1.
    QTest::newRow("secondary: unreadable range fails even when not measured")
        << "SECONDARY" << "second_i = False\nsecond_i_range = x" << "FAIL";

    QTest::newRow("device: automated ticks boxes 10 and 12") << "DEVICE" << "switching = 0\npixel_list = [10, 12]"
                                                              << "switching=0; pixel_list=[10, 12]";
    // 13 and 0 have no box, and the repeated 3 ticks one box once, which leaves 3 and 12 in
    // ascending order.
    QTest::newRow("device: automated keeps box order, drops others")
        << "DEVICE" << "switching = 0\npixel_list = [12, 3, 13, 0, 3]" << "switching=0; pixel_list=[3, 12]";
    QTest::newRow("device: automated with none") << "DEVICE" << "switching = 0\npixel_list = []"
                                                 << "switching=0; pixel_list=[]";
    // Manual switching uses only the length of the list: three entries become pixels 1 to 3,
    // whatever their numbers.
    QTest::newRow("device: manual counts the list") << "DEVICE" << "switching = 1\npixel_list = [10, 12, 4]"
                                                    << "switching=1; pixel_list=[1, 2, 3]";
    // The count is at least one here, whereas the automated case above keeps an empty list.
    QTest::newRow("device: manual with none is one pixel") << "DEVICE" << "switching = 1\npixel_list = []"
                                                           << "switching=1; pixel_list=[1]";
    // 5 clamps to 1, which is manual, so the single entry 2 is counted and comes out as pixel 1.
    QTest::newRow("device: switching index clamps") << "DEVICE" << "switching = 5\npixel_list = [2]"
                                                    << "switching=1; pixel_list=[1]";
    QTest::newRow("device: switching required") << "DEVICE" << "pixel_list = [1]" << "FAIL";
    QTest::newRow("device: pixel list required") << "DEVICE" << "switching = 0" << "FAIL";
    // The list needs its square brackets; bare numbers with commas stop the load.
    QTest::newRow("device: pixel list unreadable") << "DEVICE" << "switching = 0\npixel_list = 1, 2" << "FAIL";

    // The percent sign must come through as plain text, neither expanded nor doubled.
    QTest::newRow("saving: as stored, percent kept")
        << "SAVING" << "auto_save = 0\nsave_directory = /data/run 50%\ndevice_name = Cell A"
        << "auto_save=0; save_directory=/data/run 50%; device_name=Cell A";
    QTest::newRow("saving: absent keys") << "SAVING" << ""
                                         << QStringLiteral("auto_save=1; save_directory=%1; device_name=Device 1").arg(home);
    // Any non-zero integer is stored back as 1, but text such as "yes" in the next row stops the
    // load.
    QTest::newRow("saving: non-zero is On") << "SAVING" << "auto_save = 4\nsave_directory = d\ndevice_name = x"
                                            << "auto_save=1; save_directory=d; device_name=x";
    QTest::newRow("saving: unreadable auto_save") << "SAVING" << "auto_save = yes" << "FAIL";
}

}  // namespace ProfileCases
