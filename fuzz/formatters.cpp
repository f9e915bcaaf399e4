// Fuzz target: instrument replies through the strict UTF-8 decoding and every
// reply formatter. The "auto" rule is checked against recognisers of its own,
// written without regular expressions, and every number it returns against
// the C library's reading of the same digits.
#include "FuzzInput.h"

#include "vantrel/Errors.h"
#include "vantrel/Formatters.h"
#include "vantrel/Utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

using vantrel::ReplyValue;

namespace {

// ---- The number grammar as a finite automaton ----------------------------
// (-|+)? digits (. digits)? (e -? digits (. digits)?)?
enum NumberState { S0, Sign, Int, Dot, Frac, E, ESign, Exp, EDot, EFrac, Dead, StateCount };

// Compares with ASCII '0' to '9' only; QChar::isDigit would also take the decimal digits of other
// scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// One move of the automaton. A character with no move from the current state leads to Dead, which
// the default branch keeps, so a text that went wrong cannot recover. "-1.5e3" runs through Sign,
// Int, Dot, Frac, E and Exp.
NumberState step(NumberState s, QChar c)
{
    const bool digit = isDigit(c);
    switch (s) {
    case S0:
        if (c == QLatin1Char('-') || c == QLatin1Char('+'))
            return Sign;
        return digit ? Int : Dead;
    case Sign:
        return digit ? Int : Dead;
    case Int:
        if (digit)
            return Int;
        if (c == QLatin1Char('.'))
            return Dot;
        return c == QLatin1Char('e') ? E : Dead;
    case Dot:
        return digit ? Frac : Dead;
    case Frac:
        if (digit)
            return Frac;
        return c == QLatin1Char('e') ? E : Dead;
    case E:
        // Only a minus may follow the "e", so "1e+5" is not a number here, although strtod would
        // read it.
        if (c == QLatin1Char('-'))
            return ESign;
        return digit ? Exp : Dead;
    case ESign:
        return digit ? Exp : Dead;
    case Exp:
        if (digit)
            return Exp;
        // The exponent may have a fraction of its own. "1e5.5" therefore passes the grammar while
        // strtod stops before ".5", which makes it a number shape that may be refused.
        return c == QLatin1Char('.') ? EDot : Dead;
    case EDot:
        return digit ? EFrac : Dead;
    case EFrac:
        return digit ? EFrac : Dead;
    default:
        return Dead;
    }
}

// These are the states entered by a digit, so "5.", "1e" and "-" count as unfinished, and the
// empty text, still in S0, is no number.
bool accepting(NumberState s) { return s == Int || s == Frac || s == Exp || s == EFrac; }

bool isNumber(const QString &text)
{
    NumberState s = S0;
    for (const QChar c : text) {
        s = step(s, c);
        if (s == Dead)
            return false;
    }
    return accepting(s);
}

// ---- Bracketed lists: "[" (N ";"?)+ "]" "\n"? and "[" (N "," N ";"?)+ "]" "\n"? ----
// Simulated as a set of states, so that "12" may be one number or two.
class BracketRecogniser
{
public:
    explicit BracketRecogniser(bool pairs) : pairs_(pairs) {}

    // All readings still possible are kept as bits of one word, so nothing has to backtrack, and
    // an empty set means that no reading is left. The text matches when some reading ends behind
    // the "]" or behind the one line end allowed after it.
    bool matches(const QString &text) const
    {
        quint64 states = bit(Open);
        for (const QChar c : text) {
            states = next(states, c);
            if (!states)
                return false;
        }
        return states & (bit(Closed) | bit(LineEnd));
    }

private:
    enum Phase { Open, Closed, LineEnd, AfterItem, AfterSemicolon, FirstNumber };
    static quint64 bit(int index) { return quint64(1) << index; }
    // Bit index of number k of an item in state s; the numbers' blocks follow the phases.
    // FirstNumber is 5 and StateCount 11, so num(1, Int) is 5 + 11 + 2 = 18, and the highest
    // index, num(1, Dead), is 26, within the 64 bits. A new phase has to stand before FirstNumber,
    // or its bit would overlap a number's.
    static int num(int k, NumberState s) { return FirstNumber + k * StateCount + s; }
    int last() const { return pairs_ ? 1 : 0; }

    // Adds the states reached without reading a character. After "[1" in a plain list the set
    // holds Int, AfterItem and a fresh S0, so a following "2" may extend the number or begin the
    // next item.
    quint64 closure(quint64 states) const
    {
        for (int s = 0; s < StateCount; ++s) {
            if (accepting(NumberState(s)) && (states & bit(num(last(), NumberState(s)))))
                states |= bit(AfterItem);
        }
        // Has to come after the loop, which may just have set AfterItem. One pass is enough, since
        // the S0 added here is not accepting.
        if (states & (bit(AfterItem) | bit(AfterSemicolon)))
            states |= bit(num(0, S0));
        return states;
    }

    quint64 next(quint64 states, QChar c) const
    {
        quint64 out = 0;
        if ((states & bit(Open)) && c == QLatin1Char('['))
            out |= bit(num(0, S0));
        if ((states & bit(AfterItem)) && c == QLatin1Char(';'))
            out |= bit(AfterSemicolon);
        // A semicolon before the "]" is allowed, but "[]" is not: after "[" only the S0 of a first
        // number is set, and "]" has no move from there.
        if ((states & (bit(AfterItem) | bit(AfterSemicolon))) && c == QLatin1Char(']'))
            out |= bit(Closed);
        if ((states & bit(Closed)) && c == QLatin1Char('\n'))
            out |= bit(LineEnd);
        for (int k = 0; k <= last(); ++k) {
            for (int s = 0; s < StateCount; ++s) {
                if (!(states & bit(num(k, NumberState(s)))))
                    continue;
                // Dead is left out of the set, so that failed readings vanish and the set can
                // become empty.
                const NumberState t = step(NumberState(s), c);
                if (t != Dead)
                    out |= bit(num(k, t));
                // The comma leads from a finished first number to the second one of the pair.
                // Without pairs no state takes a comma, so no text is both a table and a list.
                if (pairs_ && k == 0 && accepting(NumberState(s)) && c == QLatin1Char(','))
                    out |= bit(num(1, S0));
            }
        }
        return closure(out);
    }

    bool pairs_;
};

// Treats chars as a set: they go from both ends in any order and number, while those inside the
// text stay.
QString stripEnds(QString text, const QString &chars)
{
    while (!text.isEmpty() && chars.contains(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && chars.contains(text.back()))
        text.chop(1);
    return text;
}

// The C library's reading of one number piece; nullopt when it does not take
// the whole piece or the value is out of range. A subnormal result also comes
// with ERANGE, yet it is the number's value: only a result that underflowed
// to zero counts as out of range.
std::optional<double> libcNumber(const QString &piece)
{
    const QByteArray ascii = piece.trimmed().toLatin1();
    if (ascii.isEmpty())
        return std::nullopt;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success; an old ERANGE would
    // make a plain "0" look like an underflow.
    errno = 0;
    const double value = std::strtod(ascii.constData(), &end);
    // Refuses a piece read only in part, such as "1e5.5", and one that overflows to infinity, such
    // as "1e999".
    if (end != ascii.constData() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    if (errno == ERANGE && value == 0.0)
        return std::nullopt;
    return value;
}

// The == operator takes 0.0 and -0.0 for equal, so the sign bit is compared as well: "-0" has to
// come back negative.
bool sameDouble(double a, double b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

// Pieces of a bracketed reply's numbers, in order.
QStringList numberPieces(const QString &text)
{
    // "[1,2;3,4;]\n" is stripped to "1,2;3,4" and gives the pieces 1, 2, 3 and 4; stripping first
    // keeps the last semicolon from adding an empty piece.
    QString body = stripEnds(text, QStringLiteral("\n[];"));
    body.replace(QLatin1Char(','), QLatin1Char(';'));
    return body.split(QLatin1Char(';'));
}

void checkNumbers(const QString &raw, const QVector<double> &values)
{
    const QStringList pieces = numberPieces(raw);
    // The count is checked first because fail() does not return, which keeps pieces.at(i) below in
    // range.
    FUZZ_EXPECT(pieces.size() == values.size(), fuzz::shown(raw));
    for (int i = 0; i < values.size(); ++i) {
        const auto expected = libcNumber(pieces.at(i));
        FUZZ_EXPECT(expected && sameDouble(*expected, values.at(i)),
                    fuzz::shown(raw) + QStringLiteral(" piece ") + pieces.at(i));
    }
}

// A conversion failure must name a piece that really is not a plain number.
void checkRefusal(const QString &raw)
{
    // One bad piece is enough. The recogniser reads "[1-2]" as the items 1 and -2, but the split
    // leaves the single piece "1-2", which strtod does not take whole.
    bool anyBad = false;
    for (const QString &piece : numberPieces(raw))
        anyBad = anyBad || !libcNumber(piece);
    FUZZ_EXPECT(anyBad, QStringLiteral("refused although every number reads: ") + fuzz::shown(raw));
}

// Works out the expected kind from the text alone, in the order table, list, number, lines, plain
// text, and then holds the result of process_auto against it.
void checkAuto(const QString &text)
{
    static const BracketRecogniser table(true);
    static const BracketRecogniser list(false);
    const std::optional<QString> raw = text;
    const bool isTable = table.matches(text);
    const bool isList = !isTable && list.matches(text);
    // Only one line end is dropped: "5\n" is a number, while "5\n\n" is expected as the text "5".
    // The bracket recognisers take the line end themselves.
    const QString bare = text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text;
    const bool isNum = !isTable && !isList && isNumber(bare);

    ReplyValue value;
    try {
        value = vantrel::process_auto(raw);
    } catch (const vantrel::ConversionError &) {
        // Only a text with the shape of numbers may be refused; other texts have to come back as
        // text.
        FUZZ_EXPECT(isTable || isList || isNum, QStringLiteral("refused a text: ") + fuzz::shown(text));
        checkRefusal(text);
        return;
    }
    (void)value.describe();

    if (isTable) {
        FUZZ_EXPECT(value.isTable(), fuzz::shown(text) + QStringLiteral(" gave ") + value.describe());
        // Rows are joined in order to line up with numberPieces, which treats commas and
        // semicolons alike. Where the rows break is compared through process_matrix below.
        QVector<double> flat;
        for (const auto &row : value.table()) {
            FUZZ_EXPECT(!row.isEmpty(), fuzz::shown(text));
            flat += row;
        }
        checkNumbers(text, flat);
        FUZZ_EXPECT(value == vantrel::process_matrix(raw), fuzz::shown(text));
    } else if (isList) {
        FUZZ_EXPECT(value.isList(), fuzz::shown(text) + QStringLiteral(" gave ") + value.describe());
        checkNumbers(text, value.list());
        FUZZ_EXPECT(value == vantrel::process_array(raw), fuzz::shown(text));
    } else if (isNum) {
        FUZZ_EXPECT(value.isNumber(), fuzz::shown(text) + QStringLiteral(" gave ") + value.describe());
        checkNumbers(bare, {value.number()});
    } else if (text.contains(QLatin1Char('\n'))) {
        // "a\n" is expected as the single text "a", and "a\nb\n" as the two texts "a" and "b", so
        // the kind depends on whether a line end is left inside the stripped body.
        const QString body = stripEnds(text, QStringLiteral("\n[];"));
        if (value.isText()) {
            FUZZ_EXPECT(value.text() == body && !body.contains(QLatin1Char('\n')), fuzz::shown(text));
        } else {
            FUZZ_EXPECT(value.isTexts(), fuzz::shown(text) + QStringLiteral(" gave ") + value.describe());
            FUZZ_EXPECT(value.texts().size() >= 2 && value.texts().join(QLatin1Char('\n')) == body,
                        fuzz::shown(text));
        }
    } else {
        // Without a line end nothing is stripped: "[]" has to come back with its brackets.
        FUZZ_EXPECT(value.isText() && value.text() == text,
                    fuzz::shown(text) + QStringLiteral(" gave ") + value.describe());
    }
}

// The fixed formatters either give a value or fail with a conversion error;
// nothing else may escape them.
void checkNamed(const QString &text)
{
    const std::optional<QString> raw = text;
    const QString stripChars = QStringLiteral("\n[];");
    for (auto it = vantrel::formatters().cbegin(); it != vantrel::formatters().cend(); ++it) {
        try {
            const ReplyValue value = it.value()(raw);
            (void)value.describe();
            if (it.key() == QLatin1String("strip")) {
                const QString t = value.text();
                // The test for empty comes first because front() and back() need at least one
                // character.
                FUZZ_EXPECT(t.isEmpty() || (!stripChars.contains(t.front()) && !stripChars.contains(t.back())),
                            fuzz::shown(text));
            } else if (value.isNumber() || value.isList() || value.isTable()) {
                // Only decimal numbers are numbers: never a NaN or an infinity.
                QVector<double> numbers = value.isNumber() ? QVector<double>{value.number()} : value.list();
                for (const auto &row : value.table())
                    numbers += row;
                for (const double x : numbers)
                    FUZZ_EXPECT(std::isfinite(x), it.key() + QStringLiteral(" read ") + fuzz::shown(text)
                                                      + QStringLiteral(" as ") + value.describe());
            } else if (it.key() == QLatin1String("none")) {
                FUZZ_EXPECT(value.isText() && value.text() == text, fuzz::shown(text));
            }
        } catch (const vantrel::ConversionError &) {
            // Only these four may refuse a text; a conversion error from another formatter breaks
            // the property.
            FUZZ_EXPECT(it.key() == QLatin1String("array") || it.key() == QLatin1String("matrix")
                            || it.key() == QLatin1String("number") || it.key() == QLatin1String("auto"),
                        it.key() + QStringLiteral(" refused ") + fuzz::shown(text));
        }
    }
}

// Independent strict UTF-8 check: shortest forms, no surrogates, at most U+10FFFF.
bool validUtf8(const QByteArray &bytes)
{
    // Decodes by hand, one sequence per round. E2 82 AC starts with 2 and two bytes to follow,
    // grows to 0x82 and then to 0x20AC, which is above the minimum 0x800 for that length.
    int i = 0;
    const int n = bytes.size();
    while (i < n) {
        const uchar b = uchar(bytes[i]);
        int extra = 0;
        uint cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + extra, so a sequence cut off by the end is refused
        // before it is read.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uchar c = uchar(bytes[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static const uint minimum[] = {0, 0x80, 0x800, 0x10000};
        // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. ED A0 80 gives
        // 0xD800 and fails as a surrogate.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    // The first byte picks how the rest becomes text. An empty input gives mode 0 and no bytes, so
    // it tests the decoding of an empty reply.
    const std::uint8_t mode = in.byte();
    const QByteArray bytes = in.rest();

    QString text;
    if (mode % 3 == 0) {
        // What a transport hands on: strict decoding first.
        const std::optional<QString> decoded = vantrel::decodeUtf8(bytes);
        if (decoded) {
            FUZZ_EXPECT(validUtf8(bytes) && decoded->toUtf8() == bytes,
                        QStringLiteral("accepted bytes that are not UTF-8"));
        } else {
            // A refusal has to be confirmed by validUtf8; after that there is no text to format,
            // so the run ends here.
            FUZZ_EXPECT(!validUtf8(bytes),
                        QStringLiteral("refused valid UTF-8: ") + QString::fromLatin1(bytes.toHex()));
            return 0;
        }
        text = *decoded;
    } else if (mode % 3 == 1) {
        // Each byte becomes one character up to U+00FF, so every input gives a text, control
        // characters included.
        text = QString::fromLatin1(bytes);
    } else {
        // Any UTF-16 code units, lone surrogates and NULs included.
        text = QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    }

    checkAuto(text);
    checkNamed(text);
    FUZZ_EXPECT(vantrel::process_auto(std::nullopt).isAbsent(), QStringLiteral("absent reply"));
    return 0;
}
