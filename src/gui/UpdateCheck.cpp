/*
 * Fetches a version text over the network, decodes it and compares it with the running version.
 * Each step feeds the next, and a failed step ends the check with a default Result, whose outcome
 * is Failed. Nothing is kept between calls: the network manager, timer and event loop live only
 * for one fetch.
 */
#include "gui/UpdateCheck.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextCodec>
#include <QTimer>

namespace {

constexpr int kMaxRedirects = 10;

std::optional<QString> decodeUtf16(const QByteArray &body)
{
    // Half a code unit cannot be decoded; an empty body passes and gives an empty string.
    if (body.size() % 2 != 0)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const uchar *>(body.constData());
    int start = 0;
    bool big_endian = false;
    if (body.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        start = 2;
    } else if (body.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        start = 2;
        big_endian = true;
    }
    QString text;
    text.reserve((body.size() - start) / 2);
    for (int i = start; i < body.size(); i += 2) {
        // Without a mark the low byte comes first: the bytes 31 00 give 0x0031, the digit 1, where
        // big-endian order would give 0x3100.
        const char16_t unit = big_endian ? char16_t((bytes[i] << 8) | bytes[i + 1])
                                         : char16_t((bytes[i + 1] << 8) | bytes[i]);
        text.append(QChar(unit));
    }
    // Every surrogate must be part of a well-formed pair.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return std::nullopt;
            // Steps over the low half just accepted, which the next turn would otherwise reject as
            // unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}

std::optional<QString> decodeUtf8(const QByteArray &body)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(body.constData(), body.size(), &state);
    // remainingChars counts a sequence cut off at the end of the body, which is refused like an
    // invalid one.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

}  // namespace

UpdateCheck::Result UpdateCheck::check(const QUrl &url, const Version &running, int timeout_ms)
{
    const std::optional<QByteArray> body = fetch(url, timeout_ms);
    if (!body)
        return {};
    const std::optional<QString> text = decode(*body);
    if (!text)
        return {};
    return evaluate(*text, running);
}

QNetworkRequest UpdateCheck::request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // A cached reply could hide a newer release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

std::optional<QByteArray> UpdateCheck::fetch(const QUrl &url, int timeout_ms)
{
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(request(url));
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // Aborting also emits finished, so a timeout leaves the loop by the same path, with an error
    // set that makes the result nullopt.
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(timeout_ms);
    // If finished had been emitted before exec, no later signal would end the loop.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    limit.stop();

    std::optional<QByteArray> body;
    if (reply->error() == QNetworkReply::NoError)
        body = reply->readAll();
    delete reply;
    return body;
}

std::optional<QString> UpdateCheck::decode(const QByteArray &body)
{
    if (std::optional<QString> text = decodeUtf16(body))
        return text;
    return decodeUtf8(body);
}

UpdateCheck::Result UpdateCheck::evaluate(const QString &text, const Version &running)
{
    // For example, " v1.4-2" becomes "1.4.2" before it is parsed.
    QString candidate = text.trimmed();
    candidate.replace(QLatin1Char('-'), QLatin1Char('.'));
    while (candidate.startsWith(QLatin1Char('v')))
        candidate.remove(0, 1);
    while (candidate.endsWith(QLatin1Char('v')))
        candidate.chop(1);

    const std::optional<Version> latest = Version::parse(candidate);
    if (!latest)
        return {};
    const QString canonical = latest->text();
    if (*latest > running && !canonical.contains(QLatin1Char('b')))
        return {Outcome::Available, canonical};
    // A beta, an equal version and an older one all end here, so none is offered.
    return {Outcome::UpToDate, QString()};
}
