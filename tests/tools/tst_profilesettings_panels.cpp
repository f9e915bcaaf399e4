// The widget-free profile conversion held against the panels themselves: for
// every stored section of the shared table, the panel's setSettings followed
// by its getSettings gives exactly what the conversion gives.
#include "views/DeviceView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

#include "ProfileCases.h"

#include <QtTest>

#include <memory>

namespace {

// What a freshly built panel reports after loading the section; nullopt
// where its load stops.
template <class Panel>
std::optional<SettingsSection> throughPanel(const StoredSection &section)
{
    auto panel = std::make_unique<Panel>();
    if (!panel->setSettings(section))
        return std::nullopt;
    return panel->getSettings();
}

std::optional<SettingsSection> throughPanel(const QString &name, const StoredSection &section)
{
    if (name == QLatin1String("SYSTEM"))
        return throughPanel<SystemView>(section);
    if (name == QLatin1String("MEASUREMENT"))
        return throughPanel<SettingsView>(section);
    if (name == QLatin1String("SECONDARY"))
        return throughPanel<SecondaryView>(section);
    if (name == QLatin1String("DEVICE"))
        return throughPanel<DeviceView>(section);
    return throughPanel<SaveView>(section);
}

}  // namespace

class TestProfileSettingsPanels : public QObject
{
    Q_OBJECT

private slots:
    void panelReportsWhatTheConversionGives_data()
    {
        ProfileCases::addRows();
    }

    void panelReportsWhatTheConversionGives()
    {
        QFETCH(QString, section);
        QFETCH(QString, lines);
        QFETCH(QString, expected);
        QCOMPARE(ProfileCases::render(throughPanel(section, ProfileCases::stored(lines))), expected);
    }
};

QTEST_MAIN(TestProfileSettingsPanels)
#include "tst_profilesettings_panels.moc"
