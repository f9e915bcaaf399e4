// The typed value a formatter makes of an instrument's reply: absent, a number,
// a list of numbers, a table of numbers, a text or a list of texts.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <variant>

namespace vantrel {

class ReplyValue
{
public:
    enum class Kind { Absent, Number, List, Table, Text, Texts };
    using List = QVector<double>;
    using Table = QVector<QVector<double>>;

    ReplyValue() = default;
    ReplyValue(std::nullopt_t) {}
    ReplyValue(double number) : value_(number) {}
    ReplyValue(const List &list) : value_(list) {}
    ReplyValue(const Table &table) : value_(table) {}
    ReplyValue(const QString &text) : value_(text) {}
    ReplyValue(const QStringList &texts) : value_(texts) {}
    // A raw reply: absent stays absent.
    static ReplyValue fromRaw(const std::optional<QString> &raw);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isAbsent() const { return kind() == Kind::Absent; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isList() const { return kind() == Kind::List; }
    bool isTable() const { return kind() == Kind::Table; }
    bool isText() const { return kind() == Kind::Text; }
    bool isTexts() const { return kind() == Kind::Texts; }

    // Accessors return an empty value when the kind differs.
    double number() const;
    List list() const;
    Table table() const;
    QString text() const;
    QStringList texts() const;

    // Debug/diagnostic form, e.g. "table [[0.5, 0.001]]".
    QString describe() const;

    bool operator==(const ReplyValue &other) const { return value_ == other.value_; }
    bool operator!=(const ReplyValue &other) const { return !(*this == other); }

private:
    std::variant<std::monostate, double, List, Table, QString, QStringList> value_;
};

const char *kindName(ReplyValue::Kind kind);  // "absent", "number", "list", "table", "text", "texts"

}  // namespace vantrel
