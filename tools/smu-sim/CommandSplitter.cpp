/*
 * Joins each new chunk to the held bytes, cuts at each command word found past the first byte, and
 * holds back only the last piece, while CommandGrammar says it could grow.
 */
#include "CommandSplitter.h"

#include "CommandGrammar.h"

#include <algorithm>

namespace smusim {

QList<QByteArray> CommandSplitter::feed(const QByteArray& bytes)
{
    pending_ += bytes;
    QList<int> starts;
    for (const QByteArray& word : CommandGrammar::starters()) {
        for (int at = pending_.indexOf(word, 1); at >= 0; at = pending_.indexOf(word, at + 1))
            starts.append(at);
    }
    // Positions come grouped by word, not by place, so sorting must precede the cutting.
    std::sort(starts.begin(), starts.end());

    QList<QByteArray> commands;
    int from = 0;
    for (int at : starts) {
        if (at > from) {
            commands.append(pending_.mid(from, at - from));
            from = at;
        }
    }
    const QByteArray last = pending_.mid(from);
    pending_.clear();
    if (CommandGrammar::couldGrow(last))
        pending_ = last;
    else if (!last.isEmpty())
        commands.append(last);
    return commands;
}

QByteArray CommandSplitter::takePending()
{
    QByteArray piece = pending_;
    pending_.clear();
    return piece;
}

} // namespace smusim
