// The arguments of one mireth-cli command: options with a value ("--out DIR"
// or "--out=DIR"), flags, and positional words; "--" ends the options.
// Every command knows --help (-h).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class CliArguments
{
public:
    CliArguments(const QStringList &arguments, const QStringList &value_options, const QStringList &flags);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool help() const { return m_help; }

    bool has(const QString &option) const;
    // The last value given for an option; empty when none.
    QString value(const QString &option) const;
    QStringList values(const QString &option) const;
    const QStringList &positional() const { return m_positional; }

private:
    QString m_error;
    bool m_help = false;
    QMap<QString, QStringList> m_values;
    QStringList m_flags;
    QStringList m_positional;
};
