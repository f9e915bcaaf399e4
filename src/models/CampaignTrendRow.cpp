/*
 * Converts a trends row to the fields of a CSV line and back. headings(), fields() and fromLine()
 * each go by column position, so the three must keep the same order, and the constants below must
 * match it. New columns go after the existing ones: the first 16 are a layout of their own that
 * fromLine() still accepts, leaving the later members absent. An absent figure travels as an empty
 * field in both directions.
 */
#include "models/CampaignTrendRow.h"

#include "util/SettingsRecord.h"
#include "util/TimeText.h"
#include "vantrel/TextForm.h"

namespace {

// Absent becomes an empty field and not 0, so that readOptional() can turn it back into absent.
QString real(const std::optional<double> &value)
{
    return value ? vantrel::textForm(*value) : QString();
}

// Empty field: absent; otherwise it must read as a number.
bool readOptional(const QString &field, std::optional<double> &into)
{
    if (field.isEmpty()) {
        into.reset();
        return true;
    }
    // An unreadable field leaves `into` empty as well, so only the return value tells damage from
    // absence.
    into = SettingsText::readDecimal(field);
    return into.has_value();
}

// The 16 columns of the first layout and the 6 from light level to sweep speed put the first duty
// column at index 22. A column added between them must raise the 6 too.
constexpr int kDutyColumn = CampaignTrendRow::kFirstLayoutColumns + 6;
constexpr int kFieldCount = kDutyColumn + CampaignDuty::kStates;

}  // namespace

QStringList CampaignTrendRow::headings()
{
    return {QStringLiteral("Time (s)"),     QStringLiteral("Timestamp"),    QStringLiteral("Round"),
            QStringLiteral("Pixel"),        QStringLiteral("Sweep"),        QStringLiteral("Isc (A)"),
            QStringLiteral("Voc (V)"),      QStringLiteral("Pmax (W)"),     QStringLiteral("Vmpp (V)"),
            QStringLiteral("Impp (A)"),     QStringLiteral("FF"),           QStringLiteral("Rs (Ohm)"),
            QStringLiteral("Rsh (Ohm)"),    QStringLiteral("Jsc (mA/cm2)"), QStringLiteral("Efficiency (%)"),
            QStringLiteral("Pmax/Pmax0"),
            // Added later: after the first layout, which keeps its meaning.
            QStringLiteral("Light level"),  QStringLiteral("Irradiance (W/m2)"), QStringLiteral("Pmax norm (W)"),
            QStringLiteral("Isc norm (A)"), QStringLiteral("Pmax norm/Pmax norm0"), QStringLiteral("Sweep speed (V/s)"),
            QStringLiteral("Time sweeping (s)"), QStringLiteral("Time at MPP (s)"),
            QStringLiteral("Time at fixed V (s)"), QStringLiteral("Time open (s)"),
            QStringLiteral("Time in outage (s)")};
}

QStringList CampaignTrendRow::fields() const
{
    const FiguresOfMerit &f = figures;
    QStringList out{vantrel::textForm(time),  TimeText::isoTimestamp(timestamp),
                    QString::number(round),   QString::number(pixel),
                    FiguresOfMerit::sweepName(sweep),
                    real(f.isc),  real(f.voc),  real(f.pmax), real(f.vmpp), real(f.impp), real(f.fill_factor),
                    real(f.rs),   real(f.rsh),  real(f.jsc),  real(f.efficiency), real(relative_pmax),
                    real(light),  real(irradiance), real(normalised_pmax), real(normalised_isc),
                    real(relative_normalised_pmax), real(sweep_speed)};
    // Without a duty each state still gets its field, left empty, so that the row keeps the
    // kFieldCount fields that fromLine() asks for.
    for (int state = 0; state < CampaignDuty::kStates; ++state)
        out << (duty ? vantrel::textForm((*duty)[state]) : QString());
    return out;
}

std::optional<CampaignTrendRow> CampaignTrendRow::fromLine(const QByteArray &line)
{
    // No field of a trends line is ever quoted: plain splitting reads it.
    QByteArray text = line;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    const QList<QByteArray> parts = text.split(',');
    // Only the two whole layouts pass. This also makes the fixed indexes below valid, as both have
    // at least 16 fields.
    if (parts.size() != kFieldCount && parts.size() != kFirstLayoutColumns)
        return std::nullopt;
    QStringList f;
    for (const QByteArray &part : parts)
        f << QString::fromUtf8(part);

    CampaignTrendRow row;
    const std::optional<double> time = SettingsText::readDecimal(f.at(0));
    const std::optional<int> round = SettingsText::readInteger(f.at(2));
    const std::optional<int> pixel = SettingsText::readInteger(f.at(3));
    // The heading line has the right number of fields but ends here, since its first field is not
    // a number.
    if (!time || !round || !pixel)
        return std::nullopt;
    row.time = *time;
    row.timestamp = TimeText::parseIsoTimestamp(f.at(1));
    row.round = *round;
    row.pixel = *pixel;
    if (f.at(4) == FiguresOfMerit::sweepName(FiguresOfMerit::Sweep::Forward))
        row.sweep = FiguresOfMerit::Sweep::Forward;
    else if (f.at(4) == FiguresOfMerit::sweepName(FiguresOfMerit::Sweep::Reverse))
        row.sweep = FiguresOfMerit::Sweep::Reverse;
    else
        return std::nullopt;
    FiguresOfMerit &m = row.figures;
    // The order of fields() from index 5 on: eleven figures end at index 15, the last column of
    // the first layout, and six more end at 21, just before kDutyColumn.
    std::optional<double> *const columns[] = {&m.isc, &m.voc,  &m.pmax, &m.vmpp,       &m.impp,
                                              &m.fill_factor,  &m.rs,   &m.rsh,        &m.jsc,
                                              &m.efficiency,   &row.relative_pmax,
                                              &row.light, &row.irradiance, &row.normalised_pmax,
                                              &row.normalised_isc, &row.relative_normalised_pmax,
                                              &row.sweep_speed};
    int column = 5;
    for (std::optional<double> *into : columns) {
        if (column >= f.size())
            return row;  // the first layout ends here
        if (!readOptional(f.at(column++), *into))
            return std::nullopt;
    }
    // The duty columns: all or none.
    CampaignDuty::Times times{};
    int given = 0;
    for (int state = 0; state < CampaignDuty::kStates; ++state) {
        std::optional<double> value;
        if (!readOptional(f.at(kDutyColumn + state), value))
            return std::nullopt;
        if (value) {
            times[state] = *value;
            ++given;
        }
    }
    if (given == CampaignDuty::kStates)
        row.duty = times;
    else if (given != 0)
        return std::nullopt;
    return row;
}
