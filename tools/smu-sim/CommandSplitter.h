#pragma once
// Cuts a byte stream without terminators into commands. A new command starts
// wherever one of the command words ("smu1", "smu2", "pixgateio", "product",
// "serial") begins, so back-to-back writes that arrive together are told
// apart; a trailing piece that could still grow into a command is held until
// more bytes come or the caller gives up waiting (takePending).

#include <QByteArray>
#include <QList>

namespace smusim {

class CommandSplitter
{
public:
    // Appends bytes and returns the commands that are complete now.
    QList<QByteArray> feed(const QByteArray& bytes);

    bool hasPending() const { return !pending_.isEmpty(); }
    // Gives up on the held piece and returns it as it is.
    QByteArray takePending();

private:
    QByteArray pending_;
};

} // namespace smusim
