#pragma once
// The command grammar of the instrument: which word sequences it knows, and
// whether a piece of text could still grow into one. The serial line has no
// terminator, so the stream splitter and the instrument both rely on it.

#include <QByteArray>
#include <QList>

namespace smusim {

class CommandGrammar
{
public:
    enum class Kind {
        Unknown,
        SetRange,      // ch set range <int>
        SetOsr,        // ch set osr <int>
        SetVoltage,    // ch set voltage <num>
        SetEnabled,    // ch set enabled <switch>
        Oneshot,       // ch oneshot <num>
        MeasureI,      // ch measurei
        GetError,      // ch get error
        SetDirection,  // pixgateio set direction ppins <int> <int>
        SetPin,        // pixgateio set value pin <int> <switch>
        GetPin,        // pixgateio get value pin <int>
        GetRiserId,    // pixgateio get rbid
        ProductId,     // product id
        Serial,        // serial
    };

    struct Match {
        Kind kind = Kind::Unknown;
        int channel = 0;            // 1 or 2 for "smu1"/"smu2" commands
        QList<QByteArray> args;     // the placeholder words in order
    };

    // Words separated by white space; surrounding white space is ignored.
    static QList<QByteArray> words(const QByteArray& text);

    // Matches the word shapes only (placeholders are checked by form, not by
    // range); an unknown shape gives Kind::Unknown.
    static Match match(const QByteArray& text);

    // True when the text is not a command yet but more bytes could make it
    // one ("smu1 set", "pixgateio get va").
    static bool couldGrow(const QByteArray& text);

    // The words every command starts with.
    static const QList<QByteArray>& starters();

    // A switch argument: "1"/"True" on, "0"/"False" off.
    static bool parseSwitch(const QByteArray& word, bool* on);
};

} // namespace smusim
