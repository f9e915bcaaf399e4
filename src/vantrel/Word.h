// One word of an instrument command: a text, a whole number, a real or a
// boolean, kept in the text form it is sent in.
#pragma once

#include "vantrel/TextForm.h"

#include <QString>
#include <QStringList>

namespace vantrel {

class Word
{
public:
    enum class Type { Text, Integer, Real, Boolean };

    Word(const QString &text) : type_(Type::Text), text_(text) {}
    Word(const char *text) : type_(Type::Text), text_(QString::fromUtf8(text)) {}
    Word(int value) : type_(Type::Integer), text_(textForm(value)) {}
    Word(long value) : type_(Type::Integer), text_(textForm(static_cast<long long>(value))) {}
    Word(long long value) : type_(Type::Integer), text_(textForm(value)) {}
    Word(unsigned value) : type_(Type::Integer), text_(textForm(static_cast<long long>(value))) {}
    Word(unsigned long value) : type_(Type::Integer), text_(QString::number(value)) {}
    Word(unsigned long long value) : type_(Type::Integer), text_(QString::number(value)) {}
    Word(double value) : type_(Type::Real), text_(textForm(value)) {}
    Word(bool value) : type_(Type::Boolean), text_(textForm(value)) {}

    Type type() const { return type_; }
    bool isText() const { return type_ == Type::Text; }
    const QString &text() const { return text_; }

    // The words joined by single spaces: the command exactly as sent.
    static QString compose(const QList<Word> &words);

private:
    Type type_;
    QString text_;
};

using Words = QList<Word>;

}  // namespace vantrel
