/*
 * Keeps headings and rows until draw() is called, then makes one pass down the page with a running
 * y. rowHeight() measures a row's wrapped text before the row is painted, with the same text
 * flags, padding and indent as the drawing, so that height and text agree. The area's top, left
 * and width steer the layout, not its height, so the returned height can exceed it.
 */
#include "report/ReportTable.h"

#include <qcustomplot.h>

#include <numeric>

namespace {
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
constexpr int kRuleGrey = 120;
constexpr int kBandGrey = 242;
}  // namespace

ReportTable::ReportTable(const QStringList &headings, const QVector<double> &widths)
    : m_headings(headings), m_widths(widths)
{
    const double sum = std::accumulate(m_widths.begin(), m_widths.end(), 0.0);
    // Shares 1 and 3 become 0.25 and 0.75; a sum of zero or less gives equal shares instead of a
    // division by zero.
    for (double &w : m_widths)
        w = sum > 0.0 ? w / sum : 1.0 / m_widths.size();
}

void ReportTable::addRow(const QStringList &cells, const Sample &sample)
{
    m_rows << Row{cells, sample};
}

double ReportTable::rowHeight(QPainter *painter, const QStringList &cells, const QVector<double> &widths,
                              double first_indent) const
{
    double height = painter->fontMetrics().height();
    for (int c = 0; c < cells.size() && c < widths.size(); ++c) {
        const double indent = c == 0 ? first_indent : 0.0;
        // The box is far taller than real text so that its width alone limits the wrapping; a
        // column narrower than its padding is still measured at a width of 1.
        const QRectF box(0, 0, std::max(1.0, widths.at(c) - 2 * kPadding - indent), 1e6);
        height = std::max(height, painter->boundingRect(box, kTextFlags, cells.at(c)).height());
    }
    return height + 2 * kPadding;
}

double ReportTable::draw(QCPPainter *painter, const QRectF &area) const
{
    painter->save();
    QVector<double> widths;
    for (double share : m_widths)
        widths << share * area.width();
    bool any_sample = false;
    for (const Row &row : m_rows)
        any_sample |= bool(row.sample);
    // A single sample indents the first cell of every row by 31 (28 + 3), so the first column
    // stays aligned.
    const double indent = any_sample ? kSampleWidth + kPadding : 0.0;

    double y = area.top();
    const auto drawCells = [&](const QStringList &cells, double height, double first_indent) {
        double x = area.left();
        for (int c = 0; c < cells.size() && c < widths.size(); ++c) {
            const double shift = c == 0 ? first_indent : 0.0;
            const QRectF box(x + kPadding + shift, y + kPadding, widths.at(c) - 2 * kPadding - shift,
                             height - 2 * kPadding);
            painter->drawText(box, kTextFlags, cells.at(c));
            x += widths.at(c);
        }
    };

    QFont bold = painter->font();
    bold.setBold(true);
    const QFont plain = painter->font();
    painter->setFont(bold);
    // Measured with the bold font already set, because rowHeight() goes by the painter's current
    // font.
    const double head = rowHeight(painter, m_headings, widths, 0.0);
    drawCells(m_headings, head, 0.0);
    y += head;
    painter->setPen(QPen(QColor(kRuleGrey, kRuleGrey, kRuleGrey), 1.0));
    painter->drawLine(QLineF(area.left(), y, area.right(), y));
    painter->setFont(plain);
    painter->setPen(Qt::black);

    for (int r = 0; r < m_rows.size(); ++r) {
        const Row &row = m_rows.at(r);
        const double height = rowHeight(painter, row.cells, widths, indent);
        // The band goes down first; painted later it would cover the sample and the text.
        if (r % 2 == 1)
            painter->fillRect(QRectF(area.left(), y, area.width(), height), QColor(kBandGrey, kBandGrey, kBandGrey));
        if (row.sample)
            row.sample(painter, QRectF(area.left() + kPadding, y + kPadding, kSampleWidth,
                                       painter->fontMetrics().height()));
        drawCells(row.cells, height, indent);
        y += height;
    }
    painter->restore();
    return y - area.top();
}
