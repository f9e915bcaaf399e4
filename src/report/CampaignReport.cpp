/*
 * Lays out a stability campaign as an A4 PDF: conditions and settings, lifetimes and electrical
 * bias, then pages of plots. Writer paints each page from top to bottom, with a shared cursor that
 * every heading, paragraph, table and legend moves down by its own height. Its begin() must
 * succeed before a page is drawn, and end() must follow the last one. CampaignReport::write()
 * loads the data, runs the pages in their fixed order into a temporary file and then moves that to
 * its final path, returning an empty text on success or the problem as a sentence.
 */
#include "report/CampaignReport.h"

#include "models/CampaignConditions.h"
#include "models/CampaignFiles.h"
#include "models/CampaignLifetimeFile.h"
#include "report/ReportPixelStyle.h"
#include "report/ReportPlot.h"
#include "report/ReportTable.h"
#include "util/FiguresOfMerit.h"
#include "util/Identity.h"
#include "util/TimeText.h"
#include "views/ResultsTableView.h"
#include "vantrel/TextForm.h"

#include <qcustomplot.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

// The page's own unit is a pixel at 96 dpi, as the plots lay themselves out on screen.
constexpr int kResolution = 96;
constexpr double kMarginMm = 15.0;
constexpr double kBodyPointSize = 8.5;
constexpr double kTitlePointSize = 15.0;
constexpr double kSectionPointSize = 11.0;
// Like the legend's row height, a length in the page's unit: 10 pixels at 96 dpi are about 2.6 mm.
constexpr double kGap = 10.0;
constexpr double kLegendRowHeight = 16.0;
constexpr int kLegendColumns = 6;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kPercent = 100.0;
constexpr int kSignificantDigits = 4;
constexpr double kNoExponentBelow = 1.0e4;
// The current ranges of the panels, by their index (0: auto).
const char *const kRanges[] = {"automatic", "200 mA", "20 mA", "2000 µA", "200 µA", "20 µA"};
constexpr int kOsrOffset = 7;  // a sampling setting s takes 2^(s+7) samples a reading

// Formats a value to four significant digits: 0.123456 gives "0.1235" and 1234.56 gives "1235".
// From 10000 up the 'g' format would turn to an exponent, so such values are written as whole
// numbers: 12345.6 gives "12346".
QString number(double value)
{
    if (std::fabs(value) >= kNoExponentBelow)
        return QString::number(value, 'f', 0);
    return QString::number(value, 'g', kSignificantDigits);
}

// Divides by the scale before formatting, so 7200 s with a scale of 3600 reads "2". A missing
// value becomes a dash, which keeps it apart from a real zero.
QString orDash(const std::optional<double> &value, double scale = 1.0)
{
    return value ? number(*value / scale) : QStringLiteral("—");
}

QFont bodyFont()
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(kBodyPointSize);
    // Glyphs placed by their design widths: even spacing in the PDF; and no
    // ligatures, so that text copied from it reads "fi", not one glyph.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The painting state of one report. It keeps references to the data and the PDF device, so both
// must outlive it, and the cursor and page number carry over from one block to the next.
class Writer
{
public:
    Writer(const CampaignReportData &data, QPdfWriter &pdf) : m_data(data), m_pdf(pdf)
    {
        const IntList pixels = data.pixels;
        // A style depends on a pixel's place in the list and on the list's length, not on its
        // number. Built once here, it gives a pixel the same look in tables, legends and plots.
        for (int k = 0; k < pixels.size(); ++k)
            m_styles.insert(pixels.at(k), ReportPixelStyle(k, pixels.size()));
    }

    bool begin()
    {
        // Fails when the device cannot be painted on, for example because its file cannot be
        // opened; nothing may be drawn then.
        if (!m_painter.begin(&m_pdf))
            return false;
        // Each call adds one flag to those already set. Together they make QCustomPlot draw lines
        // and text as vectors, without cached bitmaps, and give zero-width pens a real width, as a
        // printed page needs.
        m_painter.setMode(QCPPainter::pmVectorized);
        m_painter.setMode(QCPPainter::pmNoCaching);
        m_painter.setMode(QCPPainter::pmNonCosmetic);
        m_painter.setRenderHint(QPainter::Antialiasing);
        m_painter.setFont(bodyFont());
        // The painter's origin is the corner inside the margins, so just the size of the printable
        // area is taken. A4 less 15 mm on each side is 180 by 267 mm, or about 680 by 1009 pixels.
        m_page = QRectF(QPointF(0, 0), m_pdf.pageLayout().paintRectPixels(kResolution).size());
        return true;
    }
    void end()
    {
        // newPage() draws the footer of the page it leaves, so the last page gets its footer here,
        // before the painter closes.
        footer();
        m_painter.end();
    }

    void conditionsPage();
    void lifetimesPage();
    void plotPage(const QString &title, const QVector<std::function<void(const QRectF &)>> &plots);
    void plotMaximumPower(const QRectF &area);
    void plotLight(const QRectF &area);
    void plotFigure(const QRectF &area, CampaignReportData::Figure figure);

private:
    void newPage();
    void heading(const QString &text, double point_size);
    void paragraph(const QString &text);
    void table(const ReportTable &table);
    void legend(bool with_reference);
    void footer();
    QString pixelName(int pixel) const;
    ReportTable::Sample sample(int pixel) const;

    const CampaignReportData &m_data;
    QPdfWriter &m_pdf;
    QCPPainter m_painter;
    QRectF m_page;
    // Top of the next block, measured down from the top of the printable area.
    double m_y = 0.0;
    // 0 until the first page is begun; newPage() relies on this.
    int m_page_number = 0;
    QMap<int, ReportPixelStyle> m_styles;
};

// Finishes the current page and starts the next with the cursor at the top. A PDF device already
// has its first page once painting begins, so the first call adds none; otherwise the report would
// open with a blank sheet.
void Writer::newPage()
{
    if (m_page_number > 0) {
        footer();
        m_pdf.newPage();
    }
    ++m_page_number;
    m_y = 0.0;
}

void Writer::footer()
{
    // The footer's smaller font and grey pen are undone by the restore below, so they do not leak
    // into the body text.
    m_painter.save();
    QFont font = bodyFont();
    font.setPointSizeF(kBodyPointSize - 1.0);
    m_painter.setFont(font);
    m_painter.setPen(Qt::darkGray);
    // The total is a constant, not a count of the pages drawn: adding or removing a page in
    // CampaignReport::write() means changing kPages with it.
    const QString text = QStringLiteral("%1 — %2 %3 — page %4 of %5")
                             .arg(m_data.label, QLatin1String(DISPLAY_NAME), QLatin1String(APP_VERSION_TEXT))
                             .arg(m_page_number)
                             .arg(CampaignReport::kPages);
    // Placed from the bottom edge, whatever the cursor says; a page's content has to leave this
    // strip free.
    m_painter.drawText(QRectF(0, m_page.height() - m_painter.fontMetrics().height(), m_page.width(),
                              m_painter.fontMetrics().height()),
                       Qt::AlignRight | Qt::AlignBottom, text);
    m_painter.restore();
}

void Writer::heading(const QString &text, double point_size)
{
    m_painter.save();
    QFont font = bodyFont();
    font.setPointSizeF(point_size);
    font.setBold(true);
    m_painter.setFont(font);
    // Measured first in a box of practically unlimited height, because the height of wrapped text
    // is known only after wrapping. The text is then drawn in a box of that height and the cursor
    // moved past it.
    const QRectF box = m_painter.boundingRect(QRectF(0, m_y, m_page.width(), 1e6), Qt::TextWordWrap, text);
    m_painter.drawText(QRectF(0, m_y, m_page.width(), box.height()), Qt::TextWordWrap, text);
    m_y += box.height() + kGap / 2;
    m_painter.restore();
}

void Writer::paragraph(const QString &text)
{
    // Measured and then drawn as in heading(), but in the painter's current font, which begin()
    // set to the body font.
    const QRectF box = m_painter.boundingRect(QRectF(0, m_y, m_page.width(), 1e6), Qt::TextWordWrap, text);
    m_painter.drawText(QRectF(0, m_y, m_page.width(), box.height()), Qt::TextWordWrap, text);
    m_y += box.height() + kGap / 2;
}

void Writer::table(const ReportTable &table)
{
    // draw() is given the rest of the page, and its return value moves the cursor on as the height
    // taken.
    m_y += table.draw(&m_painter, QRectF(0, m_y, m_page.width(), m_page.height() - m_y)) + kGap;
}

QString Writer::pixelName(int pixel) const
{
    return pixel == m_data.settings.reference_pixel ? QStringLiteral("%1 (reference)").arg(pixel)
                                                    : QString::number(pixel);
}

// The returned function holds a copy of the style, so it stays valid until the table draws its
// rows. A pixel without a style of its own gets that of a single-pixel list.
ReportTable::Sample Writer::sample(int pixel) const
{
    const ReportPixelStyle style = m_styles.value(pixel, ReportPixelStyle(0, 1));
    return [style](QCPPainter *painter, const QRectF &area) { style.drawSample(painter, area); };
}

void Writer::conditionsPage()
{
    newPage();
    const CampaignReportData &d = m_data;
    const CampaignSettings &s = d.settings;
    const CampaignConditions &c = s.conditions;
    heading(QStringLiteral("Stability campaign %1").arg(d.label), kTitlePointSize);
    QString state = d.ended.isEmpty() ? QStringLiteral("no end recorded (under way, or stopped without one)")
                                      : QStringLiteral("ended: %1").arg(d.ended);
    // The placeholders are filled in three steps, lowest numbers first: folder, start and
    // duration, then the rounds, then the state and the time of the report. New ones must keep to
    // that order.
    paragraph(QStringLiteral("Folder %1\nStarted %2; data up to %3 after the start, %4 rounds; %5.\nReport made %6.")
                  .arg(QDir::toNativeSeparators(QFileInfo(d.folder).absoluteFilePath()),
                       TimeText::isoTimestamp(d.started), TimeText::durationText(d.last_time))
                  .arg(d.rounds)
                  .arg(state, TimeText::isoTimestamp(QDateTime::currentDateTime())));

    heading(QStringLiteral("Conditions"), kSectionPointSize);
    ReportTable conditions({QStringLiteral("Item"), QStringLiteral("As recorded")}, {0.36, 0.64});
    QString protocol = CampaignConditions::protocolName(c.protocol);
    if (c.protocol != CampaignConditions::Protocol::None)
        protocol += QStringLiteral(": ") + CampaignConditions::protocolText(c.protocol);
    conditions.addRow({QStringLiteral("Protocol"), protocol});
    // The rows below pick keys by position: the first three, then the middle ones in a loop, and
    // the last on its own. A key added in the middle appears by itself, but reordering the first
    // three or the last changes which rows stand around the light monitoring and bias entries.
    const QStringList keys = CampaignConditions::keys();
    const auto add = [&](const QString &key) { conditions.addRow({CampaignConditions::title(key), c.shown(key)}); };
    add(keys.at(0));  // light source
    add(keys.at(1));  // irradiance
    add(keys.at(2));  // how it was checked
    // The text for a campaign without a reference cell; it is replaced below when one is set. The
    // calibration is added when a short-circuit current was given for it.
    QString reference = QStringLiteral("none: the light was not monitored, and drift of the light is not told "
                                       "from the cells' own change");
    if (s.reference_pixel > 0) {
        reference = QStringLiteral("a reference cell in pixel %1, swept first in every round and never held; its "
                                   "short-circuit current against the first round's gives each round's light")
                        .arg(s.reference_pixel);
        if (s.reference_isc)
            reference += QStringLiteral(", calibrated at %1 A for 1000 W/m²").arg(vantrel::textForm(*s.reference_isc));
    }
    conditions.addRow({QStringLiteral("Light monitoring"), reference});
    // Stops before the last key, so that the notes come after the bias row.
    for (int k = 3; k < keys.size() - 1; ++k)
        add(keys.at(k));  // temperature ... encapsulation
    // The page number is written into the text, so lifetimesPage() has to stay the second page.
    conditions.addRow({QStringLiteral("Electrical bias between measurements"),
                       s.holdDescription() + QStringLiteral(" (each pixel's time in each state: page 2)")});
    add(keys.last());  // notes
    table(conditions);

    const SettingsSection measurement = d.record.measurement();
    const SettingsSection system = d.record.system();
    heading(QStringLiteral("Sweep"), kSectionPointSize);
    ReportTable sweep({QStringLiteral("Item"), QStringLiteral("Setting")}, {0.36, 0.64});
    sweep.addRow({QStringLiteral("Voltages"),
                  QStringLiteral("%1 V to %2 V in steps of %3 V")
                      .arg(vantrel::textForm(measurement.toDouble(QStringLiteral("start_v"))),
                           vantrel::textForm(measurement.toDouble(QStringLiteral("end_v"))),
                           vantrel::textForm(measurement.toDouble(QStringLiteral("inc_v"))))});
    sweep.addRow({QStringLiteral("Direction"), measurement.toInt(QStringLiteral("hysteresis")) != 0
                                                  ? QStringLiteral("forward, then back (reverse)")
                                                  : QStringLiteral("forward only")});
    sweep.addRow({QStringLiteral("Dwell per point"),
                  QStringLiteral("%1 s settling before each reading")
                      .arg(vantrel::textForm(measurement.toDouble(QStringLiteral("settle_time"))))});
    const int osr = system.toInt(QStringLiteral("osr"));
    const int range = system.toInt(QStringLiteral("i_range"));
    // A setting of 0 gives 1 << 7 = 128 samples, and 3 gives 1024. A range index outside the table
    // prints "?" instead of reading past its end, and the names are decoded as UTF-8 for the micro
    // sign.
    sweep.addRow({QStringLiteral("Sampling"), QStringLiteral("%1 samples a reading; current range %2")
                                                  .arg(1 << (osr + kOsrOffset))
                                                  .arg(QString::fromUtf8(range >= 0 && range < int(std::size(kRanges))
                                                                              ? kRanges[range]
                                                                              : "?"))});
    // The mean stands for all three speeds: the slowest and fastest are read without a check of
    // their own, so they must be set whenever the mean is.
    sweep.addRow({QStringLiteral("Speed, as measured"),
                  d.mean_sweep ? QStringLiteral("%1 V/s on average (%2 to %3 V/s)")
                                     .arg(number(*d.mean_sweep), number(*d.slowest_sweep), number(*d.fastest_sweep))
                               : QStringLiteral("not recorded")});
    // Uses the analysis settings stored with the campaign's data; an area that is not above zero
    // is shown as not entered.
    const FiguresOfMerit::Conditions figures = FiguresOfMerit::conditionsFrom(d.analysis);
    sweep.addRow({QStringLiteral("Pixel area, irradiance for Jsc and efficiency"),
                  QStringLiteral("%1; %2 mW/cm²")
                      .arg(figures.pixel_area > 0.0 ? QStringLiteral("%1 cm²").arg(number(figures.pixel_area))
                                                    : QStringLiteral("not entered"),
                           number(figures.irradiance))});
    table(sweep);

    heading(QStringLiteral("Tracker and schedule"), kSectionPointSize);
    ReportTable schedule({QStringLiteral("Item"), QStringLiteral("Setting")}, {0.36, 0.64});
    // Tracker settings matter when the pixels are held at maximum power; for other holds the row
    // names the hold instead.
    schedule.addRow({QStringLiteral("Tracker"), s.hold == CampaignSettings::Hold::MaximumPower
                                                    ? s.trackerDescription()
                                                    : QStringLiteral("not used: %1").arg(s.holdDescription())});
    schedule.addRow({QStringLiteral("Dwell, sample"),
                     QStringLiteral("%1 per pixel in turn; a reading every %2")
                         .arg(TimeText::durationText(s.dwell), TimeText::durationText(s.sample))});
    schedule.addRow({QStringLiteral("Rounds"), QStringLiteral("one every %1 from the start of one to the next")
                                                  .arg(TimeText::durationText(s.every))});
    // Collects the conditions that end the campaign. The duration and the power limit are
    // optional, while the outage limit is listed in every report.
    QStringList ends;
    if (s.duration)
        ends << QStringLiteral("after %1").arg(TimeText::durationText(*s.duration));
    // The limit is a fraction, shown in percent: 0.8 reads "80 %".
    if (s.until)
        ends << QStringLiteral("when every pixel is below %1 % of its first").arg(number(*s.until * kPercent));
    ends << QStringLiteral("after %1 without the instrument").arg(TimeText::durationText(s.outage));
    schedule.addRow({QStringLiteral("Ends"), ends.join(QStringLiteral("; "))});
    QStringList pixels;
    for (int pixel : d.pixels)
        pixels << pixelName(pixel);
    schedule.addRow({QStringLiteral("Pixels, in sweep order"), pixels.join(QStringLiteral(", "))});
    table(schedule);
}

void Writer::lifetimesPage()
{
    newPage();
    const CampaignReportData &d = m_data;
    const CampaignLifetime &lifetime = d.lifetime;
    heading(QStringLiteral("Lifetimes"), kSectionPointSize);
    // In the tables' one unit of power, as the window's lifetime table.
    const ResultsTableView::Unit &power = ResultsTableView::kPowerUnit;
    const QString unit = QStringLiteral("(%1)").arg(power.symbol);
    // With normalised power the column titles say so, because the values are then no longer the
    // raw measured power.
    const QString figure = lifetime.normalised() ? QStringLiteral("Pmax norm") : QStringLiteral("Pmax");
    ReportTable lifetimes({QStringLiteral("Pixel"), QStringLiteral("First %1 %2").arg(figure, unit),
                           QStringLiteral("Max %1 %2").arg(figure, unit), QStringLiteral("Latest %1 %2").arg(figure, unit),
                           QStringLiteral("T95 (h)"), QStringLiteral("T80 (h)"), QStringLiteral("Ts95 (h)"),
                           QStringLiteral("Ts80 (h)"), QStringLiteral("Retained at 1000 h (%)"), QStringLiteral("Sweep")},
                          {1.3, 1.1, 1.1, 1.1, 0.95, 0.95, 0.95, 0.95, 1.0, 0.9});
    const auto hours = [](const std::optional<double> &seconds) { return orDash(seconds, kSecondsPerHour); };
    for (int pixel : d.pixels) {
        // The reference cell keeps its place in the list, but its row has a name and a remark
        // instead of figures.
        if (pixel == d.settings.reference_pixel) {
            lifetimes.addRow({pixelName(pixel), QStringLiteral("no lifetime of its own")}, sample(pixel));
            continue;
        }
        const CampaignLifetime::Pixel p = lifetime.pixel(pixel);
        // A pixel that had a first value but has no latest one is shown with 0, while a pixel
        // without a first value gets a dash.
        const std::optional<double> latest = p.first_pmax ? std::optional<double>(p.latest_pmax.value_or(0.0))
                                                          : std::nullopt;
        // The cells must follow the order of the ten headings above. Powers are divided by the
        // unit's scale, times by 3600 to give hours, and the retained share is multiplied by 100.
        lifetimes.addRow({pixelName(pixel), orDash(p.first_pmax, power.scale), orDash(p.max_pmax, power.scale),
                          orDash(latest, power.scale), hours(p.t95), hours(p.t80), hours(p.ts95), hours(p.ts80),
                          p.retained ? number(*p.retained * kPercent) : QStringLiteral("—"),
                          p.forward && p.reverse ? QStringLiteral("better of both") : CampaignLifetimeFile::sweepText(p)},
                         sample(pixel));
    }
    table(lifetimes);
    // Explains in words how the figures are defined. The calculation itself is in
    // CampaignLifetime, so a change of its rules has to be repeated in this text.
    paragraph(QStringLiteral(
                  "The figure is the maximum power%1, of the better sweep direction in each round. T95 and T80: "
                  "when it first fell to 95 % and 80 % of its first value; Ts95 and Ts80: the same from the "
                  "burn-in maximum, the largest value until the figure first fell to 95 % of the largest so far "
                  "(Max). Times count from the start of the campaign and are interpolated between the two rounds "
                  "around the crossing; — where a figure cannot be given yet. Retained at 1000 h: the share of the "
                  "first value then.")
                  .arg(lifetime.normalised() ? QStringLiteral(" at the first round's light (divided by the light "
                                                              "level the reference cell gave)")
                                             : QString()));

    heading(QStringLiteral("Electrical bias of each pixel"), kSectionPointSize);
    ReportTable duty({QStringLiteral("Pixel"), QStringLiteral("Swept (h)"), QStringLiteral("At MPP (h)"),
                      QStringLiteral("At a fixed voltage (h)"), QStringLiteral("Open (h)"),
                      QStringLiteral("Outputs off in outages (h)"), QStringLiteral("At MPP (% of the time)")},
                     {1.6, 1.0, 1.0, 1.0, 1.0, 1.2, 1.2});
    for (int pixel : d.pixels) {
        // A pixel the lifetime data does not hold, as the reference cell may be, takes its times
        // from the separate reference record.
        const std::optional<CampaignDuty::Times> times = lifetime.contains(pixel) ? lifetime.pixel(pixel).duty
                                                                                   : d.reference_duty;
        QStringList cells{pixelName(pixel)};
        double total = 0.0;
        // The states are listed in the order of the column headings; changing one means changing
        // the other.
        for (int state : {CampaignDuty::kSweeping, CampaignDuty::kMaximumPower, CampaignDuty::kFixedVoltage,
                          CampaignDuty::kOpen, CampaignDuty::kOutage}) {
            cells << (times ? number((*times)[state] / kSecondsPerHour) : QStringLiteral("—"));
            // The total covers the five states and is the base for the last column: 6 h at maximum
            // power out of 8 h in all gives 75.
            total += times ? (*times)[state] : 0.0;
        }
        // Without recorded times, or with a total of zero, there is no share to work out, and the
        // cell gets a dash instead of a division by zero.
        cells << (times && total > 0.0 ? number((*times)[CampaignDuty::kMaximumPower] / total * kPercent)
                                       : QStringLiteral("—"));
        duty.addRow(cells, sample(pixel));
    }
    table(duty);
    paragraph(QStringLiteral("Counted from what the campaign did, up to each pixel's latest sweep: while one pixel is "
                             "swept or tracked, the board leaves the others open. Time the program was not running "
                             "is not counted."));
}

// Draws one line sample and name for each pixel in a grid and moves the cursor below it. A first
// pass measures the widest entry, a second one places the entries.
void Writer::legend(bool with_reference)
{
    QVector<int> shown;
    double widest = 0.0;
    for (int pixel : m_data.pixels) {
        // Left out when the plots below have no curve for the reference cell; the caller decides.
        if (pixel == m_data.settings.reference_pixel && !with_reference)
            continue;
        shown << pixel;
        widest = std::max(widest, ReportTable::kSampleWidth + 2.0 * ReportTable::kPadding
                                      + m_painter.fontMetrics().horizontalAdvance(QStringLiteral("Pixel ")
                                                                                  + pixelName(pixel)));
    }
    // Fewer columns rather than a name cut short ("Pixel 1 (reference)").
    const int columns =
        std::clamp(static_cast<int>(m_page.width() / std::max(widest, 1.0)), 1, kLegendColumns);
    // The columns share the full width. On a 680 pixel page with a widest entry of 150, 680 / 150
    // = 4.5 gives 4 columns of 170 pixels each. The lower bound of 1 on the divisor covers an
    // empty list.
    const double width = m_page.width() / columns;
    int k = 0;
    for (int pixel : std::as_const(shown)) {
        // Filled row by row: with 4 columns the entry with index 5 lands in the second column of
        // the second row, as 5 % 4 = 1 and 5 / 4 = 1.
        const QRectF cell((k % columns) * width, m_y + (k / columns) * kLegendRowHeight, width, kLegendRowHeight);
        m_styles.value(pixel, ReportPixelStyle(0, 1))
            .drawSample(&m_painter, QRectF(cell.left(), cell.top(), ReportTable::kSampleWidth, cell.height()));
        m_painter.drawText(cell.adjusted(ReportTable::kSampleWidth + ReportTable::kPadding, 0, 0, 0),
                           Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Pixel ") + pixelName(pixel));
        ++k;
    }
    // Rounds up to whole rows: 7 entries in 4 columns give (7 + 3) / 4 = 2 rows, or 32 pixels,
    // plus the gap.
    m_y += ((k + columns - 1) / columns) * kLegendRowHeight + kGap;
}

// Stacks the given plots in equal shares of the space under the title and legend. The list must
// not be empty, since its size divides the height.
void Writer::plotPage(const QString &title, const QVector<std::function<void(const QRectF &)>> &plots)
{
    newPage();
    heading(title, kSectionPointSize);
    legend(m_data.settings.reference_pixel > 0);
    // Two text lines are kept free at the bottom, so that the lowest plot does not run into the
    // footer.
    const double footer_room = 2.0 * m_painter.fontMetrics().height();
    const double each = (m_page.height() - m_y - footer_room) / plots.size();
    for (const auto &plot : plots) {
        // The gap comes out of each plot's own share: with 700 pixels left for two plots, each has
        // 350, draws in 340 and leaves 10 below.
        plot(QRectF(0, m_y, m_page.width(), each - kGap));
        m_y += each;
    }
}

void Writer::plotMaximumPower(const QRectF &area)
{
    const QString title = m_data.lifetime.normalised() ? QStringLiteral("Pmax at the first round's light / first (%)")
                                                       : QStringLiteral("Pmax / first Pmax (%)");
    // The two marked levels are those of the T95 and T80 columns, in percent as the curve is.
    ReportPlot::draw(&m_painter, area, m_data.curves(CampaignReportData::kRelativePmax), m_styles, title, QString(),
                     {{95.0, QStringLiteral("95 %")}, {80.0, QStringLiteral("80 %")}});
}

void Writer::plotLight(const QRectF &area)
{
    // Without a reference cell there is no curve, so a sentence fills the plot's place and the
    // page keeps its layout.
    if (m_data.settings.reference_pixel == 0) {
        m_painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
                           QStringLiteral("No reference cell: the light level was not measured."));
        return;
    }
    // The title follows the data's own flag, so that the axis names the unit the curves were made
    // in.
    const QString title = m_data.light_in_irradiance ? QStringLiteral("Irradiance (W/m²)")
                                                     : QStringLiteral("Light level (% of the first round's)");
    ReportPlot::draw(&m_painter, area, m_data.curves(CampaignReportData::kLight), m_styles, title);
}

void Writer::plotFigure(const QRectF &area, CampaignReportData::Figure figure)
{
    // Draws one figure for all pixels. The figures differ in title and unit; the area, curves and
    // styles are passed on in the same way.
    const QVector<CampaignReportData::Curve> curves = m_data.curves(figure);
    switch (figure) {
    case CampaignReportData::kVoc:
        ReportPlot::draw(&m_painter, area, curves, m_styles, QStringLiteral("Voc"), QStringLiteral("V"));
        return;
    case CampaignReportData::kFillFactor:
        ReportPlot::draw(&m_painter, area, curves, m_styles, QStringLiteral("FF (%)"));
        return;
    case CampaignReportData::kCurrent:
    // Both current figures share this branch and differ in the words added to the title. Whether
    // the axis shows a density or a plain current depends on the data, not on the figure asked
    // for.
    case CampaignReportData::kNormalisedCurrent: {
        const QString name = figure == CampaignReportData::kCurrent ? QString() : QStringLiteral(" at the first round's light");
        if (m_data.current_density)
            ReportPlot::draw(&m_painter, area, curves, m_styles, QStringLiteral("Jsc%1 (mA/cm²)").arg(name));
        else
            ReportPlot::draw(&m_painter, area, curves, m_styles, QStringLiteral("Isc") + name, QStringLiteral("A"));
        return;
    }
    // Relative power and light have functions of their own, so they and any other figure draw
    // nothing here.
    default:
        break;
    }
}

}  // namespace

QString CampaignReport::defaultPath(const QString &folder, const QString &label)
{
    return QDir(folder).filePath(CampaignFiles::reportFileName(label));
}

QString CampaignReport::write(const QString &folder, const QString &path)
{
    const CampaignReportData data = CampaignReportData::load(folder);
    // Data that could not be loaded ends the report here, before any file is created, and the
    // loader's own text goes back to the caller.
    if (!data.problem.isEmpty())
        return data.problem;
    return write(data, path.isEmpty() ? defaultPath(folder, data.label) : path);
}

QString CampaignReport::write(const CampaignReportData &data, const QString &path)
{
    // Written beside first: a report that cannot be made leaves the one that was there.
    const QString part = path + QStringLiteral(".part");
    {
        // The block around these objects matters: the writer and then the PDF device are destroyed
        // at its end, so the file is closed before it is checked and renamed.
        QPdfWriter pdf(part);
        // Has to match the resolution Writer::begin() uses for the page size, otherwise the layout
        // and the device would disagree on what a pixel is.
        pdf.setResolution(kResolution);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter));
        pdf.setTitle(QStringLiteral("Stability campaign %1").arg(data.label));
        pdf.setCreator(QStringLiteral("%1 %2").arg(QLatin1String(DISPLAY_NAME), QLatin1String(APP_VERSION_TEXT)));
        Writer writer(data, pdf);
        if (!writer.begin()) {
            QFile::remove(part);
            return QStringLiteral("%1 cannot be written.").arg(QDir::toNativeSeparators(path));
        }
        // From here the order of the calls is the order of the pages. Every page function starts
        // its own page, and the conditions page refers to the lifetimes page by number.
        writer.conditionsPage();
        writer.lifetimesPage();
        writer.plotPage(QStringLiteral("Maximum power and light"),
                        {[&](const QRectF &a) { writer.plotMaximumPower(a); },
                         [&](const QRectF &a) { writer.plotLight(a); }});
        writer.plotPage(QStringLiteral("Open-circuit voltage and fill factor"),
                        {[&](const QRectF &a) { writer.plotFigure(a, CampaignReportData::kVoc); },
                         [&](const QRectF &a) { writer.plotFigure(a, CampaignReportData::kFillFactor); }});
        // The second plot needs the light level from a reference cell. Without one the raw current
        // stands alone and plotPage() gives it the whole height.
        QVector<std::function<void(const QRectF &)>> current{
            [&](const QRectF &a) { writer.plotFigure(a, CampaignReportData::kCurrent); }};
        if (data.settings.reference_pixel > 0)
            current << [&](const QRectF &a) { writer.plotFigure(a, CampaignReportData::kNormalisedCurrent); };
        writer.plotPage(data.current_density ? QStringLiteral("Short-circuit current density")
                                             : QStringLiteral("Short-circuit current"),
                        current);
        // Draws the last footer and ends painting while the PDF device still exists.
        writer.end();
    }
    // QFile::rename() does not replace an existing file, so an earlier report at this path has to
    // go first.
    QFile::remove(path);
    if (!QFileInfo(part).isFile() || QFileInfo(part).size() == 0 || !QFile::rename(part, path)) {
        QFile::remove(part);
        return QStringLiteral("%1 cannot be written.").arg(QDir::toNativeSeparators(path));
    }
    return QString();
}
