/*
 * Gives access to the one value a reply was converted to and renders it for people to read. A
 * getter asked for a kind that is not held returns zero or an empty value instead of throwing, so
 * check kind() first: a returned 0.0 may be a real number or a mismatch. describe() picks the
 * getter that matches the kind.
 */
#include "vantrel/ReplyValue.h"

#include "vantrel/TextForm.h"

namespace vantrel {

// Only a missing reply gives the default value; an empty string is still passed on as a reply.
ReplyValue ReplyValue::fromRaw(const std::optional<QString> &raw)
{
    return raw ? ReplyValue(*raw) : ReplyValue();
}

double ReplyValue::number() const
{
    const auto *v = std::get_if<double>(&value_);
    return v ? *v : 0.0;
}

ReplyValue::List ReplyValue::list() const
{
    const auto *v = std::get_if<List>(&value_);
    return v ? *v : List();
}

ReplyValue::Table ReplyValue::table() const
{
    const auto *v = std::get_if<Table>(&value_);
    return v ? *v : Table();
}

QString ReplyValue::text() const
{
    const auto *v = std::get_if<QString>(&value_);
    return v ? *v : QString();
}

QStringList ReplyValue::texts() const
{
    const auto *v = std::get_if<QStringList>(&value_);
    return v ? *v : QStringList();
}

static QString listText(const ReplyValue::List &list)
{
    QStringList parts;
    for (double x : list)
        parts << textForm(x);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Two strings a and b give: texts ["a", "b"]. Quotes inside a string are not escaped, so the
// result is not meant for parsing.
QString ReplyValue::describe() const
{
    const QString name = QString::fromLatin1(kindName(kind()));
    switch (kind()) {
    case Kind::Absent:
        return name;
    case Kind::Number:
        return name + QLatin1Char(' ') + textForm(number());
    case Kind::List:
        return name + QLatin1Char(' ') + listText(list());
    case Kind::Table: {
        QStringList rows;
        // Each row keeps its own brackets, so the rows may differ in length.
        for (const auto &row : table())
            rows << listText(row);
        return name + QStringLiteral(" [") + rows.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Kind::Text:
        return name + QStringLiteral(" \"") + text() + QLatin1Char('"');
    case Kind::Texts:
        return name + QStringLiteral(" [\"") + texts().join(QStringLiteral("\", \"")) + QStringLiteral("\"]");
    }
    return name;
}

const char *kindName(ReplyValue::Kind kind)
{
    switch (kind) {
    case ReplyValue::Kind::Absent: return "absent";
    case ReplyValue::Kind::Number: return "number";
    case ReplyValue::Kind::List: return "list";
    case ReplyValue::Kind::Table: return "table";
    case ReplyValue::Kind::Text: return "text";
    case ReplyValue::Kind::Texts: return "texts";
    }
    return "absent";
}

}  // namespace vantrel
