/*
 * Turns a campaign's lifetimes into CSV text in memory, without touching the disk or keeping any
 * state. text() sends the heading and then each pixel's fields through one line-making lambda, so
 * both are formatted alike. Heading and values are matched by position alone: a column added,
 * moved or removed in headings() needs the same change in lines().
 */
#include "models/CampaignLifetimeFile.h"

#include "util/FileFunctions.h"
#include "vantrel/TextForm.h"

namespace {

// An absent value becomes an empty field, which keeps "not known yet" apart from a measured 0.
QString real(const std::optional<double> &value)
{
    return value ? vantrel::textForm(*value) : QString();
}

QString hours(const std::optional<double> &seconds)
{
    // The figures are kept in seconds: 7200 s is written as 2.
    return seconds ? vantrel::textForm(*seconds / CampaignLifetimeFile::kSecondsPerHour) : QString();
}

QString dutyHours(const CampaignLifetime::Pixel &p, CampaignDuty::State state)
{
    // A pixel without duty figures gets empty fields, not zeros.
    return p.duty ? hours((*p.duty)[state]) : QString();
}

}  // namespace

QStringList CampaignLifetimeFile::headings()
{
    return {QStringLiteral("Pixel"),          QStringLiteral("First Pmax (W)"),  QStringLiteral("Max Pmax (W)"),
            QStringLiteral("Latest Pmax (W)"), QStringLiteral("T95 (h)"),        QStringLiteral("T80 (h)"),
            QStringLiteral("Ts95 (h)"),        QStringLiteral("Ts80 (h)"),       QStringLiteral("Retained at 1000 h"),
            QStringLiteral("Time at MPP (h)"), QStringLiteral("Time open (h)"),  QStringLiteral("Time sweeping (h)"),
            QStringLiteral("Time at fixed V (h)"), QStringLiteral("Time in outage (h)"), QStringLiteral("Sweep"),
            QStringLiteral("Figure")};
}

QString CampaignLifetimeFile::sweepText(const CampaignLifetime::Pixel &pixel)
{
    // Has to be tested first, or a pixel with both directions would be named after Reverse alone.
    if (pixel.forward && pixel.reverse)
        return QStringLiteral("Better of Forward and Reverse");
    if (pixel.reverse)
        return FiguresOfMerit::sweepName(FiguresOfMerit::Sweep::Reverse);
    if (pixel.forward)
        return FiguresOfMerit::sweepName(FiguresOfMerit::Sweep::Forward);
    return QString();
}

QString CampaignLifetimeFile::figureText(const CampaignLifetime &lifetime)
{
    return lifetime.normalised() ? QStringLiteral("Pmax norm") : QStringLiteral("Pmax");
}

QVector<QStringList> CampaignLifetimeFile::lines(const CampaignLifetime &lifetime)
{
    QVector<QStringList> out;
    for (int number : lifetime.pixels()) {
        const CampaignLifetime::Pixel p = lifetime.pixel(number);
        // Sixteen fields, in the order of headings(). The latest Pmax depends on the first: with
        // no first value the field is empty, but once there is one, a missing latest value is
        // written as 0.
        out << QStringList{QString::number(number),
                           real(p.first_pmax),
                           real(p.max_pmax),
                           p.first_pmax ? real(p.latest_pmax.value_or(0.0)) : QString(),
                           hours(p.t95),
                           hours(p.t80),
                           hours(p.ts95),
                           hours(p.ts80),
                           real(p.retained),
                           dutyHours(p, CampaignDuty::kMaximumPower),
                           dutyHours(p, CampaignDuty::kOpen),
                           dutyHours(p, CampaignDuty::kSweeping),
                           dutyHours(p, CampaignDuty::kFixedVoltage),
                           dutyHours(p, CampaignDuty::kOutage),
                           sweepText(p),
                           figureText(lifetime)};
    }
    return out;
}

QByteArray CampaignLifetimeFile::text(const CampaignLifetime &lifetime)
{
    const auto line = [](const QStringList &fields) {
        QVector<FileFunctions::CsvColumn> columns;
        // Each field becomes a column of its own, so that one call yields one line of the file.
        for (const QString &field : fields)
            columns << FileFunctions::CsvColumn{field};
        return FileFunctions::csvText(columns).value_or(QByteArray());
    };
    QByteArray out = line(headings());
    for (const QStringList &fields : lines(lifetime))
        out += line(fields);
    return out;
}
