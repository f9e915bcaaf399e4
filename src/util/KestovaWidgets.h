// The widget kit: thin subclasses of Qt widgets that fix option lists, ranges
// and icons, and give the application stylesheet a class name to select.
// Every class carries Q_OBJECT so the stylesheet's type selectors match it by
// name (and match its base classes too). Colours and sizes live in the
// stylesheet, not here.
#pragma once

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTextBrowser>

class QAction;

// ---- Buttons -------------------------------------------------------------

// Template of every coloured button: pointing-hand cursor, look by stylesheet.
class RegularButton : public QPushButton
{
    Q_OBJECT
public:
    explicit RegularButton(const QString &label = QString(), QWidget *parent = nullptr);
};

class BlueButton : public RegularButton
{
    Q_OBJECT
public:
    explicit BlueButton(const QString &label = QString(), QWidget *parent = nullptr);
};

class GreenButton : public RegularButton
{
    Q_OBJECT
public:
    explicit GreenButton(const QString &label = QString(), QWidget *parent = nullptr);
};

class RedButton : public RegularButton
{
    Q_OBJECT
public:
    explicit RedButton(const QString &label = QString(), QWidget *parent = nullptr);
};

// Square blue icon button that asks for a new instrument search.
class RefreshButton : public BlueButton
{
    Q_OBJECT
public:
    explicit RefreshButton(QWidget *parent = nullptr);
};

// Square red icon button that deletes the selected option.
class DeleteButton : public RedButton
{
    Q_OBJECT
public:
    explicit DeleteButton(QWidget *parent = nullptr);
};

// ---- Text boxes ------------------------------------------------------------

// The message box: read-only, timestamped coloured lines, links open in the
// system web browser.
class MessageText : public QTextBrowser
{
    Q_OBJECT
public:
    explicit MessageText(QWidget *parent = nullptr);

    // Appends "hh:mm: " and text in a span of the colour that colour names:
    // "r"/"red", "g"/"green", "b"/"blue"; anything else is black. The text is
    // rich text and is not escaped, so a message may carry a link.
    void addText(const QString &text, const QString &colour = QString());

    // The six hex digits addText uses for a colour code ("AC1B2C", "000000").
    static QString colourCode(const QString &colour);

private:
    // True while the view shows the newest line; it then keeps following,
    // also when lines re-wrap as the scroll bar appears.
    bool m_follow = true;
};

// ---- Line edits ------------------------------------------------------------

// File-name field: refuses any edit that would bring in a forbidden character.
class SaveLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SaveLineEdit(const QString &text = QString(), QWidget *parent = nullptr);
};

// Folder field with a folder icon at its trailing end; users of the edit
// connect to open->triggered to offer a folder dialog.
class DirectoryLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit DirectoryLineEdit(const QString &text = QString(), QWidget *parent = nullptr);

    QAction *open = nullptr;
};

// ---- Choice boxes ------------------------------------------------------------

// 0 "SMU 1", 1 "SMU 2"; starts at 0.
class SMUComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit SMUComboBox(QWidget *parent = nullptr);
};

// 0 "Autorange", then the instrument's current ranges 1..5 from largest to
// smallest; starts at 0.
class RangeComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit RangeComboBox(QWidget *parent = nullptr);
};

// Oversampling rate: item i reads 2^(i+7), 128 to 32768; starts at "4096".
class OSRComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit OSRComboBox(QWidget *parent = nullptr);
};

// ---- Number boxes ------------------------------------------------------------

// 1 to 200.
class MinOneSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit MinOneSpinBox(int init_value = 1, QWidget *parent = nullptr);
};

// -10.5 V to 10.5 V in steps of 0.01, two decimals.
class VoltSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit VoltSpinBox(double init_value = 0.0, QWidget *parent = nullptr);
};

// ---- Bars and dialogs --------------------------------------------------------

// The splash screen's progress bar; its look comes from the stylesheet.
class SplashProgress : public QProgressBar
{
    Q_OBJECT
public:
    explicit SplashProgress(QWidget *parent = nullptr);
};

// The crash dialog: names the software, says where the report was logged and
// carries the report itself behind the details button.
class ErrorDialog : public QMessageBox
{
    Q_OBJECT
public:
    ErrorDialog(const QString &software, const QStringList &error, const QString &log_path,
                QWidget *parent = nullptr);
};
