/*
 * Builds one-line JSON by joining strings, so numbers keep the digits of vantrel::textForm and
 * keys keep the order written here. replyJson chooses the form by the reply's kind and makes lists
 * and tables out of jsonNumber, texts out of jsonString. Both return a finished value, so their
 * callers add only brackets and commas.
 */
#include "CliOutput.h"

#include "vantrel/TextForm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace cli {

QString jsonNumber(double value)
{
    // JSON has no token for NaN or infinity.
    if (!std::isfinite(value))
        return QStringLiteral("null");
    return vantrel::textForm(value);
}

QString jsonString(const QString &text)
{
    // The one-element array lets Qt do the quoting and escaping: a"b becomes ["a\"b"], and cutting
    // the first and last byte leaves "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

namespace {

QString listJson(const QVector<double> &list)
{
    QStringList parts;
    for (double x : list)
        parts << jsonNumber(x);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

QString replyJson(const vantrel::ReplyValue &value)
{
    using Kind = vantrel::ReplyValue::Kind;
    QString json;
    switch (value.kind()) {
    case Kind::Absent:
        json = QStringLiteral("null");
        break;
    case Kind::Number:
        json = jsonNumber(value.number());
        break;
    case Kind::List:
        json = listJson(value.list());
        break;
    case Kind::Table: {
        // Rows may differ in length; an empty table gives [] and an empty row a nested [].
        QStringList rows;
        for (const auto &row : value.table())
            rows << listJson(row);
        json = QLatin1Char('[') + rows.join(QStringLiteral(", ")) + QLatin1Char(']');
        break;
    }
    case Kind::Text:
        json = jsonString(value.text());
        break;
    case Kind::Texts: {
        QStringList parts;
        for (const QString &t : value.texts())
            parts << jsonString(t);
        json = QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        break;
    }
    }
    // The two-argument arg fills both places in one pass. Chained calls would also replace a %2
    // that came in with the first text.
    return QStringLiteral("{\"kind\": \"%1\", \"value\": %2}")
        .arg(QString::fromLatin1(vantrel::kindName(value.kind())), json);
}

QString serialJson(const vantrel::SerialInfo &info)
{
    return QStringLiteral("{\"board_number\": %1, \"week\": %2, \"year\": %3, \"model\": %4, \"product\": %5}")
        .arg(info.board_number)
        .arg(info.week)
        .arg(info.year)
        .arg(info.model)
        .arg(info.product);
}

}  // namespace cli
