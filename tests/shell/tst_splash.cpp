// The splash screen: the logo, a twelve-step bar at the bottom centre, and
// its percentage as start-up advances.
#include "gui/Gui.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"

#include <QApplication>
#include <QGridLayout>
#include <QSplashScreen>
#include <QtTest>

#include <memory>

// Builds the splash window twice, once to check its size and layout and once to step its bar to
// the end. Both slots get the window, bar and step function together from gui::splashScreen(),
// after the resources have been initialised once for the whole run.
class TestSplash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { KestovaRC::qInitResources(); }

    void layout()
    {
        const gui::Splash splash = gui::splashScreen();
        // Takes ownership of the window, so it is deleted even when a failed check returns early
        // from the slot.
        std::unique_ptr<QSplashScreen> owner(splash.splash);
        QVERIFY(splash.splash->isVisible());
        QCOMPARE(splash.splash->pixmap().size(), QSize(630, 387));
        QCOMPARE(splash.progress->minimum(), 0);
        QCOMPARE(splash.progress->maximum(), 12);
        QCOMPARE(splash.progress->value(), 0);
        QCOMPARE(splash.progress->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        auto *grid = qobject_cast<QGridLayout *>(splash.splash->layout());
        QVERIFY(grid);
        QCOMPARE(grid->count(), 1);
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), splash.progress);
        QCOMPARE(grid->itemAtPosition(0, 0)->alignment(), Qt::AlignBottom | Qt::AlignHCenter);
    }

    void percentages()
    {
        const gui::Splash splash = gui::splashScreen();
        std::unique_ptr<QSplashScreen> owner(splash.splash);
        QCOMPARE(gui::loadingStages().size(), 11);
        splash.advance();
        QCOMPARE(splash.progress->text(), QStringLiteral("8%"));
        // Starts at 1 because one step is already taken: ten more make 11, and 11 / 12 = 91.7 % is
        // shown cut to 91%, not rounded up.
        for (int i = 1; i < gui::loadingStages().size(); ++i)
            splash.advance();
        QCOMPARE(splash.progress->value(), 11);
        QCOMPARE(splash.progress->text(), QStringLiteral("91%"));
        splash.advance();  // the main window is built
        QCOMPARE(splash.progress->text(), QStringLiteral("100%"));
    }
};

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
