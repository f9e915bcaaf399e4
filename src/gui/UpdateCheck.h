// Asks the update server for the latest release's version number and
// compares it with the running version. The request blocks its caller (user
// input is held back meanwhile) for at most a time limit.
#pragma once

#include "util/Version.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

class UpdateCheck
{
public:
    static constexpr int kTimeoutMs = 10000;

    enum class Outcome { Available, UpToDate, Failed };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        QString version;  // canonical text of the newer version when Available
    };

    // The whole check: fetch, decode, evaluate.
    static Result check(const QUrl &url, const Version &running, int timeout_ms = kTimeoutMs);

    // GET with redirects followed (never from HTTPS to plain HTTP) and TLS
    // certificates verified. nullopt on any failure: no answer within
    // timeout_ms, an HTTP error status, a broken connection.
    static std::optional<QByteArray> fetch(const QUrl &url, int timeout_ms = kTimeoutMs);
    static QNetworkRequest request(const QUrl &url);

    // UTF-16 (a byte-order mark chooses the byte order and is dropped; without
    // one, little-endian); only when the bytes are not valid UTF-16, UTF-8.
    // nullopt when they are valid in neither.
    static std::optional<QString> decode(const QByteArray &body);

    // From the decoded text: white space trimmed, "-" read as ".", lower-case
    // "v" dropped at either end. A newer version is offered unless it is a
    // beta ("b" in its canonical text).
    static Result evaluate(const QString &text, const Version &running);
};
