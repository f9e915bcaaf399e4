/*
 * Reads a version text with one regular expression, normalises its parts, and writes or orders the
 * result. Numbers stay digit strings without leading zeros, which lets compareNumbers() order them
 * by length first and avoids integer overflow. compare() goes through epoch, release, pre-release,
 * post-release, development release and local label, and the first difference decides. Parts that
 * may be missing go through Slot, which places an absent part below or above every present one.
 */
#include "util/Version.h"

#include <QRegularExpression>

namespace {

// Compiled once, on first use, and shared by later calls. The outer groups "post" and "dev" show
// that a part is present even when its number is left out, and a bare "-1" after the release
// counts as a post-release number.
const QRegularExpression &versionPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            R"(^\s*v?)"
            R"((?:(?<epoch>[0-9]+)!)?)"
            R"((?<release>[0-9]+(?:\.[0-9]+)*))"
            R"((?<pre>[-_.]?(?<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_.]?(?<pre_n>[0-9]+)?)?)"
            R"((?<post>(?:-(?<post_n1>[0-9]+))|(?:[-_.]?(?<post_l>post|rev|r)[-_.]?(?<post_n2>[0-9]+)?))?)"
            R"((?<dev>[-_.]?(?<dev_l>dev)[-_.]?(?<dev_n>[0-9]+)?)?)"
            R"((?:\+(?<local>[a-z0-9]+(?:[-_.][a-z0-9]+)*))?)"
            R"(\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// "007" -> "7", "" -> "0": a whole number's digits without leading zeros.
QString plainNumber(const QString &digits)
{
    // The loop stops before the last digit, so "000" becomes "0" and not an empty text.
    int first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.isEmpty() ? QStringLiteral("0") : digits.mid(first);
}

bool isNumber(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return !text.isEmpty();
}

// Whole numbers of any length, given without leading zeros.
int compareNumbers(const QString &a, const QString &b)
{
    // Without leading zeros the longer number is the larger one, so "10" is above "9". At equal
    // length the character order is the numeric order.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Reduces a difference or a QString::compare() result, whose size has no meaning, to -1, 0 or 1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

// Sort key parts that may be absent; absent sorts below or above every value.
struct Slot
{
    // The values are in sorting order, because compareSlots() subtracts them.
    enum Bound { Below = -1, Value = 0, Above = 1 };
    Bound bound;
    int kind = 0;        // for pre-releases: a < b < rc
    QString number;
};

int compareSlots(const Slot &a, const Slot &b)
{
    // If either side is only a bound, kind and number play no part. Two equal bounds give 0 and
    // leave the decision to the next part.
    if (a.bound != Slot::Value || b.bound != Slot::Value)
        return sign(int(a.bound) - int(b.bound));
    if (a.kind != b.kind)
        return a.kind < b.kind ? -1 : 1;
    return sign(compareNumbers(a.number, b.number));
}

Slot preSlot(const Version &v)
{
    // A plain development release sorts before every pre-release of its release.
    if (v.preKind() == Version::PreKind::None)
        return {(!v.isPostRelease() && v.isDevRelease()) ? Slot::Below : Slot::Above, 0, {}};
    // The kind relies on the declaration order of PreKind: Alpha, Beta, ReleaseCandidate.
    return {Slot::Value, int(v.preKind()), v.preNumber()};
}

// Numeric segments sort above alphanumeric ones; a longer label with an equal
// start sorts above the shorter one.
int compareLocal(const QString &a, const QString &b)
{
    // A version without a local label sorts below the same version with one; two without are
    // equal.
    if (a.isEmpty() || b.isEmpty())
        return sign(int(!a.isEmpty()) - int(!b.isEmpty()));
    const QStringList sa = a.split(QLatin1Char('.'));
    const QStringList sb = b.split(QLatin1Char('.'));
    for (int i = 0; i < qMin(sa.size(), sb.size()); ++i) {
        const bool na = isNumber(sa[i]);
        const bool nb = isNumber(sb[i]);
        int c = 0;
        // Label segments keep their leading zeros from parse(), so they are stripped here: "01"
        // equals "1".
        if (na && nb)
            c = compareNumbers(plainNumber(sa[i]), plainNumber(sb[i]));
        else if (na != nb)
            c = na ? 1 : -1;
        else
            c = sign(sa[i].compare(sb[i]));
        if (c != 0)
            return sign(c);
    }
    // All shared segments are equal, so the label with more of them is higher: "ubuntu" is below
    // "ubuntu.1".
    return sign(sa.size() - sb.size());
}

}  // namespace

std::optional<Version> Version::parse(const QString &text)
{
    const QRegularExpressionMatch m = versionPattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;

    Version v;
    // A missing epoch is captured as an empty text, which plainNumber() turns into "0", so "1.0"
    // and "0!1.0" compare equal.
    v.m_epoch = plainNumber(m.captured(QStringLiteral("epoch")));
    for (const QString &part : m.captured(QStringLiteral("release")).split(QLatin1Char('.')))
        v.m_release << plainNumber(part);

    const QString pre = m.captured(QStringLiteral("pre_l")).toLower();
    if (!pre.isEmpty()) {
        if (pre == QLatin1String("a") || pre == QLatin1String("alpha"))
            v.m_pre_kind = PreKind::Alpha;
        else if (pre == QLatin1String("b") || pre == QLatin1String("beta"))
            v.m_pre_kind = PreKind::Beta;
        else
            v.m_pre_kind = PreKind::ReleaseCandidate;
        v.m_pre_number = plainNumber(m.captured(QStringLiteral("pre_n")));
    }
    // Tests the outer group, not the number: "1.0.post" has no number but must still give m_post
    // "0", since an empty m_post means no post-release.
    if (m.capturedLength(QStringLiteral("post")) > 0) {
        const QString n1 = m.captured(QStringLiteral("post_n1"));
        v.m_post = plainNumber(n1.isEmpty() ? m.captured(QStringLiteral("post_n2")) : n1);
    }
    if (m.capturedLength(QStringLiteral("dev")) > 0)
        v.m_dev = plainNumber(m.captured(QStringLiteral("dev_n")));

    v.m_local = m.captured(QStringLiteral("local")).toLower();
    // With a single separator left, compareLocal() can split at dots alone, and "Ubuntu-1" equals
    // "ubuntu.1".
    v.m_local.replace(QLatin1Char('-'), QLatin1Char('.')).replace(QLatin1Char('_'), QLatin1Char('.'));
    return v;
}

// Writes the parts in the order the pattern expects, so the text can be parsed again. Release
// zeros are kept as given: 4.0 and 4.0.0 compare equal but have different texts.
QString Version::text() const
{
    QString out;
    if (m_epoch != QLatin1String("0"))
        out += m_epoch + QLatin1Char('!');
    out += m_release.join(QLatin1Char('.'));
    switch (m_pre_kind) {
    case PreKind::None:
        break;
    case PreKind::Alpha:
        out += QLatin1Char('a') + m_pre_number;
        break;
    case PreKind::Beta:
        out += QLatin1Char('b') + m_pre_number;
        break;
    case PreKind::ReleaseCandidate:
        out += QStringLiteral("rc") + m_pre_number;
        break;
    }
    if (isPostRelease())
        out += QStringLiteral(".post") + m_post;
    if (isDevRelease())
        out += QStringLiteral(".dev") + m_dev;
    if (!m_local.isEmpty())
        out += QLatin1Char('+') + m_local;
    return out;
}

int Version::compare(const Version &a, const Version &b)
{
    if (int c = compareNumbers(a.m_epoch, b.m_epoch))
        return sign(c);

    // A shorter release counts as padded with zeros.
    const int n = qMax(a.m_release.size(), b.m_release.size());
    // Lives outside the loop so that the references below can bind to it. For 4.0 against 4.0.1
    // the third step compares "0" with "1" and gives -1.
    const QString zero = QStringLiteral("0");
    for (int i = 0; i < n; ++i) {
        const QString &x = i < a.m_release.size() ? a.m_release[i] : zero;
        const QString &y = i < b.m_release.size() ? b.m_release[i] : zero;
        if (int c = compareNumbers(x, y))
            return sign(c);
    }

    if (int c = compareSlots(preSlot(a), preSlot(b)))
        return c;
    // No post-release sorts below any post-release, so 4.1.0 comes before 4.1.0.post1.
    const auto postSlot = [](const Version &v) {
        return v.isPostRelease() ? Slot{Slot::Value, 0, v.m_post} : Slot{Slot::Below, 0, {}};
    };
    if (int c = compareSlots(postSlot(a), postSlot(b)))
        return c;
    // Here absence sorts above: 4.1.0a1.dev2 comes before 4.1.0a1.
    const auto devSlot = [](const Version &v) {
        return v.isDevRelease() ? Slot{Slot::Value, 0, v.m_dev} : Slot{Slot::Above, 0, {}};
    };
    if (int c = compareSlots(devSlot(a), devSlot(b)))
        return c;
    return compareLocal(a.m_local, b.m_local);
}
