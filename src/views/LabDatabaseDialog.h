// "Lab Database…": where the run history lives when a lab shares one
// PostgreSQL server: its host, port, database and user, a "Test Connection"
// that says plainly what happened, and "Use Local Database" to go back to the
// file on this computer. The password is never a field here: it is asked
// for when the server wants one and kept for the session only.
#pragma once

#include <QDialog>
#include <QString>

class BlueButton;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class LabDatabaseDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LabDatabaseDialog(QWidget *parent = nullptr);

    void setFields(const QString &host, int port, const QString &database, const QString &user);
    QString host() const;
    int port() const;
    QString database() const;
    QString user() const;

    // The outcome of a test or of a change, green or red.
    void setResult(const QString &text, bool ok);
    QString result() const;
    // While a test waits for the server.
    void setTesting(bool testing);

    // The password for `user` on `host`, asked in password mode; false when
    // cancelled.
    static bool askPassword(QWidget *parent, const QString &user, const QString &host, QString *password);

    QLineEdit *host_edit = nullptr;
    QSpinBox *port_spin = nullptr;
    QLineEdit *database_edit = nullptr;
    QLineEdit *user_edit = nullptr;
    QLabel *result_label = nullptr;
    BlueButton *test_btn = nullptr;
    BlueButton *local_btn = nullptr;
    QDialogButtonBox *button_box = nullptr;
};
