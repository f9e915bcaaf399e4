/*
 * Joins the stored texts of a command's words; an empty list gives an empty string.
 */
#include "vantrel/Word.h"

namespace vantrel {

QString Word::compose(const QList<Word> &words)
{
    QStringList texts;
    texts.reserve(words.size());
    for (const Word &w : words)
        texts << w.text();
    return texts.join(QLatin1Char(' '));
}

}  // namespace vantrel
