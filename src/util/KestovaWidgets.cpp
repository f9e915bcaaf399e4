/*
 * Provides the application's ready-made variants of Qt widgets, with icons, ranges, choices and
 * tooltips set in their constructors. After construction only two kinds act on their own:
 * MessageText keeps its newest line in view, and SaveLineEdit refuses edits through its validator.
 * The icons have ":/" names, so KestovaRC::qInitResources() must have run before the widgets that
 * show one are built. Limits come from PanelLimits and the forbidden characters from
 * ForbiddenChars.h, so a change there reaches these widgets without an edit here.
 */
#include "util/KestovaWidgets.h"

#include <QScrollBar>

#include "util/ForbiddenChars.h"
#include "util/PanelLimits.h"

#include <QAction>
#include <QDir>
#include <QIcon>
#include <QTime>
#include <QValidator>

namespace {

const QSize kButtonIconSize(15, 15);

// Accepts any text without a forbidden character. Returning Invalid makes the
// line edit drop the whole edit, so a paste holding one is refused entirely.
class FileNameValidator : public QValidator
{
public:
    using QValidator::QValidator;

    // Never returns Intermediate, so there is no half-finished state while typing. Empty text is
    // Acceptable; whoever uses the name must check for that case.
    State validate(QString &input, int &) const override
    {
        return containsForbiddenNameChar(input) ? Invalid : Acceptable;
    }
};

}  // namespace

// ---- Buttons -------------------------------------------------------------

RegularButton::RegularButton(const QString &label, QWidget *parent)
    : QPushButton(label, parent)
{
    setCursor(Qt::PointingHandCursor);
}

BlueButton::BlueButton(const QString &label, QWidget *parent)
    : RegularButton(label, parent)
{
}

GreenButton::GreenButton(const QString &label, QWidget *parent)
    : RegularButton(label, parent)
{
}

RedButton::RedButton(const QString &label, QWidget *parent)
    : RegularButton(label, parent)
{
}

RefreshButton::RefreshButton(QWidget *parent)
    : BlueButton(QString(), parent)
{
    setIcon(QIcon(QStringLiteral(":/refresh-icon")));
    setIconSize(kButtonIconSize);
}

DeleteButton::DeleteButton(QWidget *parent)
    : RedButton(QString(), parent)
{
    setIcon(QIcon(QStringLiteral(":/delete-icon")));
    setIconSize(kButtonIconSize);
    setToolTip(QStringLiteral("Delete the currently selected option"));
}

// ---- Text boxes ------------------------------------------------------------

MessageText::MessageText(QWidget *parent)
    : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenExternalLinks(true);
    QScrollBar *bar = verticalScrollBar();
    // New text enlarges the range but does not move the bar, so m_follow still tells whether the
    // view was at the end before. At 300 of 300, a growth to 340 scrolls to 340; at 200 of 300 the
    // view stays where the user is reading.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (m_follow)
            bar->setValue(max);
    });
    // Scrolling up stops the following, and returning to the end resumes it. The jump made by the
    // handler above lands on the maximum and so keeps it on.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        m_follow = value >= bar->maximum();
    });
}

// Takes the short or the long name, in lower case only; any other text, the empty one included,
// gives black. The code comes without "#", which addText puts in front.
QString MessageText::colourCode(const QString &colour)
{
    if (colour == QLatin1String("r") || colour == QLatin1String("red"))
        return QStringLiteral("AC1B2C");
    if (colour == QLatin1String("g") || colour == QLatin1String("green"))
        return QStringLiteral("009639");
    if (colour == QLatin1String("b") || colour == QLatin1String("blue"))
        return QStringLiteral("39499C");
    return QStringLiteral("000000");
}

void MessageText::addText(const QString &text, const QString &colour)
{
    const QString stamp = QTime::currentTime().toString(QStringLiteral("hh:mm"));
    // The text goes in as HTML, so tags in it take effect and a literal "<" has to be escaped by
    // the caller. The three values are filled in by a single arg call, so a "%1" inside the text
    // stays as it is.
    append(QStringLiteral("%1: <span style=\"color:#%2\">%3</span>")
               .arg(stamp, colourCode(colour), text));
}

// ---- Line edits ------------------------------------------------------------

SaveLineEdit::SaveLineEdit(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
{
    setToolTip(QStringLiteral("Cannot contain any of the following:\n") + forbiddenNameCharsListed());
    // The line edit is the validator's parent and deletes it; setValidator alone does not take
    // ownership.
    setValidator(new FileNameValidator(this));
}

DirectoryLineEdit::DirectoryLineEdit(const QString &text, QWidget *parent)
    : QLineEdit(text, parent)
{
    // Only creates the action, which belongs to the line edit. What a click does is for the user
    // of the widget to connect to open.
    open = addAction(QIcon(QStringLiteral(":/directory-icon")), QLineEdit::TrailingPosition);
}

// ---- Choice boxes ------------------------------------------------------------

SMUComboBox::SMUComboBox(QWidget *parent)
    : QComboBox(parent)
{
    addItems({QStringLiteral("SMU 1"), QStringLiteral("SMU 2")});
    setCurrentIndex(0);
}

RangeComboBox::RangeComboBox(QWidget *parent)
    : QComboBox(parent)
{
    const QString micro(QChar(0x03BC));  // Greek small letter mu, not the micro sign
    addItems({QStringLiteral("Autorange"), QStringLiteral("200 mA"), QStringLiteral("20 mA"),
              QStringLiteral("2000 ") + micro + QLatin1Char('A'),
              QStringLiteral("200 ") + micro + QLatin1Char('A'),
              QStringLiteral("20 ") + micro + QLatin1Char('A')});
    setCurrentIndex(0);
}

OSRComboBox::OSRComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // Powers of two from 1 << 7 = 128 to 1 << 15 = 32768. Index 5, the initial choice, is 1 << 12
    // = 4096; a change to the start of the list would shift what that index selects.
    for (int i = 0; i <= 8; ++i)
        addItem(QString::number(1 << (i + 7)));
    setCurrentIndex(5);
}

// ---- Number boxes ------------------------------------------------------------

MinOneSpinBox::MinOneSpinBox(int init_value, QWidget *parent)
    : QSpinBox(parent)
{
    // The limits come before the value because setValue clamps to the range in force. Under Qt's
    // default range of 0 to 99, an initial 200 would be cut to 99.
    setMinimum(PanelLimits::kMinPixelCount);
    setMaximum(PanelLimits::kMaxPixelCount);
    setValue(init_value);
}

VoltSpinBox::VoltSpinBox(double init_value, QWidget *parent)
    : QDoubleSpinBox(parent)
{
    // Decimals first, since the range and the value are rounded to the precision set at that
    // moment. The range must precede the value: Qt's default starts at 0 and would turn a negative
    // initial voltage into 0.
    setDecimals(PanelLimits::kVoltDecimals);
    setRange(-PanelLimits::kVoltLimit, PanelLimits::kVoltLimit);
    setSingleStep(PanelLimits::kVoltStep);
    setValue(init_value);
}

// ---- Bars and dialogs --------------------------------------------------------

SplashProgress::SplashProgress(QWidget *parent)
    : QProgressBar(parent)
{
}

ErrorDialog::ErrorDialog(const QString &software, const QStringList &error, const QString &log_path,
                         QWidget *parent)
    : QMessageBox(parent)
{
    setWindowTitle(software + QStringLiteral(" Error"));
    setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));
    setIcon(QMessageBox::Critical);
    setStandardButtons(QMessageBox::Ok);
    // Plain text: a path may hold characters that would read as markup.
    setTextFormat(Qt::PlainText);
    setText(software + QStringLiteral(" has encountered an unexpected error.\nIt has been logged in ")
            + QDir::toNativeSeparators(log_path));
    // Report lines carry their own line ends; one without gets one, so the
    // details never run two lines together.
    QString details;
    // The lines "a\n" and "b" give "a\nb\n". An empty list gives empty details, and the box then
    // has no button to show them.
    for (const QString &line : error) {
        details += line;
        if (!line.endsWith(QLatin1Char('\n')))
            details += QLatin1Char('\n');
    }
    setDetailedText(details);
}
