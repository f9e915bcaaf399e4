/*
 * Collects the details of a database server and shows how a connection attempt went, without
 * opening any connection itself. Cancel is the only button wired up here; the others are public
 * for the dialog's user to connect, so pressing "Use Lab Database" does not close the dialog by
 * itself. The user fills the form with setFields, reads it back through the getters, and brackets
 * a test with setTesting and setResult.
 */
#include "views/LabDatabaseDialog.h"

#include "util/KestovaWidgets.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultPort = 5432;
const QColor kGood(0x00, 0x96, 0x39);
const QColor kBad(0xAC, 0x1B, 0x2C);
constexpr int kMinimumWidth = 460;
}  // namespace

LabDatabaseDialog::LabDatabaseDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Lab Database"));
    setWindowIcon(QIcon(QStringLiteral(":/kestova-icon")));
    host_edit = new QLineEdit;
    host_edit->setPlaceholderText(QStringLiteral("server name or address"));
    port_spin = new QSpinBox;
    // The range must come before the value: a spin box starts with a maximum of 99 and would cut
    // 5432 down to that.
    port_spin->setRange(1, 65535);
    port_spin->setValue(kDefaultPort);
    database_edit = new QLineEdit;
    user_edit = new QLineEdit;
    auto *note = new QLabel(QStringLiteral("The password is asked for when the server wants one and kept "
                                           "until the program ends; a pgpass file spares the question."));
    note->setWordWrap(true);
    result_label = new QLabel;
    result_label->setWordWrap(true);
    result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    test_btn = new BlueButton(QStringLiteral("Test Connection"));
    local_btn = new BlueButton(QStringLiteral("Use Local Database"));
    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Only the caption changes; the button keeps its Ok role and still triggers the box's accepted
    // signal.
    button_box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Use Lab Database"));
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Host"), host_edit);
    form->addRow(QStringLiteral("Port"), port_spin);
    form->addRow(QStringLiteral("Database"), database_edit);
    form->addRow(QStringLiteral("User"), user_edit);
    auto *tests = new QHBoxLayout;
    tests->setSpacing(8);
    tests->addWidget(test_btn);
    tests->addWidget(local_btn);
    tests->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addLayout(tests);
    layout->addWidget(result_label);
    layout->addWidget(button_box);
    setMinimumWidth(kMinimumWidth);
}

void LabDatabaseDialog::setFields(const QString &host, int port, const QString &database, const QString &user)
{
    host_edit->setText(host);
    // Zero or a negative port means none was set and gives 5432. A port above 65535 is held at
    // 65535 by the spin box.
    port_spin->setValue(port > 0 ? port : kDefaultPort);
    database_edit->setText(database);
    user_edit->setText(user);
}

// Host, database and user are trimmed on reading, so a pasted name with stray spaces still works;
// the fields themselves keep what was typed.
QString LabDatabaseDialog::host() const
{
    return host_edit->text().trimmed();
}

int LabDatabaseDialog::port() const
{
    return port_spin->value();
}

QString LabDatabaseDialog::database() const
{
    return database_edit->text().trimmed();
}

QString LabDatabaseDialog::user() const
{
    return user_edit->text().trimmed();
}

void LabDatabaseDialog::setResult(const QString &text, bool ok)
{
    QPalette palette = result_label->palette();
    palette.setColor(QPalette::WindowText, ok ? kGood : kBad);
    result_label->setPalette(palette);
    result_label->setText(text);
}

QString LabDatabaseDialog::result() const
{
    return result_label->text();
}

// Passing false only enables the button again. "Connecting…" stays on show until setResult
// replaces it, so a finished test needs both calls.
void LabDatabaseDialog::setTesting(bool testing)
{
    test_btn->setEnabled(!testing);
    if (testing) {
        QPalette palette = result_label->palette();
        // Takes the neutral colour from the Text role, as WindowText may still be green or red
        // from the last result.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Text));
        result_label->setPalette(palette);
        result_label->setText(QStringLiteral("Connecting…"));
    }
}

// Blocks until the dialog is closed. The password pointer must not be null; it is written only on
// acceptance, so a cancelled dialog leaves the caller's string as it was. An empty password that
// is accepted still returns true.
bool LabDatabaseDialog::askPassword(QWidget *parent, const QString &user, const QString &host, QString *password)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Lab Database Password"));
    dialog.setLabelText(QStringLiteral("Password of %1 on %2:").arg(user.isEmpty() ? QStringLiteral("the user") : user,
                                                                     host));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *password = dialog.textValue();
    return true;
}
