// The menu bar, its presenter, and the About and Licence windows.
#include "presenters/MenuBarPresenter.h"
#include "util/Identity.h"
#include "util/KestovaRC.h"
#include "views/AboutView.h"
#include "views/LicenseView.h"
#include "views/MenuBarView.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

// Stands in for the browser. QDesktopServices calls the handler slot by its name, so open() has to
// stay a slot that takes one QUrl, and the class needs Q_OBJECT although it lives in a source
// file; the moc include at the end supplies its meta-object.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // URLs in order of arrival, duplicates kept, so comparing the whole list also proves how often
    // the handler was called.
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

namespace {

// The colours of a rendered icon's opaque pixels.
QSet<QRgb> opaqueColours(const QIcon &icon)
{
    // ARGB32 is not premultiplied, so alpha and colour can be read straight from the pixel value.
    // The loops use the image's own size because an icon may yield a pixmap other than 32 by 32; a
    // null icon gives an empty image and thus an empty set.
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Half-transparent pixels on smoothed edges are left out, as their colour can be
            // rounded in conversion. The mask drops the alpha byte: 0xFF102030 is stored as
            // 0x102030.
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255)
                colours.insert(pixel & 0xFFFFFF);
        }
    }
    return colours;
}

QString fileText(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives the same empty string as an empty file, so callers that
    // need real content must check for it separately.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A failed QVERIFY here records the failure and returns from this helper only; the calling test
// function carries on. The file is closed when it goes out of scope, so its bytes are on disk
// before the caller reads them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates every missing parent folder, which lets a test ask for a path such as
    // work/LICENSE.txt/x and get a folder called LICENSE.txt.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

int visibleLicenseWindows()
{
    int count = 0;
    // Goes through the whole application's top-level widgets, hidden ones included, rather than
    // asking the presenter, so a second dialog made elsewhere would be counted too.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<LicenseDialog *>(widget) && widget->isVisible())
            ++count;
    }
    return count;
}

}  // namespace

// Qt Test runs the private slots as tests, in order of declaration. A slot ending in _data fills
// the table for the slot of the same name, which then runs once per row with freshly built
// objects.
class TestMenuBar : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each test and each data row, so a start-up setting written by one test can't
        // reach the next. The default QSettings finds its store through the application's
        // organisation and name.
        QSettings().clear();
    }

    // Actions are named by string because the rows are made before any MenuBar exists, so there
    // are no pointers to store yet. The expected texts are read as UTF-8, which matters for the
    // ellipsis characters.
    void entries_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("position");  // index among the menu's actions, separators included
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<QString>("status_tip");
        QTest::addColumn<bool>("has_icon");
        QTest::addColumn<bool>("checkable");

        // A standard key stands for whatever the platform binds to it, so the expected shortcut is
        // built from the same key rather than spelled out.
        QTest::newRow("search") << "search" << "&File" << 0 << "&Search for Source Measure Units" << QKeySequence(QKeySequence::Refresh)
                                << "Search for connected Source Measure Units over USB and Ethernet." << true << false;
        // Position 2, not 1, because the separator after the search entry takes index 1.
        QTest::newRow("campaign") << "campaign" << "&File" << 2 << "Stability &Campaign…" << QKeySequence(QStringLiteral("Ctrl+K"))
                                  << "Sweep and hold pixels for hours or weeks, and follow their lifetimes." << false
                                  << false;
        QTest::newRow("stabilised power") << "spo" << "&File" << 3 << "Stabilised &Power Output…" << QKeySequence()
                                          << "Sweep each pixel, then hold it at its maximum power until it stops drifting."
                                          << false << false;
        QTest::newRow("history") << "history" << "&File" << 4 << "Run &History…" << QKeySequence(QStringLiteral("Ctrl+H"))
                                 << "Browse, compare and export the recorded runs" << false << false;
        QTest::newRow("export plot") << "export_plot" << "&File" << 5 << "&Export Plot…" << QKeySequence(QStringLiteral("Ctrl+E"))
                                     << "Save the plot as a PNG, SVG or PDF file" << false << false;
        QTest::newRow("exit") << "exit" << "&File" << 7 << "E&xit" << QKeySequence(QKeySequence::Quit)
                              << "Exit application" << true << false;
        QTest::newRow("manual") << "manual" << "&Help" << 0 << "&User Manual" << QKeySequence()
                                << "Open a browser to view the user manual" << true << false;
        QTest::newRow("update") << "update" << "&Help" << 2 << "Check for updates" << QKeySequence()
                                << "Check for updates to the software" << true << false;
        // The one checkable row, and so the one for which entries() also checks that a new bar
        // starts unmarked.
        QTest::newRow("start-up") << "start_up" << "&Help" << 3 << "Check for updates on startup" << QKeySequence()
                                  << "Set the software to automatically check for updates on startup" << false << true;
        QTest::newRow("license") << "license" << "&Help" << 5 << "&View License" << QKeySequence()
                                 << "View the software license" << true << false;
        QTest::newRow("about") << "about" << "&Help" << 6 << "&About" << QKeySequence() << "View software information"
                               << true << false;
    }

    void entries()
    {
        QFETCH(QString, member);
        QFETCH(QString, menu);
        QFETCH(int, position);
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        QFETCH(QString, status_tip);
        QFETCH(bool, has_icon);
        QFETCH(bool, checkable);

        MenuBar bar;
        // Turns the row's name into the action of this particular bar. A new row in the table
        // needs its name here as well.
        const QHash<QString, QAction *> actions{
            {"search", bar.search_action},   {"campaign", bar.campaign_action}, {"exit", bar.exit_action},       {"manual", bar.manual_action},
            {"update", bar.update_action},   {"start_up", bar.start_up_action}, {"license", bar.license_action},
            {"about", bar.about_action},     {"history", bar.history_action}, {"export_plot", bar.export_plot_action},
            {"spo", bar.spo_action}};
        // value() gives a null pointer for an unknown name, and the check below ends the test
        // before that pointer is used.
        QAction *action = actions.value(member);
        QVERIFY(action);
        // Anything other than "&File" falls through to the Help menu; comparing the title next
        // catches a misspelt menu name in the table.
        QMenu *owner = menu == QLatin1String("&File") ? bar.file_menu : bar.help_menu;
        QCOMPARE(owner->title(), menu);
        // value() returns null for a position past the end, so a menu that is too short fails the
        // comparison instead of tripping an index assertion.
        QCOMPARE(owner->actions().value(position), action);
        QCOMPARE(action->text(), text);
        QCOMPARE(action->shortcut(), shortcut);
        QCOMPARE(action->statusTip(), status_tip);
        QCOMPARE(!action->icon().isNull(), has_icon);
        QCOMPARE(action->isCheckable(), checkable);
        if (checkable)
            QVERIFY(!action->isChecked());
    }

    void menusAndSeparators()
    {
        MenuBar bar;
        // Sizes are compared before indexing, because a failed QCOMPARE leaves the function and
        // the [] below needs a valid index.
        QCOMPARE(bar.actions().size(), 2);
        QCOMPARE(bar.actions()[0]->menu(), bar.file_menu);
        QCOMPARE(bar.actions()[1]->menu(), bar.help_menu);
        // Six actions and two separators. Together with the positions in entries_data() this
        // accounts for every place in the menu, so adding an entry means changing both tests.
        QCOMPARE(bar.file_menu->actions().size(), 8);
        QVERIFY(bar.file_menu->actions()[1]->isSeparator());
        QVERIFY(bar.file_menu->actions()[6]->isSeparator());
        // Five actions and two separators, again matching the positions in entries_data().
        QCOMPARE(bar.help_menu->actions().size(), 7);
        QVERIFY(bar.help_menu->actions()[1]->isSeparator());
        QVERIFY(bar.help_menu->actions()[4]->isSeparator());
    }

    void iconsTakeTheButtonTextColour()
    {
        MenuBar bar;
        // The colour comes from the running palette, so the test holds under light and dark themes
        // alike. Alpha is masked off to match what opaqueColours() returns.
        const QRgb button_text = QApplication::palette().color(QPalette::ButtonText).rgb() & 0xFFFFFF;
        for (QAction *action : {bar.exit_action, bar.manual_action, bar.update_action, bar.license_action,
                                bar.about_action}) {
            const QSet<QRgb> colours = opaqueColours(action->icon());
            // Checked apart from the colour so that a missing or fully transparent icon is
            // reported with the name of its action.
            QVERIFY2(!colours.isEmpty(), qPrintable(action->text()));
            // Comparing with a one-element set demands a single colour: one stray opaque pixel of
            // another colour fails it.
            QCOMPARE(colours, QSet<QRgb>{button_text});
        }
        // The search icon is the exception: it takes the menu bar's default icon colour, not the
        // palette's.
        const QSet<QRgb> search = opaqueColours(bar.search_action->icon());
        QCOMPARE(search, QSet<QRgb>{MenuBar::defaultIconColour().rgb() & 0xFFFFFF});
    }

    void actionsBecomeSignals_data()
    {
        QTest::addColumn<QString>("action");
        // SIGNAL() yields a string with a marker in front of the signature. Table and spies both
        // use the macro, so the strings match byte for byte as map keys.
        QTest::addColumn<QByteArray>("signal");
        QTest::newRow("search") << "search" << QByteArray(SIGNAL(search_signal()));
        QTest::newRow("history") << "history" << QByteArray(SIGNAL(history_signal()));
        QTest::newRow("export plot") << "export_plot" << QByteArray(SIGNAL(export_plot_signal()));
        QTest::newRow("exit") << "exit" << QByteArray(SIGNAL(exit_signal()));
        QTest::newRow("update") << "update" << QByteArray(SIGNAL(update_signal()));
    }

    void actionsBecomeSignals()
    {
        QFETCH(QString, action);
        QFETCH(QByteArray, signal);
        MenuBar bar;
        MenuBarPresenter presenter(&bar);
        const QHash<QString, QAction *> actions{{"search", bar.search_action},
                                                {"history", bar.history_action},
                                                {"export_plot", bar.export_plot_action},
                                                {"exit", bar.exit_action},
                                                {"update", bar.update_action}};
        QMap<QByteArray, QSignalSpy *> spies;
        // The spies listen to the presenter, not to the bar, and must be in place before the
        // trigger, since a spy records only what is emitted after it was made.
        for (const char *name : {SIGNAL(search_signal()), SIGNAL(history_signal()), SIGNAL(export_plot_signal()),
                                 SIGNAL(exit_signal()), SIGNAL(update_signal())})
            spies.insert(name, new QSignalSpy(&presenter, name));
        // Sums all five spies, so that an action wired to a second signal as well shows up as 2
        // instead of 1.
        const auto total = [&spies] {
            int sum = 0;
            for (QSignalSpy *spy : spies)
                sum += spy->count();
            return sum;
        };
        actions.value(action)->trigger();
        QCOMPARE(spies.value(signal)->count(), 1);
        QCOMPARE(total(), 1);
        // The start-up entry only toggles its mark.
        bar.start_up_action->trigger();
        // Still 1, the count from the first trigger: toggling the mark emitted none of the watched
        // signals.
        QCOMPARE(total(), 1);
        // The map holds plain pointers and doesn't delete them itself.
        qDeleteAll(spies);
    }

    void manualOpensInBrowser()
    {
        MenuBar bar;
        MenuBarPresenter presenter(&bar);
        UrlCatcher catcher;
        // While this handler is set, https addresses given to QDesktopServices go to
        // catcher.open() and no browser starts.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        bar.manual_action->trigger();
        // Taken off before the comparison, because a failing QCOMPARE returns at once and would
        // skip it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://downloads.kestova.example/mireth/Kestova-Mireth-Manual.pdf"))});
    }

    // Each block has its own bar and presenter, destroyed at its closing brace, so the stored
    // settings are the only way for the value to pass from the first to the second.
    void updateOnStartupRoundTrip()
    {
        {
            MenuBar bar;
            MenuBarPresenter presenter(&bar);
            QCOMPARE(presenter.readMenuConfig(), false);  // absent: off
            QVERIFY(!bar.start_up_action->isChecked());
            QCOMPARE(presenter.getUpdateOnStartup(), 0);
            // Triggering a checkable action flips its mark, and the getter follows from 0 to 1
            // without a new read of the settings.
            bar.start_up_action->trigger();
            QCOMPARE(presenter.getUpdateOnStartup(), 1);
            // Not stored until written.
            QVERIFY(!QSettings().contains(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")));
            presenter.writeMenuConfig();
        }
        // Read through a separate QSettings object, after the presenter that wrote the value is
        // gone.
        QCOMPARE(QSettings().value(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")).toInt(), 1);
        {
            MenuBar bar;
            MenuBarPresenter presenter(&bar);
            // The return value and the mark are checked separately, as reading has to both report
            // the setting and bring the menu entry into line with it.
            QCOMPARE(presenter.readMenuConfig(), true);
            QVERIFY(bar.start_up_action->isChecked());
            presenter.setUpdateOnStartup(false);
            presenter.writeMenuConfig();
        }
        // Compared as text to pin the stored form: a stored bool would read "false" here, while
        // toInt() would give 0 for both.
        QCOMPARE(QSettings().value(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")).toString(),
                 QStringLiteral("0"));
    }

    void licenseWindowIsNeverDoubled()
    {
        MenuBar bar;
        MenuBarPresenter presenter(&bar);
        // Both dialogs exist as soon as the presenter does, only hidden, so their pointers can be
        // used before anything is shown.
        QVERIFY(!presenter.license_view->isVisible());
        QVERIFY(!presenter.about_view->isVisible());
        bar.about_action->trigger();
        QVERIFY(presenter.about_view->isVisible());
        // The licence window is first opened from inside the About window, then twice from the
        // menu, so both routes must lead to the same dialog.
        presenter.about_view->license_button->click();
        QVERIFY(presenter.license_view->isVisible());
        // Marker text: a rebuilt or reloaded window would show something else. Read-only blocks
        // the user's typing, not setPlainText().
        presenter.license_view->license_box->setPlainText(QStringLiteral("kept"));
        bar.license_action->trigger();
        bar.license_action->trigger();
        QCOMPARE(visibleLicenseWindows(), 1);
        // The same window, not rebuilt.
        QCOMPARE(presenter.license_view->license_box->toPlainText(), QStringLiteral("kept"));

        presenter.closeChildWindows();
        QVERIFY(!presenter.license_view->isVisible());
        QVERIFY(!presenter.about_view->isVisible());
    }

    void closeButtonsHideTheWindows()
    {
        MenuBar bar;
        MenuBarPresenter presenter(&bar);
        presenter.showAbout();
        presenter.showLicense();
        presenter.about_view->close_button->click();
        presenter.license_view->close_button->click();
        QVERIFY(!presenter.about_view->isVisible());
        QVERIFY(!presenter.license_view->isVisible());
        // Opening again after a close shows that the button hides the dialog and leaves it usable.
        presenter.showAbout();
        QVERIFY(presenter.about_view->isVisible());
    }

    void aboutWindow()
    {
        AboutDialog about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QVERIFY(!about.windowIcon().isNull());
        QVERIFY(about.isWindow());
        // The version is written out, so a new version number has to be entered here too.
        QCOMPARE(about.title_text->text(), QStringLiteral("Mireth v4.0.4"));
        QCOMPARE(about.title_text->font().weight(), int(QFont::DemiBold));
        // The size is set by style sheet while the weight sits in the font, hence two separate
        // checks.
        QCOMPARE(about.title_text->styleSheet(), QStringLiteral("font-size: 18pt;"));
        QCOMPARE(about.about_text->text(),
                 QStringLiteral("Application for performing current-voltage measurements using the Kestova Source "
                                "Measure Unit."));
        QVERIFY(about.about_text->wordWrap());
        QVERIFY(about.attribution_text->wordWrap());
        for (const char *name : {"Qt 5", "QCustomPlot", "Phosphor Icons", "Material Design Icons", "license"})
            QVERIFY2(about.attribution_text->text().contains(QLatin1String(name)), name);
        QCOMPARE(about.license_button->text(), QStringLiteral("License"));
        QCOMPARE(about.close_button->text(), QStringLiteral("Close"));

        auto *grid = qobject_cast<QGridLayout *>(about.layout());
        QVERIFY(grid);
        int row, column, row_span, column_span;
        grid->getItemPosition(grid->indexOf(about.svg_logo), &row, &column, &row_span, &column_span);
        QCOMPARE(column, 0);
        // The logo has to span at least three rows to stand beside everything from the title in
        // row 0 to the attribution in row 2.
        QVERIFY(row_span >= 3);
        grid->getItemPosition(grid->indexOf(about.title_text), &row, &column, &row_span, &column_span);
        // QPoint is used as a pair with the column as x and the row as y, so (1, 0) is the second
        // column of the first row.
        QCOMPARE(QPoint(column, row), QPoint(1, 0));
        grid->getItemPosition(grid->indexOf(about.attribution_text), &row, &column, &row_span, &column_span);
        QCOMPARE(QPoint(column, row), QPoint(1, 2));
        QCOMPARE(grid->columnMinimumWidth(0), 300);
        QCOMPARE(grid->columnMinimumWidth(1), 400);
        QCOMPARE(grid->columnStretch(1), 1);

        // The layout gives the buttons their final places when the window is shown; positions read
        // earlier would mean nothing.
        about.show();
        QVERIFY(about.license_button->y() > about.attribution_text->y());
        QVERIFY(about.close_button->x() > about.license_button->x());
        QCOMPARE(about.license_button->y(), about.close_button->y());
    }

    void aboutLogoKeepsItsShape_data()
    {
        QTest::addColumn<QSize>("size");
        // One size far taller than wide and one far wider than tall, so that stretching to fill
        // the widget would distort the logo in at least one of them.
        QTest::newRow("tall") << QSize(300, 500);
        QTest::newRow("wide") << QSize(700, 165);
    }

    void aboutLogoKeepsItsShape()
    {
        QFETCH(QSize, size);
        AboutDialog about;
        about.svg_logo->setFixedSize(size);
        // grab() paints the widget into a pixmap without the dialog having to be shown.
        const QImage image = about.svg_logo->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The drawn logo fits and keeps its view box's proportions: its box is
        // centred with the widget's spare room on one axis only.
        const QRectF view_box = about.svg_logo->renderer()->viewBoxF();
        // The smaller ratio is the largest scale at which both sides fit. With a view box of 200
        // by 100, say, the tall size gives min(1.5, 5) = 1.5 and a drawing of 300 by 150.
        const double scale = qMin(size.width() / view_box.width(), size.height() / view_box.height());
        const QSizeF drawn = view_box.size() * scale;
        // The centred box with one pixel of slack on each side for rounding and smoothed edges. In
        // the same example the spare height is 350, so the drawing starts at y = 175 and the box
        // at 174, with a height of 152.
        const QRect inside(QPoint(int((size.width() - drawn.width()) / 2) - 1, int((size.height() - drawn.height()) / 2) - 1),
                           QSize(int(drawn.width()) + 2, int(drawn.height()) + 2));
        int outside_ink = 0;
        int inside_ink = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Transparent pixels and those in the plain window colour count as background;
                // whatever is left is ink.
                if (qAlpha(image.pixel(x, y)) == 0 || image.pixel(x, y) == about.svg_logo->palette().window().color().rgba())
                    continue;
                (inside.contains(x, y) ? inside_ink : outside_ink)++;
            }
        }
        // Without this a blank picture would pass, having no ink outside the box either.
        QVERIFY(inside_ink > 0);
        QCOMPARE(outside_ink, 0);
    }

    void licenseWindow()
    {
        LicenseDialog license;
        QCOMPARE(license.windowTitle(), QStringLiteral("Kestova Mireth License"));
        QVERIFY(!license.windowIcon().isNull());
        QVERIFY(license.license_box->isReadOnly());
        QCOMPARE(license.close_button->text(), QStringLiteral("Close"));
        QCOMPARE(license.size(), QSize(550, 600));
        // The installed LICENSE.txt beside the program.
        const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/LICENSE.txt");
        QCOMPARE(license.license_box->toPlainText(), fileText(installed));
        // fileText() returns an empty string for a missing file, so the comparison above could
        // hold between two empty texts; this line rules that out.
        QVERIFY(license.license_box->toPlainText().contains(QLatin1String("GNU GENERAL PUBLIC LICENSE")));
    }

    void licenseFileLookupOrder_data()
    {
        QTest::addColumn<QStringList>("present");  // relative to "work" or "program"
        QTest::addColumn<QString>("expected");

        // Each of the first three rows lists the expected file along with at least one of lower
        // rank, so it is the order that decides and not mere presence.
        QTest::newRow("working directory first")
            << QStringList{"work/LICENSE.txt", "work/_internal/LICENSE.txt", "program/LICENSE.txt"} << "work/LICENSE.txt";
        QTest::newRow("then its _internal folder")
            << QStringList{"work/_internal/LICENSE.txt", "program/LICENSE.txt"} << "work/_internal/LICENSE.txt";
        QTest::newRow("then beside the program") << QStringList{"program/LICENSE.txt", "program/_internal/LICENSE.txt"}
                                                 << "program/LICENSE.txt";
        QTest::newRow("then the program's _internal folder") << QStringList{"program/_internal/LICENSE.txt"}
                                                             << "program/_internal/LICENSE.txt";
        QTest::newRow("none") << QStringList{} << "";
        // writeFile() makes LICENSE.txt a folder holding a file x, so a lookup that only asked
        // whether the path exists would wrongly accept it.
        QTest::newRow("a folder of that name does not count") << QStringList{"work/LICENSE.txt/x"} << "";
    }

    void licenseFileLookupOrder()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Both folders exist in every row, even the empty one, so rows differ only in the files
        // they hold.
        QDir(root.path()).mkpath(QStringLiteral("work"));
        QDir(root.path()).mkpath(QStringLiteral("program"));
        for (const QString &file : present)
            writeFile(root.filePath(file), "licence");
        // The two folders are passed in, so the test needn't change the process's real working
        // directory.
        const QString found = LicenseDialog::findLicenseFile(root.filePath(QStringLiteral("work")),
                                                            root.filePath(QStringLiteral("program")));
        // An empty expectation is handled apart, since filePath() of an empty name gives the
        // temporary folder itself and not an empty string.
        QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected));
    }

    void unreadableLicenseFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("readable");
        // C2 A9 is a complete two-byte UTF-8 character. The space after it matters in the source
        // too: it ends the hex escape, which would otherwise take in following digits.
        QTest::newRow("UTF-8") << QByteArray("Licence \xC2\xA9 2024\n") << true;
        // A9 alone is a continuation byte with no lead byte, so it is not valid UTF-8.
        QTest::newRow("Latin-1") << QByteArray("Licence \xA9 2024\n") << false;
        // E2 opens a three-byte character, but the data ends after two bytes.
        QTest::newRow("cut in a character") << QByteArray("Licence \xE2\x82") << false;
    }

    void unreadableLicenseFails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("LICENSE.txt"));
        writeFile(path, bytes);
        // Set in the handler and compared after it, so that both a missing and an unexpected
        // exception fail the row.
        bool threw = false;
        try {
            // For the unreadable rows the exception leaves this line before anything is compared.
            // QString::fromUtf8() doesn't throw on bad bytes but puts in replacement characters,
            // so it can serve as the expected value only for the valid row.
            QCOMPARE(LicenseDialog::readLicenseFile(path), QString::fromUtf8(bytes));
        } catch (const LicenseFileError &) {
            threw = true;
        }
        QCOMPARE(threw, !readable);
        // A file that doesn't exist has to raise the same exception type as one with bad bytes, so
        // callers need to catch only one.
        QVERIFY_EXCEPTION_THROWN(LicenseDialog::readLicenseFile(dir.filePath(QStringLiteral("missing.txt"))),
                                 LicenseFileError);
    }
};

int main(int argc, char *argv[])
{
    // Written by hand instead of using a QTEST_MAIN macro so that the set-up calls fit in between.
    // The application object must come first, as widgets can't be built without it, and the set-up
    // must finish before qExec() calls init().
    QApplication app(argc, argv);
    applyIdentity(app);
    KestovaRC::qInitResources();
    TestMenuBar test;
    // qExec() returns the number of failed tests, so the process exits with 0 only when none
    // failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_menubar.moc"
