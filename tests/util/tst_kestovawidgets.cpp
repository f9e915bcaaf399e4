/*
 * Runs a set of Qt widgets under Qt Test and checks their class names, default contents, limits,
 * input filtering, message log, rendered look and error dialog texts. The application-wide
 * stylesheet is loaded once, before the first test, and stays in force for the tests that follow.
 * Table-driven tests take their rows from the slot of the same name with "_data" added, and
 * several of them turn a class name from the row into a widget through the factory helpers. Checks
 * that depend on layout, painting, key presses or mouse clicks show a window and wait until it is
 * exposed before they measure or type. Otherwise the tests share no widgets: each builds its own
 * and drops it at the end.
 */
#include "util/ForbiddenChars.h"
#include "util/KestovaRC.h"
#include "util/KestovaWidgets.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QTextBlock>
#include <QtTest>

#include <memory>

// Catches the URLs that a clicked link hands to the system web browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Grows by one entry for each call of open(), in order of arrival, so its size tells how many
    // links were followed.
    QList<QUrl> urls;
public slots:
    // Must stay a slot taking a single QUrl: QDesktopServices finds it at run time by the string
    // "open", so a rename would still compile but no URL would arrive.
    void open(const QUrl &url) { urls << url; }
};

// Qt Test finds its work by reflection: each private slot is a test, run in the order declared
// here, apart from initTestCase() and the "_data" slots. A method moved out of "private slots"
// still compiles but is no longer run.
class TestKestovaWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void classNamesReachTheStylesheet_data();
    void classNamesReachTheStylesheet();
    void buttonsShowPointingHand();
    void iconButtons();

    void comboBoxItemsAndDefault_data();
    void comboBoxItemsAndDefault();
    void rangeItemsUseGreekMu();

    void voltSpinBoxBounds_data();
    void voltSpinBoxBounds();
    void voltSpinBoxRefusesTypingBeyondRange();
    void minOneSpinBoxBounds_data();
    void minOneSpinBoxBounds();

    void saveLineEditTooltip();
    void typingForbiddenCharacterDoesNothing_data();
    void typingForbiddenCharacterDoesNothing();
    void pastingTextWithForbiddenCharacterIsRefusedWhole_data();
    void pastingTextWithForbiddenCharacterIsRefusedWhole();
    void saveLineEditAcceptsOrdinaryAndEmptyText();
    void directoryLineEditOffersOpenAction();

    void addTextColours_data();
    void addTextColours();
    void addTextStampsHoursAndMinutes();
    void addTextKeepsColoursToTheirOwnEntry();
    void clickedLinkOpensInSystemBrowser();
    void newestLineStaysInViewUnlessScrolledBack();

    void colouredButtonsRender_data();
    void colouredButtonsRender();
    void iconButtonsAreSquare();
    void splashBarIsSixHundredWide();

    void errorDialogTexts();
};

namespace {

// Colours as they come out of a grab: equal within antialiasing noise.
bool near(QRgb a, QRgb b, int tolerance = 3)
{
    // Each channel is judged on its own and alpha is ignored. With the default tolerance, #39499C
    // matches #3C499C (red differs by 3) but not #3D499C (red differs by 4).
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Builds a widget from its class name, so that test tables can hold plain strings. The caller owns
// the result. An unknown name gives nullptr, so a class added to a table needs a line here too.
std::unique_ptr<QWidget> makeWidget(const QString &kind)
{
    if (kind == QLatin1String("RegularButton")) return std::make_unique<RegularButton>();
    if (kind == QLatin1String("BlueButton")) return std::make_unique<BlueButton>();
    if (kind == QLatin1String("GreenButton")) return std::make_unique<GreenButton>();
    if (kind == QLatin1String("RedButton")) return std::make_unique<RedButton>();
    if (kind == QLatin1String("RefreshButton")) return std::make_unique<RefreshButton>();
    if (kind == QLatin1String("DeleteButton")) return std::make_unique<DeleteButton>();
    if (kind == QLatin1String("MessageText")) return std::make_unique<MessageText>();
    if (kind == QLatin1String("SaveLineEdit")) return std::make_unique<SaveLineEdit>();
    if (kind == QLatin1String("DirectoryLineEdit")) return std::make_unique<DirectoryLineEdit>();
    if (kind == QLatin1String("SMUComboBox")) return std::make_unique<SMUComboBox>();
    if (kind == QLatin1String("RangeComboBox")) return std::make_unique<RangeComboBox>();
    if (kind == QLatin1String("OSRComboBox")) return std::make_unique<OSRComboBox>();
    if (kind == QLatin1String("MinOneSpinBox")) return std::make_unique<MinOneSpinBox>();
    if (kind == QLatin1String("VoltSpinBox")) return std::make_unique<VoltSpinBox>();
    if (kind == QLatin1String("SplashProgress")) return std::make_unique<SplashProgress>();
    // Unlike the classes above, this one is built with arguments: a program name, an empty report
    // and an empty log path are enough to examine its type.
    if (kind == QLatin1String("ErrorDialog"))
        return std::make_unique<ErrorDialog>(QStringLiteral("Kestova Mireth"), QStringList(), QString());
    return nullptr;
}

// Like makeWidget(), but typed as a button and carrying a label. The refresh and delete buttons
// take no label, so theirs stays empty, and an unlisted name falls through to a plain
// RegularButton instead of nullptr.
std::unique_ptr<RegularButton> makeButton(const QString &kind, const QString &label)
{
    if (kind == QLatin1String("BlueButton")) return std::make_unique<BlueButton>(label);
    if (kind == QLatin1String("GreenButton")) return std::make_unique<GreenButton>(label);
    if (kind == QLatin1String("RedButton")) return std::make_unique<RedButton>(label);
    if (kind == QLatin1String("RefreshButton")) return std::make_unique<RefreshButton>();
    if (kind == QLatin1String("DeleteButton")) return std::make_unique<DeleteButton>();
    return std::make_unique<RegularButton>(label);
}

}  // namespace

// Qt Test calls this before the other slots; if a check in here fails, the tests are not run.
void TestKestovaWidgets::initTestCase()
{
    // Registers the compiled-in resources. It has to come before the ":/" path below is opened,
    // since that path exists only once they are registered.
    KestovaRC::qInitResources();
    QFile sheet(QStringLiteral(":/kestova-stylesheet"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // Set on the application, not on one widget, so that widgets created later in any test pick it
    // up. The colour and size checks further down count on this.
    qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
}

// ---- Class names -------------------------------------------------------------

void TestKestovaWidgets::classNamesReachTheStylesheet_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("base");
    // Pairs of class and direct base. The base is the immediate parent, not the Qt class at the
    // root: RefreshButton is listed under BlueButton, which has its own row under RegularButton.
    const QList<QPair<const char *, const char *>> kinds = {
        {"RegularButton", "QPushButton"}, {"BlueButton", "RegularButton"},
        {"GreenButton", "RegularButton"}, {"RedButton", "RegularButton"},
        {"RefreshButton", "BlueButton"},  {"DeleteButton", "RedButton"},
        {"MessageText", "QTextBrowser"},  {"SaveLineEdit", "QLineEdit"},
        {"DirectoryLineEdit", "QLineEdit"}, {"SMUComboBox", "QComboBox"},
        {"RangeComboBox", "QComboBox"},   {"OSRComboBox", "QComboBox"},
        {"MinOneSpinBox", "QSpinBox"},    {"VoltSpinBox", "QDoubleSpinBox"},
        {"SplashProgress", "QProgressBar"}, {"ErrorDialog", "QMessageBox"},
    };
    for (const auto &k : kinds)
        QTest::newRow(k.first) << QString::fromLatin1(k.first) << QString::fromLatin1(k.second);
}

// The stylesheet selects by meta-object class name: each class must carry its
// own, and inherit its base's, or its rules silently do not apply.
void TestKestovaWidgets::classNamesReachTheStylesheet()
{
    QFETCH(QString, kind);
    QFETCH(QString, base);
    const auto widget = makeWidget(kind);
    QVERIFY(widget);
    // metaObject() is virtual, so it reports the real type behind the QWidget pointer. A class
    // without Q_OBJECT would answer with its parent's name: BlueButton would read "RegularButton"
    // and fail here.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->superClass()->className()), base);
}

void TestKestovaWidgets::buttonsShowPointingHand()
{
    for (const char *kind : {"RegularButton", "BlueButton", "GreenButton", "RedButton", "RefreshButton", "DeleteButton"}) {
        const auto button = makeWidget(QString::fromLatin1(kind));
        // cursor() also returns a shape for a widget that never set one, so the attribute is
        // checked first to prove that the button set its own.
        QVERIFY2(button->testAttribute(Qt::WA_SetCursor), kind);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    }
    QCOMPARE(BlueButton(QStringLiteral("Start")).text(), QStringLiteral("Start"));
}

void TestKestovaWidgets::iconButtons()
{
    RefreshButton refresh;
    DeleteButton remove;
    // The casts give both elements the same pointer type, which the braced list needs in order to
    // be deduced.
    for (QPushButton *button : {static_cast<QPushButton *>(&refresh), static_cast<QPushButton *>(&remove)}) {
        QVERIFY(button->text().isEmpty());
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->iconSize(), QSize(15, 15));
    }
    QCOMPARE(remove.toolTip(), QStringLiteral("Delete the currently selected option"));
    // An icon can be non-null and still have no image to draw, for example when its file cannot be
    // read. Asking for a pixmap at the button's icon size settles that.
    QVERIFY(!refresh.icon().pixmap(15, 15).isNull());
}

// ---- Choice boxes ------------------------------------------------------------

void TestKestovaWidgets::comboBoxItemsAndDefault_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("shown");
    // Built from its code point because the Greek letter and the micro sign look alike in an
    // editor; rangeItemsUseGreekMu() tells the two apart.
    const QString mu(QChar(0x03BC));
    QTest::newRow("SMU") << "SMUComboBox" << QStringList{"SMU 1", "SMU 2"} << "SMU 1";
    QTest::newRow("range") << "RangeComboBox"
                           << QStringList{"Autorange", "200 mA", "20 mA", "2000 " + mu + "A",
                                          "200 " + mu + "A", "20 " + mu + "A"}
                           << "Autorange";
    // Nine powers of two, from 128 up to 128 * 256 = 32768. The default is the sixth entry, so a
    // box that merely showed its first item would fail this row.
    QTest::newRow("oversampling") << "OSRComboBox"
                                  << QStringList{"128", "256", "512", "1024", "2048", "4096", "8192",
                                                 "16384", "32768"}
                                  << "4096";
}

void TestKestovaWidgets::comboBoxItemsAndDefault()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, items);
    QFETCH(QString, shown);
    const auto widget = makeWidget(kind);
    auto *box = qobject_cast<QComboBox *>(widget.get());
    QVERIFY(box);
    // Items are gathered in index order and compared as a whole list, so a swapped, missing or
    // extra entry fails just as a wrong text does.
    QStringList actual;
    for (int i = 0; i < box->count(); ++i)
        actual << box->itemText(i);
    QCOMPARE(actual, items);
    QCOMPARE(box->currentText(), shown);
    QVERIFY(!box->isEditable());
}

void TestKestovaWidgets::rangeItemsUseGreekMu()
{
    RangeComboBox box;
    // Indexes 3 to 5 are the three microampere ranges, after "Autorange", "200 mA" and "20 mA".
    // Inserting or reordering items in the box means changing these bounds.
    for (int i = 3; i <= 5; ++i) {
        const QString item = box.itemText(i);
        QVERIFY(item.contains(QChar(0x03BC)));
        QVERIFY(!item.contains(QChar(0x00B5)));  // the micro sign looks the same
    }
}

// ---- Number boxes ------------------------------------------------------------

void TestKestovaWidgets::voltSpinBoxBounds_data()
{
    QTest::addColumn<double>("initial");
    QTest::addColumn<double>("expected");
    QTest::addColumn<QString>("shown");
    QTest::newRow("default") << 0.0 << 0.0 << "0.00";
    QTest::newRow("initial value") << -2.5 << -2.5 << "-2.50";
    QTest::newRow("top") << 10.5 << 10.5 << "10.50";
    QTest::newRow("bottom") << -10.5 << -10.5 << "-10.50";
    // Just one step of 0.01 above the maximum: an initial value outside the range is pulled to the
    // nearest limit, not rejected or replaced by zero.
    QTest::newRow("beyond top") << 10.51 << 10.5 << "10.50";
    QTest::newRow("beyond bottom") << -11.0 << -10.5 << "-10.50";
    QTest::newRow("rounded to two decimals") << 1.234 << 1.23 << "1.23";
}

void TestKestovaWidgets::voltSpinBoxBounds()
{
    QFETCH(double, initial);
    QFETCH(double, expected);
    QFETCH(QString, shown);
    // The value goes in through the constructor, so the range and the decimals must already count
    // for it: -11.0 has to come out as -10.5 and 1.234 as 1.23.
    VoltSpinBox box(initial);
    QCOMPARE(box.value(), expected);
    QCOMPARE(box.text(), shown);
    QCOMPARE(box.minimum(), -10.5);
    QCOMPARE(box.maximum(), 10.5);
    QCOMPARE(box.decimals(), 2);
    QCOMPARE(box.singleStep(), 0.01);
    QVERIFY(box.prefix().isEmpty() && box.suffix().isEmpty());
}

void TestKestovaWidgets::voltSpinBoxRefusesTypingBeyondRange()
{
    VoltSpinBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Selecting everything makes the typed keys replace the old text instead of being inserted
    // into it.
    box.selectAll();
    QTest::keyClicks(&box, QStringLiteral("12"));
    // Only the limit is asserted, not an exact number, so the box may either refuse the second
    // digit of "12" or clamp the result.
    QVERIFY(box.value() <= 10.5);
    box.selectAll();
    QTest::keyClicks(&box, QStringLiteral("-10.6"));
    // Return ends the edit, so the check below sees the value the box settles on, not a half-typed
    // one.
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(box.value() >= -10.5);
}

void TestKestovaWidgets::minOneSpinBoxBounds_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("expected");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("inside") << 12 << 12;
    // Zero and 201 lie one outside either end of 1 to 200 and must land on the nearest limit.
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("top") << 200 << 200;
    QTest::newRow("beyond top") << 201 << 200;
}

void TestKestovaWidgets::minOneSpinBoxBounds()
{
    QFETCH(int, initial);
    QFETCH(int, expected);
    MinOneSpinBox box(initial);
    QCOMPARE(box.value(), expected);
    QCOMPARE(box.minimum(), 1);
    QCOMPARE(box.maximum(), 200);
    QVERIFY(box.prefix().isEmpty() && box.suffix().isEmpty());
    // Covers the constructor without an argument, which the rows never reach because they pass a
    // value each time.
    QCOMPARE(MinOneSpinBox().value(), 1);
}

// ---- Line edits ------------------------------------------------------------

void TestKestovaWidgets::saveLineEditTooltip()
{
    SaveLineEdit edit;
    QCOMPARE(edit.toolTip(), QStringLiteral("Cannot contain any of the following:\n\\ / : * ? \" < > |"));
    // Nine characters with a single space between neighbours: 9 + 8 = 17. A character added to the
    // forbidden set changes this number and the tooltip text above.
    QCOMPARE(forbiddenNameCharsListed().size(), 17);
}

void TestKestovaWidgets::typingForbiddenCharacterDoesNothing_data()
{
    QTest::addColumn<QChar>("character");
    // Walks the shared list up to its terminating NUL and makes one row per character, named after
    // it, so a character added to the list is tested without a change here.
    for (const char *c = kForbiddenNameChars; *c; ++c)
        QTest::newRow(QByteArray(1, *c).constData()) << QChar::fromLatin1(*c);
}

void TestKestovaWidgets::typingForbiddenCharacterDoesNothing()
{
    QFETCH(QChar, character);
    SaveLineEdit edit(QStringLiteral("Device"));
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // Between "Dev" and "ice". A cursor inside the word shows whether a refused key moves it,
    // which a cursor at the end would show less clearly.
    edit.setCursorPosition(3);
    QTest::keyClicks(&edit, QString(character));
    QCOMPARE(edit.text(), QStringLiteral("Device"));
    QTest::keyClicks(&edit, QStringLiteral("_1"));  // typing goes on where it was
    QCOMPARE(edit.text(), QStringLiteral("Dev_1ice"));
}

void TestKestovaWidgets::pastingTextWithForbiddenCharacterIsRefusedWhole_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::newRow("slash") << "run/2";
    QTest::newRow("colon at the end") << "Pixel 1:";
    QTest::newRow("vertical bar first") << "|name";
    // Checks the whole forbidden list as one paste; the rows above place a single such character
    // in the middle, at the end and at the start.
    QTest::newRow("line of all nine") << QString::fromLatin1(kForbiddenNameChars);
    QTest::newRow("tab") << "Cell\tA";
    QTest::newRow("line break") << "Cell\nA";
    // Put together with arg() because a plain C string would end at the NUL and the row would hold
    // just "Cell".
    QTest::newRow("NUL") << QStringLiteral("Cell%1A").arg(QChar(0));
}

void TestKestovaWidgets::pastingTextWithForbiddenCharacterIsRefusedWhole()
{
    QFETCH(QString, pasted);
    SaveLineEdit edit(QStringLiteral("Device"));
    edit.setCursorPosition(6);
    QGuiApplication::clipboard()->setText(pasted);
    edit.paste();
    QCOMPARE(edit.text(), QStringLiteral("Device"));
    // The same text again, this time through insert() instead of the clipboard. Both ways must
    // leave the field as it was, not add the text with the bad characters dropped.
    edit.insert(pasted);
    QCOMPARE(edit.text(), QStringLiteral("Device"));
}

void TestKestovaWidgets::saveLineEditAcceptsOrdinaryAndEmptyText()
{
    SaveLineEdit edit(QStringLiteral("Device"));
    edit.setCursorPosition(6);
    // Spaces, brackets, a percent sign and a dot are allowed, which guards against a filter that
    // refuses more than the forbidden list.
    QGuiApplication::clipboard()->setText(QStringLiteral(" 7 (50%) v1.2"));
    edit.paste();
    QCOMPARE(edit.text(), QStringLiteral("Device 7 (50%) v1.2"));
    QVERIFY(edit.hasAcceptableInput());
    edit.selectAll();
    edit.del();
    QCOMPARE(edit.text(), QString());
    // An empty field must count as acceptable too, otherwise clearing it would leave the edit in
    // an invalid state.
    QVERIFY(edit.hasAcceptableInput());
}

void TestKestovaWidgets::directoryLineEditOffersOpenAction()
{
    DirectoryLineEdit edit(QStringLiteral("/data"));
    QCOMPARE(edit.text(), QStringLiteral("/data"));
    QVERIFY(edit.open);
    QVERIFY(edit.actions().contains(edit.open));
    QVERIFY(!edit.open->icon().isNull());
    // The spy is attached before the trigger, since it records only signals sent after it was
    // made.
    QSignalSpy triggered(edit.open, &QAction::triggered);
    edit.open->trigger();
    QCOMPARE(triggered.count(), 1);
}

// ---- Message box ---------------------------------------------------------------

void TestKestovaWidgets::addTextColours_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QColor>("expected");
    const QColor red(0xAC, 0x1B, 0x2C), green(0x00, 0x96, 0x39), blue(0x39, 0x49, 0x9C);
    QTest::newRow("r") << "r" << red;
    QTest::newRow("red") << "red" << red;
    QTest::newRow("g") << "g" << green;
    QTest::newRow("green") << "green" << green;
    QTest::newRow("b") << "b" << blue;
    QTest::newRow("blue") << "blue" << blue;
    // Colour names are matched exactly: upper-case and unknown names fall back to black.
    QTest::newRow("upper-case R") << "R" << QColor(Qt::black);
    QTest::newRow("Red") << "Red" << QColor(Qt::black);
    QTest::newRow("other word") << "purple" << QColor(Qt::black);
    QTest::newRow("empty") << "" << QColor(Qt::black);
    QTest::newRow("absent") << QString() << QColor(Qt::black);
}

void TestKestovaWidgets::addTextColours()
{
    QFETCH(QString, colour);
    QFETCH(QColor, expected);
    MessageText box;
    // A null colour stands for "argument left out", so the "absent" row exercises the default
    // value of addText().
    if (colour.isNull())
        box.addText(QStringLiteral("Measurement finished"));
    else
        box.addText(QStringLiteral("Measurement finished"), colour);

    const QTextBlock block = box.document()->lastBlock();
    const int at = block.text().indexOf(QLatin1String("Measurement finished"));
    // Two digits, a colon, two digits, a colon and a space make 7 characters, so the message
    // begins at offset 7.
    QCOMPARE(at, 7);  // after "hh:mm: "
    QTextCursor cursor(block);
    // charFormat() describes the character before the cursor. One past the start therefore reads
    // the "M" of the message; at the start itself it would read the space that belongs to the
    // time.
    cursor.setPosition(block.position() + at + 1);
    QCOMPARE(cursor.charFormat().foreground().color(), expected);
    // Compared in lower case because Qt writes colours that way in its HTML. colourCode() supplies
    // the digits without the "#", which the pattern adds.
    QVERIFY(box.toHtml().contains(QStringLiteral("color:#%1").arg(MessageText::colourCode(colour).toLower())));
}

void TestKestovaWidgets::addTextStampsHoursAndMinutes()
{
    MessageText box;
    // The clock is read on both sides of the call because the minute may turn in between: with
    // 09:41:59 before and 09:42:00 after, either "09:41" or "09:42" is a correct stamp.
    const QTime before = QTime::currentTime();
    box.addText(QStringLiteral("first"));
    const QTime after = QTime::currentTime();
    const QString line = box.document()->lastBlock().text();
    const QRegularExpression form(QStringLiteral("^(\\d\\d):(\\d\\d): first$"));
    const QRegularExpressionMatch m = form.match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line));
    const QString stamp = line.left(5);
    QVERIFY(stamp == before.toString(QStringLiteral("hh:mm")) || stamp == after.toString(QStringLiteral("hh:mm")));
    QVERIFY(m.captured(1).toInt() < 24);
}

void TestKestovaWidgets::addTextKeepsColoursToTheirOwnEntry()
{
    MessageText box;
    box.addText(QStringLiteral("Error: no instrument"), QStringLiteral("r"));
    box.addText(QStringLiteral("Software is up to date."));
    // One block per entry: the first entry uses the block an empty document already has, so no
    // blank line appears above it.
    QCOMPARE(box.document()->blockCount(), 2);
    const QColor red(0xAC, 0x1B, 0x2C);
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        // The time keeps the box's own colour, whatever the entry's colour.
        QTextCursor stamp(block);
        // One past the block start reads the first digit of the hour.
        stamp.setPosition(block.position() + 1);
        QVERIFY(stamp.charFormat().foreground().color() != red);
    }
    const QTextBlock last = box.document()->lastBlock();
    QTextCursor text(last);
    // The time takes offsets 0 to 6, so position 9 reads offset 8, the "o" of "Software", well
    // inside the message.
    text.setPosition(last.position() + 9);
    QCOMPARE(text.charFormat().foreground().color(), QColor(Qt::black));
}

// Long lines re-wrap when the scroll bar appears; the box must still end on
// the newest one ("Measurement finished" hidden below was a real fault), but
// leave a reader who scrolled back where they are.
void TestKestovaWidgets::newestLineStaysInViewUnlessScrolledBack()
{
    MessageText box;
    // Narrow enough for the test line to wrap and low enough for the text to outgrow the view
    // after a few entries.
    box.resize(220, 60);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QScrollBar *bar = box.verticalScrollBar();
    const QString line = QStringLiteral("Measuring pixel %1 of a long run with a long message that wraps");
    // One at a time, and several before the box gets to lay them out.
    for (int i = 1; i <= 6; ++i) {
        box.addText(line.arg(i));
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), bar->maximum());
    }
    for (int i = 7; i <= 12; ++i)
        box.addText(line.arg(i));
    // The six entries above were added without returning to the event loop, so their layout and
    // scrolling are dealt with together here.
    QCoreApplication::processEvents();
    // Without this the next check could pass emptily: with nothing to scroll, value and maximum
    // are both 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The column narrows (the window or its layout changes): more lines, still the last shown.
    box.resize(160, 60);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());

    // Plays the reader who has scrolled back to the top; the entry added next must not pull the
    // view down.
    bar->setValue(0);
    box.addText(QStringLiteral("Measurement finished"));
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);

    // Back at the end, following must resume: having scrolled away once does not switch it off for
    // good.
    bar->setValue(bar->maximum());
    box.addText(QStringLiteral("Data saved"));
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), bar->maximum());
}

void TestKestovaWidgets::clickedLinkOpensInSystemBrowser()
{
    UrlCatcher catcher;
    // Takes over https links for the whole process, so the click below reaches the catcher and no
    // browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    MessageText box;
    QVERIFY(box.openExternalLinks());
    QVERIFY(box.isReadOnly());
    box.resize(500, 200);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.addText(QStringLiteral("Update available: <a href=\"https://www.kestova.example/software/\">download</a>"),
                QStringLiteral("b"));

    const QTextBlock block = box.document()->lastBlock();
    QTextCursor cursor(block);
    // Three characters into "download", so the click lands inside the word and not on its edge.
    cursor.setPosition(block.position() + block.text().indexOf(QLatin1String("download")) + 3);
    QVERIFY(cursor.charFormat().isAnchor());
    // cursorRect() answers in viewport coordinates, which is why the click goes to box.viewport()
    // and not to the box.
    const QPoint onLink = box.cursorRect(cursor).center();
    QTest::mouseClick(box.viewport(), Qt::LeftButton, Qt::NoModifier, onLink);
    // Keeps processing events until the URL arrives, for up to five seconds, instead of expecting
    // it as soon as the click returns.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.urls.size(), 1, 5000);
    QCOMPARE(catcher.urls.first(), QUrl(QStringLiteral("https://www.kestova.example/software/")));
    // Gives https links back to the desktop's default handling, since the registration would
    // outlast this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// ---- Rendering with the stylesheet ---------------------------------------------

void TestKestovaWidgets::colouredButtonsRender_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("background");
    const QColor grey(0xCC, 0xCC, 0xCC);
    QTest::newRow("blue") << "BlueButton" << true << QColor(0x39, 0x49, 0x9C);
    QTest::newRow("green") << "GreenButton" << true << QColor(0x00, 0x96, 0x39);
    QTest::newRow("red") << "RedButton" << true << QColor(0xAC, 0x1B, 0x2C);
    // The icon buttons have no colour of their own in this table: they must show that of the class
    // they derive from.
    QTest::newRow("refresh is blue") << "RefreshButton" << true << QColor(0x39, 0x49, 0x9C);
    QTest::newRow("delete is red") << "DeleteButton" << true << QColor(0xAC, 0x1B, 0x2C);
    QTest::newRow("disabled blue") << "BlueButton" << false << grey;
    QTest::newRow("disabled green") << "GreenButton" << false << grey;
    QTest::newRow("disabled red") << "RedButton" << false << grey;
}

void TestKestovaWidgets::colouredButtonsRender()
{
    QFETCH(QString, kind);
    QFETCH(bool, enabled);
    QFETCH(QColor, background);
    QWidget host;
    auto *layout = new QHBoxLayout(&host);
    // Owned by this pointer and also a child of host. Being declared after host, the button is
    // destroyed first and takes itself off host's child list, so it is not deleted twice. Swapping
    // the two declarations would break that.
    auto button = makeButton(kind, QStringLiteral("MMMM"));
    button->setParent(&host);
    layout->addWidget(button.get());
    button->setEnabled(enabled);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // Format_RGB32 gives every pixel a plain opaque value, so the channels can be compared
    // directly.
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    QVERIFY(w >= 20 && h >= 20);
    // Inside the rounded corners, away from the text: the background.
    QVERIFY2(near(image.pixel(4, h / 2), background.rgb()), qPrintable(QColor(image.pixel(4, h / 2)).name()));
    QVERIFY(near(image.pixel(w - 5, 4), background.rgb()));

    // The icon buttons end here: they have no label, and their icon would upset the brightness
    // checks below.
    if (button->text().isEmpty())
        return;
    // The label: white on colour; grey (#808080) on #CCCCCC, and nothing coloured.
    int darkest = 255, lightest = 0;
    // Looks at the whole button, because where the glyphs fall depends on the font. The extremes
    // are enough: the lightest pixel shows white text, the darkest shows grey text.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            darkest = qMin(darkest, qGray(p));
            lightest = qMax(lightest, qGray(p));
            if (!enabled)
                QVERIFY2(qAbs(qRed(p) - qBlue(p)) <= 3 && qAbs(qGreen(p) - qBlue(p)) <= 3,
                         qPrintable(QColor(p).name()));
        }
    }
    if (enabled) {
        QVERIFY2(lightest >= 0xF0, qPrintable(QString::number(lightest)));
    } else {
        // #808080 has a grey value of 0x80, in the middle of this band. Black text would fall
        // below 0x70, and a missing label would leave nothing darker than about 0xCC.
        QVERIFY2(darkest <= 0x90 && darkest >= 0x70, qPrintable(QString::number(darkest)));
    }
}

void TestKestovaWidgets::iconButtonsAreSquare()
{
    QWidget host;
    auto *layout = new QHBoxLayout(&host);
    auto *refresh = new RefreshButton;
    auto *remove = new DeleteButton;
    auto *wide = new BlueButton(QStringLiteral("A rather long label for a button"));
    auto *narrow = new GreenButton(QStringLiteral("Go"));
    for (QWidget *w : {static_cast<QWidget *>(refresh), static_cast<QWidget *>(remove), static_cast<QWidget *>(wide),
                       static_cast<QWidget *>(narrow)})
        layout->addWidget(w);
    // Far wider than four buttons need: shared evenly it would be close to 300 pixels each, so the
    // limits below hold only if the buttons refuse to stretch.
    host.resize(1200, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(refresh->size(), QSize(25, 25));
    QCOMPARE(remove->size(), QSize(25, 25));
    QVERIFY(wide->width() <= 180);
    QVERIFY(narrow->width() >= 100);
    QVERIFY(narrow->height() >= 25);
}

void TestKestovaWidgets::splashBarIsSixHundredWide()
{
    QWidget host;
    auto *layout = new QHBoxLayout(&host);
    auto *bar = new SplashProgress;
    layout->addWidget(bar);
    // Leaves clearly more than 600 pixels after the layout margins, so a bar that simply filled
    // the row would come out too wide.
    host.resize(900, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(bar->width(), 600);
}

// ---- Crash dialog ---------------------------------------------------------------

void TestKestovaWidgets::errorDialogTexts()
{
    // The first two pieces bring their own line breaks and the last has none. The details expected
    // below are the pieces run together with nothing between them, and one line break at the end.
    const QStringList report = {QStringLiteral("Traceback:\n"), QStringLiteral("  in MainWindow::build\n"),
                                QStringLiteral("RuntimeError: licence missing")};
    ErrorDialog dialog(QStringLiteral("Kestova Mireth"), report, QStringLiteral("/tmp/Kestova Mireth.log"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kestova Mireth Error"));
    QCOMPARE(dialog.text(), QStringLiteral("Kestova Mireth has encountered an unexpected error.\n"
                                           "It has been logged in /tmp/Kestova Mireth.log"));
    QCOMPARE(dialog.icon(), QMessageBox::Critical);
    QCOMPARE(dialog.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.detailedText(), QStringLiteral("Traceback:\n  in MainWindow::build\nRuntimeError: licence missing\n"));
}

// Supplies main() with the application object the widgets need. The .moc include after it holds
// the meta-object code of the two Q_OBJECT classes declared in this .cpp; without it the program
// does not link.
QTEST_MAIN(TestKestovaWidgets)
#include "tst_kestovawidgets.moc"
