// What the crash report says about a failure that no code handled: where it
// arose (outermost call first), its kind and its message. The call stack is
// the one recorded when the failure was thrown, not where it was caught.
#pragma once

#include <QString>
#include <QStringList>

#include <exception>

class FailureReport
{
public:
    QString kind;        // e.g. "std::runtime_error"
    QString message;     // what() of the failure
    QStringList stack;   // location lines, outermost call first, each ending "\n"

    // Describes the failure being handled now (call from inside a catch
    // block). object is the caught exception's address when known: it picks
    // the stack recorded at that exception's throw.
    static FailureReport fromCurrentException(const void *object = nullptr);

    // A report about the calling code itself (no failure in flight).
    static FailureReport fromHere(const QString &kind, const QString &message);

    // The report as text lines, each ending "\n": a heading, the stack, and
    // last "kind: message".
    QStringList lines() const;
};
