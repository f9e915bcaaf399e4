/*
 * Decides whether a piece of text is a command, could still become one, or neither. Both answers
 * come from one table of word templates: match() needs the same number of words with each one
 * fitting, while couldGrow() accepts an unfinished last word and missing later ones. Arguments are
 * checked by form and handed out as text, so ranges are left to the caller.
 */
#include "CommandGrammar.h"

#include "NumberText.h"

#include <QRegularExpression>

namespace smusim {

namespace {

// Placeholders must begin with '<', since match() tells arguments from literals by that character.
struct Template {
    CommandGrammar::Kind kind;
    QList<QByteArray> words; // literals, or "<ch>", "<int>", "<num>", "<switch>"
};

// No two templates fit the same words, so their order does not affect the result. A new command
// word at the start also belongs in starters().
const QList<Template>& templates()
{
    using K = CommandGrammar::Kind;
    static const QList<Template> all = {
        {K::SetRange, {"<ch>", "set", "range", "<int>"}},
        {K::SetOsr, {"<ch>", "set", "osr", "<int>"}},
        {K::SetVoltage, {"<ch>", "set", "voltage", "<num>"}},
        {K::SetEnabled, {"<ch>", "set", "enabled", "<switch>"}},
        {K::Oneshot, {"<ch>", "oneshot", "<num>"}},
        {K::MeasureI, {"<ch>", "measurei"}},
        {K::GetError, {"<ch>", "get", "error"}},
        {K::SetDirection, {"pixgateio", "set", "direction", "ppins", "<int>", "<int>"}},
        {K::SetPin, {"pixgateio", "set", "value", "pin", "<int>", "<switch>"}},
        {K::GetPin, {"pixgateio", "get", "value", "pin", "<int>"}},
        {K::GetRiserId, {"pixgateio", "get", "rbid"}},
        {K::ProductId, {"product", "id"}},
        {K::Serial, {"serial"}},
    };
    return all;
}

// Case matters: "true" does not fit. parseSwitch() must accept the same four words.
const QList<QByteArray> kSwitchWords = {"1", "True", "0", "False"};
const QList<QByteArray> kChannelWords = {"smu1", "smu2"};

bool wordFits(const QByteArray& pattern, const QByteArray& word)
{
    if (pattern == "<ch>")
        return kChannelWords.contains(word);
    if (pattern == "<int>") {
        int v = 0;
        return NumberText::parseInteger(word, &v);
    }
    if (pattern == "<num>") {
        double v = 0;
        return NumberText::parseDecimal(word, &v);
    }
    if (pattern == "<switch>")
        return kSwitchWords.contains(word);
    return pattern == word;
}

// Could `word` still become a word that fits `pattern` with more bytes?
bool wordCouldGrow(const QByteArray& pattern, const QByteArray& word)
{
    // An empty word is a prefix of every option, so a word that has not begun can always grow;
    // "smu" can too, "smu3" cannot.
    auto prefixOfAny = [&word](const QList<QByteArray>& options) {
        for (const QByteArray& o : options)
            if (o.startsWith(word))
                return true;
        return false;
    };
    if (pattern == "<ch>")
        return prefixOfAny(kChannelWords);
    if (pattern == "<switch>")
        return prefixOfAny(kSwitchWords);
    if (pattern == "<int>") {
        // Looser than a whole integer: a lone sign or nothing at all still passes.
        static const QRegularExpression partial(QStringLiteral("^[+-]?[0-9]*$"));
        return partial.match(QString::fromLatin1(word)).hasMatch();
    }
    if (pattern == "<num>") {
        // Also accepts unfinished forms such as "1e-" or a single point.
        static const QRegularExpression partial(
            QStringLiteral("^[+-]?[0-9]*\\.?[0-9]*([eE][+-]?[0-9]*)?$"));
        return partial.match(QString::fromLatin1(word)).hasMatch();
    }
    return pattern.startsWith(word);
}

} // namespace

QList<QByteArray> CommandGrammar::words(const QByteArray& text)
{
    QList<QByteArray> out;
    const QByteArray simple = text.simplified();
    // Splitting an empty array would give one empty word instead of none.
    if (simple.isEmpty())
        return out;
    return simple.split(' ');
}

CommandGrammar::Match CommandGrammar::match(const QByteArray& text)
{
    Match m;
    const QList<QByteArray> w = words(text);
    for (const Template& t : templates()) {
        if (t.words.size() != w.size())
            continue;
        bool fits = true;
        for (int i = 0; i < w.size() && fits; ++i)
            fits = wordFits(t.words.at(i), w.at(i));
        if (!fits)
            continue;
        m.kind = t.kind;
        // "smu2 set voltage 0.5" gives channel 2 and the argument "0.5"; "pixgateio set value pin
        // 3 True" leaves the channel at 0 and gives "3" and "True".
        for (int i = 0; i < w.size(); ++i) {
            const QByteArray& p = t.words.at(i);
            if (p == "<ch>")
                m.channel = w.at(i) == "smu1" ? 1 : 2;
            else if (p.startsWith('<'))
                m.args.append(w.at(i));
        }
        return m;
    }
    return m;
}

bool CommandGrammar::couldGrow(const QByteArray& text)
{
    // A complete command gives false even where more digits could follow, as in "smu1 set voltage
    // 1". False alone therefore does not mean the text is hopeless; match() tells the two apart.
    if (match(text).kind != Kind::Unknown)
        return false;
    // Keep an empty last word when the text ends in a space: the next word
    // has not started yet.
    QList<QByteArray> w = text.trimmed().isEmpty() ? QList<QByteArray>() : text.trimmed().split(' ');
    if (w.isEmpty())
        return true;
    // The space closes the word before it: "smu1 se" can grow, but in "smu1 se " the word "se" has
    // to fit as it stands, and does not.
    if (text.endsWith(' '))
        w.append(QByteArray());
    for (const Template& t : templates()) {
        if (w.size() > t.words.size())
            continue;
        bool fits = true;
        // All words but the last must fit fully. For "pixgateio get va" the first two do, and "va"
        // can become "value".
        for (int i = 0; i + 1 < w.size() && fits; ++i)
            fits = wordFits(t.words.at(i), w.at(i));
        if (fits && wordCouldGrow(t.words.at(w.size() - 1), w.last()))
            return true;
    }
    return false;
}

const QList<QByteArray>& CommandGrammar::starters()
{
    static const QList<QByteArray> all = {"smu1", "smu2", "pixgateio", "product", "serial"};
    return all;
}

// Leaves *on untouched when the word is not a switch word.
bool CommandGrammar::parseSwitch(const QByteArray& word, bool* on)
{
    if (word == "1" || word == "True") {
        *on = true;
        return true;
    }
    if (word == "0" || word == "False") {
        *on = false;
        return true;
    }
    return false;
}

} // namespace smusim
