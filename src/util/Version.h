// A release version number with its canonical text and ordering: the
// application's own version and the one the update check fetches are compared
// with it. Epoch, release numbers, pre-release (a/b/rc), post- and
// development release, local label; 4.0 equals 4.0.0, 4.0.10 is newer than
// 4.0.9, 4.1.0.dev1 < 4.1.0a1 < 4.1.0b1 < 4.1.0rc1 < 4.1.0 < 4.1.0.post1.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Version
{
public:
    enum class PreKind { None, Alpha, Beta, ReleaseCandidate };

    // Accepts any case, a leading "v", blanks at either end, the spellings
    // alpha/beta/c/pre/preview/rev/r, ".", "-", "_" or nothing between parts,
    // and leading zeros. nullopt when the text is no version.
    static std::optional<Version> parse(const QString &text);

    // Canonical text: "4.0.4", "1!2.0rc1.post3.dev4+ubuntu.1".
    QString text() const;

    // Numbers are kept as digit texts without leading zeros, so versions of
    // any length compare exactly.
    QString epoch() const { return m_epoch; }
    const QStringList &release() const { return m_release; }
    PreKind preKind() const { return m_pre_kind; }
    QString preNumber() const { return m_pre_number; }
    bool isPostRelease() const { return !m_post.isEmpty(); }
    bool isDevRelease() const { return !m_dev.isEmpty(); }
    QString local() const { return m_local; }

    // Negative, zero or positive as a is older than, equal to or newer than b.
    static int compare(const Version &a, const Version &b);

    friend bool operator==(const Version &a, const Version &b) { return compare(a, b) == 0; }
    friend bool operator!=(const Version &a, const Version &b) { return compare(a, b) != 0; }
    friend bool operator<(const Version &a, const Version &b) { return compare(a, b) < 0; }
    friend bool operator>(const Version &a, const Version &b) { return compare(a, b) > 0; }
    friend bool operator<=(const Version &a, const Version &b) { return compare(a, b) <= 0; }
    friend bool operator>=(const Version &a, const Version &b) { return compare(a, b) >= 0; }

private:
    Version() = default;

    QString m_epoch = QStringLiteral("0");
    QStringList m_release;
    PreKind m_pre_kind = PreKind::None;
    QString m_pre_number;
    QString m_post;  // empty: not a post-release
    QString m_dev;   // empty: not a development release
    QString m_local;
};
