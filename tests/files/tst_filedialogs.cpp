/*
 * Drives the modal dialogs behind FileFunctions and checks what they show, what they return and
 * what they leave on disk. Such a call blocks in the dialog's own event loop, so a test first arms
 * onModal() with a lambda and then makes the call; the lambda runs while the dialog is open, notes
 * its texts and answers it. What it noted reaches the checks through locals captured by reference.
 * The profile tests share the one folder that belongs to kSoftware, which init() empties before
 * each data row, while the chooser tests use temporary folders.
 */
#include "util/FileDialogs.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>

using FileFunctions::DeleteResult;
Q_DECLARE_METATYPE(DeleteResult)

namespace {

const QString kSoftware = QStringLiteral("Mireth");

// The offscreen platform warns at every dialog that it cannot resize windows.
QtMessageHandler g_testHandler = nullptr;
// Drops one known message and hands the rest to the handler that was installed before, so the test
// log still gets them.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints")))
        return;
    g_testHandler(type, context, message);
}

// Calls action with the next visible modal dialog of type T, from inside the
// dialog's own event loop.
template <class T>
void onModal(std::function<void(T *)> action)
{
    // The timer outlives this function, which returns before the dialog opens, so it has no owner
    // here and deletes itself on both ways out. It uses deleteLater() because it is then inside
    // its own timeout signal.
    auto *timer = new QTimer;
    // Counted from the call of onModal(), not from the opening of the dialog. After 30 seconds
    // without a match the polling ends and action is not run, which a test notices by its
    // untouched locals.
    QDeadlineTimer deadline(30000);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action, deadline] {
        // A modal widget of another type casts to null and counts as "not there yet", so polling
        // goes on until the wanted type is on top.
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) {
            if (deadline.hasExpired()) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        // Stopped before action runs: if action enters an event loop of its own, a live timer
        // would fire again and answer a dialog twice.
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
}

// What a question box looked like, and how it is answered.
struct Question
{
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool shown = false;
};

// Notes everything before answering, since the answer ends the box. Any text for how other than
// "yes", "no" and "escape" takes the last branch, which the tables reach with "close".
void answer(QMessageBox *box, const QString &how, Question *seen)
{
    seen->shown = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->buttons = box->standardButtons();
    // The box gives its default button as a pointer; this turns it back into the enum value that
    // can be compared.
    seen->defaultButton = box->standardButton(box->defaultButton());
    if (how == QLatin1String("yes"))
        box->button(QMessageBox::Yes)->click();
    else if (how == QLatin1String("no"))
        box->button(QMessageBox::No)->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(box, Qt::Key_Escape);
    else  // closed by the window's close button
        box->close();
}

// A failed check returns from this helper only. The failure is recorded, but the calling test runs
// on to its own checks.
void verifyYesNoQuestion(const Question &q)
{
    QVERIFY(q.shown);
    QCOMPARE(q.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(q.defaultButton, QMessageBox::No);
}

bool writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The marker text makes a comparison with an unreadable file fail visibly, where an empty result
// could pass for an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT

private:
    QWidget *m_parent = nullptr;
    QString folder() const { return FileFunctions::configFolder(kSoftware); }

private slots:
    void initTestCase()
    {
        g_testHandler = qInstallMessageHandler(quietOffscreen);
        m_parent = new QWidget;
        m_parent->resize(400, 300);
        m_parent->show();
    }
    void cleanupTestCase()
    {
        // The widget goes first, while the message filter is still in place.
        delete m_parent;
        qInstallMessageHandler(g_testHandler);
    }

    void init()
    {
        // Leaves an existing, empty folder for each row. Rows that need it missing remove it again
        // themselves.
        QDir(folder()).removeRecursively();
        QVERIFY(QDir().mkpath(folder()));
    }

    void profileNamePrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("profileExists");
        // An empty text also means that no question may appear: the test requires question.shown
        // to equal !overwrite.isEmpty().
        QTest::addColumn<QString>("overwrite");  // how "Overwrite Profile?" is answered
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("message");

        const QString forbidden = QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");
        QTest::newRow("new name") << "Cell A" << true << true << false << "" << true << "";
        QTest::newRow("cancelled") << "Cell A" << false << true << false << "" << false << "";
        QTest::newRow("empty name") << "" << true << true << false << "" << false << "No profile name given.";
        QTest::newRow("slash") << "a/b" << true << true << false << "" << false << forbidden;
        QTest::newRow("question mark") << "a?" << true << true << false << "" << false << forbidden;
        // The name must come back as typed, with the two leading spaces and the trailing one.
        QTest::newRow("spaces kept") << "  Cell A " << true << true << false << "" << true << "";
        QTest::newRow("percent sign") << "Device 50%" << true << true << false << "" << true << "";
        QTest::newRow("no profile folder") << "Cell A" << true << false << false << "" << false
                                           << "Save directory does not exist";
        QTest::newRow("overwrite: no") << "Cell A" << true << true << true << "no" << false << "";
        QTest::newRow("overwrite: escape") << "Cell A" << true << true << true << "escape" << false << "";
        QTest::newRow("overwrite: closed") << "Cell A" << true << true << true << "close" << false << "";
        QTest::newRow("overwrite: yes") << "Cell A" << true << true << true << "yes" << true << "";
    }
    void profileNamePrompt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(bool, folderExists);
        QFETCH(bool, profileExists);
        QFETCH(QString, overwrite);
        QFETCH(bool, named);
        QFETCH(QString, message);

        const QString profile = FileFunctions::configFilePath(kSoftware, typed);
        if (!folderExists)
            QVERIFY(QDir(folder()).removeRecursively());
        if (profileExists)
            QVERIFY(writeRaw(profile, "[SAVING]\r\ndevice_name = old\r\n\r\n"));

        // The lambdas below write to these by reference. That works because getProfileName() does
        // not return until its dialogs are done, so the locals are still alive.
        QString title, label, initial;
        QWidget *dialogParent = nullptr;
        Question question;
        onModal<QInputDialog>([&](QInputDialog *dialog) {
            title = dialog->windowTitle();
            label = dialog->labelText();
            initial = dialog->textValue();
            dialogParent = dialog->parentWidget();
            dialog->setTextValue(typed);
            if (!accept) {
                dialog->reject();
                return;
            }
            // Armed before accept(), because the test gets control back only when getProfileName()
            // returns, and by then the question must have been answered.
            if (!overwrite.isEmpty())
                onModal<QMessageBox>([&](QMessageBox *box) { answer(box, overwrite, &question); });
            dialog->accept();
        });
        const auto [name, text] = FileFunctions::getProfileName(m_parent, kSoftware);

        QCOMPARE(title, QStringLiteral("Set Profile Name"));
        QCOMPARE(label, QStringLiteral("Settings profile name (cannot contain \\ / : * ? \" < > |):"));
        QCOMPARE(initial, QString());
        QCOMPARE(dialogParent, m_parent);
        QCOMPARE(text, message);
        // Name and message together tell the outcomes apart: "Cell A" cancelled gives no name and
        // no message, "a/b" gives no name and the list of forbidden characters, and an accepted
        // name comes with an empty message.
        QCOMPARE(name.has_value(), named);
        if (named)
            QCOMPARE(*name, typed);
        QCOMPARE(question.shown, !overwrite.isEmpty());
        if (question.shown) {
            verifyYesNoQuestion(question);
            QCOMPARE(question.title, QStringLiteral("Overwrite Profile?"));
            QCOMPARE(question.text, QStringLiteral("Settings profile with this name already exist, do you want "
                                                   "to overwrite the existing profile?"));
        }
        // Asking never writes: the old profile is untouched whatever the answer.
        if (profileExists)
            QCOMPARE(readAll(profile), QByteArray("[SAVING]\r\ndevice_name = old\r\n\r\n"));
        else if (folderExists)
            QVERIFY(QDir(folder()).isEmpty());
    }

    void deleteProfile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("present");  // "file", "vanishes", "folder"
        QTest::addColumn<DeleteResult>("result");
        QTest::addColumn<bool>("remains");
        QTest::newRow("no") << "no" << "file" << DeleteResult::Declined << true;
        QTest::newRow("escape") << "escape" << "file" << DeleteResult::Declined << true;
        QTest::newRow("closed") << "close" << "file" << DeleteResult::Declined << true;
        QTest::newRow("yes") << "yes" << "file" << DeleteResult::Deleted << false;
        // The file is there when the question opens and gone when Yes is clicked, so the result
        // must come from the deletion itself.
        QTest::newRow("yes, file vanished") << "yes" << "vanishes" << DeleteResult::NotFound << false;
        QTest::newRow("yes, refused") << "yes" << "folder" << DeleteResult::PermissionDenied << true;
    }
    void deleteProfile()
    {
        QFETCH(QString, how);
        QFETCH(QString, present);
        QFETCH(DeleteResult, result);
        QFETCH(bool, remains);

        const QString profile = FileFunctions::configFilePath(kSoftware, "Cell A");
        if (present == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(profile + "/inner"));  // cannot be deleted as a file, even by root
        else
            QVERIFY(writeRaw(profile, "[S]\r\n"));

        Question question;
        onModal<QMessageBox>([&](QMessageBox *box) {
            // Runs inside the open question box, between asking and answering.
            if (present == QLatin1String("vanishes"))
                QFile::remove(profile);
            answer(box, how, &question);
        });
        QCOMPARE(FileFunctions::deleteConfigFile(m_parent, kSoftware, "Cell A"), result);
        verifyYesNoQuestion(question);
        QCOMPARE(question.title, QStringLiteral("Delete Profile?"));
        QCOMPARE(question.text, QStringLiteral("Are you sure you want to delete the settings profile: Cell A"));
        // True for a folder too, which is how the refused row sees that its obstacle is still
        // there.
        QCOMPARE(QFileInfo::exists(profile), remains);
    }

    void directoryChooser_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void directoryChooser()
    {
        QFETCH(bool, accept);
        QTemporaryDir start;
        QTemporaryDir chosen;
        QString title, shownDirectory;
        onModal<QFileDialog>([&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            shownDirectory = dialog->directory().absolutePath();
            if (!accept) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(chosen.path());
            // The cast is needed because accept() is protected in QFileDialog but public in
            // QDialog. The call is virtual, so QFileDialog's version still runs.
            static_cast<QDialog *>(dialog)->accept();  // QFileDialog's own accept checks the choice
        });
        const QString result = FileFunctions::directoryFromDialog(m_parent, start.path());
        QCOMPARE(title, QStringLiteral("Select Directory"));
        QCOMPARE(shownDirectory, start.path());
        // A cancelled dialog gives an empty path, not the start folder.
        QCOMPARE(result, accept ? chosen.path() : QString());
    }

    void saveFileChooser_data()
    {
        QTest::addColumn<QString>("typed");  // empty: cancelled
        QTest::addColumn<QString>("filename");
        QTest::newRow("data.csv") << "data.csv" << "data";
        // Only the final ".csv" is cut off: the dot in "1.5" stays, giving "run 1.5 V".
        QTest::newRow("dots in name") << "run 1.5 V.csv" << "run 1.5 V";
        QTest::newRow("typed without extension") << "data" << "data";
        QTest::newRow("cancelled") << "" << "";
    }
    void saveFileChooser()
    {
        QFETCH(QString, typed);
        QFETCH(QString, filename);
        QTemporaryDir results;
        QString title, shownDirectory;
        QStringList filters;
        onModal<QFileDialog>([&](QFileDialog *dialog) {
            title = dialog->windowTitle();
            shownDirectory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            if (typed.isEmpty()) {
                dialog->reject();
                return;
            }
            // An absolute path, so the choice lands in the temporary folder although the dialog
            // opens in the home folder.
            dialog->selectFile(results.filePath(typed));
            static_cast<QDialog *>(dialog)->accept();
        });
        const QMap<QString, QString> result = FileFunctions::pathFromDialog(m_parent);
        QCOMPARE(title, QStringLiteral("Save Data"));
        QCOMPARE(shownDirectory, QDir::homePath());
        QCOMPARE(filters, QStringList{"CSV (Comma delimited) (*.csv)"});
        if (typed.isEmpty()) {
            QVERIFY(result.isEmpty());
        } else {
            // The path is split into the folder and the name without extension. "data.csv" and
            // "data" both give the filename "data"; a cancelled dialog gives an empty map.
            QCOMPARE(result.value("filepath"), results.path());
            QCOMPARE(result.value("filename"), filename);
            QCOMPARE(result.size(), 2);
        }
    }
};

// Creates a QApplication, which the dialogs need. The .moc include below it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
