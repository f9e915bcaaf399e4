// A stand-in for the user at the screen who answers the application's modal
// dialogs (questions, prompts, name and folder choosers) as planned by a test.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace e2e {

// A user at the screen: answers each modal dialog that opens with the next
// planned answer, and notes every dialog it saw. A dialog nobody planned for
// is noted and dismissed, so a failing test fails instead of hanging.
class User : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
    };
    using Answer = std::function<void(QWidget *dialog)>;

    User()
    {
        connect(&m_timer, &QTimer::timeout, this, &User::look);
        m_timer.start(15);
    }

    void plan(const QString &title, Answer answer) { m_plans.append({title, std::move(answer)}); }
    int pending() const { return m_plans.size(); }

    QList<Seen> seen;
    QStringList unexpected;

    // Plain answers.
    static Answer press(QMessageBox::StandardButton button)
    {
        return [button](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QVERIFY2(box, "not a message box");
            QPushButton *b = qobject_cast<QPushButton *>(box->button(button));
            QVERIFY2(b, "the box has no such button");
            QTest::mouseClick(b, Qt::LeftButton);
        };
    }
    static Answer escape()
    {
        return [](QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
    }
    static Answer closeWindow()
    {
        return [](QWidget *dialog) { dialog->close(); };
    }
    // Types into the dialog's line edit and presses Enter.
    static Answer type(const QString &text)
    {
        return [text](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            QVERIFY2(edit, "no line edit in the dialog");
            edit->selectAll();
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    }

    // In the folder chooser: types the folder's path and presses Enter.
    static Answer chooseFolder(const QString &path)
    {
        return [path](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY2(edit, "not the folder chooser");
            edit->selectAll();
            QTest::keyClicks(edit, path);
            QTest::keyClick(edit, Qt::Key_Return);
        };
    }

private:
    struct Plan
    {
        QString title;
        Answer answer;
    };

    void look()
    {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) {
            m_handled.clear();
            return;
        }
        if (m_handled == dialog)
            return;  // still closing
        m_handled = dialog;
        auto *box = qobject_cast<QMessageBox *>(dialog);
        seen.append({dialog->windowTitle(), box ? box->text() : QString()});
        if (m_plans.isEmpty() || m_plans.first().title != dialog->windowTitle()) {
            unexpected << dialog->windowTitle() + QStringLiteral(": ") + (box ? box->text() : QString());
            if (auto *d = qobject_cast<QDialog *>(dialog))
                d->reject();
            else
                dialog->close();
            return;
        }
        const Plan plan = m_plans.takeFirst();
        plan.answer(dialog);
        // The same box may open again at once (the pixel prompt is reused).
        if (m_handled && !m_handled->isVisible())
            m_handled.clear();
    }

    QTimer m_timer;
    QList<Plan> m_plans;
    QPointer<QWidget> m_handled;
};

}  // namespace e2e
