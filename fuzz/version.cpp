// Fuzz target: the version parser. A parsed version's canonical text parses
// to an equal version with the same text, and the ordering is a total order:
// reflexive, antisymmetric and transitive on any three versions.
#include "FuzzInput.h"

#include "util/Version.h"

namespace {

// Reduces any int to -1, 0 or 1, so that checkPair can require compare results to be exactly one
// of these three.
int sign(int v) { return (v > 0) - (v < 0); }

QString shownVersion(const Version &v) { return v.text(); }

// Parses the canonical text again and asks for the same text and an equal version. The
// dereferences of again rely on the first check having held.
void checkAlone(const QString &input, const Version &v)
{
    const QString text = v.text();
    const std::optional<Version> again = Version::parse(text);
    FUZZ_EXPECT(again, fuzz::shown(input) + QStringLiteral(" -> ") + fuzz::shown(text));
    FUZZ_EXPECT(again->text() == text, fuzz::shown(input) + QStringLiteral(" -> ") + fuzz::shown(text)
                                           + QStringLiteral(" -> ") + fuzz::shown(again->text()));
    FUZZ_EXPECT(Version::compare(v, *again) == 0 && Version::compare(v, v) == 0, fuzz::shown(input));
    // The same version in other spellings.
    const std::optional<Version> spelled =
        Version::parse(QStringLiteral(" v") + text.toUpper() + QStringLiteral("\t"));
    // A text of "1.0rc1" goes back in as " v1.0RC1" with a tab behind it, so blanks, the prefix
    // and upper case must not affect the result.
    FUZZ_EXPECT(spelled && Version::compare(*spelled, v) == 0, fuzz::shown(input));
}

void checkPair(const Version &a, const Version &b)
{
    const int ab = Version::compare(a, b);
    FUZZ_EXPECT(ab == sign(ab), shownVersion(a) + QLatin1Char(' ') + shownVersion(b));
    // Plain negation is enough here because the check above has pinned ab to -1, 0 or 1.
    FUZZ_EXPECT(ab == -Version::compare(b, a), shownVersion(a) + QLatin1Char(' ') + shownVersion(b));
    FUZZ_EXPECT((a < b) == (ab < 0) && (a == b) == (ab == 0) && (a > b) == (ab > 0),
                shownVersion(a) + QLatin1Char(' ') + shownVersion(b));
    // Equal versions have equal texts, apart from trailing ".0" release parts
    // and leading zeros in the local label.
    if (ab == 0 && a.local().isEmpty() && b.local().isEmpty()) {
        // Works on copies and keeps at least one part: "1.0.0" and "1" both become "1", and "0.0"
        // becomes "0", not an empty list.
        QStringList ra = a.release(), rb = b.release();
        while (ra.size() > 1 && ra.last() == QLatin1String("0"))
            ra.removeLast();
        while (rb.size() > 1 && rb.last() == QLatin1String("0"))
            rb.removeLast();
        FUZZ_EXPECT(ra == rb && a.epoch() == b.epoch() && a.preKind() == b.preKind()
                        && a.preNumber() == b.preNumber() && a.isPostRelease() == b.isPostRelease()
                        && a.isDevRelease() == b.isDevRelease(),
                    shownVersion(a) + QLatin1Char(' ') + shownVersion(b));
    }
}

void checkThree(const Version &a, const Version &b, const Version &c)
{
    const int ab = Version::compare(a, b);
    const int bc = Version::compare(b, c);
    const int ac = Version::compare(a, c);
    const QString shown = shownVersion(a) + QLatin1Char(' ') + shownVersion(b) + QLatin1Char(' ') + shownVersion(c);
    if (ab <= 0 && bc <= 0)
        FUZZ_EXPECT(ac <= 0, shown);
    if (ab == 0 && bc == 0)
        FUZZ_EXPECT(ac == 0, shown);
    // A strict step followed by a tie must stay strict. The mirrored case, a tie and then a strict
    // step, has no test of its own; it follows from the other checks because the caller passes the
    // versions in every order.
    if (ab < 0 && bc <= 0)
        FUZZ_EXPECT(ac < 0, shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Up to three versions separated by "|".
    const QString input = fuzz::utf8(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const QStringList parts = input.split(QLatin1Char('|'));
    QVector<Version> versions;
    // The cap of three keeps the loops below at no more than 9 pairs and 27 triples; further parts
    // are ignored.
    for (const QString &part : parts.mid(0, 3)) {
        const std::optional<Version> v = Version::parse(part);
        // A part that does not parse is dropped, and the remaining ones are still compared with
        // each other.
        if (!v)
            continue;
        checkAlone(part, *v);
        versions << *v;
    }
    // Both loops run over the whole list, so a version also meets itself and each pair is seen in
    // both orders.
    for (const Version &a : versions)
        for (const Version &b : versions)
            checkPair(a, b);
    for (const Version &a : versions)
        for (const Version &b : versions)
            for (const Version &c : versions)
                checkThree(a, b, c);
    return 0;
}
