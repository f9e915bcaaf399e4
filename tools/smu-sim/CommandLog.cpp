#include "CommandLog.h"

#include <chrono>

namespace smusim {

namespace {

constexpr int kMppDigits = 12;

QByteArray jsonString(const QString& text)
{
    QByteArray out("\"");
    QString plain; // runs of characters that need no escape, kept whole for surrogate pairs
    auto flush = [&]() {
        out += plain.toUtf8();
        plain.clear();
    };
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u != '"' && u != '\\' && u != 0x7F) {
            plain += c;
            continue;
        }
        flush();
        switch (u) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
        }
    }
    flush();
    out += '"';
    return out;
}

} // namespace

double CommandLog::now()
{
    // steady_clock is CLOCK_MONOTONIC on Linux, so other processes can
    // compare these times with their own monotonic clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool CommandLog::openFile(const QString& path, QString* error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *error = QStringLiteral("cannot write the log %1: %2").arg(path, file_.errorString());
        return false;
    }
    return true;
}

void CommandLog::closeFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    file_.close();
}

void CommandLog::append(const LoggedCommand& entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.append(entry);
    if (file_.isOpen())
        file_.write(toJsonLine(entry)); // unbuffered: one write per line
}

QVector<LoggedCommand> CommandLog::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy of its own: a shared one would let the simulator's next append
    // and the reader's detach touch the same block without a lock.
    return QVector<LoggedCommand>(entries_.cbegin(), entries_.cend());
}

int CommandLog::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void CommandLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

QByteArray CommandLog::toJsonLine(const LoggedCommand& e)
{
    QByteArray line("{\"t\": ");
    line += QByteArray::number(e.t, 'f', 6);
    line += ", \"transport\": " + jsonString(e.transport);
    line += ", \"conn\": " + QByteArray::number(e.conn);
    line += ", \"cmd\": " + jsonString(e.cmd);
    if (!e.reply.isEmpty())
        line += ", \"reply\": " + jsonString(QString::fromUtf8(e.reply.constData(), e.reply.size()));
    if (e.mpp) {
        line += ", \"mpp_v\": " + QByteArray::number(e.mpp->voltage, 'g', kMppDigits);
        line += ", \"mpp_w\": " + QByteArray::number(e.mpp->power, 'g', kMppDigits);
    }
    if (e.unknown)
        line += ", \"unknown\": true";
    if (e.ignored)
        line += ", \"ignored\": true";
    if (e.dropped)
        line += ", \"dropped\": true";
    if (e.garbage)
        line += ", \"garbage\": true";
    line += "}\n";
    return line;
}

} // namespace smusim
