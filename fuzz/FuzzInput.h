// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes
// into values, and the check that stops a run when a property does not hold.
// Header-only, so the corpus replay test builds the targets with any compiler.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace fuzz {

#ifdef MIRETH_FUZZ_REPLAY
// The corpus replay test turns a broken property into a failed test row.
struct PropertyFailure : std::logic_error
{
    using std::logic_error::logic_error;
};
#endif

// A broken property: print what failed and abort, so that libFuzzer saves the
// input as a reproducer.
[[noreturn]] inline void fail(const char *file, int line, const char *condition, const QString &detail)
{
    const QByteArray message = QStringLiteral("%1:%2: property failed: %3\n  %4")
                                   .arg(QString::fromUtf8(file), QString::number(line),
                                        QString::fromUtf8(condition), detail)
                                   .toUtf8();
#ifdef MIRETH_FUZZ_REPLAY
    throw PropertyFailure(message.toStdString());
#else
    std::fprintf(stderr, "%s\n", message.constData());
    std::fflush(stderr);
    std::abort();
#endif
}

#define FUZZ_EXPECT(condition, detail)                                         \
    do {                                                                       \
        if (!(condition))                                                      \
            ::fuzz::fail(__FILE__, __LINE__, #condition, (detail));            \
    } while (false)

// Visible form of a text for failure messages: control characters escaped.
inline QString shown(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// UTF-8 bytes as text, every character kept: NULs, and a leading U+FEFF
// that QString::fromUtf8 would take for a byte-order mark.
inline QString utf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
}

// Bytes consumed front to back; past the end every read gives zero / empty,
// so any input is a valid one.
class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }

    std::uint8_t byte() { return atEnd() ? 0 : data_[pos_++]; }
    bool flag() { return byte() & 1; }
    // 0 .. bound - 1 (bound > 0).
    unsigned below(unsigned bound) { return bound ? byte() % bound : 0; }

    template <typename T> T raw()
    {
        T value{};
        unsigned char bytes[sizeof(T)] = {};
        for (auto &b : bytes)
            b = byte();
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    QByteArray bytes(std::size_t count)
    {
        count = qMin(count, remaining());
        const QByteArray out(reinterpret_cast<const char *>(data_ + pos_), int(count));
        pos_ += count;
        return out;
    }
    QByteArray rest() { return bytes(remaining()); }

    // A text of up to max_length characters, each drawn from the palette by one
    // byte, or (selector 255) a code point from the next two bytes. Always
    // valid Unicode: a lone surrogate cannot come from any real source of text.
    QString text(int max_length, const QVector<QChar> &palette)
    {
        QString out;
        const int length = int(below(unsigned(max_length) + 1));
        for (int i = 0; i < length && !atEnd(); ++i) {
            const std::uint8_t selector = byte();
            if (selector == 255) {
                const char16_t unit = raw<char16_t>();
                out += QChar::isSurrogate(unit) ? QChar(0xFFFD) : QChar(unit);
            } else {
                out += palette.at(selector % palette.size());
            }
        }
        return out;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Characters that matter to line-based and comma-separated text.
inline const QVector<QChar> &trickyPalette()
{
    static const QVector<QChar> palette = [] {
        QVector<QChar> p;
        for (const char c : QByteArray("aZ09 \t=:#;[]\r\n%\",.+-eE\\'"))
            p << QChar::fromLatin1(c);
        p << QChar(0x00) << QChar(0x0B) << QChar(0x0C) << QChar(0x85) << QChar(0xA0) << QChar(0xC9)
          << QChar(0xDF) << QChar(0x130) << QChar(0x2028) << QChar(0x3000) << QChar(0xFEFF)
          << QChar(0xFFFD);
        return p;
    }();
    return palette;
}

}  // namespace fuzz
