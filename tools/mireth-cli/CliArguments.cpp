/*
 * Sorts a command's words in one pass into option values, flags and positional words, with the
 * caller's two lists deciding which names are known. The first mistake sets the error and ends the
 * pass, leaving later words unread, so callers check ok() before using the rest. Repeated options
 * keep their values in order, and value() picks the last.
 */
#include "CliArguments.h"

CliArguments::CliArguments(const QStringList &arguments, const QStringList &value_options,
                           const QStringList &flags)
{
    bool options_ended = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (options_ended || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            m_positional << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            options_ended = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            m_help = true;
            continue;
        }
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        if (value_options.contains(name)) {
            if (equals >= 0) {
                m_values[name] << argument.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next word is taken whatever it looks like: "--out --json" stores "--json" as
                // the value of --out.
                m_values[name] << arguments.at(++i);
            } else {
                m_error = QStringLiteral("Option %1 needs a value.").arg(name);
                return;
            }
        } else if (flags.contains(name) && equals < 0) {
            // A flag written with a value, such as "--json=1", falls through to the unknown option
            // error.
            m_flags << name;
        } else {
            m_error = QStringLiteral("Unknown option %1.").arg(argument);
            return;
        }
    }
}

bool CliArguments::has(const QString &option) const
{
    return m_values.contains(option) || m_flags.contains(option);
}

QString CliArguments::value(const QString &option) const
{
    const QStringList list = m_values.value(option);
    return list.isEmpty() ? QString() : list.last();
}

QStringList CliArguments::values(const QString &option) const
{
    return m_values.value(option);
}
